// The two-pole resonator: coefficients from centre, bandwidth and output
// rate, and the step that runs them. Callable on its own, without audio, by a
// plot or a test; the provider uses exactly this code.
#pragma once

#include <cmath>
#include <cstdint>

#include "filters/section_stability.h"
#include "math/kezmath.h"

namespace kez::resonator_eq {

inline constexpr double kTwoPi = 6.2831855f;  // 2 pi as a float

inline constexpr float kDefaultCenter = 1000.0f;
inline constexpr float kDefaultWidth = 200.0f;
inline constexpr float kLowestFrequency = 20.0f;

// Both parameters' upper bound at an output rate: half the rate itself.
inline float highest_frequency(float rate) { return static_cast<float>(static_cast<double>(rate) * 0.5); }

// b0 scales the input; a1, a2 feed back the two previous outputs.
struct Coefficients {
  float b0, a1, a2;
  bool operator==(const Coefficients &) const = default;
};

// The design with every rounding where it is stored, before any mend. Poles
// at radius sqrt(r), r from the bandwidth; a1 puts the response's peak at
// the centre and b0 makes it exactly 1. r and a1 enter the later steps
// unrounded.
inline Coefficients design_as_rounded(float center, float width, float rate) {
  const double rt = rate;
  const double r = kez::math::exp(-kTwoPi * width / rt);
  const double a1 = (-4.0 * r / (1.0 + r)) * kez::math::cos(kTwoPi * center / rt);
  // Never negative in exact arithmetic (4r <= (1 + r)^2); the guard keeps a
  // rounding from ever turning it into a NaN.
  const double under_root = 1.0 - a1 * a1 / (4.0 * r);
  const double b0 = (1.0 - r) * std::sqrt(under_root > 0.0 ? under_root : 0.0);
  return {static_cast<float>(b0), static_cast<float>(a1), static_cast<float>(r)};
}

// What the filter runs: the rounded design, unchanged wherever it is stable.
// Where the rounded poles reach the unit circle (the narrowest widths near
// either end of the band at output rates above 300 kHz or so) the feedback
// pair is mended. A design that is not finite (a driver reporting no rate)
// gives a silent section rather than NaN in the histories.
inline Coefficients design(float center, float width, float rate) {
  Coefficients c = design_as_rounded(center, width, rate);
  if (!(std::isfinite(c.b0) && std::isfinite(c.a1) && std::isfinite(c.a2))) return {};
  mend_section(c.a1, c.a2);
  return c;
}

// y1 is the previous output, y2 the one before it.
struct History {
  float y1, y2;
};

// One value through the section; returns the output, unrounded.
inline double step(const Coefficients &c, History &h, int32_t x) {
  const double y =
      static_cast<double>(c.b0) * x - static_cast<double>(c.a1) * h.y1 - static_cast<double>(c.a2) * h.y2;
  h.y2 = h.y1;
  h.y1 = static_cast<float>(y);
  return y;
}

}  // namespace kez::resonator_eq
