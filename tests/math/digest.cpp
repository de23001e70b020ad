// Digests of the elementary functions' results over fixed arguments, for
// showing that the native and the Windows builds compute the same bits: the
// functions as the filters call them, and their accurate steps alone (the
// wide arithmetic, whose word products the 32-bit build computes in 32-bit
// halves). `kez_math_digest FILE` writes one line per class.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "math/kezmath.h"

namespace {

// Arguments from integer arithmetic and exact scalings alone, so that both
// builds see the same bits (the product of a uniform argument rounded as
// written, also where a build contracts).
struct Random {
  uint64_t state;
  uint64_t bits() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double uniform(double lo, double hi) {
    return lo + kez::math::rounded((hi - lo) * (static_cast<double>(bits() >> 11) * 0x1p-53));
  }
  // A finite double of either sign with a biased exponent in [lo, hi].
  double pattern(unsigned lo, unsigned hi) {
    const uint64_t b = bits();
    const uint64_t e = lo + (b >> 52) % (hi - lo + 1);
    return std::bit_cast<double>((b & 0x800fffffffffffffull) | (e << 52));
  }
};

constexpr int kCount = 100000;

struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(double v) {
    const uint64_t b = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 64; i += 8) h = (h ^ ((b >> i) & 0xff)) * 0x100000001b3ull;
  }
};

template <class Make, class F>
void row(FILE *out, const char *label, uint64_t seed, Make make, F f) {
  Random r{seed};
  Digest d;
  for (int i = 0; i < kCount; ++i) {
    double x = 0, y = 0;
    make(r, x, y);
    d.add(f(x, y));
  }
  std::fprintf(out, "%-40s %d %016llx\n", label, kCount, static_cast<unsigned long long>(d.h));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kez_math_digest FILE\n");
    return 2;
  }
  FILE *out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  namespace m = kez::math;
  auto exp_args = [](Random &r, double &x, double &) { x = r.uniform(-746, 710); };
  auto near_one = [](Random &r, double &x, double &) { x = 1.0 + r.uniform(-0x1p-6, 0x1p-6); };
  auto positive = [](Random &r, double &x, double &) {  // every finite positive binade, subnormals too
    x = std::bit_cast<double>((r.bits() & 0x000fffffffffffffull) | ((r.bits() % 0x7ff) << 52));
  };
  auto pow_args = [](Random &r, double &x, double &y) {
    x = r.pattern(1023 - 40, 1023 + 40);
    y = r.uniform(-40, 40);
    if (r.bits() % 4 == 0) y = static_cast<double>(static_cast<int>(r.bits() % 64) - 32);  // integral
  };
  auto trig_args = [](Random &r, double &x, double &) { x = r.pattern(0, 2046); };
  auto trig_small = [](Random &r, double &x, double &) { x = r.uniform(-100, 100); };
  row(out, "exp", 1, exp_args, [&](double x, double) { return m::exp(x); });
  row(out, "log positive", 2, positive, [&](double x, double) { return m::log(x); });
  row(out, "log near 1", 3, near_one, [&](double x, double) { return m::log(x); });
  row(out, "pow", 4, pow_args, [&](double x, double y) { return m::pow(x, y); });
  // The accurate steps alone, on every argument: the wide arithmetic.
  row(out, "exp, accurate step", 11, exp_args, [&](double x, double) { return m::accurate::exp(x); });
  row(out, "log, accurate step", 12, positive,
      [&](double x, double) { return x > 0 ? m::accurate::log(x) : 0.0; });
  auto pow_moderate = [](Random &r, double &x, double &y) {  // |y ln x| < 746, as the step takes it
    x = r.pattern(1023 - 40, 1023 + 40);
    y = r.uniform(-700, 700) / (m::log(x) == 0 ? 1 : m::log(x));
    if (!(y > -0x1p64 && y < 0x1p64) || y == 0) y = 1;
  };
  row(out, "pow, accurate step", 13, pow_moderate,
      [&](double x, double y) { return m::accurate::pow(x, y); });
  row(out, "sin", 5, trig_args, [&](double x, double) { return m::sin(x); });
  row(out, "sin small", 6, trig_small, [&](double x, double) { return m::sin(x); });
  row(out, "cos", 7, trig_args, [&](double x, double) { return m::cos(x); });
  row(out, "cos small", 8, trig_small, [&](double x, double) { return m::cos(x); });
  row(out, "tan", 9, trig_args, [&](double x, double) { return m::tan(x); });
  row(out, "tan small", 10, trig_small, [&](double x, double) { return m::tan(x); });
  std::fclose(out);
  return 0;
}
