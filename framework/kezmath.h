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

// The fast paths are inlined into the loops that call them, so that the
// evaluations of neighbouring values overlap.
#if defined(__GNUC__)
#define KEZ_MATH_INLINE [[gnu::always_inline]] inline
#else
#define KEZ_MATH_INLINE inline
#endif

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

// ---------------------------------------------------------------- fast paths
//
// The double-double evaluations above cost a few hundred nanoseconds. The
// fast paths below evaluate the same functions in double arithmetic with
// table-driven reductions, carrying the result as an unevaluated sum hi + lo
// with a proven bound `err` on its distance from the exact value. If every
// value within that bound rounds to hi (Ziv's rounding test), hi is the
// correctly rounded result, which is also what the double-double path
// returns, since that path is accurate to about 2^-100. Otherwise the caller
// falls back to the double-double path. Either way the bits are the same.
namespace fast {

inline constexpr double kRoundMagic = 0x1.8p52;

// Ziv's rounding test on an unnormalised sum hi + lo whose distance from the
// exact value is proven below a bound: err must exceed that bound by a
// relative margin that also covers the rounding of lo +- err (|lo| stays
// below 2^-14 |hi| at every caller, and each caller's margin is 1/16). If
// both ends of the interval round to the same double, so does every value
// inside it, the exact one and the double-double path's among them.
KEZ_MATH_INLINE bool rounds_alike(double hi, double lo, double err) {
  return hi + (lo + err) == hi + (lo - err);
}

// ln 2 in two parts, the first with 42 significant bits so that E * kLn2Hi
// is exact for every binary exponent E.
inline constexpr double kLn2Hi =
    std::bit_cast<double>(std::bit_cast<uint64_t>(dd::kLn2[0]) & ~uint64_t{0x7ff});
inline constexpr double kLn2Lo = (dd::kLn2[0] - kLn2Hi) + dd::kLn2[1];

// The leading bits of a double, the rest cleared: the product of two such
// values of at most 53 significant bits together is exact.
inline constexpr double leading_bits(double x, int fraction_bits) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~((uint64_t{1} << (52 - fraction_bits)) - 1));
}

// x rounded to a multiple of 2^-42 (|x| < 2^10).
inline constexpr double multiple_of_2m42(double x) { return ((x * 0x1p42 + 0x1.8p52) - 0x1.8p52) * 0x1p-42; }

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
