// What the elementary functions share: exact helpers, double-double
// arithmetic, the constants held to extra precision, the rounding test of
// the fast paths and the wide numbers of the accurate step.
#pragma once

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

// Every bound below counts on each double operation being rounded to double
// as written: x87 arithmetic (FLT_EVAL_METHOD 2, -mfpmath=387) keeps wider
// intermediates and rounds them twice, and -ffast-math reorders the sums
// that the exact transformations depend on.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "kezmath needs each double operation rounded to double: SSE2 arithmetic on 32-bit x86 (-msse2 -mfpmath=sse)"
#endif
#if defined(__FAST_MATH__)
#error "kezmath cannot be built with -ffast-math: its exact transformations depend on the order of every sum"
#endif

// The fast paths are inlined into the loops that call them, so that the
// evaluations of neighbouring values overlap.
#if defined(__GNUC__)
#define KEZ_MATH_INLINE [[gnu::always_inline]] inline
#else
#define KEZ_MATH_INLINE inline
#endif

// For what a loop calls rarely: kept out of it, so that it does not crowd
// the loop's registers and code.
#if defined(__GNUC__)
#define KEZ_MATH_OUT_OF_LINE [[gnu::noinline]]
#else
#define KEZ_MATH_OUT_OF_LINE
#endif

namespace kez::math {

// Contraction. A compiler may fuse a product into the addition that reads
// it, skipping the product's rounding: -ffp-contract=fast does, GCC's
// default outside strict ISO mode, and it ignores the FP_CONTRACT pragma
// (GCC always, clang under "fast"), so the code cannot rest on the build's
// flags. Every error bound of an evaluation here counts one rounding per
// operation and holds with fewer, so those evaluations may be fused or not
// alike. What a fusion breaks is an exact transformation that reads a
// rounded product back (the split, the exact product, the tangent's
// remainder): there the product goes through rounded(), and a fused
// multiply-add is written out where one is meant.
//
// v as the double it is: an empty asm that takes and gives it in its
// register, so that the operation that made v is rounded as written and
// nothing fuses it into what reads v. It emits no instruction. Where
// constant evaluation is possible, the callers ask
// __builtin_is_constant_evaluated() in place (constant evaluation rounds
// every operation anyway, and a call would count against clang's step
// limit, which the sine table's evaluation comes near).
KEZ_MATH_INLINE double rounded(double v) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm("" : "+x"(v));  // an SSE register
#elif defined(__GNUC__) && defined(__aarch64__)
  asm("" : "+w"(v));  // a SIMD and floating-point register
#elif defined(__GNUC__)
  asm("" : "+m"(v));
#else
  volatile double stored = v;
  v = stored;
#endif
  return v;
}

// Whether the processor has a fused multiply-add (a b + c rounded once, in
// one instruction); elsewhere __builtin_fma would call the C runtime.
#if defined(__FMA__) || defined(__aarch64__) || defined(__ARM_FEATURE_FMA)
#define KEZ_MATH_HARDWARE_FMA 1
#else
#define KEZ_MATH_HARDWARE_FMA 0
#endif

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

// An integer of at most 53 bits as a double, exactly: one conversion where
// the processor converts 64-bit integers, two 32-bit halves elsewhere (so
// that 32-bit x86 stays in SSE registers).
KEZ_MATH_INLINE double int53_to_double(int64_t v) {
#if defined(__x86_64__) || defined(__aarch64__) || defined(_M_X64) || defined(_M_ARM64)
  return static_cast<double>(v);
#else
  return static_cast<double>(static_cast<int32_t>(v >> 26)) * 0x1p26 +
         static_cast<double>(static_cast<int32_t>(v & ((int64_t{1} << 26) - 1)));
#endif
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

// a = hi + lo, halves of at most 26 significant bits (their products are
// exact). t must be the rounded product: fused into t - a, it gives hi = a.
inline constexpr Num split(double a) {
  const double t =
      __builtin_is_constant_evaluated() ? 134217729.0 * a : rounded(134217729.0 * a);  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

// a b = p + e exactly, p the rounded product: the error by a fused
// multiply-add where the processor has one, else from the splits (whose
// four partial products are exact, fused or not). p is rounded as written:
// a caller that fused it would add the exact product and then e again.
inline constexpr Num two_prod(double a, double b) {
  const double p = __builtin_is_constant_evaluated() ? a * b : rounded(a * b);
#if KEZ_MATH_HARDWARE_FMA
  if (!__builtin_is_constant_evaluated()) return {p, __builtin_fma(a, b, -p)};
#endif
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

// pi/2 to about 160 bits, as a sum of doubles.
inline constexpr double kHalfPi[4] = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54, -0x1.f1976b7ed8fbcp-110,
                                      0x1.4cf98e804177dp-164};

}  // namespace dd

// 1/n! as double-double constants, computed at compile time.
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

// ---------------------------------------------------------------- fast paths
//
// The fast paths evaluate each function in double arithmetic with
// table-driven reductions, carrying the result as an unevaluated sum hi + lo
// with a proven bound `err` on its distance from the exact value. If every
// value within that bound rounds to the same double (Ziv's rounding test),
// that double is the correctly rounded result. Otherwise the caller falls
// back to the accurate step in wide numbers (below), which gives the
// correctly rounded result too: either way the bits are the same.
namespace fast {

inline constexpr double kRoundMagic = 0x1.8p52;

// Ziv's rounding test on an unnormalised sum hi + lo whose distance from the
// exact value is proven below a bound: err must exceed that bound by a
// relative margin that also covers the rounding of lo +- err (|lo| stays
// below 2^-14 |hi| at every caller, and each caller's margin is 1/16). If
// both ends of the interval round to the same double, so does every value
// inside it, the exact one among them.
KEZ_MATH_INLINE bool rounds_alike(double hi, double lo, double err) {
  return hi + (lo + err) == hi + (lo - err);
}

// The same test, giving the rounded value where it decides: the upper end
// itself (hi + lo lies between the ends, and rounding is monotonic), so
// that no third sum is needed.
KEZ_MATH_INLINE bool rounded_sum(double hi, double lo, double err, double &result) {
  const double up = hi + (lo + err);
  if (up != hi + (lo - err)) return false;
  result = up;
  return true;
}

// The leading bits of a double, the rest cleared: the product of two such
// values of at most 53 significant bits together is exact.
inline constexpr double leading_bits(double x, int fraction_bits) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~((uint64_t{1} << (52 - fraction_bits)) - 1));
}

}  // namespace fast

// ---------------------------------------------------------------- wide numbers
//
// The accurate final step of every function, for the arguments whose fast
// evaluation lies too close to a rounding boundary to decide: binary
// floating point with a 256-bit significand in four 64-bit words, computed
// in integer arithmetic alone, so that its bits cannot depend on the
// platform's floating point (nor on whether the compiler has a 128-bit
// integer type: the portable product gives the same words).
//
// Error bounds, each relative to the exact result of the operation on the
// operands as they are:
// - from_double, neg, scaled: exact; add and sub also when the exponents
//   differ by at most 64 and the exact result fits in 256 bits;
// - add, sub: the smaller operand is aligned into five words (bits beyond
//   320 are dropped: below 2^-318 of the result, which is at least a quarter
//   of the larger operand once it loses them), the sum is exact in those
//   five words, then truncated to 256 bits (below 2^-255): below 2^-254;
// - mul: the 512-bit product is exact, then truncated: below 2^-255;
// - div: three Newton steps from a double reciprocal, below 2^-252;
// - to_double: the wide value correctly rounded (to nearest, ties to even)
//   to a double, subnormal results and overflow included, after an exact
//   scaling by a power of two.
// So an evaluation of n operations carries a relative error of about
// n 2^-254 plus what cancellation amplifies, which each caller bounds.
namespace wide {

inline constexpr int kWords = 4;

// (-1)^negative * (w[0] w[1] w[2] w[3]) * 2^(exponent - 256), w[0] the most
// significant word. Normalised: the top bit of w[0] is set, so the magnitude
// lies in [2^(exponent-1), 2^exponent). Zero has every word 0.
struct Num {
  uint64_t w[kWords];
  int exponent;
  bool negative;
};

inline constexpr bool is_zero(const Num &a) { return a.w[0] == 0; }

// The 128-bit product of two 64-bit words, in 32-bit halves: every
// platform, 32-bit ones included, computes it with the same integer
// arithmetic.
struct Product {
  uint64_t hi, lo;
};
inline constexpr Product mul_words_portable(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
}
inline constexpr Product mul_words(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
  return mul_words_portable(a, b);
#endif
}

namespace detail {

// Shifts n words (most significant first) left by s bits, 0 <= s < 64 * n;
// the bits shifted out are lost.
template <int n>
inline constexpr void shift_left(uint64_t (&v)[n], int s) {
  const int words = s / 64, bits = s % 64;
  for (int i = 0; i < n; ++i) {
    const int from = i + words;
    const uint64_t a = from < n ? v[from] : 0;
    const uint64_t b = from + 1 < n ? v[from + 1] : 0;
    v[i] = bits == 0 ? a : (a << bits) | (b >> (64 - bits));
  }
}

// Normalises n words (most significant first) by a left shift; returns the
// shift, or -1 if every word is 0.
template <int n>
inline constexpr int normalise(uint64_t (&v)[n]) {
  int s = 0;
  while (s / 64 < n && v[s / 64] == 0) s += 64;
  if (s / 64 == n) return -1;
  s += std::countl_zero(v[s / 64]);
  if (s != 0) shift_left(v, s);
  return s;
}

}  // namespace detail

inline constexpr Num zero() { return {{0, 0, 0, 0}, 0, false}; }

// x exactly, for finite x.
inline constexpr Num from_double(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t m = bits & 0x000fffffffffffffull;
  if (biased != 0) m |= uint64_t{1} << 52;
  if (m == 0) return zero();
  // x = m 2^(e - 52), with e the unbiased exponent (subnormals: -1022).
  const int e = (biased != 0 ? biased : 1) - 1023;
  const int lz = std::countl_zero(m);
  return {{m << lz, 0, 0, 0}, e - 52 + (64 - lz), (bits >> 63) != 0};
}

inline constexpr Num neg(Num a) {
  a.negative = !a.negative;
  return a;
}

inline constexpr Num abs(Num a) {
  a.negative = false;
  return a;
}

// a * 2^k, exactly.
inline constexpr Num scaled(Num a, int k) {
  if (!is_zero(a)) a.exponent += k;
  return a;
}

// -1, 0, 1 as |a| <, =, > |b|.
inline constexpr int compare_magnitude(const Num &a, const Num &b) {
  if (is_zero(a) || is_zero(b)) return is_zero(a) ? (is_zero(b) ? 0 : -1) : 1;
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  for (int i = 0; i < kWords; ++i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

inline constexpr Num add(const Num &a, const Num &b) {
  if (is_zero(a)) return b;
  if (is_zero(b)) return a;
  const bool swap = compare_magnitude(a, b) < 0;
  const Num &x = swap ? b : a;  // the larger magnitude
  const Num &y = swap ? a : b;
  const int shift = x.exponent - y.exponent;  // >= 0
  uint64_t acc[kWords + 1] = {x.w[0], x.w[1], x.w[2], x.w[3], 0};
  // y aligned into five words, the bits beyond them dropped.
  uint64_t al[kWords + 1] = {};
  if (shift < 64 * (kWords + 1)) {
    const int words = shift / 64, bits = shift % 64;
    for (int i = kWords; i >= words; --i) {
      const int from = i - words;  // y's word landing (partly) in al[i]
      const uint64_t hi_part = from < kWords ? y.w[from] : 0;
      const uint64_t lo_part = from >= 1 && from - 1 < kWords ? y.w[from - 1] : 0;
      al[i] = bits == 0 ? hi_part : (hi_part >> bits) | (lo_part << (64 - bits));
    }
  }
  int exponent = x.exponent;
  if (x.negative == y.negative) {
    uint64_t carry = 0;
    for (int i = kWords; i >= 0; --i) {
      const uint64_t s = acc[i] + al[i];
      const uint64_t c = s < acc[i] ? 1 : 0;
      acc[i] = s + carry;
      carry = c | (acc[i] < s ? 1 : 0);
    }
    if (carry != 0) {
      for (int i = kWords; i >= 1; --i) acc[i] = (acc[i] >> 1) | (acc[i - 1] << 63);
      acc[0] = (acc[0] >> 1) | (uint64_t{1} << 63);
      ++exponent;
    }
  } else {
    uint64_t borrow = 0;
    for (int i = kWords; i >= 0; --i) {
      const uint64_t d = acc[i] - al[i];
      const uint64_t b1 = acc[i] < al[i] ? 1 : 0;
      acc[i] = d - borrow;
      borrow = b1 | (d < borrow ? 1 : 0);
    }
    const int s = detail::normalise(acc);
    if (s < 0) return zero();
    exponent -= s;
  }
  return {{acc[0], acc[1], acc[2], acc[3]}, exponent, x.negative};
}

inline constexpr Num sub(const Num &a, const Num &b) { return add(a, neg(b)); }

// The sum of a double-double: exact when the parts' exponents differ by at
// most 64 + 53, as those of a normalised pair do.
inline constexpr Num from_double(dd::Num x) { return add(from_double(x.hi), from_double(x.lo)); }

inline constexpr Num mul(const Num &a, const Num &b) {
  if (is_zero(a) || is_zero(b)) return zero();
  uint64_t r[2 * kWords] = {};  // r[0] most significant
  for (int i = kWords - 1; i >= 0; --i) {
    uint64_t carry = 0;
    for (int j = kWords - 1; j >= 0; --j) {
      // a.w[i] b.w[j] + r[i + j + 1] + carry < 2^128: no overflow.
      const Product p = mul_words(a.w[i], b.w[j]);
      const uint64_t lo = p.lo + carry;
      const uint64_t c1 = lo < carry ? 1 : 0;
      const uint64_t s = r[i + j + 1] + lo;
      const uint64_t c2 = s < lo ? 1 : 0;
      r[i + j + 1] = s;
      carry = p.hi + c1 + c2;
    }
    r[i] = carry;
  }
  int exponent = a.exponent + b.exponent;
  if ((r[0] >> 63) == 0) {  // the product of two significands in [1/2, 1) lies in [1/4, 1)
    for (int i = 0; i < kWords; ++i) r[i] = (r[i] << 1) | (r[i + 1] >> 63);
    --exponent;
  }
  return {{r[0], r[1], r[2], r[3]}, exponent, a.negative != b.negative};
}

inline constexpr Num mul(const Num &a, double b) { return mul(a, from_double(b)); }

// The value correctly rounded to a double after scaling by 2^scale: to
// nearest, ties to even, with subnormal results rounded once at their own
// precision, and overflow to infinity. The sign of a zero result is a's.
inline constexpr double to_double(const Num &a, int scale = 0) {
  const uint64_t sign = a.negative ? uint64_t{1} << 63 : 0;
  if (is_zero(a)) return std::bit_cast<double>(sign);
  const int e = a.exponent + scale;  // |value| in [2^(e-1), 2^e)
  if (e - 1 > 1023) return std::bit_cast<double>(sign | 0x7ff0000000000000ull);
  const int keep = e - 1 >= -1022 ? 53 : e + 1074;   // significant bits the result keeps
  if (keep < 0) return std::bit_cast<double>(sign);  // below half the smallest subnormal
  const uint64_t top = a.w[0];
  uint64_t q = keep == 0 ? 0 : top >> (64 - keep);
  const uint64_t round_bit = (top >> (63 - keep)) & 1;
  const bool sticky = (keep < 63 && (top & ((uint64_t{1} << (63 - keep)) - 1)) != 0) || a.w[1] != 0 ||
                      a.w[2] != 0 || a.w[3] != 0;
  if (round_bit != 0 && (sticky || (q & 1) != 0)) ++q;
  if (keep < 53) return std::bit_cast<double>(sign | q);  // q 2^-1074; 2^52 is the smallest normal
  int biased = e + 1022;
  if (q == uint64_t{1} << 53) {
    q >>= 1;
    ++biased;
  }
  if (biased >= 0x7ff) return std::bit_cast<double>(sign | 0x7ff0000000000000ull);
  return std::bit_cast<double>(sign | (static_cast<uint64_t>(biased) << 52) | (q & 0x000fffffffffffffull));
}

// 1 / b and a / b (b != 0): Newton's iteration y + y (1 - b y) from a
// double reciprocal of b's leading bits (relative error below 2^-52), each
// step squaring the error and adding below 3 * 2^-254: 2^-104, 2^-208,
// then below 2^-252.
inline constexpr Num reciprocal(const Num &b) {
  const Num m = abs(scaled(b, -b.exponent));  // in [1/2, 1)
  Num y = from_double(1.0 / to_double(m));
  const Num one = from_double(1.0);
  for (int i = 0; i < 3; ++i) y = add(y, mul(y, sub(one, mul(m, y))));
  y = scaled(y, -b.exponent);
  y.negative = b.negative;
  return y;
}

inline constexpr Num div(const Num &a, const Num &b) { return mul(a, reciprocal(b)); }

// True if every value within |a| 2^-bits of a (scaled by 2^scale) rounds to
// the same double: then so does the exact value, when a is proven that
// close to it. The interval's ends are computed to 2^-254, far inside the
// margins the callers use.
inline constexpr bool rounds_alike(const Num &a, int bits, int scale = 0) {
  const Num e = scaled(a, -bits);
  return to_double(sub(a, e), scale) == to_double(add(a, e), scale);
}

}  // namespace wide

}  // namespace kez::math
