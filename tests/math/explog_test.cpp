// exp, log and pow against MPFR, bit for bit, class by class: random
// arguments over the whole domain and by binade, the subnormal and the
// overflow and underflow edges, arguments built to land next to a rounding
// boundary, exact ties, every special value of C's Annex F; and the fast
// evaluations' error bounds where their reductions are at their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/kezmath.h"
#include "tests/math/reference.h"
#include "tests/math/sweep.h"

namespace kez::math::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The ref_ and our_ wrappers and the _path functions all take two arguments, so that the same
// sweep serves exp, log and pow. For exp and log the second argument is ignored, and their
// generators pass 0 for it.
double ref_exp(double x, double) { return correctly_rounded(mpfr_exp, x); }
double ref_log(double x, double) { return correctly_rounded(mpfr_log, x); }
double ref_pow(double x, double y) { return correctly_rounded(mpfr_pow, x, y); }
double our_exp(double x, double) { return kez::math::exp(x); }
double our_log(double x, double) { return kez::math::log(x); }
double our_pow(double x, double y) { return kez::math::pow(x, y); }

// Which evaluation decides, as the functions choose it.
int exp_path(double x, double) {
  double r;
  // The range test is negated so that NaN, for which both comparisons are false, counts as path 0
  // along with arguments beyond the range. Only the return value of fast::exp matters here; r is
  // discarded. There is no path 1, as exp has a single fast evaluation.
  if (fast::exp(x, r) || !(x <= 710.0 && x >= -746.0)) return 0;
  return 2;
}
int log_path(double x, double) {
  double r;
  if (fast::log(x, r) || !(x > 0.0 && x < kInf)) return 0;
  // An argument that log_takes refuses is scaled by 2^64, which is exact, and the offset -64 takes
  // 64 ln 2 off again: 2^-1074 becomes 2^-1010, a normal double.
  const int offset = fast::log_takes(x) ? 0 : -64;
  const fast::LogDD v = fast::log_dd(offset == 0 ? x : x * 0x1p64, offset);
  // Path 1 means that the second evaluation, with its own bound, settles the rounding; path 2
  // means that neither evaluation in doubles does.
  return fast::rounds_alike(v.hi, v.lo, v.err) ? 1 : 2;
}
int pow_path(double x, double y) {
  // Only the magnitude of the base goes into the approximation, so a negative base is classed by
  // its absolute value.
  x = std::fabs(x);
  // Zero, infinite and NaN operands count as path 0, and so does |y| from 2^64 up.
  if (!(x > 0.0 && x < kInf && std::fabs(y) < 0x1p64 && y != 0.0)) return 0;
  if (!fast::log_takes(x)) return 2;
  const fast::PowApprox p = fast::pow_approx(x, y);
  if (std::fabs(p.w) <= 708.0) return fast::rounds_alike(p.e.hi, p.e.lo, p.err) ? 0 : 2;
  // Past 708 in magnitude the approximation is not consulted. At w = 800 or w = -800 the result
  // has surely overflowed or vanished, which is path 0; at w = 709 or w = -720 it may still be
  // finite or subnormal, which is path 2.
  return p.w > 710.0 || p.w < -746.0 ? 0 : 2;
}

// make turns a Random into one pair of arguments, and the same pair goes to our_exp, ref_exp and
// exp_path. Every class in this file has a seed of its own, the bound tests included: 11 to 19 for
// exp, 21 to 28 for log, 31 to 41 for pow.
template <class Make>
void check_exp(const char *what, uint64_t sample, uint64_t long_count, uint64_t seed, Make make) {
  expect_no_difference("exp", what, sweep(sized(sample, long_count), seed, make, our_exp, ref_exp, exp_path));
}
template <class Make>
void check_log(const char *what, uint64_t sample, uint64_t long_count, uint64_t seed, Make make) {
  expect_no_difference("log", what, sweep(sized(sample, long_count), seed, make, our_log, ref_log, log_path));
}
template <class Make>
void check_pow(const char *what, uint64_t sample, uint64_t long_count, uint64_t seed, Make make) {
  expect_no_difference("pow", what, sweep(sized(sample, long_count), seed, make, our_pow, ref_pow, pow_path));
}

// The double nearest f(v) for v the midpoint between y and the next double
// up: an argument whose result lies as close to that midpoint as the
// argument's own rounding allows. Then one of its neighbours, or itself.
double next_to_midpoint(Unary f, double y, Random &r) {
  Real m(128), v(320);
  mpfr_set_d(m, y, MPFR_RNDN);
  mpfr_nextabove(m);
  // The next three steps form the midpoint without rounding, as v has far more bits than a double.
  // For y = 1 they give 1 + 2^-52, then 2 + 2^-52, then 1 + 2^-53.
  mpfr_set_d(v, std::nextafter(y, kInf), MPFR_RNDN);
  mpfr_add_d(v, v, y, MPFR_RNDN);
  mpfr_div_2ui(v, v, 1, MPFR_RNDN);
  // f must be the inverse of the function under test: mpfr_log to find arguments for exp, mpfr_exp
  // to find them for log. MPFR allows the result to overwrite the operand.
  f(v, v, MPFR_RNDN);
  double x = nearest_double(v);
  // k counts down to zero from either side, so x moves by at most two doubles up or down and both
  // sides of the boundary are met.
  for (int k = r.integer(-2, 2); k != 0; k += k > 0 ? -1 : 1) x = std::nextafter(x, k > 0 ? kInf : -kInf);
  return x;
}

// ---------------------------------------------------------------- exp

TEST(MpfrExp, RandomAndByBinade) {
  check_exp("uniform over [-746, 710]", 300000, 30000000, 11, [](Random &r) {
    return Arguments{r.uniform(-746, 710), 0};
  });
  // Uniform draws seldom give a small x; here each exponent is equally likely. In the top binade,
  // 1024 to 2048, every result overflows or rounds to zero.
  check_exp("by binade, 2^-1074 to 2^10, either sign", 300000, 30000000, 12, [](Random &r) {
    return Arguments{r.in_binade(r.integer(-1074, 10), true), 0};
  });
  check_exp("any finite double", 100000, 5000000, 13, [](Random &r) { return Arguments{r.finite(), 0}; });
}

TEST(MpfrExp, SubnormalResultsAndTheEdges) {
  // The interval reaches a little past both edges: results become subnormal below about -708.4 and
  // round to zero below about -745.13.
  check_exp("subnormal results, [-745.2, -708.3]", 200000, 10000000, 14, [](Random &r) {
    return Arguments{r.uniform(-745.2, -708.3), 0};
  });
  // Within 2^12 doubles of ln(DBL_MAX), ln(2^-1022), ln(2^-1074), ln(2^-1075).
  static const double edges[] = {0x1.62e42fefa39efp+9, -0x1.6232bdd7abcd2p+9, -0x1.74385446d71c3p+9,
                                 -0x1.74910d52d3051p+9};
  check_exp("next to overflow and the subnormal edges", 100000, 5000000, 15, [](Random &r) {
    double x = edges[r.integer(0, 3)];
    // Doubles near these edges are 2^-43 apart, so 4096 steps stay within 2^-31 of the edge, far
    // closer than a uniform draw would come.
    for (int k = r.integer(-4096, 4096); k != 0; k += k > 0 ? -1 : 1)
      x = std::nextafter(x, k > 0 ? kInf : -kInf);
    return Arguments{x, 0};
  });
  // The result here is close to 1 + x, and once |x| is below 2^-54 it rounds to 1.
  check_exp("tiny, |x| below 2^-20 by binade", 100000, 5000000, 16, [](Random &r) {
    return Arguments{r.in_binade(r.integer(-1074, -21), true), 0};
  });
}

TEST(MpfrExp, NextToMidpoints) {
  // Results near 1 (x small: the argument's rounding is small), and over the
  // whole range.
  check_exp("x nearest ln(midpoint), results in [1/2, 2]", 100000, 10000000, 17, [](Random &r) {
    return Arguments{next_to_midpoint(mpfr_log, r.in_binade(r.integer(-1, 0)), r), 0};
  });
  check_exp("x nearest ln(midpoint), results by binade", 100000, 5000000, 18, [](Random &r) {
    // The exponent stops at 1022 so that the double above y is still finite; above the largest
    // double there would be no midpoint to take.
    return Arguments{next_to_midpoint(mpfr_log, r.in_binade(r.integer(-1074, 1022)), r), 0};
  });
}

TEST(MpfrExp, SpecialAndExactValues) {
  // The values around 2^-53 and -2^-54 straddle the midpoints next to 1. e^(2^-53) is 1 + 2^-53 +
  // 2^-107 and a little more, just over the midpoint, so it rounds up; one double lower the sum
  // falls short and gives 1. The pairs at 709.78 and -745.13 are neighbouring doubles on either
  // side of overflow and of underflow to zero.
  const double cases[] = {0.0,
                          -0.0,
                          kInf,
                          -kInf,
                          kNaN,
                          0x1p-53,
                          -0x1p-53,
                          0x1p-54,
                          -0x1p-54,
                          0x1.0000000000001p-53,
                          0x1.fffffffffffffp-54,
                          -0x1.0000000000001p-54,
                          0x1p-1074,
                          -0x1p-1074,
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          1.0,
                          -1.0,
                          709.782712893384,
                          709.7827128933841,
                          -745.1332191019411,
                          -745.1332191019412,
                          -745.2};
  // A plain == would fail on NaN and would take -0 for +0, so the comparison goes through same.
  for (double x : cases) EXPECT_TRUE(same(kez::math::exp(x), ref_exp(x, 0))) << std::hexfloat << x;
  // The expected value is written out, so this case does not depend on the reference.
  EXPECT_EQ(kez::math::exp(0x1p-53), 0x1.0000000000001p+0);
}

// The bound exp's fast path uses (absolute, for exp_core's hi + lo) at the
// ends of the reduction (|r| at its largest: x halfway between multiples of
// ln2/128), and generally.
TEST(MpfrExp, FastBoundHolds) {
  double worst = 0;
  Real e(300), v(300);
  for (uint64_t i = 0; i < sized(300000, 30000000); ++i) {
    Random r(19, i);
    double x = r.uniform(-708, 708);
    if (i % 2) {
      x = (std::round(x * fast::kExpInvStep) + (r.bits() & 1 ? 0.5 : -0.5)) / fast::kExpInvStep;
      x = std::clamp(x, -708.0, 708.0);
    }
    const fast::ExpApprox a = fast::exp_core(x, 0.0, x);
    mpfr_set_d(e, x, MPFR_RNDN);
    mpfr_exp(e, e, MPFR_RNDN);
    mpfr_mul_2si(e, e, -a.k, MPFR_RNDN);
    mpfr_sub_d(v, e, a.hi, MPFR_RNDN);
    mpfr_sub_d(v, v, a.lo, MPFR_RNDN);
    worst = std::max(worst, std::fabs(mpfr_get_d(v, MPFR_RNDN)) / fast::kExpError);
  }
  std::printf("exp: largest error / bound %.3f\n", worst);
  EXPECT_LT(worst, 1.0);
}

// ---------------------------------------------------------------- log

TEST(MpfrLog, RandomAndByBinade) {
  check_log("any positive finite double", 300000, 30000000, 21, [](Random &r) {
    return Arguments{std::fabs(r.finite()), 0};
  });
  check_log("by binade, 2^-1074 to 2^1023", 300000, 30000000, 22, [](Random &r) {
    return Arguments{r.in_binade(r.integer(-1074, 1023)), 0};
  });
  check_log("[0.5, 2]", 200000, 10000000, 23, [](Random &r) { return Arguments{r.uniform(0.5, 2), 0}; });
  // The sum rounds to a double before it is used, so low bits of d may be lost. That does no harm,
  // as both sides get the rounded x.
  check_log("1 + d, d by binade from 2^-53 to 2^-5", 200000, 10000000, 24, [](Random &r) {
    return Arguments{1.0 + r.in_binade(r.integer(-53, -6), true), 0};
  });
}

TEST(MpfrLog, TableBoundariesAndSpecialValues) {
  check_log("next to the reduction's entry boundaries", 200000, 10000000, 25, [](Random &r) {
    // The argument is built as a bit pattern: an entry's start, a few units in the last place, and
    // a shift of the exponent field. Negative offsets wrap modulo 2^64 when cast, so adding them
    // subtracts: -1 shifted by 52 halves x. The index runs up to kLogSize itself so that the end
    // of the last entry is covered too.
    const uint64_t bits =
        explog::kLogOffset + (static_cast<uint64_t>(r.integer(0, explog::kLogSize)) << explog::kLogShift) +
        static_cast<uint64_t>(r.integer(-64, 64)) + (static_cast<uint64_t>(r.integer(-60, 60)) << 52);
    return Arguments{std::bit_cast<double>(bits), 0};
  });
  const double cases[] = {0.0,
                          -0.0,
                          kInf,
                          -kInf,
                          kNaN,
                          -1.0,
                          1.0,
                          2.0,
                          0.5,
                          std::nextafter(1.0, 0.0),
                          std::nextafter(1.0, 2.0),
                          0x1p-1074,
                          0x1p-1022,
                          std::numeric_limits<double>::max(),
                          -0x1p-1074};
  for (double x : cases) EXPECT_TRUE(same(kez::math::log(x), ref_log(x, 0))) << std::hexfloat << x;
}

TEST(MpfrLog, NextToMidpoints) {
  // Large results: the argument's rounding is small against them.
  check_log("x nearest e^(midpoint), results by binade", 100000, 10000000, 26, [](Random &r) {
    // The factor 0.7, used for about half the draws, maps the top binade from [512, 1024) to about
    // [358, 717), so more of its values stay below 709.78, where e^y leaves the range of doubles.
    return Arguments{
        next_to_midpoint(mpfr_exp, r.in_binade(r.integer(-60, 9), true) * (r.bits() & 1 ? 1 : 0.7), r), 0};
  });
}

// The bounds of the three double evaluations: log_approx's and log_dd's
// errors, where the reduction is at its limits (the ends of each entry,
// near 1) and generally.
TEST(MpfrLog, FastBoundsHold) {
  double worst_approx = 0, worst_dd = 0;
  Real l(300), v(300);
  for (uint64_t i = 0; i < sized(300000, 30000000); ++i) {
    Random r(27, i);
    double x;
    // The three kinds of argument take turns by index, so each gets a third of the run whatever
    // its length.
    switch (i % 3) {
      case 0:
        x = std::bit_cast<double>(
            explog::kLogOffset +
            (static_cast<uint64_t>(r.integer(0, explog::kLogSize)) << explog::kLogShift) +
            static_cast<uint64_t>(r.integer(-8, 8)) + (static_cast<uint64_t>(r.integer(-3, 3)) << 52));
        break;
      case 1:
        x = 1.0 + r.in_binade(r.integer(-53, -8), true);
        break;
      default:
        x = r.in_binade(r.integer(-1074, 1023));
    }
    mpfr_set_d(l, x, MPFR_RNDN);
    mpfr_log(l, l, MPFR_RNDN);
    if (!fast::log_takes(x)) {  // subnormal: the second evaluation alone, on x 2^64
      const fast::LogDD d = fast::log_dd(x * 0x1p64, -64);
      mpfr_sub_d(v, l, d.hi, MPFR_RNDN);
      mpfr_sub_d(v, v, d.lo, MPFR_RNDN);
      worst_dd = std::max(worst_dd, std::fabs(mpfr_get_d(v, MPFR_RNDN)) / d.err);
      // log_approx is measured only on arguments that log_takes accepts.
      continue;
    }
    const fast::Approx a = fast::log_approx(x);
    mpfr_sub_d(v, l, a.hi, MPFR_RNDN);
    mpfr_sub_d(v, v, a.lo, MPFR_RNDN);
    // Each evaluation returns a bound for its own argument, so the ratio is taken point by point;
    // where the bound is zero there is no ratio to take.
    if (a.err > 0) worst_approx = std::max(worst_approx, std::fabs(mpfr_get_d(v, MPFR_RNDN)) / a.err);
    // The second evaluation is measured on every argument, including those for which the first
    // would already have settled the rounding.
    const fast::LogDD d = fast::log_dd(x);
    mpfr_sub_d(v, l, d.hi, MPFR_RNDN);
    mpfr_sub_d(v, v, d.lo, MPFR_RNDN);
    if (d.err > 0) worst_dd = std::max(worst_dd, std::fabs(mpfr_get_d(v, MPFR_RNDN)) / d.err);
  }
  std::printf("log: largest error / bound: first %.3f, second %.3f\n", worst_approx, worst_dd);
  EXPECT_LT(worst_approx, 1.0);
  EXPECT_LT(worst_dd, 1.0);
}

// The estimate for [1, 32) against the correctly rounded logarithm: next to
// its entries' ends, near 1, and over the range.
TEST(MpfrLog, EstimateWithinItsBound) {
  double worst = 0;
  for (uint64_t i = 0; i < sized(300000, 30000000); ++i) {
    Random r(28, i);
    double x;
    switch (i % 3) {
      case 0:
        x = std::bit_cast<double>(
            0x3ff0000000000000ull +
            (static_cast<uint64_t>(r.integer(0, explog::kLogNearSize)) << explog::kLogNearShift) +
            static_cast<uint64_t>(r.integer(-8, 8)));
        // Entry 0 less a few units falls below 1, and the last index can reach 32 or more. The
        // estimate covers the half-open range [1, 32), so the upper limit is the double just below
        // 32.
        x = std::clamp(x, 1.0, std::nextafter(32.0, 0.0));
        break;
      case 1:
        x = 1.0 + r.in_binade(r.integer(-53, -8));
        break;
      default:
        x = r.uniform(1, 32);
    }
    // The reference here is already rounded to double, so its own rounding error is part of what
    // the bound must cover.
    worst = std::max(worst, std::fabs(fast::log_near(x) - ref_log(x, 0)) / fast::kLogNearError);
  }
  std::printf("log estimate: largest error / bound %.3f\n", worst);
  EXPECT_LT(worst, 1.0);
}

// ---------------------------------------------------------------- pow

TEST(MpfrPow, Random) {
  // The extremes go well past the range of doubles, as 2^30 to the power 50 is 2^1500, so overflow
  // and underflow occur in this class as well.
  check_pow("x 2^-30 to 2^30 by binade, y in [-50, 50]", 200000, 20000000, 31, [](Random &r) {
    return Arguments{r.in_binade(r.integer(-30, 29)), r.uniform(-50, 50)};
  });
  check_pow("x in [0.5, 2], |y| 2^-60 to 2^30 by binade", 200000, 20000000, 32, [](Random &r) {
    return Arguments{r.uniform(0.5, 2), r.in_binade(r.integer(-60, 30), true)};
  });
  // Any positive x, and y scaled so that |y ln x| spreads over the range of
  // finite results and a little beyond.
  check_pow("any positive x, y ln x in [-760, 720]", 200000, 20000000, 33, [](Random &r) {
    const double x = std::fabs(r.finite());
    // std::log only aims y at the wanted range. An error in it shifts the target slightly but not
    // the expected result, which MPFR computes from the same x and y.
    return Arguments{x, r.uniform(-760, 720) / std::log(x)};
  });
  // The tiny distance from 1 and the huge exponent offset each other: 1 + 2^-40 to the power 2^45
  // is about e^32. The exponents also run past 2^64, where pow_path stops looking at the
  // approximation.
  check_pow("x near 1, y huge", 100000, 10000000, 34, [](Random &r) {
    return Arguments{1.0 + r.in_binade(r.integer(-53, -20), true), r.in_binade(r.integer(20, 70), true)};
  });
}

TEST(MpfrPow, IntegralExponentsAndNegativeBases) {
  // For a negative base the parity of y sets the sign of the result.
  check_pow("x by binade, integral y in [-64, 64], either sign of x", 200000, 10000000, 35, [](Random &r) {
    return Arguments{r.in_binade(r.integer(-20, 19), true), static_cast<double>(r.integer(-64, 64))};
  });
  // A fractional y gives NaN here, while every double from 2^53 up is an even integer and gives a
  // positive result.
  check_pow("negative x, y anything", 50000, 2000000, 36, [](Random &r) {
    return Arguments{-r.in_binade(r.integer(-20, 19)),
                     r.bits() & 1 ? r.uniform(-20, 20) : r.in_binade(r.integer(-5, 70), true)};
  });
}

// Results that are exactly the midpoint between two doubles: x^n with n
// small, X^(n/2^F) for X a perfect power, in the normal and the subnormal
// range; and their neighbours, which are not.
TEST(MpfrPow, ExactTiesAndTheirNeighbours) {
  check_pow("exact ties and next to them", 200000, 10000000, 37, [](Random &r) {
    double x, y;
    switch (r.integer(0, 4)) {
      case 0: {  // t^2, t odd of 27 bits: a 54-bit odd square
        // t has its top and bottom bits set, so it is odd and lies in [2^26, 2^27). An odd square
        // of 54 bits is one bit too long for a double and ends in 1, which makes it an exact tie.
        // Below about 2^26.5 the square has 53 bits and is exact instead.
        x = static_cast<double>((uint64_t{1} << 26) | (r.bits() >> 38) | 1) *
            std::ldexp(1.0, r.integer(-500, 480));
        y = 2;
        break;
      }
      case 1: {                                                            // t^3 of 54 bits
        const uint64_t t = (uint64_t{0x32cbf} + (r.bits() % 0x134e)) | 1;  // 2^17.67 <= t < 2^18
        x = std::ldexp(static_cast<double>(t), r.integer(-300, 300));
        y = 3;
        break;
      }
      case 2: {  // (t^2)^(3/2) = t^3
        const uint64_t t = (uint64_t{0x32cbf} + (r.bits() % 0x134e)) | 1;
        // The power of two is even so that its 3/2 power is again a whole power of two, and t * t
        // is small enough to be exact in a double.
        x = std::ldexp(static_cast<double>(t * t), 2 * r.integer(-150, 150));
        y = 1.5;
        break;
      }
      case 3: {  // (t^4)^(5/4) = t^5, t^5 of 54 bits (2^10.8 <= t < 2^10.8 ...)
        const uint64_t t = (uint64_t{1774} + (r.bits() % 30)) | 1;
        // Here the exponent is a multiple of four, for the same reason: the fourth root must come
        // out exact.
        x = std::ldexp(static_cast<double>(t * t * t * t), 4 * r.integer(-60, 60));
        y = 1.25;
        break;
      }
      default: {  // (t 2^-215)^5 = t^5 2^-1075: a tie between two subnormals
        // Subnormals are 2^-1074 apart, so an odd multiple of 2^-1075 lies halfway between two of
        // them. With t = 3 the result is 243 times 2^-1075, or 121.5 spacings, and the tie goes to
        // the even 122.
        const uint64_t t = (r.bits() % 1000) * 2 + 1;
        x = std::ldexp(static_cast<double>(t), -215);
        y = 5;
        break;
      }
    }
    // One case in three moves x to an adjacent double, where a result taken for a tie would be
    // rounded wrongly.
    if (r.integer(0, 2) == 0) x = std::nextafter(x, r.bits() & 1 ? kInf : 0.0);
    return Arguments{x, y};
  });
}

// Annex F of the C standard, and the cases the module once got wrong.
TEST(MpfrPow, SpecialValues) {
  const double xs[] = {0.0,
                       -0.0,
                       1.0,
                       -1.0,
                       0.5,
                       -0.5,
                       2.0,
                       -2.0,
                       kInf,
                       -kInf,
                       kNaN,
                       0x1p-1074,
                       -0x1p-1074,
                       std::numeric_limits<double>::max(),
                       std::nextafter(1.0, 0.0),
                       std::nextafter(1.0, 2.0)};
  // 0x1.0000000000001p+52 is 2^52 + 1, among the largest odd integers a double can hold, while
  // 2^53 and the finite values above it are even. With the negative bases these show whether
  // parity is read correctly at that limit.
  const double ys[] = {0.0,
                       -0.0,
                       1.0,
                       -1.0,
                       2.0,
                       -2.0,
                       3.0,
                       -3.0,
                       0.5,
                       -0.5,
                       1075.0,
                       -1075.0,
                       0x1.0000000000001p+52,
                       -0x1.0000000000001p+52,
                       0x1p53,
                       -0x1p53,
                       0x1p64,
                       -0x1p64,
                       1.34e300,
                       -1.34e300,
                       std::numeric_limits<double>::max(),
                       kInf,
                       -kInf,
                       kNaN};
  for (double x : xs)
    for (double y : ys)
      EXPECT_TRUE(same(kez::math::pow(x, y), ref_pow(x, y)))
          << std::hexfloat << x << " " << y << ": " << kez::math::pow(x, y) << " " << ref_pow(x, y);
  // These results are written out rather than taken from MPFR. The first is just over 1 + 2^-53
  // and rounds up; the second, the root of 2^52 + 1, is just under the midpoint above 2^26 and
  // rounds down.
  const struct {
    double x, y, want;
  } found[] = {
      {0x1.fffffffffffffp-1, -1, 0x1.0000000000001p+0},
      {0x1.0000000000001p+52, 0.5, 0x1p+26},
      {-0.0, -0x1.0000000000001p+52, -kInf},
      {-0.0, 1075, -0.0},
      {-kInf, 0.5, kInf},
  };
  for (const auto &c : found)
    EXPECT_TRUE(same(kez::math::pow(c.x, c.y), c.want)) << std::hexfloat << c.x << " " << c.y;
}

TEST(MpfrPow, OverflowUnderflowAndSubnormalResults) {
  check_pow("y ln x in [-746, -707]: subnormal results", 200000, 10000000, 38, [](Random &r) {
    const double x = r.in_binade(r.integer(-40, 40));
    return Arguments{x, r.uniform(-746, -707) / std::log(x)};
  });
  check_pow("y ln x next to 709.78 and -745.13", 100000, 5000000, 39, [](Random &r) {
    const double x = r.in_binade(r.integer(-40, 40));
    // The spread of 1e-9 is far wider than the error of about 1e-13 from rounding y, so the
    // products really do fall on both sides of each edge.
    const double w = (r.bits() & 1 ? 709.782712893384 : -745.1332191019411) + r.uniform(-1e-9, 1e-9);
    return Arguments{x, w / std::log(x)};
  });
  check_pow("powers of two to powers near the edges", 50000, 2000000, 40, [](Random &r) {
    // Since x is 2^p and y is q / p, the result is 2^q wherever the division is exact. With p = 4
    // and q = -1075, y is -268.75 and the result is a tie between 0 and 2^-1074. p = 0 is replaced
    // by 1, as it would divide by zero.
    const int p = r.integer(-60, 60);
    return Arguments{std::ldexp(1.0, p == 0 ? 1 : p),
                     (r.integer(-1080, 1030) + (r.bits() & 1 ? 0.0 : r.uniform(-1, 1))) / (p == 0 ? 1 : p)};
  });
}

// pow_approx's bound, where |y ln x| is large and generally.
TEST(MpfrPow, FastBoundHolds) {
  double worst = 0;
  Real e(400), v(400), a(64), b(64);
  for (uint64_t i = 0; i < sized(200000, 20000000); ++i) {
    Random r(41, i);
    // The binades start at 2^-1022 because pow_path does not send subnormal bases to pow_approx.
    const double x = i % 2 ? r.in_binade(r.integer(-1022, 1023)) : r.uniform(0.5, 2);
    const double y = r.uniform(-708, 708) / std::log(x);
    // The negated test also drops the infinite or NaN y that comes from x = 1, whose logarithm is
    // zero.
    if (!(std::fabs(y) < 0x1p64)) continue;
    const fast::PowApprox p = fast::pow_approx(x, y);
    // Rounding in y can push w just past 708, beyond the range in which pow_path relies on the
    // bound.
    if (!(std::fabs(p.w) <= 708.0)) continue;
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(b, y, MPFR_RNDN);
    mpfr_pow(e, a, b, MPFR_RNDN);
    mpfr_mul_2si(e, e, -p.e.k, MPFR_RNDN);
    mpfr_sub_d(v, e, p.e.hi, MPFR_RNDN);
    mpfr_sub_d(v, v, p.e.lo, MPFR_RNDN);
    worst = std::max(worst, std::fabs(mpfr_get_d(v, MPFR_RNDN)) / p.err);
  }
  std::printf("pow: largest error / bound %.3f\n", worst);
  EXPECT_LT(worst, 1.0);
}

}  // namespace
}  // namespace kez::math::test
