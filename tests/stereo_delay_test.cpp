// Stereo delay measured on the module's output: an echo per channel with its
// own spacing and no crossing, a mono destination running the left line
// alone (and the right line resuming afterwards), the mono delay's results
// on a mono destination, the roundings, clamping. One rendered voice through
// the whole host.
#include <map>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr int32_t kRate = 48000;
constexpr const char *kName = "Stereo Delay Filter";

std::map<size_t, int32_t> nonzero(const std::vector<int32_t> &values, uint32_t channels, uint32_t which) {
  std::map<size_t, int32_t> out;
  for (size_t i = which; i < values.size(); i += channels)
    if (values[i] != 0) out[i / channels] = values[i];
  return out;
}

// Dry half at frame 0, then echoes every `spacing` frames, each half the one
// before (the default feedback and mix), rounded; those that round to 0 are
// absent.
std::map<size_t, int32_t> halving_echoes(int32_t level, size_t spacing, size_t frames) {
  std::map<size_t, int32_t> out{{0, level / 2}};
  double echo = level / 2.0;
  for (size_t at = spacing; at < frames; at += spacing, echo /= 2)
    if (const auto v = static_cast<int32_t>(std::nearbyint(echo)); v != 0) out[at] = v;
  return out;
}

TEST(StereoDelay, EachChannelEchoesOnItsOwn) {
  struct Case {
    float left_ms, right_ms;
    size_t left_spacing, right_spacing;
  };
  const Case cases[] = {
      {200.0f, 250.0f, 9600, 12000},  // the defaults: R / 5 and R / 4
      {0.01f, 2000.0f, 1, 96000},     // rounds to 0 values; the whole line
      {2000.0f, 0.04f, 96000, 2},
  };
  const int32_t left_level = 1 << 24, right_level = 3 << 22;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.left_ms);
    Rig rig(kName, kRate, true);
    rig.set("Stereo Delay TimeL", c.left_ms);
    rig.set("Stereo Delay TimeR", c.right_ms);
    const size_t frames = 2 * std::max(c.left_spacing, c.right_spacing) + 100;
    std::vector<int32_t> input(2 * frames, 0);
    input[0] = left_level;
    input[1] = right_level;
    const auto out = rig.run(input, 999);
    EXPECT_EQ(nonzero(out, 2, 0), halving_echoes(left_level, c.left_spacing, frames));
    EXPECT_EQ(nonzero(out, 2, 1), halving_echoes(right_level, c.right_spacing, frames));
  }
}

std::vector<int32_t> noise(size_t n) {
  std::vector<int32_t> v(n);
  uint32_t x = 12345;
  for (auto &s : v) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<int32_t>(x) >> 5;
  }
  return v;
}

// On a mono destination only the left line works, with the mono delay's
// results; the right time has no effect.
TEST(StereoDelay, MonoDestinationMatchesTheMonoDelay) {
  const auto input = noise(30000);
  Rig mono(std::string_view("Mono Delay Filter"), kRate, false);
  mono.set("Mono Delay Time", 3.3f);
  mono.set("Mono Delay Feedback", 0.7f);
  mono.set("Mono Delay Mix", 0.3f);
  Rig stereo(kName, kRate, false);
  stereo.set("Stereo Delay TimeL", 3.3f);
  stereo.set("Stereo Delay TimeR", 17.0f);
  stereo.set("Stereo Delay Feedback", 0.7f);
  stereo.set("Stereo Delay Mix", 0.3f);
  EXPECT_EQ(stereo.run(input, 700), mono.run(input, 700));
}

// The right line keeps its contents and position while the destination is
// mono and resumes from them; the left line runs on through the mono part.
TEST(StereoDelay, RightLineWaitsThroughMonoChunks) {
  Rig rig(kName, kRate, true);
  const int32_t level = 1 << 24;
  std::vector<int32_t> first(2 * 5000, 0);
  first[0] = level;
  first[1] = level;
  rig.run(first);
  std::vector<int32_t> zeros(3000, 0), mono_out(3000, 0);
  const int32_t *src = zeros.data();
  int32_t *dest = mono_out.data();
  rig.process_as(false, src, zeros.data() + zeros.size(), dest, mono_out.data() + mono_out.size());
  EXPECT_EQ(dest, mono_out.data() + mono_out.size());
  EXPECT_TRUE(nonzero(mono_out, 1, 0).empty());
  const auto last = rig.run(std::vector<int32_t>(2 * 8000, 0));
  // Left: 9600 values after the impulse, 8000 of them before this run.
  EXPECT_EQ(nonzero(last, 2, 0), (std::map<size_t, int32_t>{{1600, level / 2}}));
  // Right: 12000 frames of stereo, 5000 of them before the mono part.
  EXPECT_EQ(nonzero(last, 2, 1), (std::map<size_t, int32_t>{{7000, level / 2}}));
}

// The roundings of the mono delay hold on each channel (the golden series of
// that filter at 8000 Hz, 0.3125 ms = 3 values), with the other channel's
// values interleaved but never mixed in.
TEST(StereoDelay, GoldenRoundingsPerChannel) {
  Rig rig(kName, 8000, true);
  rig.set("Stereo Delay TimeL", 2000.0f);
  rig.set("Stereo Delay TimeR", 0.3125f);
  rig.set("Stereo Delay Feedback", 0.7f);
  rig.set("Stereo Delay Mix", 0.3f);
  const std::vector<int32_t> right = {67108867, 3, -67108861, 5, 0, 0, 0, 0};
  std::vector<int32_t> input;
  for (int32_t r : right) {
    input.push_back(1000);  // left: a dry 700 each time, its echo far away
    input.push_back(r);
  }
  const auto out = rig.run(input);
  EXPECT_EQ(channel(out, 2, 1),
            (std::vector<double>{46976208, 2, -46976200, 20132664, 1, -20132658, 14092863, 1}));
  EXPECT_EQ(channel(out, 2, 0), std::vector<double>(8, 700));
}

TEST(StereoDelay, ClampingAndUnknownTokens) {
  Rig rig(kName, kRate, true);
  struct Case {
    const char *param;
    float value;
    float stored;
  };
  const Case cases[] = {
      {"Stereo Delay TimeL", 2500.0f, 2000.0f},
      {"Stereo Delay TimeL", -5.0f, 0.0099999998f},
      {"Stereo Delay TimeR", 2000.01f, 2000.0f},
      {"Stereo Delay TimeR", 0.0f, 0.0099999998f},
      {"Stereo Delay TimeR", 0.0099999998f, 0.0099999998f},
      {"Stereo Delay Feedback", 1.01f, 1.0f},
      {"Stereo Delay Feedback", -1.0f, 0.0f},
      {"Stereo Delay Mix", 2.0f, 1.0f},
      {"Stereo Delay Mix", -0.5f, 0.0f},
      {"Stereo Delay Mix", 0.125f, 0.125f},
  };
  for (const Case &c : cases) {
    const float before = rig.get(c.param);
    EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
    EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
  }
  const float v = 5.0f;
  for (KezWord token : {4, -1}) {
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &v), -1);
    EXPECT_EQ(rig.api.sample_attribute(rig.state, token), -1);
  }
  EXPECT_EQ(rig.get("Stereo Delay TimeL"), 0.0099999998f);
  EXPECT_EQ(rig.get("Stereo Delay Mix"), 0.125f);
}

// Through the whole host: a 16-bit stereo voice with a click on each side,
// mixed in host-sized periods.
TEST(StereoDelay, RenderedClicksEchoPerChannel) {
  module();
  host::Mixer mixer(kRate, true, 512);
  std::vector<int16_t> clicks(2 * kRate, 0);
  clicks[2 * 100] = 8000;       // left, frame 100
  clicks[2 * 300 + 1] = -6000;  // right, frame 300
  auto &voice = mixer.add_voice(clicks, 2, kRate);
  ASSERT_TRUE(mixer.set_filter(voice, provider(kName)));
  std::vector<int32_t> mix;
  while (!mixer.voices_done()) {
    const auto period = mixer.mix();
    mix.insert(mix.end(), period.begin(), period.end());
  }
  const int32_t left = 8000 << 11, right = -6000 << 11;
  EXPECT_EQ(
      nonzero(mix, 2, 0),
      (std::map<size_t, int32_t>{
          {100, left / 2}, {9700, left / 2}, {19300, left / 4}, {28900, left / 8}, {38500, left / 16}}));
  EXPECT_EQ(nonzero(mix, 2, 1),
            (std::map<size_t, int32_t>{
                {300, right / 2}, {12300, right / 2}, {24300, right / 4}, {36300, right / 8}}));
}

}  // namespace
}  // namespace kez::test
