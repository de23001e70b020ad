// The resonator measured on the module's output: unit gain at the centre,
// the half-power band, DC attenuated but passed, a centre at half the rate;
// clamping to half the rate, retuning that keeps the ringing, histories
// across chunks and channel layouts, and golden values that pin the roundings.
#include <bit>
#include <cmath>
#include <limits>

#include "eq_measure.h"
#include "filters/resonator_eq_design.h"

namespace kez::test {
namespace {

constexpr const char *kName = "Resonator EQ Filter";

// Returns the same rig, so that tuning can be written inside a gain_at call. It sets only the two
// parameters and does not restart the filter.
Rig &tuned(Rig &rig, float center, float width) {
  rig.set("Resonator Center", center);
  rig.set("Resonator Width", width);
  return rig;
}

// Each case gets its own rig, so no ringing from one tuning reaches the next measurement. The last
// check covers a rig whose parameters were never set, where the centre is 1000.
TEST(ResonatorEq, UnitGainAtTheCentre) {
  struct Case {
    float center, width;
    int32_t rate;
  };
  for (const Case c : {Case{1000, 200, 48000}, Case{300, 50, 44100}, Case{5000, 1000, 96000},
                       Case{15000, 500, 48000}, Case{60, 20, 22050}}) {
    SCOPED_TRACE(c.center);
    Rig rig(kName, c.rate, false);
    EXPECT_NEAR(gain_at(tuned(rig, c.center, c.width), c.center, 1.0), 1.0, 0.005);
  }
  Rig defaults(kName, 48000, false);
  EXPECT_NEAR(gain_at(defaults, 1000), 1.0, 0.005);
}

// The half-power band is about the width: its edges lie within a fifth of
// the half width from centre -/+ width / 2.
TEST(ResonatorEq, HalfPowerBandFollowsTheWidth) {
  // Gains here are ratios of amplitudes, so half the power is the square root of a half, about
  // 0.707.
  const double half_power = std::sqrt(0.5);
  for (const float width : {200.0f, 1000.0f}) {
    SCOPED_TRACE(width);
    Rig rig(kName, 48000, false);
    tuned(rig, 3000, width);
    // For a width of 200 the nominal edges are 2900 and 3100. The gain must be above half power at
    // 2920 and 3080, 80 from the centre, and below it at 2880 and 3120, 120 from the centre.
    for (const double side : {-1.0, 1.0}) {
      EXPECT_GT(gain_at(rig, 3000 + side * 0.4 * width), half_power) << side;
      EXPECT_LT(gain_at(rig, 3000 + side * 0.6 * width), half_power) << side;
    }
    EXPECT_LT(gain_at(rig, 3000 + 3 * width), 0.35);
  }
  // Only the narrow band is tested at its exact edges; the wide one has just the bracketing above.
  Rig narrow(kName, 48000, false);
  tuned(narrow, 3000, 200);
  EXPECT_NEAR(gain_at(narrow, 2900), half_power, 0.03);
  EXPECT_NEAR(gain_at(narrow, 3100), half_power, 0.03);
}

// Uses the default tuning, centre 1000 and width 200. The constant input lasts 24000 frames, half
// a second, so that the start-up has died away and the last output over the input is the gain at
// zero frequency.
TEST(ResonatorEq, FarAwayIsFaintAndDcPassesAttenuated) {
  Rig rig(kName, 48000, false);
  EXPECT_LT(gain_at(rig, 10000), 0.01);
  const std::vector<int32_t> level(24000, 1 << 24);
  const auto out = rig.run(level);
  const double dc = out.back() / double(1 << 24);
  EXPECT_GT(dc, 0.1) << "not rejected";
  EXPECT_LT(dc, 0.5) << "but attenuated";
  // Equal final values show that the output has settled, without which the gain above would be
  // read from a moving signal.
  EXPECT_EQ(out[out.size() - 1], out[out.size() - 2]) << "steady";
}

// A request of 30000 is stored as 24000, half of 48000. The probe there is a signal that changes
// sign on each frame, the highest frequency this rate can hold.
TEST(ResonatorEq, CentreAtHalfTheRate) {
  Rig rig(kName, 48000, false);
  rig.set("Resonator Center", 30000.0f);
  EXPECT_EQ(rig.get("Resonator Center"), 24000.0f);
  const auto in = alternating(24000, 1 << 24);
  const auto out = rig.run(in);
  const auto x = channel(in, 1, 0), y = channel(out, 1, 0);
  // Input and output go through the same measurement, so any constant factor in it cancels in the
  // ratio.
  EXPECT_NEAR(sine_amplitude(y, 12000) / sine_amplitude(x, 12000), 1.0, 0.005);
  EXPECT_LT(gain_at(rig, 20000), 0.05);
}

TEST(ResonatorEq, ClampingToHalfTheRateAndUnknownTokens) {
  struct Case {
    const char *param;
    float value;
    float stored;
  };
  for (const int32_t rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    Rig rig(kName, rate, true);
    EXPECT_EQ(rig.get("Resonator Center"), 1000.0f);
    EXPECT_EQ(rig.get("Resonator Width"), 200.0f);
    // The division is done in integers, but both rates are even, so the limits are exactly 22050
    // and 24000.
    const float half = rate / 2;
    std::vector<Case> cases;
    for (const char *p : {"Resonator Center", "Resonator Width"}) {
      cases.insert(cases.end(), {{p, 30000.0f, half},
                                 {p, half + 0.5f, half},
                                 {p, half, half},
                                 {p, half - 1, half - 1},
                                 {p, 10.0f, 20.0f},
                                 {p, 20.0f, 20.0f},
                                 {p, 640.5f, 640.5f}});
    }
    // The order of the cases matters: set must return the bits of the value stored before it,
    // which is the clamped result of the previous case and not the number that case asked for. For
    // instance, the call after 10.0 returns 20.0.
    for (const Case &c : cases) {
      const float before = rig.get(c.param);
      EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
      EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
    }
    const float v = 5.0f;
    // The parameters have tokens 0 and 1, so 2 is unknown: both calls answer -1. The last case
    // left 640.5 in each parameter, and the checks below show that the rejected call changed
    // neither.
    EXPECT_EQ(rig.api.sample_attribute(rig.state, 2), -1);
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, 2, &v), -1);
    EXPECT_EQ(rig.get("Resonator Center"), 640.5f);
    EXPECT_EQ(rig.get("Resonator Width"), 640.5f);
  }
  // At the widest band the pole radius squared is exp(-pi).
  for (const float rate : {22050.0f, 48000.0f, 192000.0f})
    EXPECT_NEAR(resonator_eq::design(1000, rate / 2, rate).a2, std::exp(-std::numbers::pi), 1e-6) << rate;
}

// Parameter calls keep the histories: calls that leave the tuning as it was
// change nothing at all, a new centre rings on from where the old one was.
TEST(ResonatorEq, RetuningKeepsTheRinging) {
  // The burst sits at the default centre to build up a strong response. What comes out during the
  // following silence can then come only from the filter's histories.
  const auto burst = sine(1000, 48000, 2000, kProbeLevel, 2);
  const std::vector<int32_t> silence(2 * 400, 0);
  Rig plain(kName, 48000, true);
  plain.run(burst);
  const auto ringing = plain.run(silence);
  // Guards the comparisons below, which would prove little if the ringing had already faded.
  ASSERT_GT(peak(channel(ringing, 2, 0)), 0.3 * kProbeLevel);

  Rig same(kName, 48000, true);
  same.run(burst);
  const float width = 200.0f, nan = std::numeric_limits<float>::quiet_NaN(), any = 3.0f;
  // Three calls that must leave the tuning alone: the width it already has, an unknown token, and
  // a NaN centre, which still returns the previous 1000.
  EXPECT_EQ(host::bits_to_float(same.api.set_sample_preference(same.state, 1, &width)), 200.0f);
  EXPECT_EQ(same.api.set_sample_preference(same.state, 2, &any), -1);
  EXPECT_EQ(host::bits_to_float(same.api.set_sample_preference(same.state, 0, &nan)), 1000.0f);
  // Exact equality, because even a recomputed but equal tuning must not disturb the histories.
  EXPECT_EQ(same.run(silence), ringing);

  Rig retuned(kName, 48000, true);
  retuned.run(burst);
  retuned.set("Resonator Center", 2000.0f);
  const auto after = retuned.run(silence);
  // Two conditions are needed together. A loud start within the first 20 frames shows that the old
  // histories survived, and a different waveform shows that the new centre is in use. Both
  // channels are checked, as each has its own history.
  for (const uint32_t ch : {0u, 1u}) {
    const auto v = channel(after, 2, ch);
    EXPECT_GT(peak(v, 0, 20), 0.3 * kProbeLevel) << "no restart from silence";
    EXPECT_NE(v, channel(ringing, 2, ch)) << "the new tuning applies";
  }
}

// Left and right have different frequencies and levels, and the right also gets a small pattern of
// 0 to 4, so swapped or mixed channels would not pass unnoticed. The result is interleaved, two
// values per frame.
std::vector<int32_t> two_tones(size_t frames) {
  const auto a = sine(900, 48000, frames, 3e7), b = sine(1100, 48000, frames, 5e7);
  std::vector<int32_t> v(2 * frames);
  for (size_t i = 0; i < frames; ++i) v[2 * i] = a[i], v[2 * i + 1] = b[i] + static_cast<int32_t>(i % 5);
  return v;
}

TEST(ResonatorEq, HistoriesCarryAcrossChunksAndLayouts) {
  const auto input = two_tones(3000);
  std::vector<int32_t> whole;
  // The first pass, one chunk of 3000, becomes the reference for the smaller chunks. Each pass
  // starts with a new rig.
  for (const uint32_t chunk : {3000u, 1u, 7u, 1024u}) {
    Rig rig(kName, 48000, true);
    const auto out = rig.run(input, chunk);
    if (whole.empty())
      whole = out;
    else
      EXPECT_EQ(out, whole) << "chunk " << chunk;
  }

  // Stereo, mono, stereo: a mono chunk runs on the left history only.
  const size_t n1 = 1000, n2 = 700, n3 = 1300;
  // The stereo parts take 1000 and 1300 frames, and the mono part takes 700 single values. In the
  // input these are values 0 to 1999, 2000 to 2699 and, after skipping the rest of those 700
  // frames, 3400 to 5999.
  std::vector<int32_t> s1(input.begin(), input.begin() + 2 * n1);
  std::vector<int32_t> mono(input.begin() + 2 * n1, input.begin() + 2 * n1 + n2);
  std::vector<int32_t> s3(input.begin() + 2 * (n1 + n2), input.begin() + 2 * (n1 + n2 + n3));
  Rig rig(kName, 48000, true);
  const auto o1 = rig.run(s1, 4096);
  std::vector<int32_t> o2(mono.size(), 0);
  {
    const int32_t *src = mono.data();
    int32_t *dest = o2.data();
    // The rig was made for stereo, but this one call is processed as mono on the same filter
    // state.
    ASSERT_EQ(rig.process_as(false, src, mono.data() + mono.size(), dest, o2.data() + o2.size()), 0);
    EXPECT_EQ(dest, o2.data() + o2.size());
  }
  const auto o3 = rig.run(s3, 4096);

  // Rebuilds what each history has seen: the left gets all three parts, 3000 frames, and the right
  // only the stereo ones, 2300 frames. Separate mono rigs fed with these give the expected
  // outputs.
  std::vector<int32_t> left_in, right_in;
  for (size_t i = 0; i < n1; ++i) left_in.push_back(s1[2 * i]), right_in.push_back(s1[2 * i + 1]);
  left_in.insert(left_in.end(), mono.begin(), mono.end());
  for (size_t i = 0; i < n3; ++i) left_in.push_back(s3[2 * i]), right_in.push_back(s3[2 * i + 1]);
  Rig lone_left(kName, 48000, false), lone_right(kName, 48000, false);
  const auto want_left = lone_left.run(left_in), want_right = lone_right.run(right_in);
  for (size_t i = 0; i < n1; ++i) {
    ASSERT_EQ(o1[2 * i], want_left[i]) << i;
    ASSERT_EQ(o1[2 * i + 1], want_right[i]) << i;
  }
  for (size_t i = 0; i < n2; ++i) ASSERT_EQ(o2[i], want_left[n1 + i]) << i;
  for (size_t i = 0; i < n3; ++i) {
    ASSERT_EQ(o3[2 * i], want_left[n1 + n2 + i]) << i;
    // The right history stood still during the mono part, so its index goes on from n1, while the
    // left one goes on from n1 + n2.
    ASSERT_EQ(o3[2 * i + 1], want_right[n1 + i]) << i;
  }
}

// Two empty calls are placed between the halves of a run. If they advanced or cleared a history,
// the joined output would differ from the uninterrupted one.
TEST(ResonatorEq, CountZeroTouchesNothing) {
  const auto input = two_tones(600);
  Rig plain(kName, 48000, true);
  const auto want = plain.run(input);

  Rig rig(kName, 48000, true);
  // 600 values are the first 300 of the 600 stereo frames.
  const auto first = rig.run(std::span(input).first(600));
  std::vector<int32_t> dest(8, 5);
  const int32_t *src = input.data() + 600;
  int32_t *d = dest.data();
  // Passing d as both start and end leaves no room for output, although source remains.
  EXPECT_EQ(rig.process(src, input.data() + input.size(), d, d), 0) << "no room";
  EXPECT_EQ(d, dest.data());
  const int32_t *end = input.data() + 600;
  EXPECT_EQ(rig.process(src, end, d, dest.data() + dest.size()), 0) << "no source left";
  EXPECT_EQ(d, dest.data());
  // The filler value 5 shows that nothing was written, even beyond the unmoved pointer.
  EXPECT_EQ(dest, std::vector<int32_t>(8, 5));
  const auto rest = rig.run(std::span(input).subspan(600));
  std::vector<int32_t> got(first.begin(), first.end());
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, want);
}

// Computed independently (tests/golden/eq_golden.py): float storage where
// stored, double arithmetic otherwise, outputs wrapped to 32 bits.
const std::vector<int32_t> kGoldenInput = {
    67108864, 0, 0, -33554432, 1234567, 2147483647, -2147483648, 0, 0, 0, 98765, -5, 0, 0, 0, 0};
// The coefficients are kept as bit patterns, so that a change in the last bit of a stored float
// fails the test.
struct Golden {
  float center, width;
  int32_t rate;
  uint32_t coefficients[3];  // b0, a1, a2 as stored
  std::vector<int32_t> output;
};
const Golden kGolden[] = {
    {1000.0f,
     200.0f,
     48000,
     {0x3b5e219a, 0xbffa7cdb, 0x3f796289},
     {227462, 445129, 649504, 723680, 787658, 8115213, 7834845, 7426771, 6901318, 6270573, 5548452, 4749423,
      3889234, 2984283, 2051313, 1107119}},
    {22050.0f,
     20.0f,
     44100,
     {0x36880864, 0x3fffa2a1, 0x3f7f4585},
     {272, -543, 814, -1220, 1629, 6668, -23648, 40580, -57464, 74299, -91085, 107823, -124514, 141156,
      -157750, 174297}},
    {5000.0f,
     48000.0f,
     96000,
     {0x3f62d358, 0xbe20aae3, 0x3d310113},
     {59460960, 9329536, -1105719, -30307135, -3613592, 1903493430, -1603932871, -333917495, 16919937,
      17084652, 2036947, -418698, -153719, -6025, 5697, 1154}},
    {20.0f,
     20.0f,
     22050,
     {0x3817df2b, 0xbfff4431, 0x3f7e8b92},
     {2430, 4846, 7248, 8421, 9632, 88593, 89344, 90086, 90819, 91543, 92263, 92974, 93676, 94370, 95055,
      95732}},
};

// Checks the design and the running filter separately, so a failure shows whether the coefficients
// or the processing changed. The parameters lie within the limits, some exactly on them, so the
// rig stores the same values that design is given here.
TEST(ResonatorEq, GoldenCoefficientsAndOutputs) {
  for (const Golden &g : kGolden) {
    SCOPED_TRACE(g.center);
    const resonator_eq::Coefficients c = resonator_eq::design(g.center, g.width, static_cast<float>(g.rate));
    const float got[] = {c.b0, c.a1, c.a2};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), g.coefficients[i]) << i;

    Rig rig(kName, g.rate, false);
    tuned(rig, g.center, g.width);
    // The outputs must match exactly. With the histories still empty, the first one is just b0
    // times the first input: in the first case 67108864 gives 227462, a factor of about 0.00339.
    EXPECT_EQ(rig.run(kGoldenInput), g.output);
  }
}

}  // namespace
}  // namespace kez::test
