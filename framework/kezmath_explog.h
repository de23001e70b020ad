// Exponential, natural logarithm and power.
#pragma once

#include "framework/kezmath_arith.h"

namespace kez::math {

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
inline constexpr dd::Num log_reduced(double m) {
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

}  // namespace detail

namespace fast {

// ln 2 in two parts, the first with 42 significant bits so that E * kLn2Hi
// is exact for every binary exponent E.
inline constexpr double kLn2Hi =
    std::bit_cast<double>(std::bit_cast<uint64_t>(dd::kLn2[0]) & ~uint64_t{0x7ff});
inline constexpr double kLn2Lo = (dd::kLn2[0] - kLn2Hi) + dd::kLn2[1];

// log: x = 2^E m, m in [sqrt(1/2), sqrt(2)) up to the table's boundary. With
// c ~ 1/m (26 significant bits) from a 256-entry table indexed by m's leading
// bits, r = m c - 1 is exact as a pair (m split into 27 + 26 bits, each part
// times c exact) and |r| <= 2^-8.4; ln x = E ln2 - ln c + log1p(r). The two
// entries next to 1 use c = 1, so that results near 0 keep their full
// relative accuracy. ln c is held as a multiple of 2^-42 plus a remainder, so
// that E kLn2Hi - ln c is one exact subtraction.
struct LogEntry {
  double c;       // ~ 1 / (centre of the entry's interval), 26 bits
  double log_hi;  // ln c: a multiple of 2^-42 ...
  double log_lo;  // ... and the rest
};
inline constexpr int kLogBits = 8;
inline constexpr int kLogSize = 1 << kLogBits;
inline constexpr int kLogHalve = 106;  // entries from here on: m / 2, E + 1
inline constexpr auto kLogTable = [] {
  std::array<LogEntry, kLogSize> t{};
  for (int i = 0; i < kLogSize; ++i) {
    double z = 1.0 + (i + 0.5) / kLogSize;
    if (i >= kLogHalve) z *= 0.5;
    const double c = (i == 0 || i == kLogSize - 1) ? 1.0 : leading_bits(1.0 / z, 25);
    const dd::Num l = c == 1.0 ? dd::Num{0.0, 0.0} : detail::log_reduced(c);
    const double hi = multiple_of_2m42(l.hi);
    t[i] = {c, hi, (l.hi - hi) + l.lo};
  }
  return t;
}();

// Error analysis. |r| <= 2^-8.4. a = E kLn2Hi - ln c is exact; a + r and
// then - r1^2/2 (r1: r's leading 26 bits, squared exactly) are exact
// quick-two-sums (|a| >= |r| where a != 0, and |a + r| >= r^2/2). What
// rounds: the low-order sum (six additions of terms below 2^-26 + 2^-52
// |result|) and the tail r^3 (1/3 - r/4 + ... + r^6/9) (relative error
// below 6 * 2^-53, truncation below 2^-83); ln 2 and ln c are held to 2^-96.
// Absolute error below 2^-74 + 2^-100 |result|; where c = 1 every term
// scales with r and the relative error stays below 2^-70. Where c != 1 and
// E = 0, |result| >= 2^-9. The bound used: 2^-64 |result|, plus 2^-72 where
// c != 1, each with the 1/16 margin.
// An unnormalised sum hi + lo within err of the exact value.
struct Approx {
  double hi, lo, err;
};

// True for the arguments the fast log takes: normal, positive, finite.
KEZ_MATH_INLINE bool log_takes(double x) {
  const uint64_t biased = std::bit_cast<uint64_t>(x) >> 52;
  return biased != 0 && biased < 0x7ff;
}

// Straight-line code, so that two evaluations side by side overlap.
// x = 2^ed m, with the table entry for m's leading bits and m split into
// its 27 leading bits m1 and the rest: the reduction both evaluations share.
struct LogReduction {
  double ed, m, m1;
  const LogEntry &t;
};
KEZ_MATH_INLINE LogReduction reduce_log(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int biased = static_cast<int>(bits >> 52);
  const int i = static_cast<int>((bits >> (52 - kLogBits)) & (kLogSize - 1));
  const bool halve = i >= kLogHalve;
  const uint64_t m_bits =
      (bits & 0x000fffffffffffffull) | (halve ? 0x3fe0000000000000ull : 0x3ff0000000000000ull);
  return {static_cast<double>(biased - 1023 + (halve ? 1 : 0)), std::bit_cast<double>(m_bits),
          std::bit_cast<double>(m_bits & ~((uint64_t{1} << 26) - 1)), kLogTable[static_cast<size_t>(i)]};
}

KEZ_MATH_INLINE Approx log_approx(double x) {
  const LogReduction red = reduce_log(x);
  const double ed = red.ed, m = red.m, m1 = red.m1;
  const LogEntry &t = red.t;
  const double m2 = m - m1;                                 // exact
  const dd::Num r = dd::two_sum(m1 * t.c - 1.0, m2 * t.c);  // products exact, the difference by Sterbenz
  const double r1 = leading_bits(r.hi, 25);
  const double r2 = r.hi - r1;   // exact
  const double sq_hi = r1 * r1;  // exact; r^2 = sq_hi + sq_lo
  const double sq_lo = r2 * (r.hi + r1) + (r.hi + r.hi) * r.lo;
  const double z = r.hi * r.hi;
  const double pa = 1.0 / 3 - r.hi * (1.0 / 4), pb = 1.0 / 5 - r.hi * (1.0 / 6),
               pc = 1.0 / 7 - r.hi * (1.0 / 8);
  const double tail = (r.hi * z) * ((pa + z * pb) + (z * z) * (pc + z * (1.0 / 9)));
  const double a = ed * kLn2Hi - t.log_hi;  // exact
  const dd::Num s2 = dd::quick_two_sum(a, r.hi);
  const dd::Num s3 = dd::quick_two_sum(s2.hi, -0.5 * sq_hi);
  const double lo = ((s2.lo + s3.lo) + ((ed * kLn2Lo - t.log_lo) + r.lo - 0.5 * sq_lo)) + tail;
  return {s3.hi, lo, magnitude(s3.hi) * 0x1.1p-64 + (t.c == 1.0 ? 0.0 : 0x1.1p-72)};
}

KEZ_MATH_INLINE bool log(double x, double &result) {
  if (!log_takes(x)) return false;
  const Approx v = log_approx(x);
  if (!rounds_alike(v.hi, v.lo, v.err)) return false;
  result = v.hi + v.lo;
  return true;
}

// An enclosure of the correctly rounded logarithm: lo <= log(x) <= hi for
// every x log_takes, with hi - lo about 2^-47 |ln x| + 2^-55. For a loop
// whose result depends monotonically on the logarithm and is rounded
// coarsely afterwards (to an integer): where both ends give the same final
// result, so does log(x) itself, and only where they differ is the correctly
// rounded value needed. Same reduction and table as log_approx, plain double
// arithmetic: r = m c - 1 with one rounding (2^-53 |r|), log1p(r) by its
// series to r^6 (truncation below 2^-61), three more roundings of at most
// 2^-53 of the sum each; error below 2^-52 |result| + 2^-60, and the
// correctly rounded value within a further 2^-53 |result|. The bound used,
// 2^-48 |result| + 2^-56, also covers the rounding of v -+ err.
struct Enclosure {
  double lo, hi;
};
KEZ_MATH_INLINE Enclosure log_enclosure(double x) {
  const LogReduction red = reduce_log(x);
  const double ed = red.ed, m = red.m, m1 = red.m1;
  const LogEntry &t = red.t;
  const double r = (m1 * t.c - 1.0) + (m - m1) * t.c;
  const double p = r + (r * r) * (-0.5 + r * (1.0 / 3 + r * (-0.25 + r * (0.2 - r * (1.0 / 6)))));
  const double v = (ed * kLn2Hi - t.log_hi) + (p + (ed * kLn2Lo - t.log_lo));
  const double err = magnitude(v) * 0x1p-48 + 0x1p-56;
  return {v - err, v + err};
}
}  // namespace fast

namespace reference {

// ln x for finite x > 0, x != 1.
inline double log(double x) { return dd::to_double(detail::log_dd(x)); }

}  // namespace reference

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
  if (double r; fast::log(x, r)) return r;
  return reference::log(x);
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
}  // namespace kez::math
