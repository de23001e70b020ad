// The high-pass filter measured on the module's output: -3 dB at the
// cutoff, full level near Nyquist, DC rejection, clamping, a recompute only
// for its own token, and exact outputs that pin the roundings of the design.
#include "eq_support.h"
#include "filters/biquad_design.h"
#include "framework/lifecycle.h"

namespace kez::test {
namespace {

constexpr const char *kHighPass = "HighPass Filter";

TEST(HighPass, ResponseOfTheDefaultCutoff) {
  const int32_t rate = 48000;
  EXPECT_NEAR(sine_gain(kHighPass, rate, 2000.0), std::sqrt(0.5), 0.002);
  EXPECT_NEAR(sine_gain(kHighPass, rate, 23000.0), 1.0, 0.002);
  // Second order: 12 dB per octave well below the cutoff.
  EXPECT_NEAR(decibels(sine_gain(kHighPass, rate, 200.0)), -40.0, 0.3);
  EXPECT_NEAR(sine_gain(kHighPass, 44100, 150.0, [](Rig &r) { r.set("Highpass Cutoff", 150.0f); }),
              std::sqrt(0.5), 0.002);
}

TEST(HighPass, ConstantInputDecaysToNothing) {
  Rig rig(kHighPass, 48000, false);
  const auto out = rig.run(constant(48000, 1 << 25));
  EXPECT_GT(out[0], 1 << 24);
  for (size_t i = out.size() - 24000; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(HighPass, ClampsTheCutoff) {
  for (const int32_t rate : {44100, 48000}) {
    const float upper = static_cast<float>(rate) * 0.5f - 1.0f;
    Rig rig(kHighPass, rate, false);
    const std::pair<float, float> cases[] = {{upper + 0.5f, upper}, {1e9f, upper},  {5.0f, 20.0f},
                                             {20.0f, 20.0f},        {upper, upper}, {-3.0f, 20.0f},
                                             {1234.5f, 1234.5f}};
    for (const auto &[value, stored] : cases) {
      const float before = rig.get("Highpass Cutoff");
      EXPECT_EQ(host::bits_to_float(rig.set("Highpass Cutoff", value)), before) << value;
      EXPECT_EQ(rig.get("Highpass Cutoff"), stored) << rate << " " << value;
    }
  }
}

// Only its own token recomputes: an unknown token leaves the cutoff, the
// coefficients and the histories as they were. The driver record's rate is
// changed behind the filter's back so that a recompute would show.
TEST(HighPass, OnlyItsOwnTokenRecomputes) {
  const auto input = noise(2000, 1 << 25);
  Rig reference(kHighPass, 48000, false);
  const auto expected = reference.run(input);

  Rig rig(kHighPass, 48000, false);
  const auto first = rig.run(std::span(input).first(1000));
  static_cast<DriverState *>(rig.driver_state)->output_rate = 24000.0f;
  const float any = 100.0f;
  for (const KezWord token : {1, -1, 2}) EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &any), -1);
  EXPECT_EQ(rig.api.sample_attribute(rig.state, 1), -1);
  EXPECT_EQ(rig.get("Highpass Cutoff"), 2000.0f);
  const auto rest = rig.run(std::span(input).subspan(1000));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + 1000))
      << "coefficients or history moved";

  // Its own token, with the value unchanged, does pick up the new rate.
  Rig at_24k(kHighPass, 24000, false);
  Rig fresh(kHighPass, 48000, false);
  static_cast<DriverState *>(fresh.driver_state)->output_rate = 24000.0f;
  fresh.set("Highpass Cutoff", 2000.0f);
  EXPECT_EQ(fresh.run(input), at_24k.run(input));
}

// Exact outputs for a full-scale impulse and a step, from an independent
// calculation (tests/golden/biquad_eq_golden.py). Both cases change when n
// is not rounded to a float, the second also when t^2 in a2 is not.
TEST(HighPass, GoldenOutputs) {
  const std::vector<int32_t> input = {67108864, 0,         0, 0, -33554432, 1234567, 1234567, 1234567,
                                      1234567,  -67108863, 0, 0, 0,         0,       0,       0};
  struct Case {
    float cutoff;
    int32_t rate;
    uint32_t coefficients[5];  // b0 b1 b2 a1 a2
    std::vector<int32_t> out;
  };
  const Case cases[] = {
      {2000.0f,
       48000,
       {0x3f54b5bc, 0xbfd4b5bc, 0x3f54b5bc, 0xbfd105ec, 0x3f30cb18},
       {55760624, -20464527, -16166037, -12266248, -36746763, 5250265, 5044813, 4612318, 4047941, -53361423,
        22612699, 18017106, 13805505, 10101701, 6961942, 4392580}},
      {1015.0f,
       44100,
       {0x3f671d00, 0xbfe71d00, 0x3f671d00, 0xbfe5e697, 0x3f50a6d2},
       {60584960, -12353301, -10982296, -9656795, -38685974, 86373, 278935, 430596, 546049, -61069706,
        12152148, 11016093, 9881446, 8769444, 7696967, 6677022}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cutoff);
    const BiquadCoefficients k = highpass_coefficients(c.cutoff, static_cast<float>(c.rate));
    const float got[5] = {k.b0, k.b1, k.b2, k.a1, k.a2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), c.coefficients[i]) << i;
    Rig rig(kHighPass, c.rate, false);
    rig.set("Highpass Cutoff", c.cutoff);
    EXPECT_EQ(rig.run(input), c.out);
  }
}

}  // namespace
}  // namespace kez::test
