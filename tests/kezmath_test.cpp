// The module's elementary functions are correctly rounded, the same on
// every platform. The table holds arguments where a C runtime's result is
// one unit in the last place off; each expected value was checked against a
// 90-digit evaluation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "math/kezmath.h"

namespace {

struct Case {
  const char *function;
  double x, y;
  double expected;
};

double eval(const Case &c) {
  const std::string f = c.function;
  if (f == "sin") return kez::math::sin(c.x);
  if (f == "cos") return kez::math::cos(c.x);
  if (f == "tan") return kez::math::tan(c.x);
  if (f == "exp") return kez::math::exp(c.x);
  if (f == "log") return kez::math::log(c.x);
  return kez::math::pow(c.x, c.y);
}

TEST(KezMath, CorrectlyRoundedWhereRuntimesAreNot) {
  const Case cases[] = {
      {"sin", -0x1.83937d53541a8p+1, 0, -0x1.d08696d6daa29p-4},
      {"sin", 0x1.2171e08c2d868p+3, 0, 0x1.7b77c013218b1p-2},
      {"sin", 0x1.cc04530ab0939p+25, 0, 0x1.c1aa342786cb5p-3},
      {"cos", -0x1.71800ee648258p+0, 0, 0x1.044881582f4c1p-3},
      {"cos", -0x1.fe0c1c24a17d3p+2, 0, -0x1.d8113e34c259fp-4},
      {"tan", -0x1.1a6b026d6c3e2p+3, 0, 0x1.5db043f0417cdp-1},
      {"tan", 0x1.2171e08c2d868p+3, 0, -0x1.988e44f7a495fp-2},
      {"exp", -0x1.a2b1cf9244894p+6, 0, 0x1.fbb51f14bedc1p-152},
      {"exp", 0x1.acd455fdd608fp+6, 0, 0x1.969ddea5a97b3p+154},
      {"log", 0x1.31b56fe16deb1p+11, 0, 0x1.f3552fad0607dp+2},
      {"log", 0x1.3e472f68740bep+10, 0, 0x1.c98cd12608587p+2},
      {"pow", 0x1.16e19abdf9999p+3, -0x1.32856cbd54968p-1, 0x1.18257643ebe38p-2},
      {"pow", 0x1.16bf68bb8d9dfp+3, -0x1.5c9a69297da8ap+0, 0x1.add00b1c1c877p-5},
  };
  for (const Case &c : cases) EXPECT_EQ(eval(c), c.expected) << c.function << "(" << c.x << ")";
}

TEST(KezMath, ExactAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(kez::math::sin(0.0), 0.0);
  EXPECT_EQ(kez::math::cos(0.0), 1.0);
  EXPECT_EQ(kez::math::tan(0.0), 0.0);
  EXPECT_EQ(kez::math::exp(0.0), 1.0);
  EXPECT_EQ(kez::math::exp(1.0), 0x1.5bf0a8b145769p+1);
  EXPECT_EQ(kez::math::log(1.0), 0.0);
  EXPECT_EQ(kez::math::log(2.0), 0x1.62e42fefa39efp-1);
  EXPECT_EQ(kez::math::pow(10.0, 2.0), 100.0);
  EXPECT_EQ(kez::math::pow(2.0, 0.5), std::sqrt(2.0));
  EXPECT_EQ(kez::math::pow(2.0, -3.0), 0.125);
  EXPECT_EQ(kez::math::pow(0.0, 2.0), 0.0);
  EXPECT_EQ(kez::math::exp(1000.0), inf);
  EXPECT_EQ(kez::math::exp(-1000.0), 0.0);
  EXPECT_EQ(kez::math::log(0.0), -inf);
  EXPECT_TRUE(std::isnan(kez::math::log(-1.0)));
  EXPECT_TRUE(std::isnan(kez::math::sin(inf)));
  EXPECT_TRUE(std::isnan(kez::math::exp(std::nan(""))));
}

// Against the GNU C library over many arguments: where the two differ, they
// differ by one unit in the last place, never more. (Other runtimes are
// less accurate; that is why the module does not use them.)
TEST(KezMath, AgreesWithTheRuntimeToOneUlp) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "compared with the GNU C library only";
#endif
  uint64_t s = 12345;
  auto rnd = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) * 0x1p-53;
  };
  auto ulps = [](double a, double b) { return std::fabs(a - b) / std::fabs(std::nextafter(b, 0.0) - b); };
  for (int i = 0; i < 20000; ++i) {
    const double x = rnd() * 20 - 10, y = rnd() * 6 - 3;
    ASSERT_LE(ulps(kez::math::sin(x), std::sin(x)), 1.0) << x;
    ASSERT_LE(ulps(kez::math::cos(x), std::cos(x)), 1.0) << x;
    ASSERT_LE(ulps(kez::math::tan(x), std::tan(x)), 1.0) << x;
    ASSERT_LE(ulps(kez::math::exp(x * 30), std::exp(x * 30)), 1.0) << x;
    ASSERT_LE(ulps(kez::math::log(std::fabs(x) + 1e-3), std::log(std::fabs(x) + 1e-3)), 1.0) << x;
    ASSERT_LE(ulps(kez::math::pow(std::fabs(x) + 0.01, y), std::pow(std::fabs(x) + 0.01, y)), 1.0) << x;
  }
}

}  // namespace

// The fast paths must give the accurate step's bits exactly. Arguments
// from the ranges the filters use (the compressor's 1 + t and ln(ratio + 1),
// the ring modulator's carrier angle omega * phase up to pi * 2^24), the
// neighbourhoods where the reductions are delicate (near 1, near multiples
// of pi/2, the table boundaries), and wide random ranges.
class FastPath : public ::testing::Test {
 protected:
  uint64_t state = 0x9e3779b97f4a7c15ull;
  double uniform() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1p-53;
  }
#ifdef NDEBUG
  static constexpr int kCount = 1500000;
#else
  static constexpr int kCount = 60000;  // unoptimised and sanitised builds
#endif
  template <class Fast, class Reference, class Argument>
  void compare(Fast fast, Reference reference, Argument argument) {
    int mismatches = 0;
    for (int i = 0; i < kCount; ++i) {
      const double x = argument(i);
      const double got = fast(x), want = reference(x);
      if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(want) && ++mismatches <= 5)
        ADD_FAILURE() << std::hexfloat << "x = " << x << ": " << got << " != " << want;
    }
    EXPECT_EQ(mismatches, 0);
  }
};

TEST_F(FastPath, LogGivesTheAccurateStepsBits) {
  compare([](double x) { return kez::math::log(x); }, [](double x) { return kez::math::accurate::log(x); },
          [&](int i) {
            switch (i % 6) {
              case 0:  // the compressor: 1 + slope * |x| for 26-bit mix values
                return 1.0 + uniform() * 0.9;
              case 1:  // just above and below 1
                return 1.0 + (uniform() - 0.5) * 0x1p-7;
              case 2:  // ratio + 1
                return 2.0 + uniform() * 9.0;
              case 3:  // around the table's entry boundaries
                return std::ldexp(1.0 + (std::floor(uniform() * 256) + (uniform() - 0.5) * 0x1p-20) / 256,
                                  static_cast<int>(uniform() * 8) - 4);
              case 4:
                return 0.5 + uniform() * 1.5;
              default:
                return std::ldexp(1.0 + uniform(), static_cast<int>(uniform() * 2000) - 1000);
            }
          });
}

double carrier_angle(double u, double v) {
  const float omega = static_cast<float>(u * 3.1415927);  // the carrier step, a float
  const float phase = static_cast<float>(std::floor(v * 16777216.0));
  return static_cast<double>(omega) * static_cast<double>(phase);
}

TEST_F(FastPath, SinAndCosGiveTheAccurateStepsBits) {
  auto argument = [&](int i) {
    switch (i % 5) {
      case 0:
      case 1:
        return carrier_angle(uniform(), uniform());
      case 2:  // near multiples of pi/2
        return std::floor(uniform() * 1e6) * 1.5707963267948966 + (uniform() - 0.5) * 1e-6;
      case 3:
        return (uniform() - 0.5) * 20.0;
      default:  // up to and beyond the fast reduction's range
        return (uniform() - 0.5) * 0x1p27;
    }
  };
  compare([](double x) { return kez::math::sin(x); }, [](double x) { return kez::math::reference::sin(x); },
          argument);
  compare([](double x) { return kez::math::cos(x); }, [](double x) { return kez::math::reference::cos(x); },
          argument);
}

TEST_F(FastPath, LogEstimateIsWithinItsBound) {
  for (int i = 0; i < kCount; ++i) {
    const double x = i % 2 == 0 ? 1.0 + uniform() * 31.0 : 1.0 + uniform() * 0x1p-6;
    ASSERT_LE(std::fabs(kez::math::fast::log_near(x) - kez::math::log(x)), kez::math::fast::kLogNearError)
        << std::hexfloat << x;
  }
}
