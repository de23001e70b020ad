// Deterministic elementary functions.
//
// Results must be identical on every platform the module is built for, and
// the C runtimes' sin, cos, tan, exp, log and pow differ in their last bit
// from one another. These evaluate each function in double-double
// arithmetic (about 100 significant bits) from nothing but IEEE additions
// and multiplications, then round once to double: the result is the
// correctly rounded value except in cases closer to a rounding boundary than
// about 2^-100 relative, and it is the same bit pattern on every IEEE
// platform with SSE2 (or any non-x87) double arithmetic.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kez::math {

// |x| for comparisons (the sign of a zero is not kept). Written so that
// 32-bit x86 compilers keep it in SSE registers.
inline double magnitude(double x) { return x < 0.0 ? -x : x; }

// Exact helpers, in additions and multiplications alone, so that no C
// runtime function (and on 32-bit x86 no x87 instruction) is involved.
inline double round_even(double y) {
  if (y > -0x1p51 && y < 0x1p51) return (y + 0x1.8p52) - 0x1.8p52;
  if (y > -0x1p52 && y < 0x1p52) return y > 0.0 ? (y + 0x1p52) - 0x1p52 : (y - 0x1p52) + 0x1p52;
  return y;
}

// x * 2^k in steps of normal powers of two. For the callers' arguments
// (x of order 1, or of order 2^200 for subnormal results) only the last step
// can round.
inline double scale2(double x, int k) {
  while (k > 1023) x *= 0x1p1023, k -= 1023;
  while (k < -1022) x *= 0x1p-1022, k += 1022;
  return x * std::bit_cast<double>(static_cast<uint64_t>(1023 + k) << 52);
}

// x = m * 2^e with m in [0.5, 1), for finite x > 0.
inline double split_exponent(double x, int &e) {
  int bias = 0;
  if (x < 0x1p-1000) x *= 0x1p100, bias = 100;  // subnormal and tiny: normalise first
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  e = static_cast<int>((bits >> 52) & 0x7ff) - 1022 - bias;
  return std::bit_cast<double>((bits & ~(0x7ffull << 52)) | (1022ull << 52));
}

namespace dd {

struct Num {
  double hi;
  double lo;
};

inline constexpr Num two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

inline constexpr Num quick_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

inline constexpr Num split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

inline constexpr Num two_prod(double a, double b) {
  const double p = a * b;
  const Num as = split(a), bs = split(b);
  const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
  return {p, e};
}

inline constexpr Num add(Num a, Num b) {
  Num s = two_sum(a.hi, b.hi);
  const Num t = two_sum(a.lo, b.lo);
  s.lo += t.hi;
  s = quick_two_sum(s.hi, s.lo);
  s.lo += t.lo;
  return quick_two_sum(s.hi, s.lo);
}

inline constexpr Num add(Num a, double b) {
  Num s = two_sum(a.hi, b);
  s.lo += a.lo;
  return quick_two_sum(s.hi, s.lo);
}

inline constexpr Num neg(Num a) { return {-a.hi, -a.lo}; }

inline constexpr Num mul(Num a, Num b) {
  Num p = two_prod(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quick_two_sum(p.hi, p.lo);
}

inline constexpr Num mul(Num a, double b) {
  Num p = two_prod(a.hi, b);
  p.lo += a.lo * b;
  return quick_two_sum(p.hi, p.lo);
}

inline constexpr Num div(Num a, Num b) {
  const double q1 = a.hi / b.hi;
  Num r = add(a, neg(mul(b, q1)));
  const double q2 = r.hi / b.hi;
  r = add(r, neg(mul(b, q2)));
  const double q3 = r.hi / b.hi;
  return add(quick_two_sum(q1, q2), q3);
}

inline constexpr double to_double(Num a) { return a.hi + a.lo; }

// ln 2 and pi/2 to about 160 bits, as sums of doubles.
inline constexpr double kLn2[3] = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56, 0x1.7b57a079a1934p-111};
inline constexpr double kHalfPi[4] = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54, -0x1.f1976b7ed8fbcp-110,
                                      0x1.4cf98e804177dp-164};

}  // namespace dd

// Series coefficients as double-double constants, computed at compile time.
inline constexpr auto kInvFactorial = [] {
  std::array<dd::Num, 30> f{};
  dd::Num v{1.0, 0.0};
  f[0] = v;
  for (int n = 1; n < 30; ++n) {
    v = dd::div(v, dd::Num{static_cast<double>(n), 0.0});
    f[n] = v;
  }
  return f;
}();

inline constexpr auto kInvOdd = [] {
  std::array<dd::Num, 22> f{};
  for (int n = 0; n < 22; ++n) f[n] = dd::div(dd::Num{1.0, 0.0}, dd::Num{2.0 * n + 1.0, 0.0});
  return f;
}();

namespace detail {

// e^r - 1 for |r| <= ln2/2, with full double-double relative accuracy.
inline dd::Num expm1_reduced(dd::Num r) {
  // Scale down by 2^10, sum the series, then square back up ten times in
  // the form t -> t(2 + t), which keeps the small quantity's precision.
  const dd::Num s{r.hi * 0x1p-10, r.lo * 0x1p-10};
  // Horner on s (1 + s/2! + ... + s^8/9!), |s| < 2^-10.9.
  dd::Num t{0.0, 0.0};
  for (int n = 9; n >= 2; --n) t = dd::mul(dd::add(t, kInvFactorial[n]), s);
  t = dd::mul(dd::add(t, 1.0), s);
  for (int i = 0; i < 10; ++i) t = dd::mul(t, dd::add(t, 2.0));
  return t;
}

// e^x as double-double, for a double-double argument; k receives the power
// of two still to be applied.
inline dd::Num exp_scaled(dd::Num x, int &k) {
  const double kd = round_even(x.hi * 1.4426950408889634);
  k = static_cast<int>(kd);
  // r = x - k ln2, exactly enough: k has at most 11 bits.
  dd::Num r = dd::add(x, dd::neg(dd::two_prod(kd, dd::kLn2[0])));
  r = dd::add(r, dd::neg(dd::two_prod(kd, dd::kLn2[1])));
  r = dd::add(r, -kd * dd::kLn2[2]);
  return dd::add(expm1_reduced(r), 1.0);
}

// ln m for m in [sqrt(1/2), sqrt(2)], as double-double: 2 atanh((m-1)/(m+1)).
inline dd::Num log_reduced(double m) {
  const dd::Num s = dd::div(dd::Num{m - 1.0, 0.0}, dd::add(dd::Num{m, 0.0}, 1.0));
  const dd::Num s2 = dd::mul(s, s);
  // sum_{n>=0} s^(2n+1) / (2n+1), |s| <= 0.1716: 21 terms reach 2^-110.
  dd::Num acc{0.0, 0.0};
  for (int n = 20; n >= 1; --n) acc = dd::mul(dd::add(acc, kInvOdd[n]), s2);
  acc = dd::mul(dd::add(acc, 1.0), s);
  return dd::mul(acc, 2.0);
}

// ln x for finite x > 0, as double-double.
inline dd::Num log_dd(double x) {
  int e = 0;
  double m = split_exponent(x, e);  // m in [0.5, 1)
  if (m < 0.70710678118654752) {
    m *= 2.0;
    --e;
  }
  dd::Num r = log_reduced(m);
  const double ed = e;
  r = dd::add(r, dd::two_prod(ed, dd::kLn2[0]));
  r = dd::add(r, dd::two_prod(ed, dd::kLn2[1]));
  return dd::add(r, ed * dd::kLn2[2]);
}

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
inline dd::Num sin_reduced(dd::Num r) {
  const dd::Num r2 = dd::mul(r, r);
  dd::Num acc{0.0, 0.0};
  // sin r = r - r^3/3! + r^5/5! - ...: terms up to r^27/27!.
  for (int n = 13; n >= 1; --n) {
    const dd::Num c = kInvFactorial[2 * n + 1];
    acc = dd::mul(dd::add(acc, (n & 1) ? dd::neg(c) : c), r2);
  }
  return dd::mul(dd::add(acc, 1.0), r);
}

inline dd::Num cos_reduced(dd::Num r) {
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

inline double exp(double x) {
  if (std::isnan(x)) return x;
  if (x > 709.782712893384) return std::numeric_limits<double>::infinity();
  if (x < -745.2) return 0.0;
  int k = 0;
  const dd::Num e = detail::exp_scaled({x, 0.0}, k);
  if (k < -1021) {
    // Subnormal result: scale in two steps so that only the last rounds.
    return scale2(dd::to_double(dd::Num{e.hi * 0x1p200, e.lo * 0x1p200}), k - 200);
  }
  return scale2(dd::to_double(e), k);
}

inline double log(double x) {
  if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;
  if (x == 1.0) return 0.0;
  return dd::to_double(detail::log_dd(x));
}

inline double pow(double base, double exponent) {
  if (exponent == 0.0 || base == 1.0) return 1.0;
  if (std::isnan(base) || std::isnan(exponent)) return std::numeric_limits<double>::quiet_NaN();
  if (base < 0.0) {
    // Only integral exponents have a real result.
    if (round_even(exponent) != exponent) return std::numeric_limits<double>::quiet_NaN();
    const bool odd = magnitude(exponent) < 0x1p53 && round_even(exponent * 0.5) * 2.0 != exponent;
    const double p = pow(-base, exponent);
    return odd ? -p : p;
  }
  if (base == 0.0) return exponent > 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
  if (std::isinf(base)) return exponent > 0.0 ? base : 0.0;
  if (std::isinf(exponent)) {
    if (base < 1.0) return exponent > 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    return exponent > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  const dd::Num y = dd::mul(detail::log_dd(base), exponent);
  if (y.hi > 709.782712893384) return std::numeric_limits<double>::infinity();
  if (y.hi < -745.2) return 0.0;
  int k = 0;
  const dd::Num e = detail::exp_scaled(y, k);
  if (k < -1021) return scale2(dd::to_double(dd::Num{e.hi * 0x1p200, e.lo * 0x1p200}), k - 200);
  return scale2(dd::to_double(e), k);
}

inline double sin(double x) {
  if (detail::special(x)) return std::numeric_limits<double>::quiet_NaN();
  if (magnitude(x) < 0x1p-26) return x;  // sin x = x - x^3/6: below half an ulp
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
  if (detail::special(x)) return std::numeric_limits<double>::quiet_NaN();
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

inline double tan(double x) {
  if (detail::special(x)) return std::numeric_limits<double>::quiet_NaN();
  if (magnitude(x) < 0x1p-27) return x;
  int q = 0;
  const dd::Num r = detail::reduce_half_pi(x, q);
  const dd::Num s = detail::sin_reduced(r), c = detail::cos_reduced(r);
  return (q & 1) ? -dd::to_double(dd::div(c, s)) : dd::to_double(dd::div(s, c));
}

}  // namespace kez::math
