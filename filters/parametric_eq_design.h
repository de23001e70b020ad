// The peaking equaliser's section: coefficients from centre, width factor,
// gain and output rate, and the canonical-form step that runs them. Callable
// on its own, without audio, by a plot or a test; the provider uses exactly
// this code.
#pragma once

#include <cmath>
#include <cstdint>

#include "filters/section_stability.h"
#include "math/kezmath.h"

namespace kez::parametric_eq {

inline constexpr double kTwoPi = 6.2831855f;        // 2 pi as a float
inline constexpr double kGainFactor = 0.15151516f;  // the float nearest 5/33

inline constexpr float kDefaultCenter = 1000.0f;
inline constexpr float kDefaultQ = 1.0f;
inline constexpr float kDefaultGain = -8.0f;
inline constexpr float kLowestCenter = 20.0f;
inline constexpr float kLowestQ = 0.0099999998f;
inline constexpr float kHighestQ = 1.0f;
inline constexpr float kGainBound = 18.0f;

// The centre's upper bound at an output rate: one hertz below half the rate.
inline float highest_center(float rate) { return static_cast<float>(static_cast<double>(rate) * 0.5 - 1.0); }

// b0..b2 feed forward the current and two previous intermediate values;
// a1, a2 feed back the two previous ones.
struct Coefficients {
  float b0, b1, b2, a1, a2;
  bool operator==(const Coefficients &) const = default;
};

// The design with every rounding where it is stored, before any mend. The
// tangent's argument is P / 2R as designed: no prewarping in effect, so the
// peak lies at (R / pi) atan(pi centre / R), below the centre.
inline Coefficients design_as_rounded(float center, float q, float gain, float rate) {
  const double r = rate;
  const double g = static_cast<double>(gain) * kGainFactor;
  const double p_factor = 1.0 / (kTwoPi * center);
  const double k = p_factor / kez::math::tan(p_factor / (2.0 * r));
  const double u = k * p_factor;
  const double m = static_cast<float>(u * u);
  const double p = static_cast<float>((3.0 + g) * q * u);
  const double d = (3.0 - g) * q * u;
  const double den = static_cast<float>(m + d + 1.0);
  return {
      static_cast<float>((1.0 + p + m) / den), static_cast<float>(2.0 * (1.0 - m) / den),
      static_cast<float>((1.0 - p + m) / den), static_cast<float>(2.0 * (1.0 - m) / den),
      static_cast<float>((1.0 - d + m) / den),
  };
}

// What the filter runs: the rounded design, unchanged wherever it is stable.
// Where the rounded poles reach the unit circle (centres near the lower bound
// at output rates above 350 kHz or so) the feedback pair is mended. A design
// that is not finite (a driver reporting no rate) gives a silent section
// rather than NaN in the memories.
inline Coefficients design(float center, float q, float gain, float rate) {
  Coefficients c = design_as_rounded(center, q, gain, rate);
  if (!(std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) &&
        std::isfinite(c.a2)))
    return {};
  mend_section(c.a1, c.a2);
  return c;
}

// w0 is the newest intermediate value, w1 and w2 the two before it.
struct History {
  float w0, w1, w2;
};

// One value through the section; returns the output, unrounded.
inline double step(const Coefficients &c, History &h, int32_t x) {
  const double w =
      static_cast<double>(x) - static_cast<double>(c.a1) * h.w1 - static_cast<double>(c.a2) * h.w2;
  h.w0 = static_cast<float>(w);
  const double y =
      static_cast<double>(c.b0) * w + static_cast<double>(c.b1) * h.w1 + static_cast<double>(c.b2) * h.w2;
  h.w2 = h.w1;
  h.w1 = h.w0;
  return y;
}

}  // namespace kez::parametric_eq
