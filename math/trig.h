// Sine, cosine and tangent, correctly rounded (to nearest, ties to even) for
// every double.
//
// Each function first tries a fast evaluation in double arithmetic that
// carries its result as hi + lo with a proven bound on the distance to the
// exact value; if every value within the bound rounds to the same double
// (Ziv's test), that double is the correctly rounded result. Otherwise the
// accurate step evaluates the function with 256-bit wide numbers and rounds
// once. Both reduce the argument exactly enough for every finite double,
// the largest included, from 1280 bits of 2/pi in integer arithmetic: the
// fast path by the nearest multiple of pi/1024, which also picks its table
// entry, the accurate step by the nearest multiple of pi/2.
//
// Accuracy of the accurate step: its relative error is below 2^-170. The
// reduction leaves r with a relative error below 2^-172.3 (see
// large_fraction), which reaches sin r and cos r at most unchanged and tan r
// at most 1.6 times; the series add below 2^-212 and the tangent's division
// 2^-252. The exact sine, cosine or tangent of a double other than 0 is
// never a double nor the midpoint of two (it is transcendental), so the
// rounded wide value is the correctly rounded result whenever the exact
// value lies further than 2^-170 relative from the nearest midpoint, that
// is, whenever it has fewer than 116 identical bits after the rounding bit.
// The hardest cases of these functions over the whole binary64 domain have
// about 64 such bits. Were the results random, an argument with k of them
// would turn up about 2^(64 - k) times among all doubles: about once for
// the hardest known, 2^-52 times for 116.
#pragma once

#include "math/arith.h"

namespace kez::math {

namespace trig {

// ------------------------------------------------------------ the reduction

// 2/pi = sum of kTwoOverPi[i] 2^(-32 (i + 1)): its first 1280 bits. An
// argument x = m 2^E (m of 53 bits, E at most 971) needs the bits from about
// 2^-(E - 32) to 2^-(E + 320) (see large_fraction); these reach E = 971.
// Generated (and checked) with MPFR by tests/math/trig_constants.h.
inline constexpr int kTwoOverPiWords = 40;
inline constexpr uint32_t kTwoOverPi[kTwoOverPiWords] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d,
};

// 2/pi to 256 bits (truncated: relative error below 2^-255) and pi/2 as its
// reciprocal (below 2^-251.8 together).
inline constexpr wide::Num kTwoOverPiWide = [] {
  wide::Num a = wide::zero();
  for (int i = 0; i < wide::kWords; ++i)
    a.w[i] = (static_cast<uint64_t>(kTwoOverPi[2 * i]) << 32) | kTwoOverPi[2 * i + 1];
  a.exponent = 0;  // 2/pi lies in [1/2, 1)
  return a;
}();
inline constexpr wide::Num kHalfPiWide = wide::reciprocal(kTwoOverPiWide);

// The reduction of |x| >= 1/2 (finite): |x| (2/pi) = 4 n + quadrant + f with
// |f| <= 1/2, f returned as a wide number.
//
// |x| = m 2^E. The words of 2/pi whose products with m are multiples of 4
// (E - 32 (i + 1) >= 2) are skipped; the next ten words are multiplied by
// m exactly (P, 384 bits, with sh = 32 (first + 10) - E bits after the
// binary point, 287 <= sh <= 373). The words left out after them add less
// than m 2^(E - 32 (first + 10)) < 2^(53 - sh) <= 2^-234 to f. No double
// lies closer to a multiple of pi/2 than 2^-60.9 (|f| > 2^-61.54: the
// continued-fraction search in tests/math/trig_test.cpp bounds every
// binade), so f is known to a relative 2^-172.4 before its truncation to
// 256 bits (2^-255).
inline wide::Num large_fraction(double ax, unsigned &quadrant) {
  constexpr int kWindow = 10;
  const uint64_t bits = std::bit_cast<uint64_t>(ax);
  const int e = static_cast<int>(bits >> 52) - 1075;
  const uint64_t m = (bits & 0x000fffffffffffffull) | (uint64_t{1} << 52);
  const int first = e >= 34 ? (e - 34) / 32 + 1 : 0;
  const auto m_low = static_cast<uint32_t>(m), m_high = static_cast<uint32_t>(m >> 32);

  uint32_t p[kWindow + 2] = {};  // least significant word first
  uint64_t carry = 0;
  for (int i = 0; i < kWindow; ++i) {
    const uint64_t t = static_cast<uint64_t>(kTwoOverPi[first + kWindow - 1 - i]) * m_low + carry;
    p[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  p[kWindow] = static_cast<uint32_t>(carry);
  carry = 0;
  for (int i = 0; i < kWindow; ++i) {
    const uint64_t t = static_cast<uint64_t>(kTwoOverPi[first + kWindow - 1 - i]) * m_high + p[i + 1] + carry;
    p[i + 1] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  p[kWindow + 1] = static_cast<uint32_t>(carry);

  const int sh = 32 * (first + kWindow) - e;
  auto bit = [&](int i) { return (p[i / 32] >> (i % 32)) & 1u; };
  // The fraction's first bit decides the rounding: with it set, f is the
  // fraction minus 1 (the sh-bit two's complement value).
  const bool negative = bit(sh - 1) != 0;
  quadrant = (bit(sh) + 2 * bit(sh + 1) + (negative ? 1u : 0u)) & 3u;
  // Keep the sh fraction bits, negated if f < 0 (2^384 - p, then the same bits).
  auto keep_fraction = [&] {
    for (int i = 0; i < kWindow + 2; ++i) {
      const int low = 32 * i;
      if (low >= sh)
        p[i] = 0;
      else if (sh - low < 32)
        p[i] &= (uint32_t{1} << (sh - low)) - 1;
    }
  };
  keep_fraction();
  if (negative) {
    uint32_t borrow = 1;
    for (int i = 0; i < kWindow + 2; ++i) {
      const uint32_t v = ~p[i] + borrow;
      borrow = borrow != 0 && v == 0 ? 1 : 0;
      p[i] = v;
    }
    keep_fraction();
  }
  int top = kWindow + 1;
  while (top >= 0 && p[top] == 0) --top;
  if (top < 0) return wide::zero();  // not reached: no double is a multiple of pi/2
  const int lead = 32 * top + 31 - std::countl_zero(p[top]);
  // 64 bits of p from bit position `low` up (zeros below bit 0).
  auto bits64 = [&](int low) {
    auto word = [&](int i) -> uint64_t { return i >= 0 && i < kWindow + 2 ? p[i] : 0; };
    const int i = low >= 0 ? low / 32 : -((31 - low) / 32);
    const int off = low - 32 * i;
    uint64_t v = (word(i) >> off) | (word(i + 1) << (32 - off));
    if (off != 0) v |= word(i + 2) << (64 - off);
    return v;
  };
  wide::Num f{{bits64(lead - 63), bits64(lead - 127), bits64(lead - 191), bits64(lead - 255)},
              lead + 1 - sh,
              negative};
  return f;
}

// ------------------------------------------------------------ the fast paths
//
// The argument in units of C = pi/1024: |x| (1024/pi) = 2048 n + N + phi with
// N = 512 quadrant + j (j = 0 ... 511) the nearest integer and
// |phi| <= 1/2, from an integer product of x's significand with 192 bits of
// 2/pi: no rounding decides the table index or the quadrant. Then, with
// a = j C and b = C phi (|b| <= pi/2048 < 2^-9.3),
//   sin(a + b) = S + C' phi + S (cos b - 1) + C (sin b - b)
//   cos(a + b) = sin((512 - j) C - b)
// where S = sin a, C' = C cos a from the table: the cosine is the sine's
// form at the complementary entry with -phi.

// 2/pi's bits in 64-bit words at every 32-bit offset, preceded by zero
// words (the bits before the binary point) for arguments down to 2^-27:
// word w holds bits 32 (w - 3) + 1 ... 32 (w - 3) + 64.
inline constexpr int kLeadingZeroWords = 3;
inline constexpr auto kTwoOverPiWords64 = [] {
  std::array<uint32_t, kLeadingZeroWords + kTwoOverPiWords + 1> t{};
  for (int i = 0; i < kTwoOverPiWords; ++i) t[static_cast<size_t>(kLeadingZeroWords + i)] = kTwoOverPi[i];
  std::array<uint64_t, kLeadingZeroWords + kTwoOverPiWords> w{};
  for (size_t i = 0; i < w.size(); ++i) w[i] = (static_cast<uint64_t>(t[i]) << 32) | t[i + 1];
  return w;
}();

// The 192 bits of 2/pi from bit position i (2/pi = sum of bit_i 2^-i,
// i >= 1; zeros before), most significant word first, for -95 <= i <= 1088.
struct Window {
  uint64_t w2, w1, w0;
};
KEZ_MATH_INLINE Window two_over_pi_window(int i) {
  const int from = i - 1 + 32 * kLeadingZeroWords;
  const uint64_t *u = &kTwoOverPiWords64[static_cast<size_t>(from >> 5)];
  const int s = from & 31;
  // The next word's top bits, shifted in (two shifts: s may be 0).
  auto at = [&](int k) { return (u[k] << s) | ((u[k + 2] >> 1) >> (63 - s)); };
  return {at(0), at(2), at(4)};
}

// The high 64 bits of a 64 x 64-bit product.
KEZ_MATH_INLINE uint64_t mul_high(uint64_t a, uint64_t b) { return wide::mul_words(a, b).hi; }

// The reduced argument of a fast path: x = sign (2048 n + 512 quadrant + j +
// phi) C, phi = f1 + f2 + f3 with f1 + f2 exact (f1 the leading 26 bits, so
// |f2| < 2^-25 |f1 + f2|), |f3| <= ulp(f1 + f2)/2, and
// |phi - (f1 + f2 + f3)| < 2^-105.9.
struct Reduced {
  double f1, f2, f3;
  unsigned quadrant, j;
  uint64_t sign;  // x's sign bit
};

// For 2^-27 <= |x| finite. |x| = m 2^e; with Y = |x| (1024/pi) 2^117 modulo
// 2^128, the bits of 2/pi from i0 = e - 1 on give Y (earlier bits contribute
// multiples of 2^128): Y = floor(m W / 2^64) mod 2^128 for the 192 bits W
// from i0, with m W2 needed only modulo 2^64 and m W0 only above 2^64. The
// bits of 2/pi after W add below m 2^(e + 126 - (i0 + 191)) = 2^-12 units of
// Y, the floors below 1 unit: Y is short of the exact value by less than
// 1.01 units of 2^-117 in phi; f3 keeps 53 of the 64 bits below f (2^-106).
KEZ_MATH_INLINE Reduced reduce(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1075;
  const uint64_t m = (bits & 0x000fffffffffffffull) | (uint64_t{1} << 52);
  const Window w = two_over_pi_window(e - 1);
  const wide::Product p1 = wide::mul_words(m, w.w1);
  const uint64_t low = p1.lo + mul_high(m, w.w0);
  const uint64_t high = m * w.w2 + p1.hi + (low < p1.lo ? 1 : 0);
  // Nearest N: add half a unit of N (2^116, bit 52 of the high word).
  const uint64_t rounded = high + (uint64_t{1} << 52);
  const unsigned n = static_cast<unsigned>(rounded >> 53);  // N modulo 2048
  // phi 2^53 = f + low 2^-64, f = the fraction's top 53 bits less a half,
  // converted exactly and normalised: phi.hi is a multiple of 2^-53 or 0,
  // the low part below 2^-53.
  const auto f = static_cast<int64_t>(rounded & ((uint64_t{1} << 53) - 1)) - (int64_t{1} << 52);
  const dd::Num phi = dd::quick_two_sum(int53_to_double(f) * 0x1p-53,
                                        int53_to_double(static_cast<int64_t>(low >> 11)) * 0x1p-106);
  const double f1 = fast::leading_bits(phi.hi, 25);
  return {f1, phi.hi - f1, phi.lo, (n >> 9) & 3u, n & 511u, bits & (uint64_t{1} << 63)};
}

// C = pi/1024 and the series' coefficients for b = C phi:
//   cos b - 1 = z (kP1 + z (kP2 + z kP3)),   z = phi^2
//   sin b - b = C phi z (kQ1 + z (kQ2 + z kQ3))
// (truncation below 2^-82 and 2^-93 |b|).
inline constexpr dd::Num kStep = {dd::kHalfPi[0] * 0x1p-9, dd::kHalfPi[1] * 0x1p-9};
inline constexpr double kStep2 = kStep.hi * kStep.hi;
inline constexpr double kP1 = -kStep2 / 2, kP2 = kStep2 * kStep2 / 24, kP3 = -kStep2 * kStep2 * kStep2 / 720;
inline constexpr double kQ1 = -kStep2 / 6, kQ2 = kStep2 * kStep2 / 120,
                        kQ3 = -kStep2 * kStep2 * kStep2 / 5040;

// Entry i: S = sin(i C) as double-double, and C' = C cos(i C) as
// double-double with its high part split into a head of 27 significant
// bits and the exact rest (so that the head times f1 is exact); within
// 2^-100 relative (checked against MPFR by the tests).
struct TableEntry {
  double s_hi, s_lo;
  double c_head, c_tail, c_lo;
};
inline constexpr int kTableSize = 513;
inline constexpr std::array<TableEntry, kTableSize> kSinCosTable = [] {
  // Series of sin and cos in double-double (about 2^-104 relative for |a| <= pi/4).
  auto series = [](dd::Num a, bool cosine) {
    const dd::Num a2 = dd::mul(a, a);
    dd::Num acc{0.0, 0.0};
    for (int n = 14; n >= 1; --n) {
      const dd::Num c = kInvFactorial[static_cast<size_t>(2 * n + (cosine ? 0 : 1))];
      acc = dd::mul(dd::add(acc, (n & 1) ? dd::neg(c) : c), a2);
    }
    acc = dd::add(acc, 1.0);
    return cosine ? acc : dd::mul(acc, a);
  };
  auto angle = [](int i) { return dd::mul(kStep, static_cast<double>(i)); };
  std::array<TableEntry, kTableSize> t{};
  for (int i = 0; i < kTableSize; ++i) {
    const bool low = i <= 256;  // above, sin(i C) = cos((512 - i) C)
    const dd::Num a = angle(low ? i : 512 - i);
    const dd::Num s = series(a, !low), c = dd::mul(series(a, low), kStep);
    const double head = fast::leading_bits(c.hi, 26);
    t[static_cast<size_t>(i)] = {s.hi, s.lo, head, c.hi - head, c.lo};
  }
  return t;
}();

// The unnormalised sum hi + lo of a fast evaluation, with a bound on its
// distance from the exact value.
struct Estimate {
  double hi, lo, err;
};

// The powers of phi the sine and the cosine share.
struct Powers {
  double f1, f2, f3, f, p, q;  // f = f1 + f2; p = cos b - 1; q = (sin b - b) / (C f)
};

KEZ_MATH_INLINE Powers powers_of(const Reduced &r) {
  const double f = r.f1 + r.f2;
  const double z = f * f;
  return {r.f1, r.f2, r.f3, f, z * (kP1 + z * (kP2 + z * kP3)), z * (kQ1 + z * (kQ2 + z * kQ3))};
}

// x with its sign flipped where mask has the sign bit: the choices of
// quadrant and sign are made without branches, which random arguments would
// mispredict half the time.
KEZ_MATH_INLINE double flip_sign(double x, uint64_t mask) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) ^ mask);
}
KEZ_MATH_INLINE uint64_t sign_mask(bool negative) { return static_cast<uint64_t>(negative) << 63; }

// S + C' phi + S p + C' phi q at entry i, phi negated if `negate` (the cosine).
//
// The leading sum S.hi + C'.head f1 is an exact quick-two-sum (S = 0, or
// S >= sin C > |C' phi|) of an exact product. The rest, from small to large:
// the terms of f3 (C' f3 - S C^2 f f3: the derivative to second order; the
// third-order terms are below 2^-78 absolute and 2^-70 |v|), the table's
// low parts, C'.head f2 and C'.tail f (below 2^-35 |v|), C' f q (below
// 2^-30.6) and S p (below 2^-19.7 S). p and q are within 3.5 2^-53 of theirs
// relative, the table within 2^-100. The result v is at least S/2 (entries
// 1 to 511: v >= sin((i - 1/2) C)), 1 - 2^-20 at entry 512, or about C phi
// at entry 0, and every term is bounded by a multiple of |v| in each case;
// the sum's roundings and the approximations together stay below
// 2^-68.8 |v|. The bound used is 2^-67 |hi| (|hi| >= |v| (1 - 2^-60)),
// which also covers the rounding of lo +- err in the rounding test
// (|lo| < 2^-18 |hi|).
KEZ_MATH_INLINE Estimate angle_sum(unsigned i, const Powers &w, bool negate) {
  const TableEntry &t = kSinCosTable[i];
  const uint64_t flip = sign_mask(negate);
  const double f = flip_sign(w.f, flip), f1 = flip_sign(w.f1, flip), f2 = flip_sign(w.f2, flip),
               f3 = flip_sign(w.f3, flip);
  const double c_hi = t.c_head + t.c_tail;
  const dd::Num h = dd::quick_two_sum(t.s_hi, t.c_head * f1);
  const double small = ((t.c_lo * f + (c_hi - t.s_hi * kStep2 * f) * f3) + h.lo) + t.s_lo;
  const double lo = ((small + (t.c_head * f2 + t.c_tail * f)) + c_hi * f * w.q) + t.s_hi * w.p;
  return {h.hi, lo, magnitude(h.hi) * 0x1p-67};
}

// The error of phi (2^-105.9) reaches the result as C 2^-105.9 < 2^-114.2
// at most; the bound leaves a factor 2 (where it dominates, the result is
// below 2^-46).
inline constexpr double kReductionError = 0x1p-113;

// sin x (cosine false) or cos x on the fast path: hi + lo with its sign
// flipped where `negate` has the sign bit.
struct Signed {
  Estimate v;
  uint64_t negate;
};

// sin(+-(quadrant pi/2 + a + b)): sin(a + b), cos(a + b), -sin, -cos by
// quadrant, and the sine odd in x; cos x = sin(|x| + pi/2).
KEZ_MATH_INLINE Signed sin_cos_estimate(const Reduced &r, const Powers &w, bool cosine) {
  const unsigned quadrant = r.quadrant + (cosine ? 1u : 0u);
  const bool odd = (quadrant & 1u) != 0;
  Estimate v = angle_sum(odd ? 512u - r.j : r.j, w, odd);
  v.err += kReductionError;
  return {v, sign_mask((quadrant & 2u) != 0) ^ (cosine ? 0 : r.sign)};
}

KEZ_MATH_INLINE Signed sin_cos_estimate(double x, bool cosine) {
  const Reduced r = reduce(x);
  return sin_cos_estimate(r, powers_of(r), cosine);
}

KEZ_MATH_INLINE bool sin_cos_fast(double x, bool cosine, double &result) {
  const Signed e = sin_cos_estimate(x, cosine);
  double v;
  if (!fast::rounded_sum(e.v.hi, e.v.lo, e.v.err, v)) return false;
  result = flip_sign(v, e.negate);
  return true;
}

// tan x = sin r / cos r (even quadrant) or -cos r / sin r, in double-double
// from one reciprocal of the normalised denominator d: the quotient's head
// t = n.hi (1/d.hi), its remainder n.hi - t d.hi (exact with the exact
// product: Sterbenz, t d.hi is within 3 2^-53 of n.hi) and the low parts,
// times the reciprocal (relative error 2^-52). The numerator is taken as
// angle_sum gives it (|n.lo| < 2^-18 |n.hi|): the remainder's roundings
// and the reciprocal's error on it add below 2^-68.6 |t|, the quotient's
// relative error that of n plus that of d plus that.
KEZ_MATH_INLINE Signed tan_estimate(double x) {
  const Reduced r = reduce(x);
  const Powers w = powers_of(r);
  const Estimate s = angle_sum(r.j, w, false), c = angle_sum(512u - r.j, w, true);
  const bool odd = (r.quadrant & 1u) != 0;
  const Estimate &n = odd ? c : s, &d_est = odd ? s : c;
  const dd::Num d = dd::quick_two_sum(d_est.hi, d_est.lo);
  const double inv = 1.0 / d.hi;
  const double q = rounded(n.hi * inv);  // the head the remainder is of
  const dd::Num p = dd::two_prod(q, d.hi);
  const double ql = (((n.hi - p.hi) - p.lo) + (n.lo - q * d.lo)) * inv;
  const double aq = magnitude(q);
  const double err =
      ((n.err + kReductionError) + aq * (d_est.err + kReductionError)) * magnitude(inv) * (1.0 + 0x1p-20) +
      aq * 0x1p-68;
  return {{q, ql, err}, sign_mask(odd) ^ r.sign};  // tan is odd
}

KEZ_MATH_INLINE bool tan_fast(double x, double &result) {
  const Signed e = tan_estimate(x);
  double v;
  if (!fast::rounded_sum(e.v.hi, e.v.lo, e.v.err, v)) return false;
  result = flip_sign(v, e.negate);
  return true;
}

// Enclosures of the correctly rounded sin x and cos x in plain double
// arithmetic, for a caller whose result depends monotonically on the value
// and is rounded coarsely afterwards (to an integer): where both ends give
// the same final result, so does the correctly rounded value, which is then
// needed only where they differ. With k = 2048 n + N the integer nearest
// |x| (1024/pi) and r = x - k pi/1024 (|r| < pi/2048 (1 + 2^-18)):
// sin(N pi/1024) and cos(N pi/1024) from a table of the whole circle
// (within 2^-53), cos r and sin r by their series to r^4 and r^3
// (truncation below 2^-65 and 2^-53.6), five roundings of at most 2^-53:
// error below 2^-50.7 plus that of r. The bound used is 2^-46, and the rounded value
// v +- err keeps the correctly rounded result inside (rounding is
// monotonic). For infinities and NaN the enclosures are [-2, 2].
struct SinCosBounds {
  double sin_lo, sin_hi, cos_lo, cos_hi;
};

// sin(k pi/1024) for k = 0 ... 2047, the double part of the table's values.
inline constexpr auto kSineCircle = [] {
  std::array<double, 2048> t{};
  for (int k = 0; k < 2048; ++k) {
    const int j = k & 511, quadrant = k >> 9;
    const double v = kSinCosTable[static_cast<size_t>((quadrant & 1) ? 512 - j : j)].s_hi;
    t[static_cast<size_t>(k)] = (quadrant & 2) ? -v : v;
  }
  return t;
}();

KEZ_MATH_INLINE SinCosBounds bounds_at(uint32_t n, double r) {
  const double z = r * r;
  const double cos_r = 1.0 + z * (-0.5 + z * (1.0 / 24));
  const double sin_r = r + r * z * (-1.0 / 6);
  const double sa = kSineCircle[n & 2047u], ca = kSineCircle[(n + 512u) & 2047u];
  const double sine = sa * cos_r + ca * sin_r, cosine = ca * cos_r - sa * sin_r;
  constexpr double err = 0x1p-46;
  return {sine - err, sine + err, cosine - err, cosine + err};
}

// |x| >= 2^24 through the fast paths' reduction: r = C (f1 + f2), within
// 2^-53 |r| + C |f3| + |C.lo phi| + 2^-114 < 2^-60.
KEZ_MATH_OUT_OF_LINE inline SinCosBounds sin_cos_bounds_large(double x) {
  if (!(magnitude(x) <= std::numeric_limits<double>::max())) return {-2.0, 2.0, -2.0, 2.0};
  const Reduced red = reduce(x);
  SinCosBounds b = bounds_at(512u * red.quadrant + red.j, kStep.hi * (red.f1 + red.f2));
  if (x < 0.0) b = {-b.sin_hi, -b.sin_lo, b.cos_lo, b.cos_hi};  // sin is odd, cos even
  return b;
}

// |x| < 2^24: k from x (1024/pi) rounded (|k| < 2^32.4), r = (x - k c1) - k c2
// with c1 + c2 = pi/1024 (c1 of 20 bits: k c1 exact, the subtraction exact
// by Sterbenz), within |k| 2^-79 + 2^-62.3 < 2^-46.6 of x - k pi/1024: error
// below 2^-46.4 in all.
inline constexpr double kStepC1 = fast::leading_bits(kStep.hi, 19);
inline constexpr double kStepC2 = (kStep.hi - kStepC1) + kStep.lo;
static_assert(kStepC2 < 0x1p-27);

// For |x| < 2^24, with no branch (so that a loop of them vectorises).
KEZ_MATH_INLINE SinCosBounds sin_cos_bounds_small(double x) {
  const double shifted = x * 0x1.45f306dc9c883p+8 + fast::kRoundMagic;  // x (1024/pi) + 1.5 2^52
  const double k = shifted - fast::kRoundMagic;
  const auto n = static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted));  // k modulo 2^32
  return bounds_at(n, (x - k * kStepC1) - k * kStepC2);
}

KEZ_MATH_INLINE SinCosBounds sin_cos_bounds(double x) {
  if (!(magnitude(x) < 0x1p24)) return sin_cos_bounds_large(x);
  return sin_cos_bounds_small(x);
}

// --------------------------------------------------------- the accurate step

// 1/n! as wide numbers (each division below 2^-252: the table within 2^-245
// relative).
inline constexpr int kSeriesTerms = 47;
inline constexpr auto kInvFactorialWide = [] {
  std::array<wide::Num, kSeriesTerms> f{};
  f[0] = wide::from_double(1.0);
  for (int n = 1; n < kSeriesTerms; ++n)
    f[n] = wide::div(f[n - 1], wide::from_double(static_cast<double>(n)));
  return f;
}();

// sin r and cos r for |r| <= pi/4 (1 + 2^-50) by their series to r^45/45!
// and r^46/46!: truncation below 2^-212 relative (sin r >= 0.9 r,
// cos r >= 0.7). Horner's partial sums c_n - z acc lie within 10 % of their
// leading term c_n, so the 48 roundings (each below 2^-254) and the table's
// errors add below 2^-244.
inline wide::Num sin_series(const wide::Num &r) {
  const wide::Num z = wide::mul(r, r);
  wide::Num acc = kInvFactorialWide[45];
  for (int n = 21; n >= 0; --n)
    acc = wide::sub(kInvFactorialWide[static_cast<size_t>(2 * n + 1)], wide::mul(acc, z));
  return wide::mul(acc, r);
}

inline wide::Num cos_series(const wide::Num &r) {
  const wide::Num z = wide::mul(r, r);
  wide::Num acc = kInvFactorialWide[46];
  for (int n = 22; n >= 0; --n)
    acc = wide::sub(kInvFactorialWide[static_cast<size_t>(2 * n)], wide::mul(acc, z));
  return acc;
}

// x = (4 n + quadrant) pi/2 + r, r wide: x itself below pi/4 (exact), else
// f pi/2 (relative error below 2^-172.4 + 2^-251.8 + 2^-255 < 2^-172.3).
struct WideAngle {
  wide::Num r;
  unsigned quadrant;
};
inline WideAngle reduce_accurate(double x) {
  if (magnitude(x) < 0.785) return {wide::from_double(x), 0};
  unsigned quadrant = 0;
  wide::Num r = wide::mul(large_fraction(magnitude(x), quadrant), kHalfPiWide);
  if (x < 0.0) r = wide::neg(r), quadrant = (4u - quadrant) & 3u;
  return {r, quadrant};
}

// The accurate step's value of sin x or cos x, and of tan x, for finite x.
inline wide::Num sin_cos_wide(double x, bool cosine) {
  const WideAngle a = reduce_accurate(x);
  const unsigned quadrant = a.quadrant + (cosine ? 1u : 0u);
  const wide::Num v = (quadrant & 1u) ? cos_series(a.r) : sin_series(a.r);
  return (quadrant & 2u) ? wide::neg(v) : v;
}

inline wide::Num tan_wide(double x) {
  const WideAngle a = reduce_accurate(x);
  const wide::Num s = sin_series(a.r), c = cos_series(a.r);
  return (a.quadrant & 1u) ? wide::neg(wide::div(c, s)) : wide::div(s, c);
}

}  // namespace trig

namespace fast {
using trig::sin_cos_bounds;
using trig::sin_cos_bounds_small;
using trig::SinCosBounds;
}  // namespace fast

// The accurate step alone, for finite arguments: what the fast paths fall
// back to, and what the tests compare them with.
namespace reference {

inline double sin(double x) { return wide::to_double(trig::sin_cos_wide(x, false)); }
inline double cos(double x) { return wide::to_double(trig::sin_cos_wide(x, true)); }
inline double tan(double x) { return wide::to_double(trig::tan_wide(x)); }

}  // namespace reference

// sin x = x - x^3/6 + ...: for |x| < 2^-26 the cubic term is below 2^-54.5 |x|,
// under half an ulp: x is the rounded result (and +-0 keep their sign).
KEZ_MATH_INLINE double sin(double x) {
  const double ax = magnitude(x);
  if (ax < 0x1p-26) return x;
  if (!(ax <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::quiet_NaN();
  if (double r; trig::sin_cos_fast(x, false, r)) return r;
  return reference::sin(x);
}

// cos x = 1 - x^2/2 + ...: for |x| < 2^-27, 1 - cos x < 2^-55, under half
// an ulp below 1.
KEZ_MATH_INLINE double cos(double x) {
  const double ax = magnitude(x);
  if (ax < 0x1p-27) return 1.0;
  if (!(ax <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::quiet_NaN();
  if (double r; trig::sin_cos_fast(x, true, r)) return r;
  return reference::cos(x);
}

// tan x = x + x^3/3 + ...: for |x| < 2^-27 the cubic term is below 2^-55.5 |x|.
KEZ_MATH_INLINE double tan(double x) {
  const double ax = magnitude(x);
  if (ax < 0x1p-27) return x;
  if (!(ax <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::quiet_NaN();
  if (double r; trig::tan_fast(x, r)) return r;
  return reference::tan(x);
}

// sin x or cos x out of line, for the few values a caller's use of
// sin_cos_bounds leaves undecided: inlined there, the whole evaluation would
// crowd the loop around it.
KEZ_MATH_OUT_OF_LINE inline double sin_or_cos(double x, bool cosine) { return cosine ? cos(x) : sin(x); }

}  // namespace kez::math
