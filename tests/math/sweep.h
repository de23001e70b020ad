// Comparisons of the module's functions with a reference over many
// arguments, class by class, on several threads when the run is long.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace kez::math::test {

// Counter-based random numbers: the arguments of a class depend on its seed
// and their index alone, however the class is split among threads.
class Random {
 public:
  Random(uint64_t seed, uint64_t index) : state_(mix(seed ^ mix(index + 0x632be59bd9b4e019ull))) {}
  uint64_t bits() { return mix(state_ += 0x9e3779b97f4a7c15ull); }
  double uniform() { return static_cast<double>(bits() >> 11) * 0x1p-53; }  // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int integer(int lo, int hi) { return lo + static_cast<int>(bits() % static_cast<uint64_t>(hi - lo + 1)); }
  // A double of the binade [2^e, 2^(e+1)) (subnormal for e < -1022), either sign if asked.
  double in_binade(int e, bool any_sign = false) {
    const uint64_t fraction = bits() >> 12;  // 52 random bits
    double x;
    if (e >= -1022) {
      x = std::ldexp(1.0 + static_cast<double>(fraction) * 0x1p-52, e);
    } else {  // e >= -1074: the leading one and e + 1074 bits below it
      const int f = e + 1074;
      x = std::ldexp(static_cast<double>((uint64_t{1} << f) | (fraction >> (52 - f))), -1074);
    }
    return any_sign && (bits() & 1) ? -x : x;
  }
  // Any finite double, every bit pattern alike.
  double finite() {
    for (;;) {
      const double x = std::bit_cast<double>(bits());
      if (std::isfinite(x)) return x;
    }
  }

 private:
  static uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

// KEZ_MATH_LONG=1 (the test labelled long) runs the long sizes.
inline bool long_run() {
  const char *v = std::getenv("KEZ_MATH_LONG");
  return v != nullptr && *v != '\0' && *v != '0';
}

// The number of arguments of a class: the sample CTest runs, a twentieth of
// it in unoptimised (sanitizer) builds, or the long run's.
inline uint64_t sized(uint64_t sample, uint64_t long_count) {
  if (long_run()) return long_count;
#ifdef NDEBUG
  return sample;
#else
  return std::max<uint64_t>(sample / 20, 1);
#endif
}

// One thread for the sample (CTest runs the tests side by side); the long
// run takes KEZ_JOBS threads, or up to four.
inline unsigned threads() {
  if (!long_run()) return 1;
  if (const char *v = std::getenv("KEZ_JOBS"); v != nullptr && std::atoi(v) > 0)
    return static_cast<unsigned>(std::atoi(v));
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

struct Arguments {
  double x, y;
};

struct Difference {
  Arguments a;
  double got, want;
};

struct Tally {
  uint64_t arguments = 0;
  uint64_t differences = 0;
  std::vector<Difference> first;  // up to ten
  uint64_t paths[3] = {};         // arguments decided by each evaluation (see sweep)
};

// No path classification.
inline int no_path(double, double) { return 0; }

inline bool same(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// For each index below count: the arguments make(random) gives, compared bit
// for bit (any NaN matches any NaN) between ours(x, y) and reference(x, y);
// path(x, y) names the evaluation that decides (0 the fast one, 1 a second,
// 2 the accurate step), for the counts.
template <class Make, class Ours, class Reference, class Path = decltype(&no_path)>
Tally sweep(uint64_t count, uint64_t seed, Make make, Ours ours, Reference reference, Path path = &no_path) {
  Tally total;
  std::mutex lock;
  const unsigned n = threads();
  auto work = [&](unsigned t) {
    Tally local;
    for (uint64_t i = t; i < count; i += n) {
      Random random(seed, i);
      const Arguments a = make(random);
      const double got = ours(a.x, a.y), want = reference(a.x, a.y);
      ++local.arguments;
      ++local.paths[std::clamp(path(a.x, a.y), 0, 2)];
      if (!same(got, want)) {
        ++local.differences;
        if (local.first.size() < 10) local.first.push_back({a, got, want});
      }
    }
    const std::lock_guard guard(lock);
    total.arguments += local.arguments;
    total.differences += local.differences;
    for (int p = 0; p < 3; ++p) total.paths[p] += local.paths[p];
    for (const Difference &d : local.first)
      if (total.first.size() < 10) total.first.push_back(d);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < n; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto &th : pool) th.join();
  return total;
}

// Prints the class's counts (the run's record of what was compared) and
// fails the test with the first differences, if any.
inline void expect_no_difference(const char *function, const char *what, const Tally &t) {
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("[   MPFR   ] %-5s %-44s %11llu arguments %4llu differences (paths %llu/%llu/%llu)\n", function,
              what, u(t.arguments), u(t.differences), u(t.paths[0]), u(t.paths[1]), u(t.paths[2]));
  EXPECT_EQ(t.differences, 0u) << function << " " << what;
  for (const Difference &d : t.first)
    ADD_FAILURE() << std::hexfloat << function << "(" << d.a.x << ", " << d.a.y << ") = " << d.got
                  << ", correctly rounded " << d.want;
}

}  // namespace kez::math::test
