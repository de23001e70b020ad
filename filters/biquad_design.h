// Coefficient design of the band-pass, high-pass and shelving equalisers:
// the floats each filter stores for given parameters and output rate. The
// filters call exactly these functions, so a plot or a test can ask for a
// filter's coefficients without running audio. Each formula is evaluated in
// double, left to right, with the intermediate roundings to float the designs
// are defined with; `*_design` is the formula's result, `*_coefficients` what
// the filter stores (the design, made stable where float rounding put a pole
// on or outside the unit circle).
#pragma once

#include <cmath>

#include "filters/biquad.h"
#include "math/kezmath.h"

namespace kez {

inline constexpr double kPiFloat = 3.1415927f;     // pi rounded to a float
inline constexpr double kTwoPiFloat = 6.2831855f;  // 2 pi rounded to a float
static_assert(float(kTwoPiFloat) == float(2.0 * 3.14159265358979323846));

// Second-order band-pass (bilinear, bandwidth prewarped): gain 1 at the
// centre, -3 dB points `width` Hz apart, zeros at DC and Nyquist.
inline BiquadCoefficients bandpass_design(float center, float width, float rate) {
  const double r = rate;
  const float k = static_cast<float>(1.0 / kez::math::tan(kPiFloat * double(width) / r));
  BiquadCoefficients c{};
  c.b0 = static_cast<float>(1.0 / (1.0 + double(k)));
  c.b1 = 0.0f;
  c.b2 = -c.b0;
  c.a1 =
      static_cast<float>(-2.0 * kez::math::cos(kTwoPiFloat * double(center) / r) * double(c.b0) * double(k));
  c.a2 = static_cast<float>(double(c.b0) * (double(k) - 1.0));
  return c;
}
inline BiquadCoefficients bandpass_coefficients(float center, float width, float rate) {
  return stabilised(bandpass_design(center, width, rate));
}

// Second-order Butterworth high-pass (bilinear, cutoff prewarped): -3 dB at
// the cutoff, 1 at Nyquist, a double zero at DC.
inline BiquadCoefficients highpass_design(float cutoff, float rate) {
  const double sqrt2 = std::sqrt(2.0);
  const double t = kez::math::tan(kPiFloat * double(cutoff) / double(rate));
  const double n = static_cast<float>(1.0 / (1.0 + sqrt2 * t + t * t));
  const double t2_float = static_cast<float>(t * t);
  BiquadCoefficients c{};
  c.b0 = static_cast<float>(n);
  c.b2 = static_cast<float>(n);
  c.b1 = static_cast<float>(-2.0 * n);
  c.a1 = static_cast<float>(2.0 * n * (t * t - 1.0));
  c.a2 = static_cast<float>(n * (1.0 - sqrt2 * t + t2_float));
  return c;
}
inline BiquadCoefficients highpass_coefficients(float cutoff, float rate) {
  return stabilised(highpass_design(cutoff, rate));
}

inline constexpr double kShelfGainScale = 0.05f;  // dB to the exponent of 10, as a float

namespace shelf_detail {
// The terms both shelves share: A = 10^(G/40), c = cos w (as a float),
// t = sqrt(2A) sin w, and A - 1 as a float.
struct Terms {
  double a;
  double c;
  double t;
  double am1;
};
inline Terms terms(float freq, float gain, double inverse_rate) {
  const double a = std::sqrt(kez::math::pow(10.0, double(gain) * kShelfGainScale));
  const double w = kTwoPiFloat * double(freq) * inverse_rate;
  const double s = kez::math::sin(w);
  const double c = static_cast<float>(kez::math::cos(w));
  const double beta = std::sqrt(a * a + 1.0 - (a - 1.0) * (a - 1.0));
  return {a, c, beta * s, static_cast<float>(a - 1.0)};
}
}  // namespace shelf_detail

// Low shelf: gain A^2 below `freq`, 1 far above it.
inline ShelfCoefficients low_shelf_design(float freq, float gain, float rate) {
  const auto [a, c, t, am1] = shelf_detail::terms(freq, gain, 1.0 / double(rate));
  const double ap1 = static_cast<float>(a + 1.0);
  const double am1c = static_cast<float>(am1 * c);
  const double ap1_minus = static_cast<float>(ap1 - am1c);  // (A + 1) - (A - 1) c
  ShelfCoefficients s{};
  s.b0 = static_cast<float>(a * (ap1_minus + t));
  s.b1 = static_cast<float>(2.0 * a * (am1 - ap1 * c));
  s.b2 = static_cast<float>(a * (ap1_minus - t));
  s.a0 = static_cast<float>(ap1 + am1c + t);
  s.a1 = static_cast<float>(-2.0 * (am1 + ap1 * c));
  s.a2 = static_cast<float>(ap1 + am1c - t);
  return s;
}

// High shelf: gain A^2 above `freq`, 1 far below it. 1 / R is rounded to a
// float here, and A + 1 is carried in double.
inline ShelfCoefficients high_shelf_design(float freq, float gain, float rate) {
  const double inverse_rate = static_cast<float>(1.0 / double(rate));
  const auto [a, c, t, am1] = shelf_detail::terms(freq, gain, inverse_rate);
  const double ap1 = a + 1.0;
  const double am1c = static_cast<float>(am1 * c);
  const double ap1_minus = static_cast<float>(ap1 - am1c);  // (A + 1) - (A - 1) c
  ShelfCoefficients s{};
  s.b0 = static_cast<float>(a * (ap1 + am1c + t));
  s.b1 = static_cast<float>(-2.0 * a * (am1 + ap1 * c));
  s.b2 = static_cast<float>(a * (ap1 + am1c - t));
  s.a0 = static_cast<float>(ap1_minus + t);
  s.a1 = static_cast<float>(2.0 * (am1 - ap1 * c));
  s.a2 = static_cast<float>(ap1_minus - t);
  return s;
}

inline ShelfCoefficients stabilised(ShelfCoefficients s) {
  const FeedbackCoefficients f = stabilised(s.a0, s.a1, s.a2);
  s.a1 = f.a1;
  s.a2 = f.a2;
  return s;
}

namespace shelf_detail {
// A corner at half the rate or above puts the section's poles on its zeros at
// z = -1 (beyond it, outside the circle), so the stored section always fails
// the stability test there. In exact arithmetic it is a constant gain: the
// shelf's own for a low shelf, which then covers the whole band, and 1 for a
// high shelf, which covers none of it. That gain is stored, because every
// float section near the rounded one keeps a pole pair within about 1e-7 of
// the unit circle and rings on for minutes after the input stops.
inline bool corner_at_nyquist(float freq, float rate) { return double(freq) >= double(rate) * 0.5; }
inline ShelfCoefficients constant_gain(double gain) {
  return {1.0f, 0.0f, 0.0f, static_cast<float>(gain), 0.0f, 0.0f};
}
}  // namespace shelf_detail

inline ShelfCoefficients low_shelf_coefficients(float freq, float gain, float rate) {
  const ShelfCoefficients s = low_shelf_design(freq, gain, rate);
  if (poles_inside(s.a0, s.a1, s.a2)) return s;
  if (shelf_detail::corner_at_nyquist(freq, rate))
    return shelf_detail::constant_gain(kez::math::pow(10.0, double(gain) * kShelfGainScale));
  return stabilised(s);
}
inline ShelfCoefficients high_shelf_coefficients(float freq, float gain, float rate) {
  const ShelfCoefficients s = high_shelf_design(freq, gain, rate);
  if (poles_inside(s.a0, s.a1, s.a2)) return s;
  if (shelf_detail::corner_at_nyquist(freq, rate)) return shelf_detail::constant_gain(1.0);
  return stabilised(s);
}

}  // namespace kez
