// Mono delay measured on the module's output: echo positions and strengths
// of an impulse, the left-only feed of a stereo voice, lengths that round to
// 0 or 1 values, a shortened time on a running line, the roundings, the
// wrap-around of a runaway feedback, clamping.
#include <map>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kImpulse = 1 << 24;
constexpr const char *kName = "Mono Delay Filter";

// The non-zero values of one channel, by frame.
std::map<size_t, int32_t> nonzero(const std::vector<int32_t> &values, uint32_t channels = 1,
                                  uint32_t which = 0) {
  std::map<size_t, int32_t> out;
  for (size_t i = which; i < values.size(); i += channels)
    if (values[i] != 0) out[i / channels] = values[i];
  return out;
}

// An impulse's dry part at frame 0 and its echoes every `spacing` frames,
// each `feedback` times the previous; echoes that round to 0 are absent.
std::map<size_t, int32_t> echoes(double level, size_t spacing, double feedback, double mix, size_t frames) {
  std::map<size_t, int32_t> out;
  if (const double dry = (1.0 - mix) * level; dry != 0.0) out[0] = static_cast<int32_t>(dry);
  double echo = mix * level;
  for (size_t at = spacing; at < frames; at += spacing, echo *= feedback) {
    const auto v = static_cast<int32_t>(std::nearbyint(echo));
    if (v != 0) out[at] = v;
  }
  return out;
}

TEST(MonoDelay, EchoesOfAnImpulse) {
  struct Case {
    float ms;
    float feedback;
    float mix;
    size_t spacing;  // values between echoes
  };
  const Case cases[] = {
      {200.0f, 0.5f, 0.5f, 9600},                            // the defaults: R / 5
      {2000.0f, 0.5f, 0.5f, 96000},                          // the whole line, to its last slot
      {62.5f, 0.25f, 0.75f, 3000},  {0.01f, 0.5f, 0.5f, 1},  // 0.48 values: a delay of one value
      {0.03f, 0.5f, 0.5f, 1},                                // 1.44 values
      {0.04f, 0.5f, 0.5f, 2},                                // 1.92 values
      {100.0f, 0.0f, 1.0f, 4800},                            // no feedback: one echo, no dry part
      {100.0f, 1.0f, 0.0f, 4800},                            // mix 0: the dry signal alone
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    Rig rig(kName, kRate, false);
    rig.set("Mono Delay Time", c.ms);
    rig.set("Mono Delay Feedback", c.feedback);
    rig.set("Mono Delay Mix", c.mix);
    const size_t frames = std::max<size_t>(3 * c.spacing + c.spacing / 2, 64);
    std::vector<int32_t> input(frames, 0);
    input[0] = kImpulse;
    const auto out = rig.run(input, 777);  // chunks that do not divide the line
    EXPECT_EQ(nonzero(out), echoes(kImpulse, c.spacing, c.feedback, c.mix, frames));
  }
}

TEST(MonoDelay, StereoVoiceFeedsTheLeftAndAddsToBoth) {
  Rig rig(kName, kRate, true);
  const size_t frames = 2 * 9600 + 100;
  std::vector<int32_t> input(2 * frames, 0);
  input[0] = kImpulse;          // left, frame 0
  input[2 * 7 + 1] = kImpulse;  // right, frame 7: never read
  const auto out = rig.run(input, 500);
  const auto expected = echoes(kImpulse, 9600, 0.5, 0.5, frames);
  EXPECT_EQ(nonzero(out, 2, 0), expected);
  EXPECT_EQ(nonzero(out, 2, 1), expected);
}

// A shorter time takes hold at the next call without clearing the line: the
// position beyond the new length wraps after one more value, and the slots
// below it still hold what was written.
TEST(MonoDelay, ShortenedTimeKeepsTheLine) {
  Rig rig(kName, kRate, false);
  std::vector<int32_t> input(5000, 0);
  input[0] = kImpulse;
  const auto first = rig.run(input);
  EXPECT_EQ(nonzero(first), (std::map<size_t, int32_t>{{0, kImpulse / 2}}));
  rig.set("Mono Delay Time", 1.0f);  // 48 values
  const auto second = rig.run(std::vector<int32_t>(200, 0));
  // Slot 5000 is read (empty), the position wraps, and slot 0 comes next.
  EXPECT_EQ(nonzero(second), (std::map<size_t, int32_t>{{1, kImpulse / 2},
                                                        {49, kImpulse / 4},
                                                        {97, kImpulse / 8},
                                                        {145, kImpulse / 16},
                                                        {193, kImpulse / 32}}));
}

// The output and every line slot are 32-bit floats; the length uses the
// float nearest 0.001 (at 8000 Hz, 0.3125 ms is 2.5000001 values: 3).
TEST(MonoDelay, GoldenRoundings) {
  Rig rig(kName, 8000, false);
  rig.set("Mono Delay Time", 0.3125f);
  rig.set("Mono Delay Feedback", 0.7f);
  rig.set("Mono Delay Mix", 0.3f);
  const std::vector<int32_t> input = {67108867, 3, -67108861, 5, 0, 0, 0, 0};
  EXPECT_EQ(rig.run(input),
            (std::vector<int32_t>{46976208, 2, -46976200, 20132664, 1, -20132658, 14092863, 1}));
}

// Feedback 1 on a one-value delay: the line grows by the input on every
// pass, nothing limits it, and the low 32 bits wrap into the mix.
TEST(MonoDelay, RunawayFeedbackWraps) {
  Rig rig(kName, kRate, false);
  rig.set("Mono Delay Time", 0.01f);
  rig.set("Mono Delay Feedback", 1.0f);
  rig.set("Mono Delay Mix", 1.0f);
  const auto out = rig.run(std::vector<int32_t>(100, 1 << 26));
  for (uint32_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], static_cast<int32_t>(n << 26)) << n;
  EXPECT_EQ(out[32], INT32_MIN);
  EXPECT_EQ(out[64], 0);
}

TEST(MonoDelay, ClampingAndUnknownTokens) {
  Rig rig(kName, kRate, false);
  struct Case {
    const char *param;
    float value;
    float stored;
  };
  const Case cases[] = {
      {"Mono Delay Time", 2000.5f, 2000.0f},    {"Mono Delay Time", -1.0f, 0.0099999998f},
      {"Mono Delay Time", 0.0f, 0.0099999998f}, {"Mono Delay Time", 0.0099999998f, 0.0099999998f},
      {"Mono Delay Time", 2000.0f, 2000.0f},    {"Mono Delay Feedback", 1.5f, 1.0f},
      {"Mono Delay Feedback", -0.1f, 0.0f},     {"Mono Delay Feedback", 0.25f, 0.25f},
      {"Mono Delay Mix", 7.0f, 1.0f},           {"Mono Delay Mix", -3.0f, 0.0f},
  };
  for (const Case &c : cases) {
    const float before = rig.get(c.param);
    EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
    EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
  }
  const float v = 5.0f;
  for (KezWord token : {3, -1, 100}) {
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &v), -1);
    EXPECT_EQ(rig.api.sample_attribute(rig.state, token), -1);
  }
  EXPECT_EQ(rig.get("Mono Delay Time"), 2000.0f);
  EXPECT_EQ(rig.get("Mono Delay Feedback"), 0.25f);
  EXPECT_EQ(rig.get("Mono Delay Mix"), 0.0f);
}

}  // namespace
}  // namespace kez::test
