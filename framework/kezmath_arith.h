// What the elementary functions share: exact helpers, double-double
// arithmetic, the constants held to extra precision and the rounding test
// of the fast paths.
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

// The leading bits of a double, the rest cleared: the product of two such
// values of at most 53 significant bits together is exact.
inline constexpr double leading_bits(double x, int fraction_bits) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~((uint64_t{1} << (52 - fraction_bits)) - 1));
}

// x rounded to a multiple of 2^-42 (|x| < 2^10).
inline constexpr double multiple_of_2m42(double x) { return ((x * 0x1p42 + 0x1.8p52) - 0x1.8p52) * 0x1p-42; }

}  // namespace fast

}  // namespace kez::math
