#include "bench/math.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/report.h"
#include "math/kezmath.h"

namespace kezbench {
namespace {

// The caption of the report's table states this number, so the two have to change together.
constexpr size_t kArguments = 1000000;

struct Arguments {
  double x, y;
};

// A fixed starting state makes each new Random repeat the same sequence, which is what gives both
// sides of a pair identical arguments.
class Random {
 public:
  double uniform(double lo, double hi) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly, so the factor lies
    // in [0, 1).
    return lo + (hi - lo) * (static_cast<double>(state_ >> 11) * 0x1p-53);
  }
  // Uniform in the exponent as well: every binade from 2^lo to 2^hi alike.
  double log_uniform(int lo, int hi) { return std::exp2(uniform(lo, hi)); }

 private:
  uint64_t state_ = 0x853c49e6748fea9bull;
};

// Independent calls over the arguments, as a filter's loop makes them, our
// functions inlined into the loop as they are there.
template <class Make, class F>
void bm_function(benchmark::State &state, Make make, F f) {
  // The arguments are drawn before the loop so that the generator's own cost stays out of the
  // timing.
  std::vector<Arguments> args(kArguments);
  Random random;
  for (Arguments &a : args) a = make(random);
  for (auto _ : state) {
    for (const Arguments &a : args) benchmark::DoNotOptimize(f(a.x, a.y));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kArguments));
}

template <class Make, class Ours, class Libc>
void add(const char *function, const char *range, Make make, Ours ours, Libc libc) {
  // The lambdas capture by value because they run long after add has returned. The peer names
  // "ours" and "glibc" are the strings the report searches for.
  for (bool ours_first : {true, false}) {
    Entry e{Kind::Math, function, false, 0, 0};
    e.peer = ours_first ? "ours" : "glibc";
    e.range = range;
    if (ours_first)
      benchmark::RegisterBenchmark(e.key().c_str(), [=](benchmark::State &s) { bm_function(s, make, ours); });
    else
      benchmark::RegisterBenchmark(e.key().c_str(), [=](benchmark::State &s) { bm_function(s, make, libc); });
    // The entry is moved away here, so its key has to be taken before this.
    add_entry(std::move(e));
  }
}

}  // namespace

// The using-declaration makes the unqualified calls in the lambdas mean our functions; without it
// they could resolve to the C library's global ones, which would then be compared with themselves.
void register_math() {
  using kez::math::exp, kez::math::log, kez::math::pow, kez::math::sin, kez::math::cos, kez::math::tan;
  add(
      "exp", "[-10, 10]",
      [](Random &r) {
        return Arguments{r.uniform(-10, 10), 0};
      },
      [](double x, double) { return exp(x); }, [](double x, double) { return std::exp(x); });
  // Near the limits at which the result is still a normal double: e^709 is about 8.2e307 and
  // e^-708 about 3.3e-308.
  add(
      "exp", "[-708, 709]",
      [](Random &r) {
        return Arguments{r.uniform(-708, 709), 0};
      },
      [](double x, double) { return exp(x); }, [](double x, double) { return std::exp(x); });
  add(
      "log", "[0.5, 2]",
      [](Random &r) {
        return Arguments{r.uniform(0.5, 2), 0};
      },
      [](double x, double) { return log(x); }, [](double x, double) { return std::log(x); });
  add(
      "log", "2^-1022 to 2^1023, by binade",
      [](Random &r) {
        return Arguments{r.log_uniform(-1022, 1023), 0};
      },
      [](double x, double) { return log(x); }, [](double x, double) { return std::log(x); });
  add(
      "pow", "x in (0, 100], y in [-10, 10]",
      [](Random &r) {
        // Subtracting from 100 turns [0, 100) into (0, 100], which keeps a zero base, and with it
        // infinite results for negative y, out of the timing.
        return Arguments{100 - r.uniform(0, 100), r.uniform(-10, 10)};
      },
      [](double x, double y) { return pow(x, y); }, [](double x, double y) { return std::pow(x, y); });
  // The extremes are 2^600 and 2^-600, so no result overflows or underflows.
  add(
      "pow", "x 2^-20 to 2^20 by binade, y in [-30, 30]",
      [](Random &r) {
        return Arguments{r.log_uniform(-20, 20), r.uniform(-30, 30)};
      },
      [](double x, double y) { return pow(x, y); }, [](double x, double y) { return std::pow(x, y); });
  add(
      "sin", "[-pi, pi]",
      [](Random &r) {
        return Arguments{r.uniform(-M_PI, M_PI), 0};
      },
      [](double x, double) { return sin(x); }, [](double x, double) { return std::sin(x); });
  add(
      "sin", "[-2^20, 2^20]",
      [](Random &r) {
        return Arguments{r.uniform(-0x1p20, 0x1p20), 0};
      },
      [](double x, double) { return sin(x); }, [](double x, double) { return std::sin(x); });
  add(
      "cos", "[-pi, pi]",
      [](Random &r) {
        return Arguments{r.uniform(-M_PI, M_PI), 0};
      },
      [](double x, double) { return cos(x); }, [](double x, double) { return std::cos(x); });
  add(
      "cos", "[-2^20, 2^20]",
      [](Random &r) {
        return Arguments{r.uniform(-0x1p20, 0x1p20), 0};
      },
      [](double x, double) { return cos(x); }, [](double x, double) { return std::cos(x); });
  // M_PI / 2 as a double falls just short of the true value, so the tangent stays finite at the
  // ends.
  add(
      "tan", "[-pi/2, pi/2]",
      [](Random &r) {
        return Arguments{r.uniform(-M_PI / 2, M_PI / 2), 0};
      },
      [](double x, double) { return tan(x); }, [](double x, double) { return std::tan(x); });
  add(
      "tan", "[-2^20, 2^20]",
      [](Random &r) {
        return Arguments{r.uniform(-0x1p20, 0x1p20), 0};
      },
      [](double x, double) { return tan(x); }, [](double x, double) { return std::tan(x); });
}

}  // namespace kezbench
