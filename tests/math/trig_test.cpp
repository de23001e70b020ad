// sin, cos and tan against MPFR, bit for bit, class by class; the bounds
// the fast paths and the accurate step rest on; the constants they embed.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "math/kezmath.h"
#include "tests/math/reference.h"
#include "tests/math/sweep.h"
#include "tests/math/trig_constants.h"

namespace kez::math::test {
namespace {

struct Function {
  const char *name;
  double (*ours)(double);
  Unary mpfr;
  bool (*fast)(double);  // decided without the accurate step (the shortcuts included)
};
// Below the shortcuts' thresholds, and for infinities and NaN, no evaluation.
bool shortcut(double x, double limit) {
  return !(std::fabs(x) >= limit && std::fabs(x) <= 0x1.fffffffffffffp+1023);
}
const Function kFunctions[] = {
    {"sin", [](double x) { return kez::math::sin(x); }, mpfr_sin,
     [](double x) {
       double r;
       return shortcut(x, 0x1p-26) || trig::sin_cos_fast(x, false, r);
     }},
    {"cos", [](double x) { return kez::math::cos(x); }, mpfr_cos,
     [](double x) {
       double r;
       return shortcut(x, 0x1p-27) || trig::sin_cos_fast(x, true, r);
     }},
    {"tan", [](double x) { return kez::math::tan(x); }, mpfr_tan,
     [](double x) {
       double r;
       return shortcut(x, 0x1p-27) || trig::tan_fast(x, r);
     }},
};

// Every function over the arguments make(random) gives; the counts show how
// many the fast path decided and how many the accurate step.
template <class Make>
void compare_all(const char *what, uint64_t sample, uint64_t long_count, uint64_t seed, Make make) {
  for (const Function &f : kFunctions) {
    const Tally t = sweep(
        sized(sample, long_count), seed,
        [&](Random &r) {
          return Arguments{make(r), 0.0};
        },
        [&](double x, double) { return f.ours(x); },
        [&](double x, double) { return correctly_rounded(f.mpfr, x); },
        [&](double x, double) { return f.fast(x) ? 0 : 2; });
    expect_no_difference(f.name, what, t);
  }
}

// The double nearest v, then `steps` doubles further (towards +inf if > 0).
double nearest_then(mpfr_srcptr v, int steps) {
  double x = nearest_double(v);
  for (; steps > 0; --steps) x = std::nextafter(x, std::numeric_limits<double>::infinity());
  for (; steps < 0; ++steps) x = std::nextafter(x, -std::numeric_limits<double>::infinity());
  return x;
}

// k pi/2 + offset (k < 2^1100), rounded to a double, then a few neighbours.
double near_multiple(double k, double offset, Random &r) {
  Real v(1300);
  mpfr_const_pi(v, MPFR_RNDN);
  mpfr_mul_d(v, v, k * 0.5, MPFR_RNDN);  // exact: k's 53 bits times pi's 1300
  mpfr_add_d(v, v, offset, MPFR_RNDN);
  return nearest_then(v, r.integer(-3, 3));
}

TEST(Trig, UsualRange) {
  compare_all("uniform in [-2 pi, 2 pi]", 400000, 35000000, 101,
              [](Random &r) { return r.uniform(-6.283185307179586, 6.283185307179586); });
}

TEST(Trig, WholeDomain) {
  compare_all("random binade (2^-1074 to 2^1023)", 200000, 15000000, 102,
              [](Random &r) { return r.in_binade(r.integer(-1074, 1023), true); });
  compare_all("any finite double (bit patterns alike)", 60000, 10000000, 103,
              [](Random &r) { return r.finite(); });
}

// The ring modulator's angles: a float carrier step times an exact count of
// sample times, formed in double, up to about a day at 48 kHz.
TEST(Trig, CarrierAngles) {
  compare_all("carrier step x phase", 200000, 10000000, 104, [](Random &r) {
    const float omega = static_cast<float>(r.uniform(0.0, 3.1415927));
    const double phase = std::floor(std::ldexp(r.uniform(), r.integer(0, 32)));
    return static_cast<double>(omega) * phase;
  });
}

// Near multiples of pi/2 of every size: the reduction's hard places.
TEST(Trig, NearMultiplesOfHalfPi) {
  compare_all("nearest k pi/2, neighbours, k < 2^1024", 60000, 10000000, 105, [](Random &r) {
    return near_multiple(std::floor(std::ldexp(r.uniform(0.5, 1.0), r.integer(1, 1024))), 0.0, r) *
           (r.bits() & 1 ? -1.0 : 1.0);
  });
  compare_all("nearest k pi/2, neighbours, k < 2^24", 100000, 10000000, 106, [](Random &r) {
    return near_multiple(static_cast<double>(r.integer(1, 1 << 24)), 0.0, r) * (r.bits() & 1 ? -1.0 : 1.0);
  });
}

// The doubles closest to multiples of pi/2, binade by binade, bound the
// reduction's accuracy: no double's x (2/pi) lies closer to an integer than
// 2^-61.54 (the accurate step's error bound assumes it). They and their
// neighbours are compared too.
TEST(Trig, ClosestToMultiplesOfHalfPiInEveryBinade) {
  double worst = 0.0;
  std::vector<double> arguments;
  for (int e = -53; e <= 971; ++e) {
    const BinadeNearest b = nearest_to_half_pi_multiples(e);
    worst = std::min(worst, b.log2_bound);
    for (uint64_t m : b.near)
      for (int d = -1; d <= 1; ++d)
        if (m + d >= (uint64_t{1} << 52) && m + d < (uint64_t{1} << 53))
          arguments.push_back(std::ldexp(static_cast<double>(m + d), e));
  }
  std::printf("[   MPFR   ] closest approach of x (2/pi) to an integer: 2^%.3f\n", worst);
  EXPECT_GT(worst, -61.54);
  compare_all("closest to k pi/2 in each binade", arguments.size() * 2, arguments.size() * 2, 107,
              [&](Random &r) {
                const double x = arguments[r.bits() % arguments.size()];
                return r.bits() & 1 ? -x : x;
              });
}

// The fast path's table index is the integer nearest |x| (1024/pi): it
// changes at the odd multiples of pi/2048, the quadrant at the odd
// multiples of pi/4. Near those (any size), and near multiples of pi/2.
double table_edge(Random &r) {
  const double n =
      std::floor(std::ldexp(r.uniform(0.5, 1.0), r.integer(1, r.integer(0, 3) == 0 ? 1000 : 30)));
  const double k = (2 * n + 1) / (r.integer(0, 3) == 0 ? 2 : 1024);  // (2n + 1)/1024 pi/2, exact
  return near_multiple(k, 0.0, r) * (r.bits() & 1 ? -1.0 : 1.0);
}

TEST(Trig, FastPathTableEdges) {
  compare_all("table and quadrant edges", 200000, 10000000, 108, table_edge);
  // The arguments whose table index once came out one too high.
  const double cases[][2] = {
      {0x1.fffffffffffffp-8, 0x1.fffeaaaaeeeeep-8},
      {-0x1.fffffffffffffp-8, -0x1.fffeaaaaeeeeep-8},
      {0x1.6c64bc45dc8dep+6, 0x1.fffeaaaaeeeedp-8},
      {-0x1.6c64bc45dc8dep+6, -0x1.fffeaaaaeeeedp-8},
  };
  for (const auto &c : cases) EXPECT_EQ(kez::math::sin(c[0]), c[1]) << std::hexfloat << c[0];
  EXPECT_EQ(kez::math::cos(0x1.6c5cbc45dc8dep+5), 0x1.fffeaaaaeeeeep-8);
  EXPECT_EQ(kez::math::cos(-0x1.6c5cbc45dc8dep+5), 0x1.fffeaaaaeeeeep-8);
  EXPECT_EQ(kez::math::cos(-0x1.af77894cf5c32p+92), 0x1.95be2884af53ap-3);  // once garbage
}

// |a - v| / |v| for an estimate hi + lo against the exact value.
double distance(double hi, double lo, mpfr_srcptr exact, bool negate) {
  Real d(400);
  mpfr_set_d(d, hi, MPFR_RNDN);
  mpfr_add_d(d, d, lo, MPFR_RNDN);  // exact at 400 bits
  if (negate) mpfr_neg(d, d, MPFR_RNDN);
  mpfr_sub(d, d, exact, MPFR_RNDN);
  mpfr_abs(d, d, MPFR_RNDN);
  return mpfr_get_d(d, MPFR_RNDU);
}

// The fast paths' bounds hold where they are tightest: at the table's and
// the quadrants' edges, near multiples of pi/2 and on the usual range. The
// rounding test needs the true distance below 15/16 of the bound and the
// low part small beside the high part; the worst ratio is printed.
TEST(Trig, FastPathErrorBoundsHold) {
  const uint64_t count = sized(30000, 3000000);
  double worst[3] = {0, 0, 0};
  for (uint64_t i = 0; i < count; ++i) {
    Random r(109, i);
    double x;
    switch (i % 4) {
      case 0:
        x = table_edge(r);
        break;
      case 1:
        x = near_multiple(static_cast<double>(r.integer(1, 1 << 22)), 0.0, r);
        break;
      case 2:
        x = r.uniform(-7.0, 7.0);
        break;
      default:
        x = r.in_binade(r.integer(-26, 1000), true);
    }
    Real exact(400), a(53, x);
    for (int f = 0; f < 3; ++f) {
      const trig::Signed e = f == 2 ? trig::tan_estimate(x) : trig::sin_cos_estimate(x, f == 1);
      (f == 0 ? mpfr_sin : f == 1 ? mpfr_cos : mpfr_tan)(exact, a, MPFR_RNDN);
      const double ratio = distance(e.v.hi, e.v.lo, exact, e.negate != 0) / e.v.err;
      worst[f] = std::max(worst[f], ratio);
      ASSERT_LT(ratio, 15.0 / 16) << kFunctions[f].name << std::hexfloat << " x = " << x;
      // The rounding test's margin also covers the rounding of lo +- err.
      ASSERT_LT(std::fabs(e.v.lo), std::fabs(e.v.hi) * 0x1p-17)
          << kFunctions[f].name << std::hexfloat << " x = " << x;
    }
  }
  std::printf("[   MPFR   ] fast paths, worst distance / bound: sin %.3g, cos %.3g, tan %.3g\n", worst[0],
              worst[1], worst[2]);
}

// m = the midpoint between y > 0 and the next double up, exactly.
void set_midpoint_above(mpfr_ptr m, double y) {
  mpfr_set_d(m, y, MPFR_RNDN);
  mpfr_add_d(m, m, (std::nextafter(y, 3e300) - y) * 0.5, MPFR_RNDN);
}

// log2 of half the gap between rounded and its neighbour on exact's side
// over exact's distance from their midpoint: about the number of identical
// bits after the rounding bit.
double bits_beyond_rounding(mpfr_srcptr exact, double rounded) {
  const bool above = mpfr_cmp_d(exact, rounded) > 0;
  const double next = std::nextafter(rounded, above ? 3e300 : -3e300);
  Real mid(200), d(400);
  mpfr_set_d(mid, rounded, MPFR_RNDN);
  mpfr_add_d(mid, mid, (next - rounded) * 0.5, MPFR_RNDN);  // exact
  mpfr_sub(d, exact, mid, MPFR_RNDN);
  mpfr_abs(d, d, MPFR_RNDN);
  if (mpfr_zero_p(d)) return 1e9;
  mpfr_d_div(d, std::fabs(next - rounded) * 0.5, d, MPFR_RNDN);
  mpfr_log2(d, d, MPFR_RNDN);
  return mpfr_get_d(d, MPFR_RNDN);
}

// The enclosures hold the correctly rounded sine and cosine, and are narrow
// (2^-45 wide): carrier angles, table edges, the whole domain, both sides of
// 2^24 where the reduction changes.
TEST(Trig, BoundsHoldTheCorrectlyRoundedValues) {
  const uint64_t count = sized(100000, 10000000);
  for (uint64_t i = 0; i < count; ++i) {
    Random r(112, i);
    double x;
    switch (i % 4) {
      case 0:
        x = static_cast<double>(static_cast<float>(r.uniform(0.0, 3.1415927))) *
            std::floor(std::ldexp(r.uniform(), r.integer(0, 32)));
        break;
      case 1:
        x = table_edge(r);
        break;
      case 2:
        x = r.in_binade(r.integer(-30, 1023), true);
        break;
      default:
        x = std::ldexp(r.uniform(0.5, 2.0), 24) * (r.bits() & 1 ? -1.0 : 1.0);
    }
    const auto b = fast::sin_cos_bounds(x);
    const double s = correctly_rounded(mpfr_sin, x), c = correctly_rounded(mpfr_cos, x);
    ASSERT_TRUE(b.sin_lo <= s && s <= b.sin_hi && b.cos_lo <= c && c <= b.cos_hi) << std::hexfloat << x;
    ASSERT_LE(b.sin_hi - b.sin_lo, 0x1.02p-45) << std::hexfloat << x;  // 2 err, and two roundings of 2^-53
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    const auto b = fast::sin_cos_bounds(x);
    EXPECT_TRUE(b.sin_lo == -2.0 && b.sin_hi == 2.0 && b.cos_lo == -2.0 && b.cos_hi == 2.0);
  }
}

// Results just beside a midpoint, made by construction: with m a midpoint
// between two doubles and x the double nearest acos(m), cos x lies within
// about sin(x) ulp(x) of m, far closer than an ulp of m for small x (up to
// about 40 identical bits after the rounding bit here); the same for asin
// near 1 at multiples of 2 pi, and for atan (any size). The number of
// identical bits of the hardest case is printed.
TEST(Trig, HardCasesByConstruction) {
  const uint64_t count = sized(20000, 3000000);
  uint64_t differences = 0;
  double hardest = 0.0;
  for (uint64_t i = 0; i < count; ++i) {
    Random r(110, i);
    Real m(200), v(400), a(53);
    const int kind = static_cast<int>(i % 3);
    const Function &fn = kFunctions[kind == 0 ? 1 : kind == 1 ? 0 : 2];
    if (kind < 2) {
      const double y = 1.0 - std::ldexp(r.uniform(0.5, 1.0), -r.integer(2, 52));
      set_midpoint_above(m, y);
      (kind == 0 ? mpfr_acos : mpfr_asin)(v, m, MPFR_RNDN);
      if (kind == 1) {  // asin m + 2 pi n
        Real t(400);
        mpfr_const_pi(t, MPFR_RNDN);
        mpfr_mul_si(t, t, 2 * r.integer(0, 1000), MPFR_RNDN);
        mpfr_add(v, v, t, MPFR_RNDN);
      }
    } else {
      const double y = std::ldexp(r.uniform(1.0, 2.0), r.integer(-20, 40));
      set_midpoint_above(m, y);
      mpfr_atan(v, m, MPFR_RNDN);
    }
    const double x = nearest_then(v, r.integer(-1, 1));
    const double got = fn.ours(x), want = correctly_rounded(fn.mpfr, x);
    if (!same(got, want) && ++differences <= 5)
      ADD_FAILURE() << fn.name << std::hexfloat << "(" << x << ") = " << got << ", want " << want;
    mpfr_set_d(a, x, MPFR_RNDN);
    fn.mpfr(v, a, MPFR_RNDN);
    hardest = std::max(hardest, bits_beyond_rounding(v, want));
  }
  std::printf("[   MPFR   ] sin/cos/tan %-36s %12llu arguments %6llu differences; hardest %.1f bits\n",
              "midpoints by construction", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(differences), hardest);
  EXPECT_EQ(differences, 0u);
}

// The accurate step's relative error stays below the 2^-170 the final
// rounding relies on, on the hardest reductions and on ordinary arguments.
TEST(Trig, AccurateStepWithinItsBound) {
  std::vector<double> arguments;
  for (int e = -53; e <= 971; e += 3)
    for (uint64_t m : nearest_to_half_pi_multiples(e).near)
      arguments.push_back(std::ldexp(static_cast<double>(m), e));
  for (uint64_t i = 0; i < sized(3000, 300000); ++i) {
    Random r(111, i);
    arguments.push_back(i % 2 ? r.uniform(-4.0, 4.0) : r.in_binade(r.integer(-30, 1023), true));
  }
  double worst = -1e9;
  for (double x : arguments) {
    Real a(53, x), exact(600);
    for (int f = 0; f < 3; ++f) {
      const wide::Num w = f == 2 ? trig::tan_wide(x) : trig::sin_cos_wide(x, f == 1);
      (f == 0 ? mpfr_sin : f == 1 ? mpfr_cos : mpfr_tan)(exact, a, MPFR_RNDN);
      const double e = relative_error_log2(w, exact);
      worst = std::max(worst, e);
      ASSERT_LT(e, -170.0) << kFunctions[f].name << std::hexfloat << " x = " << x;
    }
  }
  std::printf("[   MPFR   ] accurate step, worst relative error 2^%.1f over %zu arguments\n", worst,
              arguments.size());
}

// Every special value of C's Annex F, the thresholds of the shortcuts
// (sin x = x, cos x = 1, tan x = x) and their neighbours, the subnormals and
// the largest doubles: bit for bit with MPFR, zeros with their signs.
TEST(Trig, SpecialValuesAndEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> xs = {0.0,
                            inf,
                            nan,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            1.0};
  for (double t : {0x1p-26, 0x1p-27, 0x1.6a09e667f3bcdp-27, 0x1.6a09e667f3bcdp-26, 0x1.bb67ae8584caap-27}) {
    double lo = t, hi = t;
    for (int i = 0; i < 4; ++i) {
      xs.push_back(lo);
      xs.push_back(hi);
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, 1.0);
    }
  }
  const size_t n = xs.size();
  for (size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
  for (const Function &f : kFunctions)
    for (double x : xs) {
      const double got = f.ours(x), want = correctly_rounded(f.mpfr, x);
      EXPECT_TRUE(same(got, want)) << f.name << std::hexfloat << "(" << x << ") = " << got << ", want "
                                   << want;
    }
  EXPECT_TRUE(std::signbit(kez::math::sin(-0.0)) && std::signbit(kez::math::tan(-0.0)));
  EXPECT_FALSE(std::signbit(kez::math::sin(0.0)) || std::signbit(kez::math::tan(0.0)));
  EXPECT_EQ(kez::math::cos(-0.0), 1.0);
  for (double x : {inf, -inf, nan}) {
    EXPECT_TRUE(std::isnan(kez::math::sin(x)) && std::isnan(kez::math::cos(x)) &&
                std::isnan(kez::math::tan(x)));
  }
}

// The embedded constants: 2/pi's words as MPFR computes them (the program
// kez_print_trig_constants prints the same table), pi/2 in wide form, and
// the fast path's table of sin(j/256) and cos(j/256).
TEST(TrigConstants, TwoOverPiIsMpfrs) {
  const std::vector<uint32_t> words = two_over_pi_words(trig::kTwoOverPiWords);
  for (int i = 0; i < trig::kTwoOverPiWords; ++i) EXPECT_EQ(trig::kTwoOverPi[i], words[i]) << "word " << i;
  Real half_pi(600);
  mpfr_const_pi(half_pi, MPFR_RNDN);
  mpfr_div_2ui(half_pi, half_pi, 1, MPFR_RNDN);
  EXPECT_LT(relative_error_log2(trig::kHalfPiWide, half_pi), -251.8);
}

TEST(TrigConstants, SinCosTable) {
  for (int i = 0; i < trig::kTableSize; ++i) {
    Real a(400), s(400), c(400);
    mpfr_const_pi(a, MPFR_RNDN);
    mpfr_mul_ui(a, a, static_cast<unsigned long>(i), MPFR_RNDN);
    mpfr_div_2ui(a, a, 10, MPFR_RNDN);  // i pi/1024
    mpfr_sin_cos(s, c, a, MPFR_RNDN);
    Real step(400);
    mpfr_const_pi(step, MPFR_RNDN);
    mpfr_div_2ui(step, step, 10, MPFR_RNDN);
    mpfr_mul(c, c, step, MPFR_RNDN);  // C cos(i C)
    const trig::TableEntry &t = trig::kSinCosTable[static_cast<size_t>(i)];
    EXPECT_LE(distance(t.s_hi, t.s_lo, s, false), std::fabs(t.s_hi) * 0x1p-100) << i;
    EXPECT_LE(std::fabs(t.s_lo), std::fabs(t.s_hi) * 0x1p-53) << i;
    const double c_hi = t.c_head + t.c_tail;
    EXPECT_EQ(t.c_head, fast::leading_bits(t.c_head, 26)) << i;  // 27 significant bits
    EXPECT_EQ(c_hi - t.c_head, t.c_tail) << i;
    if (i == 512) {
      EXPECT_EQ(c_hi, 0.0);
      continue;
    }
    EXPECT_LE(distance(c_hi, t.c_lo, c, false), std::fabs(c_hi) * 0x1p-100) << i;
  }
}

}  // namespace
}  // namespace kez::math::test
