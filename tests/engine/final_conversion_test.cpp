// The final conversion into a file's samples: the rounding and clipping of
// each format pinned by a table, no DC offset on a long ramp, the dither's
// shape and power measured, and its generator pinned to the published
// sequences of its two algorithms, so that a seed gives the same samples on
// every platform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/final_conversion.h"
#include "kez/engine.h"

namespace kez::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Rounding {
  double value;
  int64_t expected;
  bool clipped;
};

template <class Sample>
void check_table(kez_sample_format format, std::initializer_list<Rounding> table) {
  kez_converter c;
  ASSERT_EQ(kez_converter_init(&c, format, 0, 1), KEZ_OK);
  uint64_t clipped = 0;
  for (const Rounding &r : table) {
    Sample out;
    ASSERT_EQ(kez_converter_run(&c, &r.value, &out, 1), KEZ_OK);
    EXPECT_EQ(static_cast<int64_t>(out), r.expected) << r.value;
    clipped += r.clipped;
    EXPECT_EQ(c.clipped, clipped) << r.value;
  }
}

TEST(FinalConversion, IntegersRoundToNearestEvenAndClip) {
  constexpr double k16 = 0x1p-15, k24 = 0x1p-23, k32 = 0x1p-31;
  check_table<int16_t>(KEZ_FORMAT_PCM16, {
                                             {0.5 * k16, 0, false},
                                             {1.5 * k16, 2, false},
                                             {2.5 * k16, 2, false},
                                             {-0.5 * k16, 0, false},
                                             {-1.5 * k16, -2, false},
                                             {0.500001 * k16, 1, false},
                                             {32767 * k16, 32767, false},
                                             {32767.5 * k16, 32767, true},  // 32768, clipped
                                             {1.0, 32767, true},
                                             {-1.0, -32768, false},
                                             {-1.0 - 0.5 * k16, -32768, false},  // a tie, to even
                                             {-1.0 - 1.5 * k16, -32768, true},
                                             {kInf, 32767, true},
                                             {-kInf, -32768, true},
                                             {kNaN, 0, true},
                                         });
  check_table<int32_t>(KEZ_FORMAT_PCM24, {
                                             {0.5 * k24, 0, false},
                                             {1.5 * k24, 2, false},
                                             {-2.5 * k24, -2, false},
                                             {8388607 * k24, 8388607, false},
                                             {1.0, 8388607, true},
                                             {-1.0, -8388608, false},
                                             {-2.0, -8388608, true},
                                         });
  check_table<int32_t>(KEZ_FORMAT_PCM32, {
                                             {0.5 * k32, 0, false},
                                             {1.5 * k32, 2, false},
                                             {1.0 - k32, 2147483647, false},
                                             {1.0, 2147483647, true},
                                             {-1.0, -2147483647 - 1, false},
                                             {3.0, 2147483647, true},
                                             {kNaN, 0, true},
                                         });
}

TEST(FinalConversion, FloatsAreRoundedOnceAndNeverClipped) {
  kez_converter c;
  ASSERT_EQ(kez_converter_init(&c, KEZ_FORMAT_FLOAT32, 1, 1), KEZ_OK);
  const double in[] = {1.0 / 3.0, 40.0, -1e-3, 0x1p-26 * 12345679.0};
  float out[std::size(in)];
  ASSERT_EQ(kez_converter_run(&c, in, out, std::size(in)), KEZ_OK);
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(out[i], static_cast<float>(in[i]));
  EXPECT_EQ(c.clipped, 0u);
  EXPECT_EQ(c.dither, 0) << "only 16-bit output is dithered";
}

// Error of each 16-bit value against the exact value, in LSB, over a ramp
// of about a million values across most of the range.
std::vector<double> ramp_errors(bool dither, uint64_t seed) {
  constexpr size_t kCount = 1000003;
  std::vector<double> in(kCount);
  for (size_t i = 0; i < kCount; ++i) in[i] = -0.9 + 1.8 * static_cast<double>(i) / kCount;
  std::vector<int16_t> out(kCount);
  kez_converter c;
  EXPECT_EQ(kez_converter_init(&c, KEZ_FORMAT_PCM16, dither ? 1 : 0, seed), KEZ_OK);
  EXPECT_EQ(kez_converter_run(&c, in.data(), out.data(), kCount), KEZ_OK);
  EXPECT_EQ(c.clipped, 0u);
  std::vector<double> errors(kCount);
  for (size_t i = 0; i < kCount; ++i) errors[i] = out[i] - in[i] * 32768.0;
  return errors;
}

double mean(const std::vector<double> &v, int power) {
  double sum = 0;
  for (const double x : v) sum += std::pow(x, power);
  return sum / static_cast<double>(v.size());
}

// Rounded to nearest, the error has no offset (the driver's shift would
// give -0.5 LSB) and the quantisation's power, 1/12 LSB^2; with dither the
// power grows by the triangular noise's 1/6 LSB^2, still without offset.
TEST(FinalConversion, NoOffsetOnARampAndTheDitherPowerExpected) {
  const std::vector<double> plain = ramp_errors(false, 0);
  EXPECT_NEAR(mean(plain, 1), 0.0, 0.01);
  EXPECT_NEAR(mean(plain, 2), 1.0 / 12.0, 0.002);
  for (const double e : plain) ASSERT_LE(std::abs(e), 0.5);
  const std::vector<double> dithered = ramp_errors(true, 42);
  EXPECT_NEAR(mean(dithered, 1), 0.0, 0.01);
  EXPECT_NEAR(mean(dithered, 2), 1.0 / 6.0 + 1.0 / 12.0, 0.005);
  for (const double e : dithered) ASSERT_LE(std::abs(e), 1.5);
}

// The noise itself: triangular on [-1, 1], mean 0, power 1/6, its density
// within 2 % of the triangle in each of 20 bins.
TEST(FinalConversion, DitherIsTriangularOfOneLsbPeak) {
  DitherSource source = DitherSource::seeded(5);
  constexpr int kBins = 20, kDraws = 2000000;
  std::vector<double> counts(kBins);
  double sum = 0, power = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double d = source.triangular();
    ASSERT_GE(d, -1.0);
    ASSERT_LT(d, 1.0);
    sum += d;
    power += d * d;
    counts[static_cast<size_t>((d + 1.0) / 2.0 * kBins)] += 1;
  }
  EXPECT_NEAR(sum / kDraws, 0.0, 0.002);
  EXPECT_NEAR(power / kDraws, 1.0 / 6.0, 0.002);
  for (int b = 0; b < kBins; ++b) {
    const double lo = -1.0 + 2.0 * b / kBins, hi = lo + 2.0 / kBins;
    auto cdf = [](double x) { return x < 0 ? (1 + x) * (1 + x) / 2 : 1 - (1 - x) * (1 - x) / 2; };
    const double expected = (cdf(hi) - cdf(lo)) * kDraws;
    EXPECT_NEAR(counts[static_cast<size_t>(b)], expected, 0.02 * expected + 300) << "bin " << b;
  }
}

// The generator's two algorithms give their published sequences: splitmix64
// from 0, xoshiro256** from the state 1, 2, 3, 4.
TEST(FinalConversion, TheGeneratorIsTheWellKnownOne) {
  const DitherSource from_zero = DitherSource::seeded(0);
  EXPECT_EQ(from_zero.state[0], 0xe220a8397b1dcdafu);
  EXPECT_EQ(from_zero.state[1], 0x6e789e6aa1b965f4u);
  EXPECT_EQ(from_zero.state[2], 0x06c45d188009454fu);
  DitherSource s{{1, 2, 3, 4}};
  EXPECT_EQ(s.next(), 11520u);
  EXPECT_EQ(s.next(), 0u);
  EXPECT_EQ(s.next(), 1509978240u);
  EXPECT_EQ(s.next(), 1215971899390074240u);
}

// The same seed gives the same samples, in one call or in many; another
// seed other samples. The first dithered samples of a fixed input are
// pinned, so every platform's build gives these bytes.
TEST(FinalConversion, TheSameSeedGivesTheSameSamples) {
  std::vector<double> in(10000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25 * std::sin(0.001 * static_cast<double>(i));
  auto convert = [&](uint64_t seed, size_t block) {
    kez_converter c;
    EXPECT_EQ(kez_converter_init(&c, KEZ_FORMAT_PCM16, 1, seed), KEZ_OK);
    std::vector<int16_t> out(in.size());
    for (size_t at = 0; at < in.size(); at += block)
      EXPECT_EQ(kez_converter_run(&c, in.data() + at, out.data() + at, std::min(block, in.size() - at)),
                KEZ_OK);
    return out;
  };
  const std::vector<int16_t> a = convert(7, in.size());
  EXPECT_EQ(a, convert(7, 333));
  EXPECT_NE(a, convert(8, in.size()));
  const std::vector<int16_t> golden = {0, 9, 17, 24, 32, 41, 50, 57, 65, 73, 82, 90};
  EXPECT_EQ(std::vector<int16_t>(a.begin() + 0, a.begin() + 12), golden);
}

TEST(FinalConversion, RefusesWhatItCannotConvert) {
  kez_converter c;
  EXPECT_EQ(kez_converter_init(nullptr, KEZ_FORMAT_PCM16, 0, 0), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_converter_init(&c, static_cast<kez_sample_format>(9), 0, 0), KEZ_E_BAD_ARGUMENT);
  std::memset(&c, 0, sizeof c);
  double in = 0;
  int16_t out;
  EXPECT_EQ(kez_converter_run(&c, &in, &out, 1), KEZ_E_BAD_ARGUMENT) << "not initialised";
  ASSERT_EQ(kez_converter_init(&c, KEZ_FORMAT_PCM16, 0, 0), KEZ_OK);
  EXPECT_EQ(kez_converter_run(nullptr, &in, &out, 1), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_converter_run(&c, nullptr, &out, 1), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_converter_run(&c, &in, nullptr, 1), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_converter_run(&c, nullptr, nullptr, 0), KEZ_OK);
}

}  // namespace
}  // namespace kez::engine
