// Stability of a two-pole section as it is stored, in 32-bit floats.
// Designs whose exact poles lie just inside the unit circle can land on or
// outside it once the coefficients are rounded; such a section is moved back
// inside by the smallest step of the stored floats. Every equaliser uses this
// one rule; a section that passes is left exactly as designed.
#pragma once

#include <cmath>
#include <limits>

namespace kez {

// Stability of the feedback part a0 + a1 z^-1 + a2 z^-2 (a0 > 0) as stored:
// both poles strictly inside the unit circle. For a normalised section (a0 =
// 1) this is |a2| < 1 and |a1| < 1 + a2. Tested on the stored floats, with
// a0 + a2 formed in double.
inline bool poles_inside(float a0, float a1, float a2) {
  return std::fabs(double(a2)) < double(a0) && std::fabs(double(a1)) < double(a0) + double(a2);
}

// The largest float strictly below, and the smallest strictly above, a bound.
inline float float_below(double bound) {
  float f = static_cast<float>(bound);
  if (double(f) >= bound) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
inline float float_above(double bound) {
  float f = static_cast<float>(bound);
  if (double(f) <= bound) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Where rounding to floats has put a pole on or outside the unit circle,
// moves the feedback coefficients by the least amount that brings both poles
// inside. First |a2| < a0: a2 goes to the nearest float toward zero that
// passes. Then |a1| < a0 + a2: either |a1| goes down or a2 goes up to the
// nearest float that passes, whichever is the smaller change (a1 on a tie).
// A stable section is returned unchanged, and so is one whose coefficients
// are not all finite numbers (it adds nothing to the mix: a NaN converts to
// 0).
struct FeedbackCoefficients {
  float a1, a2;
};
inline FeedbackCoefficients stabilised(float a0, float a1, float a2) {
  if (!(std::isfinite(a0) && std::isfinite(a1) && std::isfinite(a2) && a0 > 0.0f)) return {a1, a2};
  if (poles_inside(a0, a1, a2)) return {a1, a2};
  if (!(std::fabs(a2) < a0)) a2 = std::copysign(std::nextafter(a0, 0.0f), a2);
  const double magnitude = std::fabs(double(a1));
  if (!(magnitude < double(a0) + double(a2))) {
    const float lowered = float_below(double(a0) + double(a2));  // |a1| down
    const float raised = float_above(magnitude - double(a0));    // a2 up
    const bool raise = raised < a0 && double(raised) - double(a2) < magnitude - double(lowered);
    if (raise)
      a2 = raised;
    else
      a1 = std::copysign(lowered, a1);
  }
  return {a1, a2};
}

// The normalised form (a0 = 1): both poles inside is |a2| < 1 and
// |a1| < 1 + a2. Mends in place; returns whether anything changed.
inline bool section_is_stable(float a1, float a2) { return poles_inside(1.0f, a1, a2); }
inline bool mend_section(float &a1, float &a2) {
  const FeedbackCoefficients f = stabilised(1.0f, a1, a2);
  const bool changed = f.a1 != a1 || f.a2 != a2;
  a1 = f.a1;
  a2 = f.a2;
  return changed;
}

}  // namespace kez
