// Phaser measured on the module's output: the break frequency's sweep (read
// from the chain's response to an impulse on a silent chain), the restart
// on every set-preference call, the constant-input gain 1 / (1 - feedback),
// the one chain shared by both channels, golden values that pin where the
// arithmetic rounds, clamping.
#include <numbers>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kImpulse = 1 << 26;
constexpr const char *kName = "Phaser Filter";

// Silence leaves the chain at exactly zero while the sweep moves on, so an
// impulse after `frames` frames of silence, with no feedback and only the wet
// part, comes out as a^4 times the impulse, a the all-pass coefficient
// (1 - w) / (1 + w) of that moment. Returns the break frequency w * fs / pi.
double break_frequency_after(size_t frames, bool stereo) {
  Rig rig(kName, kRate, stereo);
  rig.set("Phaser Feedback", 0.0f);
  rig.set("Phaser Mix", 1.0f);  // restarts the sweep too: from here on count
  const uint32_t ch = stereo ? 2 : 1;
  std::vector<int32_t> input(ch * (frames + 1), 0);
  input[ch * frames] = kImpulse;
  const auto out = rig.run(input, 1000);
  const double a = std::pow(out[ch * frames] / double(kImpulse), 0.25);
  return (1 - a) / (1 + a) * kRate / std::numbers::pi;
}

// At the defaults the break frequency rises from 200 Hz by four octaves in a
// quarter second and falls back in as long: 12000 steps each way, one step
// per value (mono) or per frame (stereo). The float step factor lets the
// cycle drift by a few steps, within the tolerance.
TEST(Phaser, SweepsFourOctavesUpAndDownTwicePerSecond) {
  struct Case {
    size_t frames;
    double hz;
  };
  const Case cases[] = {{0, 200},     {3000, 400},  {6000, 800}, {12000, 3200},
                        {18000, 800}, {24000, 200}, {30000, 800}};
  for (bool stereo : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (stereo ? "stereo " : "mono ") << c.frames);
      EXPECT_NEAR(break_frequency_after(c.frames, stereo), c.hz, c.hz * 0.005);
    }
  }
}

// Any set-preference call restarts the sweep at its bottom, rising: after
// silence and the call, an impulse meets the sweep as right after opening.
// Without a call it meets a moved sweep.
TEST(Phaser, EverySetPreferenceRestartsTheSweep) {
  constexpr int32_t kFirstAfterOpen = 61770836;  // golden, see below
  const std::vector<int32_t> impulse = {kImpulse, 0};
  struct Case {
    KezWord token;
    float value;  // the value already held, or anything for an unknown token
  };
  const Case cases[] = {{0, 0.8f}, {1, 2.0f}, {2, 4.0f}, {3, 200.0f}, {4, 0.8f}, {5, 1.0f}, {-1, 1.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.token);
    Rig rig(kName, kRate, false);
    rig.run(std::vector<int32_t>(5000, 0));
    rig.api.set_sample_preference(rig.state, c.token, &c.value);
    EXPECT_EQ(rig.run(impulse)[0], kFirstAfterOpen);
  }
  Rig rig(kName, kRate, false);
  rig.run(std::vector<int32_t>(5000, 0));
  EXPECT_NE(rig.run(impulse)[0], kFirstAfterOpen);
}

// A constant input settles each all-pass stage at the negated constant, so
// the chain returns the constant and the feedback loop scales it by
// 1 / (1 - feedback), whatever the sweep does meanwhile.
TEST(Phaser, ConstantInputGain) {
  const int32_t level = 1 << 20;
  for (float feedback : {0.0f, 0.5f, 0.8f, 0.9f}) {
    for (float mix : {1.0f, 0.8f, 0.25f}) {
      SCOPED_TRACE(testing::Message() << feedback << " " << mix);
      Rig rig(kName, kRate, false);
      rig.set("Phaser Feedback", feedback);
      rig.set("Phaser Mix", mix);
      const auto out = rig.run(std::vector<int32_t>(kRate, level));
      const double wet = level / (1.0 - feedback);
      const double expected = mix * wet + (1.0f - mix) * level;
      for (size_t n = kRate / 2; n < out.size(); n += 997)
        EXPECT_NEAR(out[n], expected, expected * 1e-5) << n;
    }
  }
}

// Mix 0 gives the input back exactly, however the chain rings.
TEST(Phaser, MixZeroIsTheDrySignal) {
  Rig rig(kName, kRate, true);
  rig.set("Phaser Mix", 0.0f);
  const auto input = sine(1000.0, kRate, 4000, 1 << 28, 2);
  EXPECT_EQ(rig.run(input, 300), input);
}

// Golden values at the defaults for an impulse: the coefficient a stays in
// double, each stage's new output goes on unrounded, and only the stage
// history is stored as floats (a float a, or rounded stage outputs, change
// every value). In stereo the left and right values of a frame share a and
// run through the one chain: the right side rings with the left's impulse.
TEST(Phaser, GoldenImpulseResponses) {
  {
    Rig rig(kName, kRate, false);
    const std::vector<int32_t> input = {kImpulse, 0, 0, 0, 0, 0};
    EXPECT_EQ(rig.run(input),
              (std::vector<int32_t>{61770836, 24703599, 1426913, -17327430, -29044429, -32982245}));
  }
  {
    Rig rig(kName, kRate, true);
    const std::vector<int32_t> input = {kImpulse, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(rig.run(input), (std::vector<int32_t>{61770836, 24705490, 1430916, -17322445, -29041070,
                                                    -32984465, -29968846, -21914898}));
  }
}

// The top of the sweep comes from the stored float 2^range: with range 0.1
// the sweep turns one step earlier than with 2^range in double.
TEST(Phaser, GoldenTurnOfTheSweep) {
  const size_t frames[] = {0, 7965, 7966, 7967};
  const int32_t expected[] = {4429827, 3582442, 3582541, 3582641};
  for (size_t i = 0; i < std::size(frames); ++i) {
    Rig rig(kName, kRate, false);
    rig.set("Phaser Feedback", 0.0f);
    rig.set("Phaser Rate", 3.0f);
    rig.set("Phaser Range", 0.1f);
    rig.set("Phaser BaseFreq", 5000.0f);
    rig.set("Phaser Mix", 1.0f);
    std::vector<int32_t> input(frames[i] + 1, 0);
    input.back() = kImpulse;
    EXPECT_EQ(rig.run(input).back(), expected[i]) << frames[i];
  }
}

TEST(Phaser, ClampingAndUnknownTokens) {
  Rig rig(kName, kRate, false);
  struct Case {
    const char *param;
    float value;
    float stored;
  };
  const Case cases[] = {
      {"Phaser Feedback", 1.5f, 1.0f},
      {"Phaser Feedback", -0.5f, 0.0f},
      {"Phaser Rate", 4.5f, 4.0f},
      {"Phaser Rate", 0.0f, 0.0099999998f},
      {"Phaser Rate", 0.0099999998f, 0.0099999998f},
      {"Phaser Range", 9.0f, 4.0f},
      {"Phaser Range", -1.0f, 0.0099999998f},
      {"Phaser BaseFreq", 19.0f, 20.0f},
      {"Phaser BaseFreq", 30000.0f, 20000.0f},
      {"Phaser BaseFreq", 440.0f, 440.0f},
      {"Phaser Mix", 1.1f, 1.0f},
      {"Phaser Mix", -0.1f, 0.0f},
  };
  for (const Case &c : cases) {
    const float before = rig.get(c.param);
    EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
    EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
  }
  EXPECT_EQ(rig.get("Phaser Feedback"), 0.0f);
  const float v = 3.0f;
  for (KezWord token : {5, -1}) {
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &v), -1);
    EXPECT_EQ(rig.api.sample_attribute(rig.state, token), -1);
  }
  EXPECT_EQ(rig.get("Phaser BaseFreq"), 440.0f);
  EXPECT_EQ(rig.get("Phaser Mix"), 0.0f);
}

}  // namespace
}  // namespace kez::test
