// Sine, cosine and tangent.
#pragma once

#include "framework/kezmath_arith.h"

namespace kez::math {

namespace detail {

// x reduced by multiples of pi/2: x = q pi/2 + r, |r| <= pi/4 (about);
// quadrant receives q mod 4.
inline dd::Num reduce_half_pi(double x, int &quadrant) {
  const double qd = round_even(x * 0.63661977236758134);
  // The quadrant, qd mod 4, without a 64-bit conversion: every step is exact.
  double q4 = round_even(qd * 0.25);
  if (q4 > qd * 0.25) q4 -= 1.0;
  quadrant = static_cast<int>(qd - q4 * 4.0);
  dd::Num r{x, 0.0};
  for (int i = 0; i < 3; ++i) r = dd::add(r, dd::neg(dd::two_prod(qd, dd::kHalfPi[i])));
  return dd::add(r, -qd * dd::kHalfPi[3]);
}

// Taylor series of sin and cos on |r| <= pi/4 + a little.
inline constexpr dd::Num sin_reduced(dd::Num r) {
  const dd::Num r2 = dd::mul(r, r);
  dd::Num acc{0.0, 0.0};
  // sin r = r - r^3/3! + r^5/5! - ...: terms up to r^27/27!.
  for (int n = 13; n >= 1; --n) {
    const dd::Num c = kInvFactorial[2 * n + 1];
    acc = dd::mul(dd::add(acc, (n & 1) ? dd::neg(c) : c), r2);
  }
  return dd::mul(dd::add(acc, 1.0), r);
}

inline constexpr dd::Num cos_reduced(dd::Num r) {
  const dd::Num r2 = dd::mul(r, r);
  dd::Num acc{0.0, 0.0};
  // cos r = 1 - r^2/2! + r^4/4! - ...: terms up to r^28/28!.
  for (int n = 14; n >= 1; --n) {
    const dd::Num c = kInvFactorial[2 * n];
    acc = dd::mul(dd::add(acc, (n & 1) ? dd::neg(c) : c), r2);
  }
  return dd::add(acc, 1.0);
}

inline bool special(double x) { return !std::isfinite(x); }

}  // namespace detail

namespace fast {

// sin and cos: x = q pi/2 + r (|x| < 2^26, so |q| < 2^25.4 has at most 26
// bits), with the first two doubles of pi/2 each split into a 27-bit head
// and the rest, so that every q C_k is exact; x - q c1 is exact (Sterbenz)
// and so is the next subtraction (a multiple of min(ulp x, 2^-52) below 1).
// r is then a normalised pair accurate to 2^-105 |r| + 2^-104. Then r = a + b
// with a = j/64 from a 52-entry table of sin a and cos a (a 26-bit head, a
// double and a remainder: 2^-104), |b| <= 2^-7, and the angle-sum formulas
// with short series for sin b - b and cos b - 1. The head times b's leading
// 27 bits is exact; the rest of the products go to the low-order sum.
struct HalfPiParts {
  double c1, c2, c3, c4, c5;
};
inline constexpr HalfPiParts kHalfPiParts{
    leading_bits(dd::kHalfPi[0], 26), dd::kHalfPi[0] - leading_bits(dd::kHalfPi[0], 26),
    leading_bits(dd::kHalfPi[1], 26), dd::kHalfPi[1] - leading_bits(dd::kHalfPi[1], 26), dd::kHalfPi[2]};
static_assert(kHalfPiParts.c1 + kHalfPiParts.c2 == dd::kHalfPi[0] &&
              kHalfPiParts.c3 + kHalfPiParts.c4 == dd::kHalfPi[1]);

struct SinCosEntry {
  double sin_head, sin, sin_mid, sin_lo;  // head: 26 bits; sin = the double nearest; head + mid + lo
  double cos_head, cos, cos_mid, cos_lo;
};
inline constexpr auto kSinCosTable = [] {
  std::array<SinCosEntry, 52> t{};
  for (int j = 0; j < 52; ++j) {
    const dd::Num a{j / 64.0, 0.0};
    const dd::Num s = detail::sin_reduced(a), c = detail::cos_reduced(a);
    const double sh = leading_bits(s.hi, 25), ch = leading_bits(c.hi, 25);
    const dd::Num sr = dd::add(s, -sh), cr = dd::add(c, -ch);
    t[j] = {sh, s.hi, sr.hi, sr.lo, ch, c.hi, cr.hi, cr.lo};
  }
  return t;
}();

// Error analysis: the leading sum (head plus the exact product with b's
// leading bits) is an exact quick-two-sum (|head| >= |cos a b| where the head
// is not 0, j >= 1; for cos it is near 1); the low-order sum of terms below
// 2^-15 (nine additions) and the two series (relative error below 3 * 2^-53,
// truncation below 2^-90) give an absolute error below 2^-65.3 where the
// result is near 1, and below 2^-66 |result| where it is small (j <= 1: the
// terms shrink with it). The reduction adds 2^-105 |r| + 2^-104. The bound
// used: 2^-62 |result| + 2^-100, with the 1/16 margin.
KEZ_MATH_INLINE bool sin_cos(double x, bool cosine, double &result) {
  if (!(magnitude(x) < 0x1p26)) return false;
  const double qd = (x * 0.63661977236758134 + kRoundMagic) - kRoundMagic;
  const HalfPiParts &hp = kHalfPiParts;
  const double t2 = (x - qd * hp.c1) - qd * hp.c2;  // both exact
  const dd::Num s = dd::two_sum(t2, -(qd * hp.c3));
  dd::Num r = dd::quick_two_sum(s.hi, (s.lo - qd * hp.c4) - qd * hp.c5);
  const bool negative = r.hi < 0.0;
  if (negative) r = dd::neg(r);

  const int j = static_cast<int>(r.hi * 64.0 + 0.5);
  const SinCosEntry &e = kSinCosTable[static_cast<size_t>(j)];
  const double b = r.hi - j * (1.0 / 64);  // exact (Sterbenz, or j = 0)
  const double bl = r.lo;
  const double b1 = leading_bits(b, 26);
  const double b2 = b - b1;  // exact
  const double z = b * b;
  const double sin_b_minus_b = b * z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040 + z * (1.0 / 362880))));
  const double cos_b_minus_1 = z * (-1.0 / 2 + z * (1.0 / 24 + z * (-1.0 / 720 + z * (1.0 / 40320))));

  // Which of sin r, cos r the quadrant needs, and its sign (|qd| < 2^26).
  const auto quadrant = static_cast<unsigned>(static_cast<int32_t>(qd) & 3) + (cosine ? 1u : 0u);
  const bool want_cos = (quadrant & 1u) != 0;
  bool flip = (quadrant & 2u) != 0;
  dd::Num h;
  double lo;
  if (want_cos) {
    // cos(a + b) = cos a - sin a b + [cos a (cos b - 1) - sin a (sin b - b)]
    h = dd::quick_two_sum(e.cos_head, -(e.sin_head * b1));
    lo = h.lo + e.cos_mid + e.cos_lo - e.sin_head * b2 - (e.sin_mid * b + e.sin * bl) +
         (e.cos * cos_b_minus_1 - e.sin * sin_b_minus_b) - e.cos * b * bl;
  } else {
    // sin(a + b) = sin a + cos a b + [sin a (cos b - 1) + cos a (sin b - b)]
    h = dd::quick_two_sum(e.sin_head, e.cos_head * b1);
    lo = h.lo + e.sin_mid + e.sin_lo + e.cos_head * b2 + (e.cos_mid * b + e.cos * bl) +
         (e.sin * cos_b_minus_1 + e.cos * sin_b_minus_b) - e.sin * b * bl;
    flip = flip != negative;  // sin is odd, cos even
  }
  const double err = magnitude(h.hi) * 0x1.1p-62 + 0x1.1p-100;
  if (!rounds_alike(h.hi, lo, err)) return false;
  const double v = h.hi + lo;
  result = flip ? -v : v;
  return true;
}

}  // namespace fast

// The double-double evaluations for finite arguments (and x > 0, x != 1 for
// log): what the fast paths fall back to, and what the tests compare them
// with.
namespace reference {

inline double sin(double x) {
  int q = 0;
  const dd::Num r = detail::reduce_half_pi(x, q);
  switch (q & 3) {
    case 0:
      return dd::to_double(detail::sin_reduced(r));
    case 1:
      return dd::to_double(detail::cos_reduced(r));
    case 2:
      return -dd::to_double(detail::sin_reduced(r));
    default:
      return -dd::to_double(detail::cos_reduced(r));
  }
}

inline double cos(double x) {
  int q = 0;
  const dd::Num r = detail::reduce_half_pi(x, q);
  switch (q & 3) {
    case 0:
      return dd::to_double(detail::cos_reduced(r));
    case 1:
      return -dd::to_double(detail::sin_reduced(r));
    case 2:
      return -dd::to_double(detail::cos_reduced(r));
    default:
      return dd::to_double(detail::sin_reduced(r));
  }
}

}  // namespace reference

inline double sin(double x) {
  if (detail::special(x)) return std::numeric_limits<double>::quiet_NaN();
  if (magnitude(x) < 0x1p-26) return x;  // sin x = x - x^3/6: below half an ulp
  if (double r; fast::sin_cos(x, false, r)) return r;
  return reference::sin(x);
}

inline double cos(double x) {
  if (detail::special(x)) return std::numeric_limits<double>::quiet_NaN();
  if (double r; fast::sin_cos(x, true, r)) return r;
  return reference::cos(x);
}

inline double tan(double x) {
  if (detail::special(x)) return std::numeric_limits<double>::quiet_NaN();
  if (magnitude(x) < 0x1p-27) return x;
  int q = 0;
  const dd::Num r = detail::reduce_half_pi(x, q);
  const dd::Num s = detail::sin_reduced(r), c = detail::cos_reduced(r);
  return (q & 1) ? -dd::to_double(dd::div(c, s)) : dd::to_double(dd::div(s, c));
}

}  // namespace kez::math