// The band-pass filter measured on the module's output: gain at the centre
// and at the -3 dB points, DC and Nyquist rejection, clamping, the recompute
// on every token, and exact outputs that pin the roundings of the design.
#include <numbers>

#include "eq_support.h"
#include "filters/biquad_design.h"
#include "framework/lifecycle.h"

namespace kez::test {
namespace {

constexpr const char *kBandPass = "BandPass Filter";

// The -3 dB points of the design around centre f0, `width` Hz apart: the
// bandwidth is exact in angle, and the centre is their geometric mean in
// cos: cos w0 cos(dw / 2) = cos((w1 + w2) / 2).
std::pair<double, double> half_power_points(double f0, double width, double rate) {
  const double w0 = 2 * std::numbers::pi * f0 / rate, dw = 2 * std::numbers::pi * width / rate;
  const double mid = std::acos(std::cos(w0) * std::cos(dw / 2));
  const double to_hz = rate / (2 * std::numbers::pi);
  return {(mid - dw / 2) * to_hz, (mid + dw / 2) * to_hz};
}

TEST(BandPass, ResponseOfTheDefaults) {
  const int32_t rate = 48000;
  EXPECT_NEAR(sine_gain(kBandPass, rate, 2000.0), 1.0, 0.002);
  const auto [low, high] = half_power_points(2000.0, 400.0, rate);
  EXPECT_NEAR(high - low, 400.0, 1e-9);
  EXPECT_NEAR(sine_gain(kBandPass, rate, low), std::sqrt(0.5), 0.003) << low;
  EXPECT_NEAR(sine_gain(kBandPass, rate, high), std::sqrt(0.5), 0.003) << high;
  EXPECT_LT(sine_gain(kBandPass, rate, 100.0), 0.02);
  EXPECT_LT(sine_gain(kBandPass, rate, 20000.0), 0.03);
  EXPECT_NEAR(sine_gain(kBandPass, 44100, 5000.0, [](Rig &r) { r.set("Bandpass Center", 5000.0f); }), 1.0,
              0.002);
}

// DC and the Nyquist frequency are rejected completely: once the response to
// the step has died away the filter adds exactly nothing, although the
// stored output history carries the bias.
TEST(BandPass, RejectsDcAndNyquistCompletely) {
  for (const auto &input : {constant(48000, 1 << 25), alternating(48000, 1 << 25)}) {
    Rig rig(kBandPass, 48000, false);
    const auto out = rig.run(input);
    for (size_t i = out.size() - 24000; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  }
}

TEST(BandPass, ClampsBothParametersToTheirOwnBounds) {
  for (const int32_t rate : {44100, 48000}) {
    const float upper = static_cast<float>(rate) * 0.5f - 1.0f;
    Rig rig(kBandPass, rate, false);
    struct Case {
      const char *param;
      float value;
      float stored;
    };
    const Case cases[] = {
        {"Bandpass Center", upper + 0.5f, upper}, {"Bandpass Center", 1e9f, upper},
        {"Bandpass Center", 10.0f, 20.0f},        {"Bandpass Center", 20.0f, 20.0f},
        {"Bandpass Center", upper, upper},        {"Bandpass Width", upper + 1.0f, upper},
        {"Bandpass Width", 19.99f, 20.0f},        {"Bandpass Width", 20.0f, 20.0f},
        {"Bandpass Width", upper, upper},         {"Bandpass Width", 4000.0f, 4000.0f},
        {"Bandpass Center", 100.0f, 100.0f},  // not limited by the width
    };
    for (const Case &c : cases) {
      const float before = rig.get(c.param);
      EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
      EXPECT_EQ(rig.get(c.param), c.stored) << rate << " " << c.param << " " << c.value;
    }
    EXPECT_EQ(rig.get("Bandpass Width"), 4000.0f);
  }
}

// Every set-preference call recomputes the coefficients, an unknown token
// included. The driver record's rate is changed behind the filter's back so
// that a recompute shows in the output.
TEST(BandPass, EveryTokenRecomputes) {
  const auto impulse = [] {
    std::vector<int32_t> v(64, 0);
    v[0] = 1 << 26;
    return v;
  }();
  Rig at_24k(kBandPass, 24000, false);
  const auto expected = at_24k.run(impulse);

  Rig rig(kBandPass, 48000, false);
  static_cast<DriverState *>(rig.driver_state)->output_rate = 24000.0f;
  const float any = 5000.0f;
  for (const KezWord token : {2, -1}) EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &any), -1);
  EXPECT_EQ(rig.get("Bandpass Center"), 2000.0f);
  EXPECT_EQ(rig.get("Bandpass Width"), 400.0f);
  EXPECT_EQ(rig.api.sample_attribute(rig.state, 2), -1);
  EXPECT_EQ(rig.run(impulse), expected);
}

// Exact outputs for a full-scale impulse and a step, from an independent
// calculation (tests/golden/biquad_eq_golden.py). The second case differs
// in its last digits when k is not rounded to a float before use.
TEST(BandPass, GoldenOutputs) {
  const std::vector<int32_t> input = {67108864, 0,         0, 0, -33554432, 1234567, 1234567, 1234567,
                                      1234567,  -67108863, 0, 0, 0,         0,       0,       0};
  struct Case {
    float center, width;
    int32_t rate;
    uint32_t coefficients[5];  // b0 b1 b2 a1 a2
    std::vector<int32_t> out;
  };
  const Case cases[] = {
      {2000.0f,
       400.0f,
       48000,
       {0x3cd10a88, 0x00000000, 0xbcd10a88, 0xbff0f791, 0x3f72ef57},
       {1712465, 3223810, 2731466, 2082854, 472791, -1054996, -1547015, -1911187, -2129852, -3939883,
        -5427397, -4766100, -3822039, -2672339, -1403846, -106863}},
      {21000.5f,
       1000.75f,
       44100,
       {0x3d888124, 0x00000000, 0xbd888124, 0x3fec4551, 0x3f5ddfb8},
       {4472978, -8256515, 6890730, -5563480, 2060785, 1100195, -1498107, 1811771, -2045884, -2349092,
        6026977, -4616065, 3297084, -2085253, 991530, -22953}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.center);
    const BiquadCoefficients k = bandpass_coefficients(c.center, c.width, static_cast<float>(c.rate));
    const float got[5] = {k.b0, k.b1, k.b2, k.a1, k.a2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), c.coefficients[i]) << i;
    Rig rig(kBandPass, c.rate, false);
    rig.set("Bandpass Center", c.center);
    rig.set("Bandpass Width", c.width);
    EXPECT_EQ(rig.run(input), c.out);
  }
}

}  // namespace
}  // namespace kez::test
