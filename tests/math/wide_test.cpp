// The wide numbers of the accurate step against MPFR: the error bound of
// each operation, and the one rounding to double. And the exact split and
// product of doubles that the fast paths build on.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "tests/math/reference.h"
#include "tests/math/sweep.h"

namespace kez::math::test {
namespace {

TEST(WideNumbers, PortableWordProductMatchesTheCompilers) {
#if !defined(__SIZEOF_INT128__)
  GTEST_SKIP() << "no 128-bit integers to compare with";
#else
  const uint64_t edges[] = {0,
                            1,
                            2,
                            0xffffffffu,
                            0x100000000u,
                            0x8000000000000000u,
                            ~uint64_t{0},
                            ~uint64_t{0} - 1,
                            0xffffffff00000001u};
  auto check = [](uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    const wide::Product q = wide::mul_words_portable(a, b);
    ASSERT_EQ(q.hi, static_cast<uint64_t>(p >> 64)) << a << " " << b;
    ASSERT_EQ(q.lo, static_cast<uint64_t>(p)) << a << " " << b;
  };
  for (uint64_t a : edges)
    for (uint64_t b : edges) check(a, b);
  for (uint64_t i = 0; i < 100000; ++i) {
    Random r(1, i);
    check(r.bits(), r.bits() >> r.integer(0, 63));
  }
#endif
}

// A random wide number: 256 random bits, the top one set, an exponent within
// +-span, either sign.
wide::Num random_wide(Random &r, int span) {
  wide::Num a{{r.bits() | (uint64_t{1} << 63), r.bits(), r.bits(), r.bits()}, r.integer(-span, span), false};
  a.negative = (r.bits() & 1) != 0;
  return a;
}

// Operand pairs of four kinds: unrelated; nearly opposite (the difference
// cancels up to all 256 bits); exponents apart by about 64 and by about 320,
// where the alignment starts to drop bits.
std::pair<wide::Num, wide::Num> operands(Random &r) {
  wide::Num a = random_wide(r, 40), b = random_wide(r, 40);
  switch (r.integer(0, 3)) {
    case 0:
      break;
    case 1: {
      b = wide::neg(a);
      const int word = r.integer(0, 3);
      b.w[word] ^= r.bits() >> r.integer(0, 63);
      for (int i = word + 1; i < wide::kWords; ++i) b.w[i] = r.bits();
      b.w[0] |= uint64_t{1} << 63;
      break;
    }
    case 2:
      b.exponent = a.exponent - r.integer(60, 68);
      break;
    default:
      b.exponent = a.exponent - r.integer(250, 330);
      break;
  }
  if (r.bits() & 1) std::swap(a, b);
  return {a, b};
}

TEST(WideNumbers, ArithmeticWithinItsErrorBounds) {
  double worst_add = -1e9, worst_mul = -1e9, worst_div = -1e9;
  Real x(256), y(256), exact(2048);
  const uint64_t count = sized(200000, 20000000);
  for (uint64_t i = 0; i < count; ++i) {
    Random r(2, i);
    const auto [a, b] = operands(r);
    set_wide(x, a);
    set_wide(y, b);
    mpfr_add(exact, x, y, MPFR_RNDN);  // exact at 2048 bits
    if (!mpfr_zero_p(exact)) worst_add = std::max(worst_add, relative_error_log2(wide::add(a, b), exact));
    mpfr_sub(exact, x, y, MPFR_RNDN);
    if (!mpfr_zero_p(exact)) worst_add = std::max(worst_add, relative_error_log2(wide::sub(a, b), exact));
    mpfr_mul(exact, x, y, MPFR_RNDN);
    worst_mul = std::max(worst_mul, relative_error_log2(wide::mul(a, b), exact));
    mpfr_div(exact, x, y, MPFR_RNDN);  // to 2^-2048
    worst_div = std::max(worst_div, relative_error_log2(wide::div(a, b), exact));
  }
  std::printf("worst relative error: add/sub 2^%.2f, mul 2^%.2f, div 2^%.2f\n", worst_add, worst_mul,
              worst_div);
  EXPECT_LT(worst_add, -254.0);
  EXPECT_LT(worst_mul, -255.0);
  EXPECT_LT(worst_div, -252.0);
}

TEST(WideNumbers, FromDoubleIsExact) {
  Real v(256);
  for (uint64_t i = 0; i < sized(200000, 20000000); ++i) {
    Random r(3, i);
    const double d = i % 2 ? r.finite() : r.in_binade(r.integer(-1074, 1023), true);
    const wide::Num a = wide::from_double(d);
    set_wide(v, a);
    ASSERT_EQ(mpfr_cmp_d(v, d), 0) << std::hexfloat << d;
    ASSERT_TRUE(same(wide::to_double(a), d)) << std::hexfloat << d;
  }
}

// to_double(a, scale) against MPFR's rounding of a 2^scale: values over the
// whole range and beyond it, and values at, just above and just below the
// midpoints between neighbouring doubles, subnormal ones included.
TEST(WideNumbers, RoundsToDoubleOnceSubnormalsIncluded) {
  Real v(256), m(256), tie(512);
  auto check = [&](const wide::Num &a, int scale) {
    set_wide(v, a);
    mpfr_mul_2si(v, v, scale, MPFR_RNDN);
    const double want = nearest_double(v);
    ASSERT_TRUE(same(wide::to_double(a, scale), want))
        << std::hexfloat << "scale " << scale << ": " << wide::to_double(a, scale) << " != " << want;
  };
  for (uint64_t i = 0; i < sized(300000, 30000000); ++i) {
    Random r(4, i);
    if (i % 3 == 0) {
      wide::Num a = random_wide(r, 0);
      a.exponent = r.integer(-1130, 1080);
      check(a, 0);
      continue;
    }
    // The midpoint between d and its successor in magnitude, then nudged by
    // one unit in the last place of the wide significand, or not at all.
    const double d = r.in_binade(r.integer(-1074, 1023), true);
    mpfr_set_d(m, d, MPFR_RNDN);
    mpfr_set_d(tie, std::nextafter(d, d < 0 ? -INFINITY : INFINITY), MPFR_RNDN);
    mpfr_add(tie, tie, m, MPFR_RNDN);
    mpfr_div_2ui(tie, tie, 1, MPFR_RNDN);
    wide::Num a = get_wide(tie);
    const int nudge = r.integer(-1, 1);
    if (nudge != 0) {
      const wide::Num unit =
          wide::scaled(wide::Num{{uint64_t{1} << 63, 0, 0, 0}, a.exponent, a.negative}, -255);
      a = nudge > 0 ? wide::add(a, unit) : wide::sub(a, unit);
    }
    const int scale = r.integer(-3, 3);
    check(wide::scaled(a, -scale), scale);
  }
}

// The split and the exact product as this build compiles them, at run
// time (a compiler that fuses the split's product into its subtraction gives
// hi = a, and one that fuses the product into a reader adds the error
// twice): a = hi + lo in halves of at most 26 significant bits, and a b =
// p + e with p the correctly rounded product, against MPFR.
TEST(DoubleDouble, SplitAndExactProductAreExact) {
  auto significant_bits = [](double x) {
    const uint64_t m = (std::bit_cast<uint64_t>(x) & 0x000fffffffffffffull) | (uint64_t{1} << 52);
    return x == 0.0 ? 0 : 53 - std::countr_zero(m);
  };
  Real exact(128), sum(128);
  for (uint64_t i = 0; i < sized(200000, 20000000); ++i) {
    Random r(5, i);
    const double a = r.in_binade(r.integer(-400, 400), true), b = r.in_binade(r.integer(-400, 400), true);
    const dd::Num s = dd::split(a);
    ASSERT_TRUE(s.hi + s.lo == a && significant_bits(s.hi) <= 26 && significant_bits(s.lo) <= 26)
        << std::hexfloat << a << " = " << s.hi << " + " << s.lo;
    const dd::Num p = dd::two_prod(a, b);
    mpfr_set_d(exact, a, MPFR_RNDN);
    mpfr_mul_d(exact, exact, b, MPFR_RNDN);  // exact in 128 bits
    mpfr_set_d(sum, p.hi, MPFR_RNDN);
    mpfr_add_d(sum, sum, p.lo, MPFR_RNDN);  // exact: a b has 106 bits at most
    ASSERT_TRUE(same(p.hi, nearest_double(exact)) && mpfr_equal_p(sum, exact))
        << std::hexfloat << a << " * " << b << " = " << p.hi << " + " << p.lo;
  }
}

}  // namespace
}  // namespace kez::math::test
