// Autopan measured on the module's output: gains at the sweep's ends, the
// sweep period in both modes, clamping, mono pass-through.
#include <numbers>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kLevel = 1 << 24;

std::vector<int32_t> constant_stereo(size_t frames) { return std::vector<int32_t>(2 * frames, kLevel); }

// The pan position a stereo frame of constant input shows: the right gain
// below the centre, two minus the left gain above it.
double position(const std::vector<int32_t> &out, size_t frame) {
  const double l = out[2 * frame] / double(kLevel), r = out[2 * frame + 1] / double(kLevel);
  return r < 1.0 ? r : 2.0 - l;
}

TEST(Autopan, GainsFollowThePosition) {
  Rig rig("Autopan Filter", kRate, true);
  const auto out = rig.run(constant_stereo(4 * kRate + 10));
  // Opening: left at full level, nothing of the right.
  EXPECT_EQ(out[0], kLevel);
  EXPECT_EQ(out[1], 0);
  // Steps of 1/R: the centre after one second, the right after two, back at
  // the left after four (within what float accumulation of the steps drifts).
  EXPECT_NEAR(position(out, kRate), 1.0, 0.005);
  EXPECT_NEAR(position(out, 2 * kRate), 2.0, 0.005);
  EXPECT_NEAR(position(out, 3 * kRate), 1.0, 0.005);
  EXPECT_NEAR(position(out, 4 * kRate), 0.0, 0.005);
}

// Frames at which the position reaches the right end (local maxima near 2).
std::vector<size_t> right_ends(const std::vector<int32_t> &out) {
  std::vector<size_t> ends;
  for (size_t f = 1; f + 1 < out.size() / 2; ++f) {
    const double p = position(out, f);
    if (p > 1.99 && p >= position(out, f - 1) && p > position(out, f + 1)) ends.push_back(f);
  }
  return ends;
}

TEST(Autopan, SweepPeriodInBothModes) {
  struct Case {
    float mode;
    float rate_ms;
    double period_in_sweeps;  // between two arrivals at the right
  };
  for (const Case c : {Case{1.0f, 250.0f, 2.0}, Case{0.5f, 100.0f, 2.0}, Case{0.0f, 250.0f, 1.0}}) {
    SCOPED_TRACE(c.mode);
    Rig rig("Autopan Filter", kRate, true);
    rig.set("Autopan Rate", c.rate_ms);
    rig.set("Autopan Mode", c.mode);
    const double sweep = c.rate_ms * kRate / 1000.0;  // frames from one side to the other
    const auto out = rig.run(constant_stereo(static_cast<size_t>(6.5 * sweep)), 333);
    const auto ends = right_ends(out);
    ASSERT_GE(ends.size(), 3u);
    EXPECT_NEAR(static_cast<double>(ends[0]), sweep, sweep * 0.005);
    for (size_t i = 1; i < ends.size(); ++i)
      EXPECT_NEAR(static_cast<double>(ends[i] - ends[i - 1]), c.period_in_sweeps * sweep, sweep * 0.005);
    if (c.mode == 0.0f)
      EXPECT_LT(position(out, ends[0] + 1), 0.01) << "jumps back to the left";
    else
      EXPECT_GT(position(out, ends[0] + 1), 1.99) << "turns at the right";
  }
}

// A rate whose step is exactly 2^-10 per frame at 48 kHz (2048 frames per
// sweep): the position lands exactly on both ends, so every frame's gains
// are known exactly. It turns at 0 and at 2 (mode 1), or jumps from 2 to 0
// (mode 0), on the frame that reaches the end, never one frame later.
TEST(Autopan, AnExactStepTurnsOnTheFrameThatReachesAnEnd) {
  constexpr float kExactRate = 0x1.555554p+5f;  // 42.666664 ms: (2 / rate) / (48000 * 0.001f) rounds to 2^-10
  constexpr int kSweep = 2048;
  for (const float mode : {1.0f, 0.0f}) {
    SCOPED_TRACE(mode);
    Rig rig("Autopan Filter", kRate, true);
    rig.set("Autopan Rate", kExactRate);
    rig.set("Autopan Mode", mode);
    const size_t frames = 3 * kSweep + 7;
    const auto out = rig.run(constant_stereo(frames), 333);
    for (size_t n = 0; n < frames; ++n) {
      const int64_t k = static_cast<int64_t>(n) % (mode != 0.0f ? 2 * kSweep : kSweep);
      const int64_t steps = k <= kSweep ? k : 2 * kSweep - k;  // position in units of 2^-10
      const int32_t left = steps <= 1024 ? kLevel : static_cast<int32_t>((2048 - steps) << 14);
      const int32_t right = steps <= 1024 ? static_cast<int32_t>(steps << 14) : kLevel;
      ASSERT_EQ(out[2 * n], left) << "frame " << n;
      ASSERT_EQ(out[2 * n + 1], right) << "frame " << n;
    }
  }
}

TEST(Autopan, ClampingReturnsThePreviousValue) {
  Rig rig("Autopan Filter");
  struct Case {
    const char *param;
    float value;
    float stored;
  };
  const Case cases[] = {
      {"Autopan Rate", 10001.0f, 10000.0f}, {"Autopan Rate", 19.9f, 20.0f}, {"Autopan Rate", 20.0f, 20.0f},
      {"Autopan Rate", 10000.0f, 10000.0f}, {"Autopan Mode", 1.5f, 1.0f},   {"Autopan Mode", -0.5f, 0.0f},
      {"Autopan Mode", 0.25f, 0.25f},
  };
  for (const Case &c : cases) {
    const float before = rig.get(c.param);
    EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
    EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
  }
  const float v = 1.0f;
  EXPECT_EQ(rig.api.set_sample_preference(rig.state, 2, &v), -1);
  EXPECT_EQ(rig.get("Autopan Rate"), 10000.0f);
  EXPECT_EQ(rig.get("Autopan Mode"), 0.25f);
  EXPECT_EQ(rig.get("Autopan Rate"), 10000.0f);
}

TEST(Autopan, MonoPassesUnchangedAndHoldsThePosition) {
  Rig rig("Autopan Filter", kRate, true);
  std::vector<int32_t> mono(5000);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int32_t>(i * 7919) - 20000000;
  std::vector<int32_t> dest(mono.size(), 3);
  const int32_t *src = mono.data();
  int32_t *d = dest.data();
  rig.process_as(false, src, mono.data() + mono.size(), d, dest.data() + dest.size());
  for (size_t i = 0; i < mono.size(); ++i) ASSERT_EQ(dest[i], mono[i] + 3) << i;
  // The position did not move: the next stereo pair still has no right.
  const auto out = rig.run(constant_stereo(2));
  EXPECT_EQ(out[0], kLevel);
  EXPECT_EQ(out[1], 0);
}

TEST(Autopan, AnySetPreferenceTurnsTheSweepRightwards) {
  Rig rig("Autopan Filter", kRate, true);
  rig.set("Autopan Rate", 100.0f);
  const size_t sweep = 4800;
  rig.run(constant_stereo(sweep + sweep / 2));  // now heading left, at 1.5
  const float any = 0.0f;
  rig.api.set_sample_preference(rig.state, 77, &any);  // unknown token: still recomputes
  const auto out = rig.run(constant_stereo(100));
  EXPECT_GT(position(out, 99), position(out, 0)) << "moving rightwards again";
}

// Through the whole host: a 16-bit stereo voice mixed in host-sized chunks.
// The loud side alternates with the period the rate gives.
TEST(Autopan, RenderedLevelsAlternateWithThePeriod) {
  module();
  host::Mixer mixer(kRate, true, 512);
  std::vector<int16_t> tone(2 * 6 * kRate);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] =
        static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate)));
  auto &voice = mixer.add_voice(tone, 2, kRate);
  ASSERT_TRUE(mixer.set_filter(voice, provider("Autopan Filter")));
  std::vector<double> left, right;
  while (!mixer.voices_done()) {
    const auto mix = mixer.mix();
    for (size_t i = 0; i + 1 < mix.size(); i += 2) {
      left.push_back(mix[i]);
      right.push_back(mix[i + 1]);
    }
  }
  const size_t block = kRate / 10;
  auto level = [&](const std::vector<double> &ch, double seconds) {
    const auto at = static_cast<size_t>(seconds * kRate);
    return sine_amplitude(ch, at - block / 2, at + block / 2) / (12000.0 * 2048);
  };
  // Default rate: 2 s per sweep, a full back-and-forth every 4 s.
  EXPECT_GT(level(right, 2.0), 0.95);
  EXPECT_LT(level(left, 2.0), 0.05);
  EXPECT_GT(level(left, 4.0), 0.95);
  EXPECT_LT(level(right, 4.0), 0.05);
  EXPECT_NEAR(level(left, 1.0), 1.0, 0.05);
  EXPECT_NEAR(level(right, 0.5), 0.5, 0.05);
  EXPECT_NEAR(level(left, 2.5), 0.5, 0.05);
  EXPECT_NEAR(level(right, 3.5), 0.5, 0.05);
}

}  // namespace
}  // namespace kez::test
