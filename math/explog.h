// Exponential, natural logarithm and power, correctly rounded (to nearest,
// ties to even) for every double.
//
// Each function first evaluates in double arithmetic with table-driven
// reductions, carrying its result as an unevaluated sum hi + lo with a
// proven bound on its error; Ziv's rounding test (fast::rounds_alike)
// returns hi + lo where every value within the bound rounds alike. Where it
// cannot decide, a second, more accurate double evaluation tries (log, and
// the logarithm inside pow), and then the accurate step in wide numbers
// (256-bit significands, integer arithmetic), whose relative error is below
// 2^-245 for exp and log and 2^-238 for pow.
//
// Why that suffices: a result is hard to round when the exact value lies
// close to the midpoint between two doubles. For exp and log, the worst
// cases of the whole binary64 domain have at most about 64 identical bits
// after the rounding bit, that is a distance of about 2^-(53+64) relative to
// the midpoint; 2^-245 leaves more than a hundred bits of margin. For pow no
// complete list exists; counting arguments (about 2^121 pairs with a finite,
// non-trivial result, each a random 2^-k close to a midpoint with
// probability 2^-k) put the worst case near 2^-(53+125); 2^-238 leaves about
// sixty bits. The cases that are exactly at a midpoint (pow: x^2, x^3,
// x^(3/2), ... landing on one) are found by exact integer arithmetic and
// rounded to even.
#pragma once

#include "math/arith.h"

namespace kez::math::explog {

// The logarithm's reduction, shared by every evaluation: x = 2^E m, with E
// and the table entry i read from the bits of x minus kLogOffset, so that m
// lies in [0.708, 1.416), and entry i covers 2^43 consecutive doubles (an
// interval of width 2^-10 below 1, 2^-9 above), 1 at the boundary of two.
// Each entry has c ~ 1/m of 10 significant bits (1 in the two entries
// beside 1) and mid c - 1 for mid its middle; then m c - 1 = (m - mid) c +
// (mid c - 1) exactly, |m c - 1| < 2^-9, and ln x = E ln 2 - ln c +
// log1p(m c - 1) (checked for every entry by the tables test).
inline constexpr uint64_t kLogOffset = 0x3fe6a80000000000ull;
inline constexpr int kLogBits = 9;
inline constexpr int kLogSize = 1 << kLogBits;
inline constexpr int kLogShift = 52 - kLogBits;
// The first entry above 1.
inline constexpr int kLogOne = static_cast<int>((0x3ff0000000000000ull - kLogOffset) >> kLogShift);
// The logarithm estimate's table (fast::log_near): arguments a in [1, 32),
// entry k the 2^45 doubles from 1 + k 2^45 on in bits, an interval of
// width 2^-7 of its binade.
inline constexpr int kLogNearShift = 45;
inline constexpr int kLogNearSize = 5 << (52 - kLogNearShift);
// Terms of the wide series: e^r to r^21/21! (|r| <= 2^-8.52: the rest is
// below 2^-257), log1p(r) to r^28/28 (|r| <= 2^-8.99: the rest below 2^-256
// of |r|).
inline constexpr int kExpTerms = 21;
inline constexpr int kLogTerms = 28;

}  // namespace kez::math::explog

#include "math/explog_tables.h"

namespace kez::math {

namespace fast {

// ln 2 in two parts, the first with 42 significant bits so that E * kLn2Hi
// is exact for every binary exponent E; the sum is ln 2 within 2^-96.
inline constexpr double kLn2Hi = leading_bits(wide::to_double(explog::kLn2Wide), 41);
inline constexpr double kLn2Lo = wide::to_double(wide::sub(explog::kLn2Wide, wide::from_double(kLn2Hi)));
// ln2/128 likewise, the first part with 35 bits (N kExpStepHi exact for
// |N| < 2^18), and 128/ln2.
inline constexpr double kExpStepHi = leading_bits(wide::to_double(wide::scaled(explog::kLn2Wide, -7)), 34);
inline constexpr double kExpStepLo =
    wide::to_double(wide::sub(wide::scaled(explog::kLn2Wide, -7), wide::from_double(kExpStepHi)));
inline constexpr double kExpInvStep = 0x1.71547652b82fep+7;

// 2^k for k in [-1022, 1023].
KEZ_MATH_INLINE double pow2(int k) { return std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52); }

// ------------------------------------------------------------------- exp
//
// x = N ln2/128 + r, N the nearest integer to x_estimate 128/ln2 (x itself
// for exp; for pow an estimate ready earlier, within 2^-14.7 of x), and
// e^(x + x_lo) = 2^(N div 128) 2^((N mod 128)/128) e^r, |r| <= 2^-8.49; the table holds T = 2^(j/128) as hi +
// lo (within 2^-106). e^r = 1 + r + q with q = z/2 + z p, z = r^2 and p the series from r/6 to r^4/720 in
// double (the rest below 2^-71.9); T hi q is T hi z/2 + (T hi z) p, so that the last product does not wait
// for p. r is r_hi - r_lo, r_hi = x - N kExpStepHi exact (Sterbenz), r_lo = N kExpStepLo - x_lo (rounded).
// The leading sum T hi + T head r1 (T's 26 leading bits times r_hi's 27 leading bits) is an exact
// quick-two-sum; the rest of T r_hi and T (q - r_lo) go to the low-order sum.
//
// Error, relative to T (the result is at least T e^-|r| >= 0.997 T): q from
// the rounded r (and z's rounding, its own and the truncation), below
// 2^-69.5; with b = (z/2 - r_lo) + z p, the roundings of z/2 - r_lo, of the
// products T hi (z/2 - r_lo), T hi z and (T hi z) p and of their sum, the
// addition after it, the dropped T lo b and Ziv's margin (2^-52 of |lo|)
// each below 2^-53 |b| or twice that: 8 2^-53 |b|, |b| <= 2^-17.98 +
// |r_lo|; the reduction and r_lo's own rounding below 2^-77 + 2^-53 |x_lo|;
// T's rest and lo taken as one (2^-79 of T) times r_hi below 2^-87. In all
// below 2^-67.4 + 2^-49.8 |x_lo|.
struct ExpApprox {
  double hi, lo;
  int k;  // the power of two still to apply
};

// The table's entries with hi also split into its 26 leading bits and the
// rest, that rest plus lo (rounded: within 2^-79 of T), so that the loop
// reads them rather than computing them.
struct ExpParts {
  double hi, head, rest, lo;
};
inline constexpr auto kExpParts = [] {
  std::array<ExpParts, 128> t{};
  for (int j = 0; j < 128; ++j) {
    const explog::ExpEntry &e = explog::kExpTable[j];
    const double head = leading_bits(e.hi, 25);
    t[j] = {e.hi, head, (e.hi - head) + e.lo, e.lo};
  }
  return t;
}();

// For |x| <= 709 and |x_lo| <= 2^-14.7 (x + x_lo the argument; x_lo enters
// late, so that a caller still computing it overlaps with the rest).
KEZ_MATH_INLINE ExpApprox exp_core(double x, double x_lo, double x_estimate) {
  const double t = x_estimate * kExpInvStep + kRoundMagic;
  const double kd = t - kRoundMagic;
  const auto n = static_cast<uint32_t>(std::bit_cast<uint64_t>(t));  // N mod 2^32
  const ExpParts &e = kExpParts[n & 127];
  const double r_hi = x - kd * kExpStepHi;
  const double r_lo = kd * kExpStepLo - x_lo;
  const double r = r_hi - r_lo;
  const double z = r * r;
  const double p = (r * (1.0 / 6) + z * (1.0 / 24 + r * (1.0 / 120))) + (z * z) * (1.0 / 720);
  const double r1 = leading_bits(r_hi, 26), r2 = r_hi - r1;
  const dd::Num s = dd::quick_two_sum(e.hi, e.head * r1);
  const double early = s.lo + (e.lo + (e.head * r2 + e.rest * r_hi));
  const double lo = early + (e.hi * (0.5 * z - r_lo) + (e.hi * z) * p);
  return {s.hi, lo, static_cast<int32_t>(n) >> 7};
}

// exp(x) for |x| <= 708, where every result is a normal double: hi + lo
// lies in [0.99, 2.01), so the absolute bound 2^-65.9 (2^-67.4 of T < 2,
// with a little to spare) holds, and the scaling by 2^k is exact.
inline constexpr double kExpError = 0x1.1p-66;  // 2^-65.9
KEZ_MATH_INLINE bool exp(double x, double &result) {
  if (!(std::fabs(x) <= 708.0)) return false;
  const ExpApprox a = exp_core(x, 0.0, x);
  double v;
  if (!rounded_sum(a.hi, a.lo, kExpError, v)) return false;
  result = v * pow2(a.k);
  return true;
}

// ------------------------------------------------------------------- log

// The table's entries as the reduction reads them: c scaled by the last
// place of the entry's doubles (2^-53 below 1, 2^-52 above), so that the
// integer distance from the middle times it is (m - mid) c.
struct LogParts {
  double c_ulp, delta, log_hi, log_lo;
};
inline constexpr auto kLogParts = [] {
  std::array<LogParts, explog::kLogSize> t{};
  for (int i = 0; i < explog::kLogSize; ++i) {
    const explog::LogEntry &e = explog::kLogTable[i];
    t[i] = {e.c * (i < explog::kLogOne ? 0x1p-53 : 0x1p-52), e.delta, e.log_hi, e.log_lo};
  }
  return t;
}();

struct LogReduction {
  double e;  // E
  double r;  // m c - 1, exactly
  const LogParts &t;
};

// For x positive, finite and normal (a subnormal argument comes scaled by
// 2^-offset, offset < 0). m - mid is d units of m's last place, |d| <=
// 2^42, and d c of at most 52 bits: the product is exact, and so is the sum
// with mid c - 1, which is m c - 1, a double.
KEZ_MATH_INLINE LogReduction reduce_log(double x, int offset = 0) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const uint64_t t = bits - explog::kLogOffset;
  const auto e = static_cast<int32_t>(static_cast<int64_t>(t) >> 52);
  const LogParts &entry = kLogParts[static_cast<uint32_t>(t >> explog::kLogShift) & (explog::kLogSize - 1)];
  const int64_t d = static_cast<int64_t>(t & ((uint64_t{1} << explog::kLogShift) - 1)) -
                    (int64_t{1} << (explog::kLogShift - 1));
  return {static_cast<double>(e + offset), int53_to_double(d) * entry.c_ulp + entry.delta, entry};
}

// An unnormalised sum hi + lo, and a bound on its distance from the exact
// value.
struct Approx {
  double hi, lo, err;
};

// The first evaluation. ln x = (E kLn2Hi - ln c hi) + r, an exact
// quick-two-sum hi + s (the first term is 0, or larger than |r| < 2^-9),
// plus the low-order sum lo of s, E kLn2Lo - ln c lo, -z/2 and the series
// from r^3/3 to r^7/7 (z = r^2 rounded).
//
// Error: the truncation (below 2^-57 z), z's rounding in -z/2 (2^-54 z),
// the series' own roundings (below 2^-60 z: it is below 2^-10.5 z), the
// three additions of lo and the rounding of lo +- err in the rounding test
// (1.52 2^-53 z, plus 2^-53 of the other terms each): 2.11 2^-53 z, bound
// 2.88 2^-53 z. The other terms vanish where E = 0 and c = 1; elsewhere the
// tables (2^-96), ln 2 (|E| 2^-96), E kLn2Lo's rounding (|E kLn2Lo| <
// 2^-34) and those additions' share of s (|s| <= 2^-43.5) and of E kLn2Lo -
// ln c lo add below 2^-84.3, bound 2^-82: negligible against |hi| >= 2^-10.1
// (E = 0, c != 1) or 0.34 (E != 0). Only within about 2^-25 of 1 does that
// constant decide against the first evaluation, and the second (whose
// error there is a multiple of |r|^3) takes those arguments.
KEZ_MATH_INLINE Approx log_approx(double x) {
  const LogReduction red = reduce_log(x);
  const double r = red.r;
  const dd::Num s = dd::quick_two_sum(red.e * kLn2Hi - red.t.log_hi, r);
  const double z = r * r, z2 = z * z;
  const double series =
      (z * (r * (1.0 / 3)) + z2 * (-0.25 + r * 0.2)) + (z2 * z) * (-1.0 / 6 + r * (1.0 / 7));
  const double lo = ((s.lo + (red.e * kLn2Lo - red.t.log_lo)) - 0.5 * z) + series;
  return {s.hi, lo, z * 0x1.7p-52 + 0x1p-82};
}

// The second evaluation, more accurate: r^2 = r1^2 + (r - r1)(r + r1), r1
// the leading 26 bits of r (r1^2 exact; the product of the rounded r + r1
// with the exact r - r1 within 2^-77 r^2), and E kLn2Hi - ln c hi + r -
// r1^2/2 is two exact quick-two-sums;
// the low-order sum holds the rest of r^2/2 and the tail r^3 (1/3 - r/4 +
// ... - r^5/8) (truncation below 2^-84.2). The low-order sum stays below
// |r|^3/3 + 2^-31: the tail's roundings (5/3 2^-53 |r|^3), z's rounding in
// it (2^-53 |r|^3), the last two additions and Ziv's margin (4/3 2^-53
// |r|^3) give below 2^-51 |r|^3; the other terms (the tables, ln 2) below
// 2^-82 where c != 1, and 2^-84 (E) below 2^-76 |result| where E != 0. The
// bound used: 2^-50.5 |r z| + 2^-76 |result|, plus 2^-82 where c != 1. hi
// is also split so that its leading 26 bits can multiply exactly (pow).
struct LogDD {
  double hi, lo;      // ln x ~ hi + lo, hi of at most 26 significant bits
  double err;         // bound on |hi + lo - ln x|
  double hi_unsplit;  // the leading double, before hi is split off it
};
KEZ_MATH_INLINE LogDD log_dd(double x, int offset = 0) {
  const LogReduction red = reduce_log(x, offset);
  const double r = red.r;
  const dd::Num s = dd::quick_two_sum(red.e * kLn2Hi - red.t.log_hi, r);
  const double r1 = leading_bits(r, 25), half_r1 = leading_bits(0.5 * r, 25);  // r1 / 2
  const double sq_lo = (r - r1) * (r + r1);
  const dd::Num s2 = dd::quick_two_sum(s.hi, -(r1 * half_r1));
  const double z = r * r;
  const double tail =
      (r * z) * ((1.0 / 3 - r * 0.25) + z * (0.2 - r * (1.0 / 6)) + (z * z) * (1.0 / 7 - r * 0.125));
  const double lo = ((s.lo + s2.lo) + (red.e * kLn2Lo - red.t.log_lo)) - 0.5 * sq_lo + tail;
  const double hi = leading_bits(s2.hi, 25);
  const double err =
      std::fabs(r * z) * 0x1.6p-51 + std::fabs(s2.hi) * 0x1p-76 + (red.t.log_hi == 0.0 ? 0.0 : 0x1p-82);
  return {hi, (s2.hi - hi) + lo, err, s2.hi};
}

// True for the arguments the fast logarithm takes: normal, positive, finite.
KEZ_MATH_INLINE bool log_takes(double x) {
  const uint64_t biased = std::bit_cast<uint64_t>(x) >> 52;
  return biased != 0 && biased < 0x7ff;
}

KEZ_MATH_INLINE bool log(double x, double &result) {
  if (!log_takes(x)) return false;
  const Approx v = log_approx(x);
  return rounded_sum(v.hi, v.lo, v.err, result);
}

// An estimate of the correctly rounded logarithm within kLogNearError, for
// a in [1, 32), for a loop that decides a coarse rounding of a result
// monotonic in the logarithm (to an integer) from it and needs the
// correctly rounded value only where the estimate leaves that rounding
// open. No branch, and the table as two arrays: a loop of them vectorises,
// its table reads becoming element loads. a = 2^e m, m in [1, 2); entry k
// holds c nearest 1 / (the middle of the interval of width 2^-7 that holds
// a) and -ln c rounded; then ln a = -ln c + log1p(a c - 1), |a c - 1| <=
// 2^-8 (checked by the tables test), log1p by its series to r^4/4.
//
// Error: the truncation (below 2^-42.31), r = a c - 1 rounded once (2^-53),
// the series' roundings (below 2^-61), -ln c's and the sum's (2^-51.2 each:
// |ln a| < ln 32), and the correctly rounded value's own distance from ln a
// (2^-51.2): below 2^-42.29.
inline constexpr double kLogNearError = 0x1p-42;
struct LogNearColumns {
  std::array<double, explog::kLogNearSize> c, log;
};
inline constexpr LogNearColumns kLogNear = [] {
  LogNearColumns t{};
  for (int k = 0; k < explog::kLogNearSize; ++k) {
    t.c[k] = explog::kLogNearTable[k].c;
    t.log[k] = explog::kLogNearTable[k].log;
  }
  return t;
}();
KEZ_MATH_INLINE double log_near(double a) {
  const uint64_t k = (std::bit_cast<uint64_t>(a) - 0x3ff0000000000000ull) >> explog::kLogNearShift;
  const double r = a * kLogNear.c[k] - 1.0;
  const double z = r * r;
  return kLogNear.log[k] + (r + z * ((-0.5 + r * (1.0 / 3)) - z * 0.25));
}

// ------------------------------------------------------------------- pow

// x^y = e^w, w = y ln x, for x positive, finite and normal and 0 < |y| <
// 2^64: ln x from log_dd (|lo| <= 2^-24.7 |ln x|), w = y1 hi + w_lo, w_lo =
// y2 hi + y lo, with y1 the leading 27 bits of y (y1 hi exact, and so is
// y2 hi), |w_lo| <= 2^-24.2 |w|; then exp_core(y1 hi, w_lo), its N from y
// times ln x's leading double (ready before hi is split). Error of w: |y|
// times the logarithm's bound, and the two roundings in w_lo (below 2^-76.4
// |w|); exp_core adds 2^-67.4 + 2^-49.8 |w_lo| <= 2^-67.4 + 2^-74 |w|
// relative to T, and e^(w + d) = e^w (1 + d (1 + d)). The bound used,
// relative to hi (at least 0.997 T): 2^-67.3 + 2^-73.7 |w| + 1.01 |y|
// err_log.
struct PowApprox {
  ExpApprox e;
  double w;    // the leading part of y ln x
  double err;  // bound on |e.hi + e.lo - x^y / 2^k|, relative to 2
};
KEZ_MATH_INLINE PowApprox pow_approx(double x, double y) {
  const LogDD l = log_dd(x);
  const double y1 = leading_bits(y, 26), y2 = y - y1;
  const double w_hi = y1 * l.hi, w_lo = y2 * l.hi + y * l.lo;
  // Outside |w| <= 709 the result is garbage (never a trap), and the caller
  // decides without it.
  const ExpApprox e = exp_core(w_hi, w_lo, y * l.hi_unsplit);
  const double rel = 0x1.ap-68 + std::fabs(w_hi) * 0x1.3p-74 + std::fabs(y) * l.err * 1.01;
  return {e, w_hi, 0x1.02p+1 * rel};  // e.hi + e.lo < 2.01: not waiting for it
}

}  // namespace fast

// ------------------------------------------------------------ the accurate step
namespace accurate {

// e^x for a wide x, |x| < 2^10: N the integer nearest x 128/ln2 (from x's
// double), r = x - N ln2/128 in wide (|r| <= 2^-8.52; the products and the
// constant hold its absolute error below 2^-245.4), then e^r by Horner to
// r^21/21! (rounding below 2^-253, truncation below 2^-257.5) times
// 2^((N mod 128)/128) (2^-256): relative error below 2^-245.
inline wide::Num exp_wide(const wide::Num &x) {
  const double kd = round_even(wide::to_double(x) * fast::kExpInvStep);
  const auto n = static_cast<int32_t>(kd);
  const wide::Num r = wide::sub(x, wide::mul(wide::scaled(explog::kLn2Wide, -7), kd));
  wide::Num s = explog::kInvFactorialWide[explog::kExpTerms];
  for (int i = explog::kExpTerms - 1; i >= 0; --i)
    s = wide::add(wide::mul(s, r), explog::kInvFactorialWide[i]);
  return wide::scaled(wide::mul(s, explog::kExpWide[n & 127]), n >> 7);
}

// ln x for x positive, finite and normal: the shared reduction (r = m c - 1
// exact), log1p(r) by Horner to r^28/28 (relative error below 2^-251.5 of
// log1p(r)), and E ln 2 - ln c (each within 2^-256). Where they cancel, E
// ln 2 or ln c is at most four times the result: relative error below
// 2^-248.
inline wide::Num log_wide(double x) {
  const fast::LogReduction red = fast::reduce_log(x);
  const wide::Num r = wide::from_double(red.r);
  wide::Num s = explog::kInvWide[explog::kLogTerms];
  for (int n = explog::kLogTerms - 1; n >= 1; --n) s = wide::sub(explog::kInvWide[n], wide::mul(r, s));
  const auto i = static_cast<size_t>(&red.t - fast::kLogParts.data());
  const wide::Num a = wide::sub(wide::mul(explog::kLn2Wide, red.e), explog::kLogWide[i]);
  return wide::add(a, wide::mul(r, s));
}

// The normal double x = 2^64 x' for subnormal x', with the exponent offset.
KEZ_MATH_INLINE double normalised(double x, int &offset) {
  offset = std::bit_cast<uint64_t>(x) >> 52 == 0 ? -64 : 0;
  return offset == 0 ? x : x * 0x1p64;
}

KEZ_MATH_OUT_OF_LINE inline double exp(double x) { return wide::to_double(exp_wide(wide::from_double(x))); }

// For x positive and finite.
KEZ_MATH_OUT_OF_LINE inline double log(double x) {
  int offset = 0;
  x = normalised(x, offset);
  return wide::to_double(wide::add(log_wide(x), wide::mul(explog::kLn2Wide, offset)));
}

namespace detail {

// v = M 2^q with M odd (v a positive dyadic of at most 64 significant bits).
struct Dyadic {
  uint64_t m;
  int q;
};
inline Dyadic odd_part(uint64_t m, int q) {
  const int z = std::countr_zero(m);
  return {m >> z, q + z};
}
inline Dyadic odd_part(double x) {  // x positive and finite
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const auto biased = static_cast<int>(bits >> 52);
  const uint64_t m = (bits & 0x000fffffffffffffull) | (biased != 0 ? uint64_t{1} << 52 : 0);
  return odd_part(m, (biased != 0 ? biased : 1) - 1075);
}

// b^n if it is below 2^54, else 0.
inline uint64_t small_power(uint64_t b, int64_t n) {
  uint64_t p = 1;
  for (int64_t i = 0; i < n; ++i) {
    if (p > (uint64_t{1} << 54) / b) return 0;
    p *= b;
  }
  return p < (uint64_t{1} << 54) ? p : 0;
}

// The integer square root of v < 2^53 if v is a square, else 0. The
// conversions go through 32-bit integers, which 32-bit x86 compilers keep
// in SSE registers.
inline uint64_t exact_sqrt(uint64_t v) {
  const double d = static_cast<double>(static_cast<int32_t>(v >> 26)) * 0x1p26 +
                   static_cast<double>(static_cast<int32_t>(v & ((uint64_t{1} << 26) - 1)));
  auto s = static_cast<uint64_t>(static_cast<int32_t>(std::sqrt(d)));
  while (s * s > v) --s;
  while ((s + 1) * (s + 1) <= v) ++s;
  return s * s == v ? s : 0;
}

// Whether x^y equals the dyadic v exactly (x, v positive; y finite and not
// 0). With x = X 2^p and v = M 2^q, X and M odd: X = 1 needs M = 1 and p y =
// q; else X^y is a dyadic only for y = Y/2^F with Y > 0 and X a 2^F-th
// power t^(2^F), and t >= 3 with t^(2^F) < 2^53 bounds F by 5 (Y by 34 for
// M < 2^54): then t^Y = M and p Y = q 2^F.
inline bool power_is(double x, double y, Dyadic v) {
  const Dyadic b = odd_part(x);
  if (b.m == 1) {
    if (v.m != 1) return false;
    const wide::Num py = wide::mul(wide::from_double(y), static_cast<double>(b.q));
    return wide::compare_magnitude(py, wide::from_double(static_cast<double>(v.q))) == 0 &&
           (py.negative == (v.q < 0) || v.q == 0);
  }
  int f = 0;
  double yy = y;
  while (round_even(yy) != yy) {
    if (++f > 5) return false;
    yy *= 2.0;
  }
  if (!(yy > 0.0 && yy <= 64.0)) return false;
  const auto n = static_cast<int64_t>(static_cast<int32_t>(yy));
  uint64_t t = b.m;
  for (int i = 0; i < f; ++i)
    if ((t = exact_sqrt(t)) == 0) return false;
  return t != 1 && small_power(t, n) == v.m &&
         static_cast<int64_t>(b.q) * n == static_cast<int64_t>(v.q) * (int64_t{1} << f);
}

}  // namespace detail

// x^y for x positive and finite, y finite and not 0, |y ln x| < 746: ln x
// and the product in wide (relative error below 746 2^-248 + 2^-255), then
// exp_wide: below 2^-238.4 in all. Where that cannot decide, the value is
// within 2^-236 of the midpoint between two doubles; if x^y is exactly
// that midpoint it is rounded to even.
KEZ_MATH_OUT_OF_LINE inline double pow(double x, double y) {
  int offset = 0;
  x = normalised(x, offset);
  const wide::Num l = wide::add(log_wide(x), wide::mul(explog::kLn2Wide, offset));
  const wide::Num e = exp_wide(wide::mul(l, y));
  if (wide::rounds_alike(e, 236)) return wide::to_double(e);
  // The double below the midpoint, and the midpoint: a plus half the gap
  // above a (subnormal or normal alike).
  const double a = wide::to_double(wide::sub(e, wide::scaled(e, -236)));
  const auto biased = static_cast<int>(std::bit_cast<uint64_t>(a) >> 52);
  const int half_gap = (biased != 0 ? biased : 1) - 1076;
  const wide::Num mid = wide::add(wide::from_double(a), wide::scaled(wide::from_double(1.0), half_gap));
  const detail::Dyadic v = detail::odd_part(mid.w[0], mid.exponent - 64);
  if (mid.w[1] == 0 && mid.w[2] == 0 && mid.w[3] == 0 && detail::power_is(x * (offset ? 0x1p-64 : 1.0), y, v))
    return (std::bit_cast<uint64_t>(a) & 1) ? std::bit_cast<double>(std::bit_cast<uint64_t>(a) + 1) : a;
  return wide::to_double(e);
}

}  // namespace accurate

// ------------------------------------------------------------------ the functions

inline double exp(double x) {
  if (double r; fast::exp(x, r)) return r;
  if (x != x) return x + x;
  if (x > 710.0) return std::numeric_limits<double>::infinity();
  if (x < -746.0) return 0.0;
  return accurate::exp(x);
}

namespace detail {

KEZ_MATH_OUT_OF_LINE inline double log_rest(double x) {
  if (x != x) return x + x;
  if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (x == std::numeric_limits<double>::infinity()) return x;
  // A subnormal x is first scaled by 2^64 (exactly), and 64 taken off E.
  const int offset = fast::log_takes(x) ? 0 : -64;
  const fast::LogDD v = fast::log_dd(offset == 0 ? x : x * 0x1p64, offset);
  if (double r; fast::rounded_sum(v.hi, v.lo, v.err, r)) return r;
  return accurate::log(x);
}

}  // namespace detail

inline double log(double x) {
  if (double r; fast::log(x, r)) return r;
  return detail::log_rest(x);
}

namespace detail {

inline bool is_integer(double y) { return round_even(y) == y; }
inline bool is_odd_integer(double y) {
  return magnitude(y) < 0x1p53 && is_integer(y) && round_even(y * 0.5) * 2.0 != y;
}

// x^y for x positive, finite and normal and 0 < |y| < 2^64: the fast path,
// then the accurate step; or the overflow and underflow decided by w alone
// (its error is far below the margins).
KEZ_MATH_INLINE double pow_normal(double x, double y) {
  const fast::PowApprox p = fast::pow_approx(x, y);
  if (std::fabs(p.w) <= 708.0) {
    if (double r; fast::rounded_sum(p.e.hi, p.e.lo, p.err, r)) return r * fast::pow2(p.e.k);
  } else if (p.w > 710.0) {
    return std::numeric_limits<double>::infinity();
  } else if (p.w < -746.0) {
    return 0.0;
  }
  return accurate::pow(x, y);
}

// The same for x positive, finite and subnormal: y ln x from a plain
// estimate, far more accurate than the margins of the two decisions.
KEZ_MATH_OUT_OF_LINE inline double pow_subnormal(double x, double y) {
  const double w = y * (log(x * 0x1p64) - 64 * 0x1.62e42fefa39efp-1);
  if (w > 710.0) return std::numeric_limits<double>::infinity();
  if (w < -746.0) return 0.0;
  return accurate::pow(x, y);
}

// Everything else, as C's Annex F gives it.
KEZ_MATH_OUT_OF_LINE inline double pow_special(double x, double y) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (y == 0.0 || x == 1.0) return 1.0;
  if (x != x || y != y) return x + y;
  const double ax = magnitude(x);
  if (magnitude(y) == inf) {
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y > 0.0) ? 0.0 : inf;
  }
  const bool odd = is_odd_integer(y);
  const bool negative_result = std::signbit(x) && odd;
  if (ax == 0.0 || ax == inf) {
    const bool large = (ax == inf) == (y > 0.0);  // inf^+ and 0^- are infinite
    const double v = large ? inf : 0.0;
    return negative_result ? -v : v;
  }
  if (x < 0.0 && !is_integer(y)) return std::numeric_limits<double>::quiet_NaN();
  double v;
  if (ax == 1.0) {
    v = 1.0;
  } else if (magnitude(y) >= 0x1p64) {
    v = (ax > 1.0) == (y > 0.0) ? inf : 0.0;  // |y ln x| >= 2^64 2^-53
  } else {
    v = fast::log_takes(ax) ? pow_normal(ax, y) : pow_subnormal(ax, y);
  }
  return negative_result ? -v : v;
}

}  // namespace detail

// The common case first, in two comparisons of the bits: x positive,
// finite and normal, 0 < |y| < 2^64.
inline double pow(double x, double y) {
  const uint64_t bx = std::bit_cast<uint64_t>(x), ay = std::bit_cast<uint64_t>(y) & ~(uint64_t{1} << 63);
  if (bx - 0x0010000000000000ull < 0x7fe0000000000000ull && ay - 1 < std::bit_cast<uint64_t>(0x1p64) - 1)
    return detail::pow_normal(x, y);
  return detail::pow_special(x, y);
}

}  // namespace kez::math
