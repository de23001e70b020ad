// Compressor measured on the module's output: the small-signal gain and the
// full-scale output at several ratios, the mix blend, a golden table of
// roundings, statelessness across chunks and channels, clamping, and a voice
// rendered through the host's mixing loop.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr double kFullScale = 67108864.0;  // 2^26
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// One mono pass of the given values at the given settings.
std::vector<int32_t> shaped(float ratio, float mix, std::vector<int32_t> input) {
  Rig rig("Compressor Filter", 48000, false);
  rig.set("Compressor Ratio", ratio);
  rig.set("Compressor Mix", mix);
  return rig.run(input);
}

TEST(Compressor, StatedGainsAndFullScaleOutputs) {
  struct Case {
    float ratio;
    double small_gain;  // output / input for small values
    double full_scale;  // output of 2^26, as a share of 2^26
  };
  const Case cases[] = {
      {4.0f, 0.6 / std::log(5.0), std::log(1.6) / std::log(5.0)},  // about 0.37 and 0.29
      {1.0f, 0.9 / std::log(2.0), std::log(1.9) / std::log(2.0)},  // about 1.3 and 0.93
      {10.0f, 0.0, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ratio);
    const int32_t small = 1 << 14;
    const auto out = shaped(c.ratio, 1.0f, {small, -small, 1 << 26, -(1 << 26), 0});
    EXPECT_NEAR(out[0] / double(small), c.small_gain, 1e-3);
    EXPECT_NEAR(out[2] / kFullScale, c.full_scale, 1e-7);
    EXPECT_EQ(out[1], -out[0]) << "negative values keep their sign";
    EXPECT_EQ(out[3], -out[2]);
    EXPECT_EQ(out[4], 0);
  }
}

TEST(Compressor, RatioTenLeavesTheDryShare) {
  // At ratio 10 the shaped value is 0: the output is (1 - mix) x, rounded to
  // nearest-even (3 / 2 and 5 / 2 both give 2).
  const std::vector<int32_t> in = {1000, -1000, 3, 5, -3, kMax, kMin};
  EXPECT_EQ(shaped(10.0f, 1.0f, in), std::vector<int32_t>(in.size(), 0));
  EXPECT_EQ(shaped(10.0f, 0.5f, in), (std::vector<int32_t>{500, -500, 2, 2, -2, 1073741824, -1073741824}));
}

TEST(Compressor, MixZeroPassesTheVoiceUnchanged) {
  const std::vector<int32_t> in = {0, 1, -1, 12345, -98765, 1 << 26, kMax, kMin};
  for (float ratio : {1.0f, 4.0f, 7.3f, 10.0f}) EXPECT_EQ(shaped(ratio, 0.0f, in), in) << ratio;
}

// Values computed separately (the curve's constants rounded to floats, the
// rest in double, rounded to nearest-even, low 32 bits). The extreme inputs
// pin the constants' rounding, the small ones the output rounding.
TEST(Compressor, GoldenValues) {
  const std::vector<int32_t> in = {1,        -1,        3,       -3,         1000, -1000,
                                   12345678, -12345678, 1 << 26, -(1 << 26), kMax, kMin};
  struct Case {
    float ratio, mix;
    std::vector<int32_t> out;
  };
  const Case cases[] = {
      {4.0f, 1.0f, {0, 0, 1, -1, 373, -373, 4365741, -4365741, 19597780, -19597780, 125328190, -125328190}},
      {2.5f,
       0.3f,
       {1, -1, 3, -3, 880, -880, 10719088, -10719088, 55969569, -55969569, 1554967812, -1554967813}},
      {7.3f,
       0.5f,
       {1, -1, 2, -2, 564, -564, 6941459, -6941459, 37344180, -37344180, 1109669286, -1109669287}},
      {1.0f,
       1.0f,
       {1, -1, 4, -4, 1298, -1298, 14833323, -14833323, 62142770, -62142770, 328648241, -328648241}},
  };
  for (const Case &c : cases) EXPECT_EQ(shaped(c.ratio, c.mix, in), c.out) << c.ratio << " " << c.mix;
}

// No state carries over: a value gives the same output in every chunk, at
// every position in a chunk and on either channel.
TEST(Compressor, OutputDependsOnTheValueAlone) {
  const int32_t values[] = {7, -40000, 1 << 25, -(1 << 23), 0, 99999};
  std::vector<int32_t> in;
  for (size_t f = 0; f < 300; ++f) {
    in.push_back(values[f % 6]);
    in.push_back(values[(f + 3) % 6]);
  }
  Rig rig("Compressor Filter", 48000, true);
  rig.set("Compressor Ratio", 3.0f);
  const auto out = rig.run(in, 37);
  const auto once = shaped(3.0f, 1.0f, {values, values + 6});
  for (size_t i = 0; i < in.size(); ++i) {
    const size_t v = static_cast<size_t>(std::find(values, values + 6, in[i]) - values);
    ASSERT_EQ(out[i], once[v]) << "value " << i;
  }
}

TEST(Compressor, ClampingAndUnknownTokens) {
  Rig rig("Compressor Filter");
  EXPECT_EQ(rig.get("Compressor Ratio"), 4.0f);
  EXPECT_EQ(rig.get("Compressor Mix"), 1.0f);
  struct Case {
    const char *param;
    float value, stored;
  };
  const Case cases[] = {
      {"Compressor Ratio", 0.5f, 1.0f}, {"Compressor Ratio", 12.0f, 10.0f},
      {"Compressor Ratio", 1.0f, 1.0f}, {"Compressor Ratio", 10.0f, 10.0f},
      {"Compressor Ratio", 2.5f, 2.5f}, {"Compressor Mix", 1.2f, 1.0f},
      {"Compressor Mix", -0.1f, 0.0f},  {"Compressor Mix", 0.0f, 0.0f},
      {"Compressor Mix", 0.75f, 0.75f},
  };
  for (const Case &c : cases) {
    const float before = rig.get(c.param);
    EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
    EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
  }
  const float v = 3.0f;
  for (KezWord token : {2, -1, 100}) {
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &v), -1);
    EXPECT_EQ(rig.api.sample_attribute(rig.state, token), -1);
  }
  EXPECT_EQ(rig.get("Compressor Ratio"), 2.5f);
  EXPECT_EQ(rig.get("Compressor Mix"), 0.75f);
}

// Through the whole host: a half-scale 16-bit sine keeps its frequency and
// zero crossings; its peak comes out where the curve puts half scale.
TEST(Compressor, RenderedSinePeak) {
  module();
  constexpr int32_t kRate = 48000;
  host::Mixer mixer(kRate, false, 480);
  std::vector<int16_t> tone(kRate / 2);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate)));
  auto &voice = mixer.add_voice(tone, 1, kRate);
  ASSERT_TRUE(mixer.set_filter(voice, provider("Compressor Filter")));
  std::vector<double> out;
  while (!mixer.voices_done())
    for (int32_t v : mixer.mix()) out.push_back(v);
  // 48 samples per period: every twelfth sample sits on a peak or a crossing.
  const double expected_peak = kFullScale * std::log(1.3) / std::log(5.0);
  EXPECT_NEAR(peak(out, 0, tone.size()), expected_peak, 1.0);
  EXPECT_NEAR(out[12], expected_peak, 1.0);
  EXPECT_NEAR(out[36], -expected_peak, 1.0);
  EXPECT_EQ(out[24], 0);
}

}  // namespace
}  // namespace kez::test
