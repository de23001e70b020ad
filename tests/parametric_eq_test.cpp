// The parametric equaliser measured on the module's output: peak gains, the
// band's width, the peak's place below the centre, flatness far away;
// clamping, the restart from silence at every parameter call, histories
// across chunks and channel layouts, and golden values that pin the roundings.
#include <bit>
#include <cmath>
#include <limits>

#include "eq_measure.h"
#include "filters/parametric_eq_design.h"

namespace kez::test {
namespace {

constexpr const char *kName = "Parametric EQ Filter";

// Where the response peaks: the design has no prewarping in effect.
double peak_frequency(double center, double rate) {
  // The arctangent pulls the peak below the centre, and more so as the centre nears half the rate:
  // at 48000 Hz a centre of 1000 peaks at about 998.6 Hz, one of 20000 at about 14033 Hz.
  return rate / std::numbers::pi * std::atan(std::numbers::pi * center / rate);
}

// The gain parameter is not the peak in dB. With g = gain * 5/33 the peak is (3 + g) / (3 - g), so
// a gain of 18 gives g = 2.727 and 5.727 / 0.273 = 21, or 26.4 dB. Negating the gain inverts the
// ratio, which is why -18 gives -26.4.
TEST(ParametricEq, PeakGainFollowsTheGain) {
  struct Case {
    float gain;
    double peak_db;
  };
  for (const Case c : {Case{-18, -26.4}, Case{-8, -7.4}, Case{0, 0.0}, Case{1, 0.9}, Case{6, 5.4},
                       Case{10, 9.7}, Case{18, 26.4}}) {
    SCOPED_TRACE(c.gain);
    Rig rig(kName, 48000, false);
    rig.set("ParmEQ Gain", c.gain);
    EXPECT_NEAR(db(gain_at(rig, peak_frequency(1000, 48000))), c.peak_db, 0.06);
  }
  // The defaults: (3 + g) / (3 - g) with g = -8 * 5/33.
  Rig rig(kName, 48000, false);
  // Here g is -1.212, so the ratio is 1.788 / 4.212 = 0.4245. No parameter is set on this rig, so
  // the check also fails if a default changes.
  EXPECT_NEAR(gain_at(rig, peak_frequency(1000, 48000)), 0.4245, 0.001);
}

TEST(ParametricEq, FlatFarFromTheCentre) {
  Rig rig(kName, 48000, false);
  // A small q keeps the band narrow, so a strong boost at 1000 Hz must leave 50 Hz and 20000 Hz
  // within half a percent of unity.
  rig.set("ParmEQ Q", 0.1f);
  rig.set("ParmEQ Gain", 12.0f);
  for (const double f : {50.0, 20000.0}) EXPECT_NEAR(gain_at(rig, f), 1.0, 0.005) << f;
}

// The band where the boost exceeds half its peak in dB; larger q is wider.
TEST(ParametricEq, WidthGrowsWithQ) {
  struct Case {
    float q;
    double low, high;  // edges, times the centre
    double tolerance_db;
  };
  // With q = 1 the edges are 360 Hz and 2700 Hz. At the smallest q they are 990 Hz and 1010 Hz,
  // where the response is so steep that a tiny shift in frequency costs much level, hence the
  // wider tolerance.
  for (const Case c : {Case{1.0f, 0.36, 2.7, 0.3}, Case{0.5f, 0.57, 1.75, 0.3}, Case{0.1f, 0.89, 1.12, 0.3},
                       Case{0.0099999998f, 0.99, 1.01, 2.0}}) {
    SCOPED_TRACE(c.q);
    Rig rig(kName, 48000, false);
    rig.set("ParmEQ Q", c.q);
    rig.set("ParmEQ Gain", 12.0f);
    // Half is taken in dB, not in amplitude: a gain of 12 peaks at a ratio of about 4.08, or 12.2
    // dB, so both edges should measure about 6.1 dB.
    const double half = db(gain_at(rig, peak_frequency(1000, 48000), 1.0)) / 2;
    EXPECT_NEAR(db(gain_at(rig, 1000 * c.low, 1.0)), half, c.tolerance_db);
    EXPECT_NEAR(db(gain_at(rig, 1000 * c.high, 1.0)), half, c.tolerance_db);
  }
}

// Without prewarping the peak moves well below a centre near half the rate.
TEST(ParametricEq, PeakLiesBelowACentreNearNyquist) {
  Rig rig(kName, 48000, false);
  rig.set("ParmEQ Center", 20000.0f);
  rig.set("ParmEQ Gain", 12.0f);
  const double peak = peak_frequency(20000, 48000);  // about 14033 Hz
  const double at_peak = gain_at(rig, peak);
  // The height does not depend on where the peak lands: g = 1.818 gives 4.818 / 1.182, about 4.08,
  // just as for a low centre.
  EXPECT_NEAR(at_peak, (3 + 12 * (5.0 / 33)) / (3 - 12 * (5.0 / 33)), 0.01);
  // Lower gain 3 % to either side shows that the computed frequency is a real maximum and not a
  // point on a slope.
  EXPECT_LT(gain_at(rig, peak * 0.97), at_peak);
  EXPECT_LT(gain_at(rig, peak * 1.03), at_peak);
  EXPECT_LT(gain_at(rig, 20000), 0.5 * at_peak);
}

TEST(ParametricEq, ClampingAndUnknownTokens) {
  struct Case {
    const char *param;
    float value;
    float stored;
  };
  for (const int32_t rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    Rig rig(kName, rate, true);
    EXPECT_EQ(rig.get("ParmEQ Center"), 1000.0f);
    EXPECT_EQ(rig.get("ParmEQ Q"), 1.0f);
    EXPECT_EQ(rig.get("ParmEQ Gain"), -8.0f);
    // The highest centre is one below half the rate: 22049 at 44100 Hz and 23999 at 48000 Hz. It
    // moves with the rate, so the test runs at both.
    const float top = rate / 2 - 1;
    const Case cases[] = {
        {"ParmEQ Center", 30000.0f, top}, {"ParmEQ Center", top + 0.5f, top},
        {"ParmEQ Center", top, top},      {"ParmEQ Center", 10.0f, 20.0f},
        {"ParmEQ Center", 20.0f, 20.0f},  {"ParmEQ Q", 0.0f, 0.0099999998f},
        {"ParmEQ Q", 2.0f, 1.0f},         {"ParmEQ Q", 0.0099999998f, 0.0099999998f},
        {"ParmEQ Q", 0.25f, 0.25f},       {"ParmEQ Gain", 24.0f, 18.0f},
        {"ParmEQ Gain", -30.0f, -18.0f},  {"ParmEQ Gain", -18.0f, -18.0f},
        {"ParmEQ Gain", 3.5f, 3.5f},
    };
    // The rows share one rig, so each call must return the bits of the value left by the row
    // before. The last row of each parameter also sets what is expected after the unknown tokens
    // below.
    for (const Case &c : cases) {
      const float before = rig.get(c.param);
      EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
      EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
    }
    const float v = 5.0f;
    EXPECT_EQ(rig.api.sample_attribute(rig.state, 3), -1);
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, 3, &v), -1);
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, -1, &v), -1);
    EXPECT_EQ(rig.get("ParmEQ Center"), 20.0f);
    EXPECT_EQ(rig.get("ParmEQ Q"), 0.25f);
    EXPECT_EQ(rig.get("ParmEQ Gain"), 3.5f);
  }
}

// Every set-preference call, whatever its token and value, cuts the ringing
// off: silence after it stays silent.
TEST(ParametricEq, EverySetPreferenceRestartsFromSilence) {
  const auto burst = sine(1000, 48000, 2000, kProbeLevel, 2);
  const std::vector<int32_t> silence(2 * 500, 0);
  {
    Rig rig(kName, 48000, true);
    rig.set("ParmEQ Q", 0.05f);
    rig.set("ParmEQ Gain", 18.0f);
    rig.run(burst);
    // This is the control run: the narrow band and strong boost leave an audible tail on both
    // channels, so the exact zeros further down can only come from the call made in between.
    const auto ringing = rig.run(silence);
    EXPECT_GT(peak(channel(ringing, 2, 0)), 1e5) << "without a call the section rings on";
    EXPECT_GT(peak(channel(ringing, 2, 1)), 1e5);
  }
  struct Call {
    KezWord token;
    float value;
    KezWord returns;  // -2: the previous bits
  };
  // 1000 and 0.05 equal the centre and q already in place, so a call that changes nothing must
  // still restart the section. So must unknown tokens, which return -1, and a NaN, which still
  // returns the previous bits.
  const Call calls[] = {{0, 1000.0f, -2}, {1, 0.05f, -2}, {2, 17.0f, -2},
                        {3, 1.0f, -1},    {77, 0.0f, -1}, {0, std::numeric_limits<float>::quiet_NaN(), -2}};
  for (const Call &c : calls) {
    SCOPED_TRACE(c.token);
    Rig rig(kName, 48000, true);
    rig.set("ParmEQ Q", 0.05f);
    rig.set("ParmEQ Gain", 18.0f);
    rig.run(burst);
    // This has to be read before the call, because the call may replace the stored value whose
    // bits it returns.
    const KezWord previous = rig.api.sample_attribute(rig.state, c.token);
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, c.token, &c.value), c.returns == -2 ? previous : -1);
    const auto after = rig.run(silence);
    EXPECT_EQ(peak(channel(after, 2, 0)), 0.0);
    EXPECT_EQ(peak(channel(after, 2, 1)), 0.0);
  }
}

// Distinct signals on the two channels, loud enough that the float-stored
// memories round.
std::vector<int32_t> two_tones(size_t frames) {
  // Both levels lie above 2^24, where a float no longer holds every integer: the spacing is 2 near
  // 3e7 and 4 near 5e7.
  const auto a = sine(700, 48000, frames, 3e7), b = sine(2300, 48000, frames, 5e7);
  std::vector<int32_t> v(2 * frames);
  for (size_t i = 0; i < frames; ++i) v[2 * i] = a[i], v[2 * i + 1] = b[i] + static_cast<int32_t>(i % 7);
  return v;
}

TEST(ParametricEq, MemoriesCarryAcrossChunksAndLayouts) {
  const auto input = two_tones(3000);
  std::vector<int32_t> whole;
  for (const uint32_t chunk : {3000u, 1u, 7u, 1024u}) {
    Rig rig(kName, 48000, true);
    rig.set("ParmEQ Gain", 9.0f);
    const auto out = rig.run(input, chunk);
    // The first pass, with chunk 3000, becomes the reference; the smaller chunks must reproduce it
    // bit for bit, since any state lost or rounded differently at a chunk border would show.
    if (whole.empty())
      whole = out;
    else
      EXPECT_EQ(out, whole) << "chunk " << chunk;
  }

  // Stereo, mono, stereo: a mono chunk runs on the left memory only.
  const size_t n1 = 1000, n2 = 700, n3 = 1300;  // frames of each chunk
  std::vector<int32_t> s1(input.begin(), input.begin() + 2 * n1);
  // The mono chunk takes n2 consecutive values of the interleaved data, not frames. The third
  // chunk starts at value 2 * (n1 + n2) = 3400 and ends exactly at the input's 6000th value.
  std::vector<int32_t> mono(input.begin() + 2 * n1, input.begin() + 2 * n1 + n2);
  std::vector<int32_t> s3(input.begin() + 2 * (n1 + n2), input.begin() + 2 * (n1 + n2 + n3));
  Rig rig(kName, 48000, true);
  rig.set("ParmEQ Gain", 9.0f);
  const auto o1 = rig.run(s1, 4096);
  std::vector<int32_t> o2(mono.size(), 0);
  {
    const int32_t *src = mono.data();
    int32_t *dest = o2.data();
    // The rig was made stereo, but this one call runs as mono, between two stereo calls on the
    // same state.
    ASSERT_EQ(rig.process_as(false, src, mono.data() + mono.size(), dest, o2.data() + o2.size()), 0);
    EXPECT_EQ(dest, o2.data() + o2.size());
  }
  const auto o3 = rig.run(s3, 4096);

  // Rebuild what each memory should have seen: the left gets all three chunks, 1000 + 700 + 1300
  // values, while the right skips the mono chunk and gets 2300.
  std::vector<int32_t> left_in, right_in;
  for (size_t i = 0; i < n1; ++i) left_in.push_back(s1[2 * i]), right_in.push_back(s1[2 * i + 1]);
  left_in.insert(left_in.end(), mono.begin(), mono.end());
  for (size_t i = 0; i < n3; ++i) left_in.push_back(s3[2 * i]), right_in.push_back(s3[2 * i + 1]);
  Rig lone_left(kName, 48000, false), lone_right(kName, 48000, false);
  lone_left.set("ParmEQ Gain", 9.0f);
  lone_right.set("ParmEQ Gain", 9.0f);
  const auto want_left = lone_left.run(left_in), want_right = lone_right.run(right_in);
  for (size_t i = 0; i < n1; ++i) {
    ASSERT_EQ(o1[2 * i], want_left[i]) << i;
    ASSERT_EQ(o1[2 * i + 1], want_right[i]) << i;
  }
  for (size_t i = 0; i < n2; ++i) ASSERT_EQ(o2[i], want_left[n1 + i]) << i;
  // In the third chunk the left continues at value 1700 of its history and the right at value
  // 1000, as if the mono chunk had never happened for it.
  for (size_t i = 0; i < n3; ++i) {
    ASSERT_EQ(o3[2 * i], want_left[n1 + n2 + i]) << i;
    ASSERT_EQ(o3[2 * i + 1], want_right[n1 + i]) << i;
  }
}

TEST(ParametricEq, CountZeroTouchesNothing) {
  const auto input = two_tones(600);
  Rig plain(kName, 48000, true);
  const auto want = plain.run(input);

  Rig rig(kName, 48000, true);
  // These are 600 values, so 300 stereo frames; the split falls on a frame border and the
  // remaining half is run after the empty calls.
  const auto first = rig.run(std::span(input).first(600));
  std::vector<int32_t> dest(8, 5);
  const int32_t *src = input.data() + 600;
  int32_t *d = dest.data();
  EXPECT_EQ(rig.process(src, input.data() + input.size(), d, d), 0) << "no room";
  EXPECT_EQ(d, dest.data());
  const int32_t *end = input.data() + 600;
  EXPECT_EQ(rig.process(src, end, d, dest.data() + dest.size()), 0) << "no source left";
  EXPECT_EQ(d, dest.data());
  EXPECT_EQ(dest, std::vector<int32_t>(8, 5));
  // Had either empty call changed the filter's memories, this second half would differ from the
  // uninterrupted run.
  const auto rest = rig.run(std::span(input).subspan(600));
  std::vector<int32_t> got(first.begin(), first.end());
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, want);
}

// Computed independently (tests/golden/eq_golden.py): float storage where
// stored, double arithmetic otherwise, outputs wrapped to 32 bits.
const std::vector<int32_t> kGoldenInput = {
    67108864, 0, 0, -33554432, 1234567, 2147483647, -2147483648, 0, 0, 0, 98765, -5, 0, 0, 0, 0};
struct Golden {
  float center, q, gain;
  int32_t rate;
  uint32_t coefficients[5];  // b0, b1, b2, a1, a2 as stored
  std::vector<int32_t> output;
};
// In each row b1 and a1 have the same bits. The first output of the first row is b0 times the
// input: 0x3f604412 is 14697490 / 2^24, and times 2^26 that is 58789960. The full-scale inputs
// make the second row wrap: -2094549953 stands for 2200417343, which is past 2^31 - 1.
const Golden kGolden[] = {
    {1000.0f,
     1.0f,
     -8.0f,
     48000,
     {0x3f604412, 0xbfc72604, 0x3f317547, 0xbfc72604, 0x3f11b95a},
     {58789960, -12942947, -7082947, -33047395, 5902259, 1884092864, 2001388682, 188834391, 110755049,
      64826930, 37901755, 21913964, 12588275, 7111250, 3898341, 2017257}},
    {20000.0f,
     0.0099999998f,
     18.0f,
     44100,
     {0x3f834762, 0x3f2dd0f8, 0x3f78c95c, 0x3f2dd0f8, 0x3f7f581f},
     {68827920, -1167187, -2641219, -31456454, 2476182, -2094549953, 2055263413, -45193005, 177678350,
      -75561009, -125818265, 160861318, 16371955, -171565322, 100157664, 103121795}},
    {20.0f,
     1.0f,
     -18.0f,
     192000,
     {0x3f7f8b3d, 0xbfff8563, 0x3f7f7f90, 0xbfff8563, 0x3f7f0acd},
     {66989300, -238681, -237787, -33731548, 1115697, 2143536975, 2143551744, -91141, -90796, -90453, 8478,
      -90126, -89779, -89440, -89101, -88764}},
    {8000.0f,
     0.7f,
     -12.0f,
     22050,
     {0x3f071995, 0x3dc7756f, 0x3e620f3e, 0x3dc7756f, 0xbe80c537},
     {35415636, 3086665, 23421618, -19212585, 5145388, 1120679897, -1031731295, 647272084, -796605494,
      240374898, -223708436, 82252420, -64252627, 26944553, -18784016, 8606092}},
};

TEST(ParametricEq, GoldenCoefficientsAndOutputs) {
  for (const Golden &g : kGolden) {
    SCOPED_TRACE(g.center);
    const parametric_eq::Coefficients c =
        parametric_eq::design(g.center, g.q, g.gain, static_cast<float>(g.rate));
    const float got[] = {c.b0, c.b1, c.b2, c.a1, c.a2};
    // Comparing bit patterns makes a difference of one unit in the last place fail, which a
    // tolerance would hide.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), g.coefficients[i]) << i;

    // The same parameters now go through the module. All of them lie inside the clamping limits
    // for their rate, so the filter runs with the values given to the design above.
    Rig rig(kName, g.rate, false);
    rig.set("ParmEQ Center", g.center);
    rig.set("ParmEQ Q", g.q);
    rig.set("ParmEQ Gain", g.gain);
    EXPECT_EQ(rig.run(kGoldenInput), g.output);
  }
}

}  // namespace
}  // namespace kez::test
