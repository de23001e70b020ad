// The shelving equaliser measured on the module's output: the shelf levels
// at DC, at the corners and at Nyquist, unity with both gains at 0, the
// corner at half the rate, clamping, the recompute on every token, and exact
// outputs that pin the roundings of the design.
#include "eq_support.h"
#include "filters/biquad_design.h"
#include "framework/lifecycle.h"

namespace kez::test {
namespace {

constexpr const char *kShelving = "ShelvingEQ Filter";

// Steady level of a long constant or alternating input, in dB.
double steady_db(Rig &rig, const std::vector<int32_t> &input) {
  const auto out = rig.run(input);
  return decibels(std::fabs(static_cast<double>(out.back())) / std::fabs(static_cast<double>(input.back())));
}

TEST(Shelving, ResponseOfTheDefaults) {
  const int32_t rate = 48000;
  {
    Rig rig(kShelving, rate, false);
    EXPECT_NEAR(steady_db(rig, constant(rate, 1 << 25)), -10.0, 0.002) << "DC";
  }
  {
    Rig rig(kShelving, rate, false);
    EXPECT_NEAR(steady_db(rig, alternating(rate, 1 << 25)), 2.0, 0.002) << "Nyquist";
  }
  EXPECT_NEAR(decibels(sine_gain(kShelving, rate, 500.0)), -5.0, 0.02);
  EXPECT_NEAR(decibels(sine_gain(kShelving, rate, 4000.0)), 1.0, 0.02);
  EXPECT_NEAR(decibels(sine_gain(kShelving, rate, 50.0)), -10.0, 0.05);
  EXPECT_NEAR(decibels(sine_gain(kShelving, rate, 20000.0)), 2.0, 0.05);
  const auto boost_bass = [](Rig &r) {
    r.set("ShelvingEQ LowFreq", 200.0f);
    r.set("ShelvingEQ LowGain", 12.0f);
    r.set("ShelvingEQ HighGain", -6.0f);
  };
  EXPECT_NEAR(decibels(sine_gain(kShelving, 44100, 200.0, boost_bass)), 6.0, 0.05);
  EXPECT_NEAR(decibels(sine_gain(kShelving, 44100, 21000.0, boost_bass)), -6.0, 0.05);
}

TEST(Shelving, BothGainsZeroPassTheSignalUnchanged) {
  Rig rig(kShelving, 44100, true);
  rig.set("ShelvingEQ LowGain", 0.0f);
  rig.set("ShelvingEQ HighGain", 0.0f);
  const auto input = noise(20000, 1 << 24);
  EXPECT_EQ(rig.run(input), input);
}

// A corner at exactly half the rate, the clamp's bound, makes its section
// the constant gain it is in exact arithmetic: the low shelf's gain over the
// whole band, unity for the high shelf. Nothing rings on after the input.
TEST(Shelving, CornersAtHalfTheRateAreConstantGains) {
  for (const int32_t rate : {22050, 48000, 96000}) {
    SCOPED_TRACE(rate);
    Rig rig(kShelving, rate, false);
    rig.set("ShelvingEQ LowFreq", 1e6f);
    rig.set("ShelvingEQ HighFreq", static_cast<float>(rate) * 0.5f);
    rig.set("ShelvingEQ LowGain", 6.0f);
    rig.set("ShelvingEQ HighGain", -20.0f);
    EXPECT_EQ(rig.get("ShelvingEQ LowFreq"), static_cast<float>(rate) * 0.5f);
    auto input = noise(static_cast<size_t>(rate), 1 << 26);
    input.resize(input.size() * 2, 0);
    const auto out = rig.run(input);
    const double gain = static_cast<float>(std::pow(10.0, 6.0 * double(0.05f)));
    for (size_t i = 0; i < input.size(); ++i)
      ASSERT_EQ(out[i], std::nearbyint(static_cast<float>(gain * input[i]))) << i;
  }
}

TEST(Shelving, ClampsFrequenciesToHalfTheRateAndGainsToTwentyDecibels) {
  for (const int32_t rate : {44100, 48000}) {
    const float half = static_cast<float>(rate) * 0.5f;
    Rig rig(kShelving, rate, false);
    struct Case {
      const char *param;
      float value;
      float stored;
    };
    const Case cases[] = {
        {"ShelvingEQ LowFreq", half + 0.5f, half}, {"ShelvingEQ LowFreq", 10.0f, 20.0f},
        {"ShelvingEQ LowFreq", half, half},        {"ShelvingEQ LowFreq", 20.0f, 20.0f},
        {"ShelvingEQ HighFreq", 1e9f, half},       {"ShelvingEQ HighFreq", half - 1.0f, half - 1.0f},
        {"ShelvingEQ HighFreq", 19.0f, 20.0f},     {"ShelvingEQ HighGain", 25.0f, 20.0f},
        {"ShelvingEQ HighGain", -25.0f, -20.0f},   {"ShelvingEQ HighGain", 20.0f, 20.0f},
        {"ShelvingEQ HighGain", -20.0f, -20.0f},   {"ShelvingEQ LowGain", 20.5f, 20.0f},
        {"ShelvingEQ LowGain", -20.01f, -20.0f},   {"ShelvingEQ LowGain", 3.5f, 3.5f},
    };
    for (const Case &c : cases) {
      const float before = rig.get(c.param);
      EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
      EXPECT_EQ(rig.get(c.param), c.stored) << rate << " " << c.param << " " << c.value;
    }
  }
}

// Every set-preference call recomputes both sections, an unknown token
// included, and keeps the histories.
TEST(Shelving, EveryTokenRecomputesAndKeepsTheHistories) {
  const auto input = noise(4000, 1 << 25);
  Rig reference(kShelving, 48000, false);
  const auto expected = reference.run(input);
  Rig rig(kShelving, 48000, false);
  auto out = rig.run(std::span(input).first(1500));
  const float any = 1.0f;
  for (const KezWord token : {4, -1, 100})
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &any), -1);
  EXPECT_EQ(rig.api.sample_attribute(rig.state, 4), -1);
  const auto rest = rig.run(std::span(input).subspan(1500));
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, expected);

  // The driver record's rate changed behind the filter's back: an unknown
  // token picks it up.
  Rig at_24k(kShelving, 24000, false);
  Rig moved(kShelving, 48000, false);
  static_cast<DriverState *>(moved.driver_state)->output_rate = 24000.0f;
  moved.api.set_sample_preference(moved.state, 4, &any);
  EXPECT_EQ(moved.run(input), at_24k.run(input));
}

// Exact outputs for a full-scale impulse and a step, from an independent
// calculation (tests/golden/biquad_eq_golden.py). The second case changes
// if any one of the intermediate roundings of the design is read otherwise.
TEST(Shelving, GoldenOutputs) {
  const std::vector<int32_t> input = {67108864, 0,         0, 0, -33554432, 1234567, 1234567, 1234567,
                                      1234567,  -67108863, 0, 0, 0,         0,       0,       0};
  struct Case {
    float low_freq, low_gain, high_freq, high_gain;
    int32_t rate;
    uint32_t low[6], high[6];  // a0 a1 a2 b0 b1 b2
    std::vector<int32_t> out;
  };
  const Case cases[] = {
      {500.0f,
       -10.0f,
       4000.0f,
       2.0f,
       48000,
       {0x3f98f51e, 0xc00f87fe, 0x3f87337f, 0x3f94e26e, 0xc00fb7f6, 0x3f8ae63d},
       {0x4030fb8b, 0xc05b9c2b, 0x3fa23842, 0x4055c108, 0xc08cba33, 0x3fd45dbe},
       {78893704, -10234439, -8177372, -6111572, -43906004, 3245686, 2714532, 1894454, 1125422, -79793048,
        9169185, 7090555, 5090620, 3545620, 2527492, 1953378}},
      {480.75f,
       13.25f,
       3000.5f,
       3.75f,
       44100,
       {0x408dac68, 0xc108fcf0, 0x40849a4f, 0x409321e6, 0xc108b7d6, 0x407f5e0d},
       {0x402b3084, 0xc0662f9d, 0x3faf2bfb, 0x40774311, 0xc0b51804, 0x400f83dd},
       {100665328, -4504439, -2432564, 2719, -48104124, 8088094, 8196782, 7690157, 6966553, -96251784,
        8440406, 6029940, 3376883, 1023886, -799400, -2061918}},
  };
  const auto bits_of = [](const ShelfCoefficients &s) {
    return std::vector<uint32_t>{std::bit_cast<uint32_t>(s.a0), std::bit_cast<uint32_t>(s.a1),
                                 std::bit_cast<uint32_t>(s.a2), std::bit_cast<uint32_t>(s.b0),
                                 std::bit_cast<uint32_t>(s.b1), std::bit_cast<uint32_t>(s.b2)};
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.low_freq);
    const float rate = static_cast<float>(c.rate);
    EXPECT_EQ(bits_of(low_shelf_coefficients(c.low_freq, c.low_gain, rate)),
              std::vector<uint32_t>(std::begin(c.low), std::end(c.low)));
    EXPECT_EQ(bits_of(high_shelf_coefficients(c.high_freq, c.high_gain, rate)),
              std::vector<uint32_t>(std::begin(c.high), std::end(c.high)));
    Rig rig(kShelving, c.rate, false);
    rig.set("ShelvingEQ LowFreq", c.low_freq);
    rig.set("ShelvingEQ LowGain", c.low_gain);
    rig.set("ShelvingEQ HighFreq", c.high_freq);
    rig.set("ShelvingEQ HighGain", c.high_gain);
    EXPECT_EQ(rig.run(input), c.out);
  }
}

}  // namespace
}  // namespace kez::test
