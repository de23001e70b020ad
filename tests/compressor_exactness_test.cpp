// The compressor's loop takes the correctly rounded logarithm only where an
// estimate of it, within its proven bound, leaves the integer result open;
// everywhere else it rounds from the estimate. Its output must be the
// formula's, evaluated the plain way with the correctly rounded logarithm,
// bit for bit.
#include <cmath>

#include "framework/numeric.h"
#include "math/kezmath.h"
#include "support/harness.h"

namespace kez::test {
namespace {

#ifdef NDEBUG
constexpr size_t kValues = 1 << 20;
#else
constexpr size_t kValues = 1 << 15;  // unoptimised and sanitised builds
#endif

// The curve as the filter's design writes it, term by term.
int32_t formula(double ratio, double mix, int32_t in) {
  const double scale = static_cast<float>(67108864.0 / kez::math::log(ratio + 1.0));
  const double slope = static_cast<float>((10.0 - ratio) * static_cast<double>(0.1f) * 0x1p-26);
  const double x = in;
  const double t = slope * x;
  const double y = x >= 0.0 ? x + mix * (scale * kez::math::log(1.0 + t) - x)
                            : x - mix * (scale * kez::math::log(1.0 - t) + x);
  int32_t out = 0;
  add_mix(out, y);
  return out;
}

TEST(CompressorExactness, MatchesThePlainFormulaBitForBit) {
  uint64_t state = 0x243f6a8885a308d3ull;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 32);
  };
  std::vector<int32_t> input(kValues);
  for (size_t i = 0; i < kValues; ++i) {
    const uint32_t r = next();
    // Mix-scale values most of the time, the whole 32-bit range sometimes.
    input[i] = (i % 8 == 0) ? static_cast<int32_t>(r) : static_cast<int32_t>(r) >> (5 + i % 12);
  }
  const struct {
    float ratio, mix;
  } settings[] = {{4.0f, 1.0f}, {1.0f, 1.0f}, {7.3f, 0.37f}, {2.5f, 0.5f}, {10.0f, 1.0f}, {4.0f, 0.0f}};
  for (const auto &s : settings) {
    SCOPED_TRACE(testing::Message() << "ratio " << s.ratio << " mix " << s.mix);
    Rig rig("Compressor Filter", 48000, false);
    rig.set("Compressor Ratio", s.ratio);
    rig.set("Compressor Mix", s.mix);
    const auto out = rig.run(input);
    ASSERT_EQ(out.size(), input.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < input.size(); ++i) {
      const int32_t want = formula(s.ratio, s.mix, input[i]);
      if (out[i] != want && ++mismatches <= 5) ADD_FAILURE() << input[i] << ": " << out[i] << " != " << want;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

}  // namespace
}  // namespace kez::test
