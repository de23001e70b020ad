// Stability of a normalised two-pole section 1 + a1 z^-1 + a2 z^-2 as it is
// stored, in 32-bit floats. Designs whose exact poles lie just inside the unit
// circle can land on or outside it once the coefficients are rounded; such a
// section is moved back inside by the smallest step of the stored floats.
#pragma once

#include <cmath>

namespace kez {

// Both poles strictly inside the unit circle (the stability triangle).
inline bool section_is_stable(float a1, float a2) {
  return std::fabs(a2) < 1.0f && std::fabs(static_cast<double>(a1)) < 1.0 + static_cast<double>(a2);
}

// The float nearest below `limit` (> 0) in magnitude.
inline float float_below(double limit) {
  float f = static_cast<float>(limit);
  if (static_cast<double>(f) >= limit) f = std::nextafter(f, 0.0f);
  return f;
}

// Leaves a stable section untouched. Otherwise moves a2 to the nearest float
// inside (-1, 1), then a1 to the largest magnitude below 1 + a2, each keeping
// its sign: the least change that makes the stored section stable. Both must
// be finite. Returns whether anything changed.
inline bool mend_section(float &a1, float &a2) {
  bool changed = false;
  if (!(std::fabs(a2) < 1.0f)) {
    a2 = std::copysign(std::nextafter(1.0f, 0.0f), a2);
    changed = true;
  }
  const double limit = 1.0 + static_cast<double>(a2);
  if (!(std::fabs(static_cast<double>(a1)) < limit)) {
    a1 = std::copysign(float_below(limit), a1);
    changed = true;
  }
  return changed;
}

}  // namespace kez
