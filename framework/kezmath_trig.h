// Sine, cosine and tangent, correctly rounded (to nearest, ties to even) for
// every double.
//
// Each function first tries a fast evaluation in double arithmetic that
// carries its result as hi + lo with a proven bound on the distance to the
// exact value; if every value within the bound rounds to the same double
// (Ziv's test), that double is the correctly rounded result. Otherwise the
// accurate step evaluates the function with 256-bit wide numbers and rounds
// once. Both reduce the argument by the nearest multiple of pi/2, computed
// from 1280 bits of 2/pi for any argument the fast reduction does not cover,
// so that every finite double is reduced correctly, the largest included.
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

#include "framework/kezmath_arith.h"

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

// A 53-bit integer as a double, exactly, through 32-bit conversions that
// 32-bit x86 compilers keep in SSE registers.
inline double exact_double(uint64_t v) {
  const auto high = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
  const auto low = static_cast<uint32_t>(v);
  const double low_d = static_cast<double>(static_cast<int32_t>(low ^ 0x80000000u)) + 0x1p31;
  return static_cast<double>(high) * 0x1p32 + low_d;
}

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
  // Keep the sh fraction bits, negated if f < 0.
  for (int i = 0; i < kWindow + 2; ++i) {
    const int low = 32 * i;
    if (low >= sh)
      p[i] = 0;
    else if (sh - low < 32)
      p[i] &= (uint32_t{1} << (sh - low)) - 1;
  }
  if (negative) {
    uint32_t borrow = 1;  // 2^384 - p, then the same mask
    for (int i = 0; i < kWindow + 2; ++i) {
      const uint32_t v = ~p[i] + borrow;
      borrow = borrow != 0 && v == 0 ? 1 : 0;
      p[i] = v;
    }
    for (int i = 0; i < kWindow + 2; ++i) {
      const int low = 32 * i;
      if (low >= sh)
        p[i] = 0;
      else if (sh - low < 32)
        p[i] &= (uint32_t{1} << (sh - low)) - 1;
    }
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

// The fast reduction of |x| < 2^24: x = k pi/2 + r with k the integer
// nearest x (2/pi) as rounded (|k| < 2^23.4, 24 bits), and pi/2 held as
// p1 + p2 + p3 with p1, p2 of 29 significant bits, so that k p1 and k p2 are
// exact. x - k p1 is exact (Sterbenz: x and k p1 lie within a factor of 2 for
// k != 0); its difference with k p2 is an exact two-sum; k p3 and the sum
// with the low part round. The error: |k| |pi/2 - p1 - p2 - p3| (below
// |k| 2^-109), the rounding of k p3 (|k| 2^-109) and of e - k p3 (below
// 2^-53 (2^-54 + |k| 2^-56)): below |k| 2^-106 in all, 0 for k = 0. The
// final two-sum normalises r exactly, |r.lo| <= ulp(r.hi) / 2.
struct HalfPiPieces {
  double p1, p2, p3;
};
inline constexpr HalfPiPieces kHalfPiPieces = [] {
  const double p1 = fast::leading_bits(dd::kHalfPi[0], 28);
  const dd::Num rest =
      dd::add(dd::Num{dd::kHalfPi[0] - p1, dd::kHalfPi[1]}, dd::Num{dd::kHalfPi[2], dd::kHalfPi[3]});
  const double p2 = fast::leading_bits(rest.hi, 28);
  return HalfPiPieces{p1, p2, dd::to_double(dd::add(rest, -p2))};
}();
static_assert(kHalfPiPieces.p2 < 0x1p-28 && kHalfPiPieces.p3 < 0x1p-56);
// k p1 <= 2 x needs p1 not too close below pi/2 for k = 1 (x >= pi/4 (1 - 2^-52)).
static_assert(dd::kHalfPi[0] - kHalfPiPieces.p1 > 0x1p-50);

inline constexpr double kFastReductionLimit = 0x1p24;

// The angle on the fast paths: x = (4 n + quadrant) pi/2 + hi + lo, with
// |hi + lo - r| <= err and |lo| <= ulp(hi) / 2.
struct Angle {
  double hi, lo, err;
  unsigned quadrant;
};

KEZ_MATH_INLINE Angle reduce_fast(double x) {
  const HalfPiPieces &hp = kHalfPiPieces;
  const double k = (x * 0.63661977236758134 + fast::kRoundMagic) - fast::kRoundMagic;
  const double t = x - k * hp.p1;
  const dd::Num s = dd::two_sum(t, -(k * hp.p2));
  const dd::Num r = dd::two_sum(s.hi, s.lo - k * hp.p3);
  return {r.hi, r.lo, magnitude(k) * 0x1p-106, static_cast<unsigned>(static_cast<int32_t>(k)) & 3u};
}

// The reduction of any finite |x| >= 2^24 for the fast paths: f's leading
// 106 bits times pi/2 in double-double, relative error below 2^-101.
inline Angle reduce_large_fast(double x) {
  unsigned quadrant = 0;
  const wide::Num f = large_fraction(magnitude(x), quadrant);
  const double f0 = scale2(exact_double(f.w[0] >> 11), f.exponent - 53);
  const double f1 = scale2(exact_double(((f.w[0] & 0x7ff) << 42) | (f.w[1] >> 22)), f.exponent - 106);
  dd::Num r = dd::mul(dd::Num{f0, f1}, dd::Num{dd::kHalfPi[0], dd::kHalfPi[1]});
  if (f.negative) r = dd::neg(r);
  if (x < 0.0) r = dd::neg(r), quadrant = (4u - quadrant) & 3u;
  return {r.hi, r.lo, magnitude(r.hi) * 0x1p-101, quadrant};
}

// ------------------------------------------------------------ the fast paths
//
// |r| = a + b with a = j/256 (j = 0 ... 201) the nearest, |b| <= 1/512, and
// the angle-sum formulas
//   sin(a + b) = S + C b + S (cos b - 1) + C (sin b - b)
//   cos(a + b) = C + S (-b) + C (cos b - 1) + S (sin(-b) + b)
// with S = sin a, C = cos a from the table: both are A + B b' + A p + B q for
// (A, B, b') = (S, C, b) or (C, S, -b), p = cos b - 1 (even), q = sin b' - b'.

// sin a and cos a as double-double (hi + lo, within 2^-100 relative: the
// double-double series, checked against MPFR by the tests), with hi split
// into a head of 27 significant bits and the exact rest, so that the head's
// product with b's leading 26 bits is exact.
struct Value {
  double hi, lo, head, tail;
};
struct TableEntry {
  Value v[2];  // sin a, cos a
};
inline constexpr int kTableSize = 202;  // |r| <= pi/4 + 2^-27 < 201.5/256
inline constexpr std::array<TableEntry, kTableSize> kSinCosTable = [] {
  // Series of sin and cos in double-double (about 2^-104 relative for |a| < 0.8).
  auto sin_cos = [](double a, bool cosine) {
    const dd::Num a2 = dd::mul(dd::Num{a, 0.0}, dd::Num{a, 0.0});
    dd::Num acc{0.0, 0.0};
    for (int n = 14; n >= 1; --n) {
      const dd::Num c = kInvFactorial[static_cast<size_t>(2 * n + (cosine ? 0 : 1))];
      acc = dd::mul(dd::add(acc, (n & 1) ? dd::neg(c) : c), a2);
    }
    acc = dd::add(acc, 1.0);
    return cosine ? acc : dd::mul(acc, a);
  };
  auto value = [](dd::Num v) {
    const double head = fast::leading_bits(v.hi, 26);
    return Value{v.hi, v.lo, head, v.hi - head};
  };
  std::array<TableEntry, kTableSize> t{};
  for (int j = 0; j < kTableSize; ++j)
    t[j] = {{value(sin_cos(j / 256.0, false)), value(sin_cos(j / 256.0, true))}};
  return t;
}();

// The unnormalised sum hi + lo of a fast evaluation, with a bound on its
// distance from the exact value.
struct Estimate {
  double hi, lo, err;
};

// b' split for the angle-sum step.
struct Offset {
  double b, bl, b1, b2, p, q;  // b' = b + bl; b1 its leading 26 bits, b2 = b - b1; p, q as above
};

KEZ_MATH_INLINE Offset offset_of(double b, double bl) {
  const double b1 = fast::leading_bits(b, 25);
  const double z = b * b;
  const double p = z * (-0.5 + z * (1.0 / 24 + z * (-1.0 / 720)));
  const double q = b * z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040)));
  return {b, bl, b1, b - b1, p, q};
}

KEZ_MATH_INLINE Offset negated(const Offset &o) { return {-o.b, -o.bl, -o.b1, -o.b2, o.p, -o.q}; }

// A + B b' + A p + B q, and its error bound.
//
// The leading sum A.hi + B.head b1 is an exact quick-two-sum (A = 0, or
// |A| >= sin(1/256) > |B b'|, or A >= cos(0.79) > |S b'|) and B.head b1 is
// exact. The rest, from small to large: the terms of b's low part
// (B bl - A b bl: the derivative to second order; the third-order terms are
// below 2^-71 |v| since |bl| <= 2^-53 |r| <= 2^-52 |v|), the table's low
// parts, B.head b2 and B.tail b (below 2^-34 |v|), B q (below 2^-29.6) and
// A p (below 2^-19 A). p and q are within 3.5 2^-53 of cos b - 1 and
// sin b' - b' relative (their truncation below 2^-87 absolute), the table
// within 2^-100. The result v is at least A/2 (sin: j >= 1, v >= sin(|r|)
// >= sin(a/2)), at least 0.7 A (cos) or about b (j = 0, sin), and every term
// is bounded by a multiple of |v| in each case; the sum's roundings and the
// approximations together stay below 2^-68.5 |v|. The bound used is
// 2^-67 |hi| (|hi| >= |v| (1 - 2^-60)), which also covers the rounding of
// lo +- err in the rounding test (|lo| < 2^-17 |hi|).
KEZ_MATH_INLINE Estimate angle_sum(const Value &a, const Value &b, const Offset &o) {
  const dd::Num h = dd::quick_two_sum(a.hi, b.head * o.b1);
  const double small = ((b.lo * o.b + (b.hi - a.hi * o.b) * o.bl) + h.lo) + a.lo;
  const double lo = ((small + (b.head * o.b2 + b.tail * o.b)) + b.hi * o.q) + a.hi * o.p;
  return {h.hi, lo, magnitude(h.hi) * 0x1p-67};
}

// The sign bit, and x with its sign flipped where mask has it: the choices
// of quadrant and sign are made without branches, which random arguments
// would mispredict half the time.
inline constexpr uint64_t kSignBit = uint64_t{1} << 63;
KEZ_MATH_INLINE double flip_sign(double x, uint64_t mask) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) ^ mask);
}
KEZ_MATH_INLINE uint64_t sign_mask(bool negative) { return static_cast<uint64_t>(negative) << 63; }

// |r| = j/256 + b + bl, and r's sign bit.
struct TableStep {
  const TableEntry *entry;
  double b, bl;
  uint64_t sign;
};

KEZ_MATH_INLINE TableStep table_step(const Angle &r) {
  const uint64_t sign = std::bit_cast<uint64_t>(r.hi) & kSignBit;
  const double ar = flip_sign(r.hi, sign);
  const double jd = (ar * 256.0 + fast::kRoundMagic) - fast::kRoundMagic;  // exact product, nearest
  const double b = ar - jd * (1.0 / 256);                                  // exact: Sterbenz for j >= 1
  return {&kSinCosTable[static_cast<size_t>(static_cast<int32_t>(jd))], b, flip_sign(r.lo, sign), sign};
}

KEZ_MATH_INLINE Angle reduce(double x) {
  return magnitude(x) < kFastReductionLimit ? reduce_fast(x) : reduce_large_fast(x);
}

// sin x (cosine false) or cos x on the fast path: hi + lo with its sign
// flipped where `negate` has the sign bit, the reduction's error in err.
struct Signed {
  Estimate v;
  uint64_t negate;
};

KEZ_MATH_INLINE Signed sin_cos_estimate(double x, bool cosine) {
  const Angle r = reduce(x);
  const TableStep t = table_step(r);
  const unsigned quadrant = r.quadrant + (cosine ? 1u : 0u);
  const unsigned want_cos = quadrant & 1u;
  // sin |r| = A + B b' + ... with (A, B, b') = (S, C, b); cos |r| with (C, S, -b).
  const uint64_t cos_mask = sign_mask(want_cos != 0);
  const Offset o = offset_of(flip_sign(t.b, cos_mask), flip_sign(t.bl, cos_mask));
  Estimate v = angle_sum(t.entry->v[want_cos], t.entry->v[want_cos ^ 1u], o);
  v.err += r.err;
  // The quadrant's sign, and r's for the sine (odd; the cosine is even).
  return {v, sign_mask((quadrant & 2u) != 0) ^ (t.sign & ~cos_mask)};
}

KEZ_MATH_INLINE bool sin_cos_fast(double x, bool cosine, double &result) {
  const Signed e = sin_cos_estimate(x, cosine);
  if (!fast::rounds_alike(e.v.hi, e.v.lo, e.v.err)) return false;
  result = flip_sign(e.v.hi + e.v.lo, e.negate);
  return true;
}

// tan x = sin r / cos r (even quadrant) or -cos r / sin r, in double-double
// from one reciprocal of the normalised denominator d: the quotient's head
// t = n.hi (1/d.hi), its remainder n.hi - t d.hi (exact with the exact
// product: Sterbenz, t d.hi is within 3 2^-53 of n.hi) and the low parts,
// times the reciprocal (relative error 2^-52 on a term below 2^-51 |t|).
// The quotient's relative error is that of n plus that of d plus below
// 2^-100.
KEZ_MATH_INLINE Signed tan_estimate(double x) {
  const Angle r = reduce(x);
  const TableStep t = table_step(r);
  const Offset o = offset_of(t.b, t.bl);
  const Estimate sc[2] = {angle_sum(t.entry->v[0], t.entry->v[1], o),
                          angle_sum(t.entry->v[1], t.entry->v[0], negated(o))};
  const unsigned odd = r.quadrant & 1u;
  const Estimate &n_est = sc[odd], &d_est = sc[odd ^ 1u];
  const dd::Num n = dd::quick_two_sum(n_est.hi, n_est.lo), d = dd::quick_two_sum(d_est.hi, d_est.lo);
  const double inv = 1.0 / d.hi;
  const double q = n.hi * inv;
  const dd::Num p = dd::two_prod(q, d.hi);
  const double ql = (((n.hi - p.hi) - p.lo) + (n.lo - q * d.lo)) * inv;
  const double aq = magnitude(q);
  const double err =
      ((n_est.err + r.err) + aq * (d_est.err + r.err)) * magnitude(inv) * (1.0 + 0x1p-20) + aq * 0x1p-100;
  return {{q, ql, err}, sign_mask(odd != 0) ^ t.sign};  // tan is odd in r
}

KEZ_MATH_INLINE bool tan_fast(double x, double &result) {
  const Signed e = tan_estimate(x);
  if (!fast::rounds_alike(e.v.hi, e.v.lo, e.v.err)) return false;
  result = flip_sign(e.v.hi + e.v.lo, e.negate);
  return true;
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

}  // namespace kez::math
