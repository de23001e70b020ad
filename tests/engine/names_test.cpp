// The names room's readings: a value as people write it, with its unit's
// suffix, rounded once; and the reasons a stage gives for leaving its input
// unchanged, held against what the stage does to noise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "engine/chain.h"
#include "engine/names.h"
#include "engine_support.h"
#include "filters/effects.h"

namespace kez::engine::test {
namespace {

const ParamInfo &param(const char *effect, const char *label) {
  const Effect &e = *effects::all()[*find_effect(effect)];
  return e.params[*find_param(e, label)];
}

TEST(Values, WithTheirUnitsSuffixesRoundedOnce) {
  struct Case {
    const char *effect, *label, *text;
    std::optional<float> value;  // none: refused
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      // Hz: k and kHz scale the decimal before the one rounding.
      {"highpass", "cutoff", "80", 80.0f},
      {"highpass", "cutoff", "1k", 1000.0f},
      {"highpass", "cutoff", "1.5K", 1500.0f},
      {"highpass", "cutoff", "0.1kHz", 100.0f},
      {"highpass", "cutoff", "2.5e-1khz", 250.0f},
      {"highpass", "cutoff", "440Hz", 440.0f},
      {"highpass", "cutoff", "+1k", 1000.0f},
      // The decimal scaled, then rounded once: the float nearest 1000.0001.
      {"highpass", "cutoff", "1.0000001k", 1000.0001f},
      {"highpass", "cutoff", "1ms", std::nullopt},
      {"highpass", "cutoff", "k", std::nullopt},
      {"highpass", "cutoff", "1 k", std::nullopt},
      {"highpass", "cutoff", "1kk", std::nullopt},
      // ms and s: the longest suffix decides.
      {"mono-delay", "time", "1.5s", 1500.0f},
      {"mono-delay", "time", "250ms", 250.0f},
      {"mono-delay", "time", "0.0013s", 1.3f},
      {"mono-delay", "time", "2MS", 2.0f},
      {"mono-delay", "time", "1e-3s", 1.0f},
      {"mono-delay", "time", "1.5m", std::nullopt},
      {"mono-delay", "time", "1.5sec", std::nullopt},
      // % for wet shares and factors.
      {"chorus", "mix", "30%", 0.3f},
      {"chorus", "mix", "0.3", 0.3f},
      {"mono-delay", "feedback", "50%", 0.5f},
      {"chorus", "feedback", "-45%", -0.45f},
      {"parametric-eq", "q", "10%", 0.1f},
      {"chorus", "depth", "30%", std::nullopt},
      // dB where the unit is dB; the parametric gain has no unit.
      {"shelvingeq", "low_gain", "-3dB", -3.0f},
      {"shelvingeq", "low_gain", "-3db", -3.0f},
      {"parametric-eq", "gain", "6dB", std::nullopt},
      {"parametric-eq", "gain", "6", 6.0f},
      {"phaser", "range", "2oct", 2.0f},
      {"chorus", "rate", "11ms/s", 11.0f},
      {"dolby-surround", "rear_delay", "16frames", 16.0f},
      // Plain numbers as before: infinities, overflow and underflow as the
      // float conversion gives them; no NaN.
      {"highpass", "cutoff", "inf", kInf},
      {"highpass", "cutoff", "-infk", -kInf},
      {"highpass", "cutoff", "1e400", kInf},
      {"highpass", "cutoff", "1e39k", kInf},
      {"highpass", "cutoff", "1e-50", 0.0f},
      {"highpass", "cutoff", "nan", std::nullopt},
      {"highpass", "cutoff", "", std::nullopt},
      {"highpass", "cutoff", "++1", std::nullopt},
      {"highpass", "cutoff", "0x10", std::nullopt},
      {"highpass", "cutoff", " 1", std::nullopt},
      {"highpass", "cutoff", "1.", 1.0f},
      {"highpass", "cutoff", ".5k", 500.0f},
      {"highpass", "cutoff", ".k", std::nullopt},
      {"highpass", "cutoff", "1e+3", 1000.0f},
      {"highpass", "cutoff", "1e", std::nullopt},
      {"highpass", "cutoff", "Infinity", kInf},
      {"highpass", "cutoff", "1e99999999k", std::nullopt},
      {"autopan", "mode", "1%", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.effect) + " " + c.label + "=" + c.text);
    const ValueReading read = read_value(param(c.effect, c.label), c.text);
    ASSERT_EQ(read.ok, c.value.has_value());
    if (c.value) {
      EXPECT_EQ(read.value, *c.value);
    }
  }
  EXPECT_STREQ(value_forms(param("mono-delay", "time")), "a number in ms, or with ms or s (1.5s is 1500 ms)");
  EXPECT_STREQ(value_forms(param("parametric-eq", "gain")), "a plain number, without a unit");
}

// Noise at 0.3 of full scale (mix values below 2^24, where a float holds
// every mix value exactly) through one stage, against its input.
double largest_change(TestChain &chain) {
  const std::vector<float> in = noise(4000, chain.channels(), 16);
  const std::vector<float> out = chain.run(in);
  double most = 0.0;
  for (size_t i = 0; i < in.size(); ++i) most = std::max(most, std::abs(double{out[i]} - in[i]));
  return most;
}

TEST(Unchanged, EveryReasonGivenHoldsOnTheOutputAndNoneIsGivenWhereItChanges) {
  struct Case {
    const char *effect;
    uint32_t channels;
    kez_layout layout;
    std::vector<std::pair<const char *, float>> settings;
    const char *reason;  // "" where the stage changes its input
    double tolerance;    // of the change where it is unchanged "but for rounding"
  };
  const Case cases[] = {
      {"autopan", 1, KEZ_LAYOUT_DEFAULT, {}, "it works on a stereo signal alone, and this one is mono", 0},
      {"autopan", 2, KEZ_LAYOUT_DEFAULT, {}, "", 0},
      {"dolby-surround",
       1,
       KEZ_LAYOUT_DEFAULT,
       {{"fb_pan", 0.5f}},
       "it works on a stereo signal alone, and this one is mono",
       0},
      {"dolby-surround", 2, KEZ_LAYOUT_DEFAULT, {}, "its fb_pan is 0 (the front: the voice as it is)", 0},
      {"dolby-surround",
       2,
       KEZ_LAYOUT_DEFAULT,
       {{"fb_pan", 0.00005f}},
       "its fb_pan is 0 (the front: the voice as it is)",
       0},
      {"dolby-surround", 2, KEZ_LAYOUT_DEFAULT, {{"fb_pan", 0.5f}}, "", 0},
      {"chorus", 1, KEZ_LAYOUT_DEFAULT, {{"mix", 0.0f}}, "its mix is 0 (the dry input alone)", 0},
      {"chorus", 2, KEZ_LAYOUT_DUAL, {{"mix", 0.0f}}, "its mix is 0 (the dry input alone)", 0},
      // The module's stereo form gives both sides the left channel's result.
      {"chorus", 2, KEZ_LAYOUT_STEREO, {{"mix", 0.0f}}, "", 0},
      {"chorus", 1, KEZ_LAYOUT_DEFAULT, {{"mix", 1e-7f}}, "", 0},
      {"flange", 2, KEZ_LAYOUT_DUAL, {{"mix", 0.0f}}, "its mix is 0 (the dry input alone)", 0},
      {"mono-delay", 1, KEZ_LAYOUT_DEFAULT, {{"mix", 0.0f}}, "its mix is 0 (the dry input alone)", 0},
      {"mono-delay", 2, KEZ_LAYOUT_STEREO, {{"mix", 0.0f}}, "", 0},
      {"stereo-delay", 2, KEZ_LAYOUT_DEFAULT, {{"mix", 0.0f}}, "its mix is 0 (the dry input alone)", 0},
      {"phaser", 2, KEZ_LAYOUT_DEFAULT, {{"mix", 0.0f}}, "its mix is 0 (the dry input alone)", 0},
      {"ring-modulator", 2, KEZ_LAYOUT_DEFAULT, {{"mix", 0.0f}}, "its mix is 0 (the dry input alone)", 0},
      {"compressor",
       1,
       KEZ_LAYOUT_DEFAULT,
       {{"mix", 0.0f}, {"ratio", 10.0f}},
       "its mix is 0 (the dry input alone)",
       0},
      {"compressor", 1, KEZ_LAYOUT_DEFAULT, {{"ratio", 1.0f}}, "", 0},
      {"parametric-eq",
       2,
       KEZ_LAYOUT_DEFAULT,
       {{"gain", 0.0f}},
       "its gain is 0 (flat, but for rounding)",
       1e-6},
      {"parametric-eq", 2, KEZ_LAYOUT_DEFAULT, {{"gain", 0.5f}}, "", 0},
      {"shelvingeq",
       1,
       KEZ_LAYOUT_DEFAULT,
       {{"low_gain", 0.0f}, {"high_gain", 0.0f}},
       "both its gains are 0 dB (flat, but for rounding)",
       1e-6},
      {"shelvingeq", 1, KEZ_LAYOUT_DEFAULT, {{"low_gain", 0.0f}}, "", 0},
      {"highpass", 1, KEZ_LAYOUT_DEFAULT, {{"cutoff", 20.0f}}, "", 0},
  };
  for (const Case &c : cases) {
    TestChain chain(c.channels);
    const uint32_t stage = chain.add(c.effect, c.layout);
    for (const auto &[label, value] : c.settings) chain.set(stage, label, value);
    const std::string reason = unchanged_reason(*static_cast<const Chain *>(chain.get())->stage(stage));
    SCOPED_TRACE(std::string(c.effect) + " on " + std::to_string(c.channels) + ": " + reason);
    EXPECT_EQ(reason, c.reason);
    const double change = largest_change(chain);
    if (reason.empty()) {
      EXPECT_GT(change, 0.0);
    } else {
      EXPECT_LE(change, c.tolerance);
    }
  }
}

}  // namespace
}  // namespace kez::engine::test
