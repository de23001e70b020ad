// Ring modulator measured on the module's output: the first values and
// golden series that pin the carrier step's rounding, the carrier period,
// the right channel's sine or cosine by mode, a carrier phase that runs on
// across calls and parameter changes (and past 2^24 steps), clamping.
#include <limits>
#include <numbers>

#include "framework/numeric.h"
#include "math/kezmath.h"
#include "support/harness.h"

namespace kez::test {
namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kLevel = 1 << 30;
constexpr const char *kName = "Ring Modulator Filter";

TEST(RingModulator, FirstValuesAfterOpening) {
  // Carrier sin 0 on the left: only the dry half; cos 0 on the right: all.
  Rig rig(kName, kRate, true);
  const auto out = rig.run(std::vector<int32_t>{1000, 1000});
  EXPECT_EQ(out, (std::vector<int32_t>{500, 1000}));
  Rig mono(kName, kRate, false);
  EXPECT_EQ(mono.run(std::vector<int32_t>{1001})[0], 500) << "500.5, ties to even";
}

// The step (f / R) * 2pi is rounded to a float once per call; the carrier is
// taken of step * count in double. Values 1, 2, 3 and the last of a second
// at 1234.5 Hz (the last differs where the step is left in double).
TEST(RingModulator, GoldenMonoSeries) {
  Rig rig(kName, kRate, false);
  rig.set("Ring Mod Freq", 1234.5f);
  const auto out = rig.run(std::vector<int32_t>(kRate, kLevel), 4096);
  EXPECT_EQ(out[0], kLevel / 2);
  EXPECT_EQ(out[1], 623249842);
  EXPECT_EQ(out[2], 707378049);
  EXPECT_EQ(out[3], 787063456);
  EXPECT_EQ(out[20000], 916494077);
  EXPECT_EQ(out[kRate - 1], 623243484);
}

// The right carrier is the left's sine only for mode exactly 0; any other
// mode gives the cosine, a quarter cycle ahead.
TEST(RingModulator, RightCarrierByMode) {
  const std::vector<int32_t> sine_right = {536870912, -536870912, 606946630, -606946630,
                                           675823333, -675823333, 742322521, -742322521};
  const std::vector<int32_t> cosine_right = {536870912, -1073741824, 606946630, -1069148819,
                                             675823333, -1055448390, 742322521, -1032874957};
  struct Case {
    float mode;
    const std::vector<int32_t> *expected;
  };
  // The smallest positive float is not 0.0: it selects the cosine too.
  for (const Case &c :
       {Case{0.0f, &sine_right}, Case{std::numeric_limits<float>::denorm_min(), &cosine_right},
        Case{0.5f, &cosine_right}, Case{1.0f, &cosine_right}}) {
    SCOPED_TRACE(c.mode);
    Rig rig(kName, kRate, true);
    rig.set("Ring Mod Freq", 1000.0f);
    rig.set("Ring Mod Mode", c.mode);
    std::vector<int32_t> input;
    for (int i = 0; i < 4; ++i) input.insert(input.end(), {kLevel, -kLevel});
    EXPECT_EQ(rig.run(input), *c.expected);
  }
}

// With mix 1 a constant input comes out as the carrier itself: R / f steps
// per cycle, full amplitude.
TEST(RingModulator, CarrierPeriod) {
  for (float freq : {1000.0f, 441.0f, 7.5f}) {
    SCOPED_TRACE(freq);
    Rig rig(kName, kRate, false);
    rig.set("Ring Mod Freq", freq);
    rig.set("Ring Mod Mix", 1.0f);
    const auto out = rig.run(std::vector<int32_t>(kRate, kLevel), 1500);
    size_t rising = 0;
    for (size_t n = 1; n < out.size(); ++n) rising += out[n - 1] < 0 && out[n] >= 0;
    EXPECT_NEAR(static_cast<double>(rising), freq, 1.0) << "cycles in one second";
    const auto period = static_cast<size_t>(kRate / freq);
    if (static_cast<float>(period) * freq == kRate) {
      for (size_t n = 0; n + period < out.size(); n += 101)
        EXPECT_NEAR(out[n + period], out[n], kLevel * 1e-5);
    }
    EXPECT_NEAR(peak(channel(out, 1, 0)), kLevel, kLevel * 1e-3);
  }
}

std::vector<int32_t> carrier(float freq, size_t values,
                             const std::vector<std::pair<size_t, float>> &changes = {}) {
  Rig rig(kName, kRate, false);
  rig.set("Ring Mod Freq", freq);
  rig.set("Ring Mod Mix", 1.0f);
  std::vector<int32_t> out;
  size_t done = 0;
  for (auto [at, f] : changes) {
    const auto part = rig.run(std::vector<int32_t>(at - done, kLevel), 333);
    out.insert(out.end(), part.begin(), part.end());
    done = at;
    if (f > 0)
      rig.set("Ring Mod Freq", f);
    else
      rig.api.set_sample_preference(rig.state, 9, &f);  // unknown: changes nothing
  }
  const auto rest = rig.run(std::vector<int32_t>(values - done, kLevel), 333);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Nothing restarts the carrier: a set-preference call, even of the same
// value or an unknown token, leaves the count running, and a new frequency
// only changes the step, so the phase jumps to the new step times the count.
TEST(RingModulator, PhaseRunsOnAcrossCallsAndChanges) {
  const auto steady = carrier(1000.0f, 3000);
  EXPECT_EQ(carrier(1000.0f, 3000, {{1000, 1000.0f}, {1700, -1.0f}}), steady);
  const auto changed = carrier(1000.0f, 3000, {{1000, 3000.0f}});
  const auto fast = carrier(3000.0f, 3000);
  EXPECT_EQ(std::vector<int32_t>(changed.begin(), changed.begin() + 1000),
            std::vector<int32_t>(steady.begin(), steady.begin() + 1000));
  EXPECT_EQ(std::vector<int32_t>(changed.begin() + 1000, changed.end()),
            std::vector<int32_t>(fast.begin() + 1000, fast.end()));
}

// The step count is exact beyond 2^24 steps (about six minutes at 48 kHz):
// the carrier keeps turning.
TEST(RingModulator, CarrierTurnsPastTwoToTheTwentyFour) {
  Rig rig(kName, kRate, false);
  rig.set("Ring Mod Freq", 1000.0f);
  rig.set("Ring Mod Mix", 1.0f);
  constexpr size_t kChunk = 128000;  // the most one call can take
  constexpr size_t kTurn = size_t{1} << 24;
  constexpr size_t kTotal = kTurn + 64;
  const std::vector<int32_t> input(kChunk, kLevel);
  std::vector<int32_t> out(kChunk);
  size_t done = 0, last_start = 0;
  while (done < kTotal) {
    const size_t n = std::min(kChunk, kTotal - done);
    std::fill(out.begin(), out.end(), 0);
    const int32_t *src = input.data();
    int32_t *dest = out.data();
    rig.process(src, input.data() + n, dest, out.data() + n);
    ASSERT_EQ(dest, out.data() + n);
    last_start = done;
    done += n;
  }
  ASSERT_LE(last_start, kTurn - 64);
  // The carrier at step count n is sin(step * n), the step a float.
  const double step = static_cast<float>((1000.0 / kRate) * static_cast<double>(6.2831855f));
  for (size_t n = kTurn - 64; n < kTotal; ++n) {
    const auto expected = static_cast<int32_t>(
        std::nearbyint(static_cast<double>(kLevel) * std::sin(step * static_cast<double>(n))));
    ASSERT_EQ(out[n - last_start], expected) << n;
  }
  EXPECT_NE(out[kTurn + 1 - last_start], out[kTurn + 2 - last_start]) << "still turning";
}

// Every value is the modulated value of the correctly rounded carrier, also
// where a cheap enclosure of the carrier leaves its rounding to an integer
// undecided (the test counts those, so that they are known to be met):
// full-scale noise, carriers from 17 Hz to half the rate, mono and stereo
// with the sine and the cosine on the right.
TEST(RingModulator, EveryValueIsTheCorrectlyRoundedCarriersProduct) {
  struct Case {
    bool stereo;
    float freq, mode, mix;
  };
  uint64_t undecided = 0;
  uint32_t seed = 12345;
  for (const Case &c : {Case{false, 1234.5f, 1.0f, 0.5f}, Case{false, 24000.0f, 1.0f, 1.0f},
                        Case{true, 3000.0f, 1.0f, 0.7f}, Case{true, 17.0f, 0.0f, 0.3f}}) {
    SCOPED_TRACE(c.freq);
    Rig rig(kName, kRate, c.stereo);
    rig.set("Ring Mod Freq", c.freq);
    rig.set("Ring Mod Mode", c.mode);
    rig.set("Ring Mod Mix", c.mix);
    std::vector<int32_t> input(300000);
    for (int32_t &v : input) v = static_cast<int32_t>(seed = seed * 1664525u + 1013904223u);
    const auto out = rig.run(input, 1000);
    const double omega = static_cast<float>((static_cast<double>(c.freq) / kRate) * 6.2831855f);
    const double mix = c.mix, dry = static_cast<float>(1.0 - mix);
    const size_t step = c.stereo ? 2 : 1;
    for (size_t i = 0; i < input.size(); ++i) {
      const double angle = omega * static_cast<double>(i / step);
      const bool cosine = c.stereo && i % 2 == 1 && c.mode != 0.0f;
      const double x = input[i];
      auto y = [&](double carrier) { return mix * (x * carrier) + dry * x; };
      const double carrier = cosine ? kez::math::cos(angle) : kez::math::sin(angle);
      ASSERT_EQ(out[i], static_cast<int32_t>(mix_word(y(carrier)))) << i;
      const auto b = kez::math::fast::sin_cos_bounds(angle);
      undecided += round_half_even(y(cosine ? b.cos_lo : b.sin_lo)) !=
                   round_half_even(y(cosine ? b.cos_hi : b.sin_hi));
    }
  }
  EXPECT_GT(undecided, 0u);
}

TEST(RingModulator, ClampingAndUnknownTokens) {
  Rig rig(kName, 44101, true);
  struct Case {
    const char *param;
    float value;
    float stored;
  };
  const Case cases[] = {
      {"Ring Mod Freq", 30000.0f, 22050.5f}, {"Ring Mod Freq", 22050.5f, 22050.5f},
      {"Ring Mod Freq", 0.5f, 1.0f},         {"Ring Mod Freq", 1.0f, 1.0f},
      {"Ring Mod Freq", 440.0f, 440.0f},     {"Ring Mod Mode", 2.0f, 1.0f},
      {"Ring Mod Mode", -2.0f, 0.0f},        {"Ring Mod Mix", 1.5f, 1.0f},
      {"Ring Mod Mix", -0.5f, 0.0f},
  };
  for (const Case &c : cases) {
    const float before = rig.get(c.param);
    EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
    EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
  }
  const float v = 3.0f;
  for (KezWord token : {3, -1}) {
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &v), -1);
    EXPECT_EQ(rig.api.sample_attribute(rig.state, token), -1);
  }
  EXPECT_EQ(rig.get("Ring Mod Freq"), 440.0f);
  EXPECT_EQ(rig.get("Ring Mod Mix"), 0.0f);
}

}  // namespace
}  // namespace kez::test
