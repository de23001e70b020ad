// The interpolator measured on the module's output: its driver record and
// rate query, golden first calls, the delay each order gives at equal rates,
// the position carried from call to call, the range limits, channel layouts,
// rate changes, resampled tones through the host's mixing loop, and a random
// walk over ranges, rates and orders.
#include <cstring>
#include <memory>
#include <numbers>
#include <random>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr const char *kName = "Lagrangian Interpolator";
constexpr const char *kOrder = "LaGrange Filter Order";
constexpr uint32_t kStereoDest = KEZ_OP_STEREO_DEST;
constexpr uint32_t kStereoSource = KEZ_OP_STEREO_SOURCE;
constexpr uint32_t kStereoBoth = kStereoDest | kStereoSource;

// One voice of the interpolator on its own driver, playing 16-bit data laid
// out as the operation word says, from a cursor that the calls move.
struct Voice {
  Rig rig;
  std::vector<int16_t> source;
  const int16_t *cursor;
  uint32_t op;

  Voice(int32_t output_rate, int32_t playback_rate, std::vector<int16_t> data, uint32_t operation,
        float order = 3.0f)
      : rig(kName, output_rate), source(std::move(data)), cursor(source.data()), op(operation) {
    host::set_playback_rate(rig.sample, playback_rate);
    rig.set(kOrder, order);
  }

  size_t source_width() const { return (op & kStereoSource) ? 2 : 1; }
  size_t dest_width() const { return (op & kStereoDest) ? 2 : 1; }
  size_t frames_read() const { return static_cast<size_t>(cursor - source.data()) / source_width(); }
  const int16_t *end() const { return source.data() + source.size(); }

  // One call with room for `steps` output steps into a zeroed destination;
  // returns the values it added, in 16-bit units (each must be a whole
  // multiple of 2048).
  std::vector<int32_t> call(size_t steps) {
    std::vector<int32_t> dest(steps * dest_width(), 0);
    int32_t *d = dest.data();
    EXPECT_EQ(rig.process16(cursor, end(), d, dest.data() + dest.size(), op), 0);
    dest.resize(static_cast<size_t>(d - dest.data()));
    for (int32_t &v : dest) {
      EXPECT_EQ(v % 2048, 0) << v;
      v /= 2048;
    }
    return dest;
  }

  // Calls of `chunk` steps until the source is used up (or `limit` calls).
  std::vector<int32_t> play(size_t chunk, size_t limit = 100000) {
    std::vector<int32_t> out;
    for (size_t n = 0; n < limit && cursor != end(); ++n) {
      const auto part = call(chunk);
      if (part.empty()) break;
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
};

std::vector<int16_t> ramp(size_t frames) {
  std::vector<int16_t> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = static_cast<int16_t>(i);
  return v;
}

std::vector<int16_t> noise(size_t values, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> v(values);
  for (auto &x : v) x = static_cast<int16_t>(d(gen));
  return v;
}

std::vector<int16_t> tone16(double freq, int32_t rate, size_t frames, double amplitude, uint32_t channels) {
  std::vector<int16_t> v;
  for (int32_t x : sine(freq, rate, frames, amplitude, channels)) v.push_back(static_cast<int16_t>(x));
  return v;
}

// 3-field driver record: driver, mix buffer, mix buffer size.
struct ThreeFieldRecord {
  DriverHandle driver;
  int32_t *mix_buffer;
  uint32_t mix_buffer_bytes;
};

TEST(Lagrange, DriverRecordHasNoRateAndNoScratch) {
  LeakCheck leaks;
  auto a = api(kName);
  a.startup();
  const DriverHandle driver = host::create_driver(48000, 3);
  int32_t buffer[16];

  // The record is the only block, so a failure of the first allocation is
  // the record's: "Out of memory".
  host::fail_nth_allocation(1);
  EXPECT_EQ(a.open_driver(driver, buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(a.error(), "Out of memory");
  host::clear_fault_injection();

  const auto before = host::alloc_stats();
  void *d = a.open_driver(driver, buffer, sizeof buffer);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(host::alloc_stats().alloc_calls, before.alloc_calls + 1);
  EXPECT_EQ(host::alloc_stats().live_bytes, before.live_bytes + sizeof(ThreeFieldRecord));
  ThreeFieldRecord record;
  std::memcpy(&record, d, sizeof record);
  EXPECT_EQ(record.driver, driver);
  EXPECT_EQ(record.mix_buffer, buffer);
  EXPECT_EQ(record.mix_buffer_bytes, sizeof buffer);

  host::fail_nth_allocation(1);
  EXPECT_EQ(a.open_sample(d, 1), nullptr);
  EXPECT_STREQ(a.error(), "Out of memory");
  host::clear_fault_injection();

  EXPECT_EQ(a.close_driver(d), 0);
  a.shutdown();
  host::destroy_driver(driver);
}

// The output rate is the driver's at the moment the voice opens; a rate of 0
// leaves the voice silent without touching either cursor.
TEST(Lagrange, OutputRateIsQueriedAtSampleOpen) {
  LeakCheck leaks;
  Voice v(48000, 24000, {100, 200, 300, 400, 500, 600, 700, 800}, 0);
  auto reopen = [&](int32_t driver_rate) {
    v.rig.api.close_sample(v.rig.state);
    host::set_driver_rate(v.rig.driver, driver_rate);
    v.rig.state = v.rig.api.open_sample(v.rig.driver_state, v.rig.sample);
    ASSERT_NE(v.rig.state, nullptr);
  };
  reopen(24000);
  host::set_driver_rate(v.rig.driver, 48000);  // too late for the open voice
  // Equal rates: the mono destination's second-order formula delays by two.
  EXPECT_EQ(v.call(4), (std::vector<int32_t>{0, 0, 100, 200}));
  EXPECT_EQ(v.frames_read(), 4u);

  reopen(0);
  std::vector<int32_t> dest(4, 7);
  int32_t *d = dest.data();
  const int16_t *before = v.cursor;
  EXPECT_EQ(v.rig.process16(v.cursor, v.end(), d, dest.data() + dest.size(), 0), 0);
  EXPECT_EQ(v.cursor, before);
  EXPECT_EQ(d, dest.data());
  EXPECT_EQ(dest, (std::vector<int32_t>(4, 7)));
}

// The first call of a fresh voice, worked out step by step from the
// polynomials (histories at zero, position 0): the stored 32-bit weights and
// the ties to even (2.5, 11.5, -1000.5, -16380.5) show in the last digit.
TEST(Lagrange, FirstCallGoldenValues) {
  const std::vector<int16_t> source = {4, 16, -20, 1000, -3001, 32767, -32768, 7};
  struct Case {
    int32_t playback;  // at 48000 Hz out: step 0.75 or 1.5
    float order;
    uint32_t op;
    std::vector<int32_t> expected;
    size_t frames_read;
  };
  const Case cases[] = {
      {36000, 0.0f, kStereoDest, {4, 4, 16, -20, 1000, 1000, -3001, 32767}, 6},
      {36000, 1.0f, kStereoDest, {0, 4, 10, 7, -20, 1000, -1000, 5941}, 6},
      {36000, 2.0f, kStereoDest, {0, 3, 2, 12, 16, 841, 1500, -3729}, 6},
      {36000, 3.0f, kStereoDest, {0, -1, 3, 0, 4, -191, 432, 3759}, 6},
      {36000, 0.0f, 0, {0, 3, 2, 12, 16, 841, 1500, -3729}, 6},  // mono: order 2 whatever is set
      // Step 1.5 reads frames 0 1 3 4 6 7; the next read would pass the end.
      {72000, 0.0f, kStereoDest, {4, 16, 1000, -3001, -32768, 7}, 8},
      {72000, 1.0f, kStereoDest, {0, 10, 16, -1000, -3001, -16380}, 8},
      {72000, 2.0f, kStereoDest, {0, 1, 4, 1131, 1000, -25702}, 8},
      {72000, 3.0f, kStereoDest, {0, 0, 0, -483, 16, 7738}, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.playback << " order " << c.order << " op " << c.op);
    Voice v(48000, c.playback, source, c.op, c.order);
    const auto out = v.call(8);
    if (c.op & kStereoDest) {
      ASSERT_EQ(out.size(), 2 * c.expected.size());
      EXPECT_EQ(channel(out, 2, 0), channel(out, 2, 1)) << "a mono source feeds both sides";
      std::vector<int32_t> left;
      for (size_t j = 0; j < out.size(); j += 2) left.push_back(out[j]);
      EXPECT_EQ(left, c.expected);
    } else {
      EXPECT_EQ(out, c.expected);
    }
    EXPECT_EQ(v.frames_read(), c.frames_read);
  }
}

// At equal rates f is 0 at every step: order n outputs the value n steps back
// (order 3 scaled by 6 x 0.166), and a call of N steps consumes N frames, so
// chunks join without a repeated frame.
TEST(Lagrange, EqualRatesDelayByTheOrder) {
  struct Case {
    float order;
    uint32_t op;
    size_t delay;
  };
  const Case cases[] = {{0.0f, kStereoBoth, 0}, {1.0f, kStereoBoth, 1},   {2.0f, kStereoBoth, 2},
                        {3.0f, kStereoBoth, 3}, {0.0f, kStereoSource, 2}, {3.0f, 0, 2}};
  constexpr size_t kFrames = 600;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " op " << c.op);
    const uint32_t src_ch = (c.op & kStereoSource) ? 2 : 1, out_ch = (c.op & kStereoDest) ? 2 : 1;
    Voice v(44100, 44100, noise(kFrames * src_ch, 5), c.op, c.order);
    const auto out = v.play(7);
    EXPECT_EQ(v.cursor, v.end());
    ASSERT_EQ(out.size(), kFrames * out_ch);
    for (uint32_t ch = 0; ch < out_ch; ++ch) {
      for (size_t j = 0; j < kFrames; ++j) {
        const double x = j < c.delay ? 0.0 : v.source[(j - c.delay) * src_ch + ch];
        const double y = out[j * out_ch + ch];
        if (c.order == 3.0f && out_ch == 2)
          ASSERT_NEAR(y, x * (6 * 0.166), 0.51) << "frame " << j;
        else
          ASSERT_EQ(y, x) << "frame " << j << " channel " << ch;
      }
    }
  }
}

TEST(Lagrange, OrderRoundingClampingAndTokens) {
  Rig rig(kName);
  EXPECT_EQ(rig.get(kOrder), 3.0f);
  // The order in use shows as the delay of an impulse at equal rates.
  auto delay_of = [&] {
    Voice v(48000, 48000, {0, 1000, 0, 0, 0, 0}, kStereoDest, rig.get(kOrder));
    const auto out = v.call(6);
    for (size_t j = 0; j < out.size() / 2; ++j)
      if (out[2 * j] != 0) return static_cast<int>(j) - 1;
    return -1;
  };
  struct Case {
    float value, stored;
    int delay;
  };
  const Case cases[] = {{0.5f, 0.5f, 0},   {1.5f, 1.5f, 2},   {2.5f, 2.5f, 2}, {3.0f, 3.0f, 3},
                        {0.49f, 0.49f, 0}, {0.51f, 0.51f, 1}, {3.5f, 3.0f, 3}, {-1.0f, 0.0f, 0},
                        {1.0f, 1.0f, 1},   {0.0f, 0.0f, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const float before = rig.get(kOrder);
    EXPECT_EQ(host::bits_to_float(rig.set(kOrder, c.value)), before);
    EXPECT_EQ(rig.get(kOrder), c.stored);
    EXPECT_EQ(delay_of(), c.delay);
  }
  rig.set(kOrder, 2.0f);
  const float v = 1.0f;
  for (KezWord token : {1, -1, 100}) {
    EXPECT_EQ(rig.api.sample_attribute(rig.state, token), -1);
    EXPECT_EQ(rig.api.set_sample_preference(rig.state, token, &v), -1);
  }
  const float nan = std::nanf("");
  EXPECT_EQ(host::bits_to_float(rig.api.set_sample_preference(rig.state, 0, &nan)), 2.0f);
  EXPECT_EQ(rig.get(kOrder), 2.0f);
}

// Every order shifts both histories, so a change of order finds the values
// read before it, order 0 included.
TEST(Lagrange, OrderChangeKeepsTheHistories) {
  Voice v(48000, 48000, {100, -100, 200, -200, 300, -300, 400, -400}, kStereoBoth, 0.0f);
  EXPECT_EQ(v.call(3), (std::vector<int32_t>{100, -100, 200, -200, 300, -300}));
  v.rig.set(kOrder, 2.0f);
  EXPECT_EQ(v.call(1), (std::vector<int32_t>{200, -200}));
}

// Which source values reach which destination values, at equal rates.
TEST(Lagrange, ChannelLayouts) {
  const std::vector<int16_t> mono = {100, 200, 300, 400};
  const std::vector<int16_t> stereo = {100, -1, 200, -2, 300, -3, 400, -4};
  struct Case {
    uint32_t op;
    float order;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {kStereoBoth, 0.0f, {100, -1, 200, -2, 300, -3, 400, -4}},
      {kStereoDest, 0.0f, {100, 100, 200, 200, 300, 300, 400, 400}},
      {kStereoSource, 0.0f, {0, 0, 100, 200}},  // left only, second order
      {0, 1.0f, {0, 0, 100, 200}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op);
    Voice v(48000, 48000, (c.op & kStereoSource) ? stereo : mono, c.op, c.order);
    EXPECT_EQ(v.call(4), c.expected);
    EXPECT_EQ(v.cursor, v.end()) << "whole frames consumed";
  }
  // A mono destination leaves the oldest history entry alone: order 3 on a
  // stereo destination afterwards still finds it at zero.
  Voice v(48000, 48000, {100, 200, 300, 400, 500}, 0, 3.0f);
  v.call(3);
  v.op = kStereoDest;
  EXPECT_EQ(v.call(1), (std::vector<int32_t>{0, 0}));
}

// The fraction left at the end of a call is where the next one starts; the
// cursor is handed back on the first frame not fully passed.
TEST(Lagrange, PositionCarriesAcrossCalls) {
  Voice v(48000, 36000, ramp(20), kStereoDest, 0.0f);  // step 0.75
  struct Call {
    std::vector<int32_t> frames;  // frame read at each step
    size_t cursor;
  };
  const Call calls[] = {{{0, 0, 1}, 2}, {{2, 3, 3}, 4}, {{4, 5, 6}, 6}, {{6, 7, 8, 9}, 9}};
  for (const Call &c : calls) {
    const auto out = v.call(c.frames.size());
    std::vector<int32_t> left;
    for (size_t j = 0; j < out.size(); j += 2) left.push_back(out[j]);
    EXPECT_EQ(left, c.frames);
    EXPECT_EQ(v.frames_read(), c.cursor);
  }

  // With steps exact in binary the float position is exact too, so chunks of
  // any size give bit for bit what one long call gives, for every order.
  std::mt19937 gen(11);
  for (int32_t playback : {36000, 72000, 48000}) {
    for (float order : {0.0f, 1.0f, 2.0f, 3.0f}) {
      for (uint32_t op : {kStereoBoth, kStereoSource}) {
        SCOPED_TRACE(testing::Message() << playback << " order " << order << " op " << op);
        const auto data = tone16(997.0, 48000, 3000, 30000.0, 2);
        Voice whole(48000, playback, data, op, order);
        const auto expected = whole.call(10000);
        EXPECT_EQ(whole.cursor, whole.end());
        Voice chunked(48000, playback, data, op, order);
        std::vector<int32_t> out;
        for (size_t n = 0; n < 10000 && chunked.cursor != chunked.end(); ++n) {
          const auto part = chunked.call(std::uniform_int_distribution<size_t>(1, 40)(gen));
          ASSERT_FALSE(part.empty());
          out.insert(out.end(), part.begin(), part.end());
        }
        EXPECT_EQ(chunked.cursor, chunked.end());
        EXPECT_EQ(out, expected);
      }
    }
  }
}

// Resampling a ramp in host-sized chunks: the frame read at output step j
// stays within one frame of j times the ratio over the whole stream, so no
// chunk boundary repeats or skips a frame.
TEST(Lagrange, ChunkBoundariesNeitherRepeatNorSkip) {
  for (auto [in, out_rate] : {std::pair{44100, 48000}, std::pair{48000, 44100}, std::pair{22050, 48000}}) {
    SCOPED_TRACE(testing::Message() << in << " -> " << out_rate);
    Voice v(out_rate, in, ramp(20000), kStereoDest, 0.0f);
    const auto out = v.play(512);
    EXPECT_EQ(v.cursor, v.end());
    const double ratio = static_cast<double>(in) / out_rate;
    const size_t steps = out.size() / 2;
    EXPECT_NEAR(static_cast<double>(steps), 20000 / ratio, 2.0);
    for (size_t j = 0; j < steps; ++j) {
      ASSERT_LE(std::fabs(out[2 * j] - std::floor(static_cast<double>(j) * ratio)), 1.0) << "step " << j;
      if (j > 0) {
        const int32_t advance = out[2 * j] - out[2 * j - 2];
        ASSERT_GE(advance, static_cast<int32_t>(std::floor(ratio))) << "step " << j;
        ASSERT_LE(advance, static_cast<int32_t>(std::ceil(ratio))) << "step " << j;
      }
    }
  }
}

TEST(Lagrange, SourceRunningOutEndsTheVoice) {
  struct Case {
    int32_t playback;  // at 48000 Hz out
    size_t frames;
    size_t steps;  // written before the source runs out
  };
  const Case cases[] = {
      {48000, 10, 10},  // step 1
      {24000, 10, 20},  // step 0.5: the last frame is read twice
      {144000, 10, 4},  // step 3: frames 0 3 6 9
      {120000, 10, 4},  // step 2.5: frames 0 2 5 7, the next read would be frame 10
      {72000, 1, 1},    // one frame left
      {12000, 1, 4},    // step 0.25 on one frame
      {-48000, 10, 1},  // stepping backwards stops before reading outside
      {0, 3, 32},       // step 0 holds the frame and fills the destination
  };
  for (const Case &c : cases) {
    for (uint32_t op : {kStereoBoth, 0u}) {
      SCOPED_TRACE(testing::Message() << c.playback << " op " << op);
      const size_t width = (op & kStereoSource) ? 2 : 1;
      Voice v(48000, c.playback, noise(c.frames * width, 3), op, 2.0f);
      EXPECT_EQ(v.call(32).size(), c.steps * v.dest_width());
      if (c.playback > 0) {
        EXPECT_EQ(v.cursor, v.end());
        // Nothing is left: a further call adds nothing and moves nothing.
        const int16_t *before = v.cursor;
        EXPECT_TRUE(v.call(32).empty());
        EXPECT_EQ(v.cursor, before);
      } else {
        EXPECT_EQ(v.cursor, v.source.data());
      }
    }
  }
}

// Calls that cannot make a whole step do nothing, return 0 and leave both
// cursors where they were.
TEST(Lagrange, NoWholeStepLeavesEverything) {
  Voice v(48000, 48000, {1000, 2000, 3000}, kStereoBoth);
  struct Case {
    size_t source_values;
    size_t dest_values;
    uint32_t op;
  };
  const Case cases[] = {{3, 0, kStereoBoth}, {3, 1, kStereoBoth}, {1, 4, kStereoBoth},
                        {0, 4, kStereoDest}, {0, 4, 0},           {3, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.source_values << " " << c.dest_values << " op " << c.op);
    std::vector<int32_t> dest(c.dest_values + 1, 9);
    const int16_t *src = v.source.data();
    int32_t *d = dest.data();
    EXPECT_EQ(v.rig.process16(src, src + c.source_values, d, dest.data() + c.dest_values, c.op), 0);
    EXPECT_EQ(src, v.source.data());
    EXPECT_EQ(d, dest.data());
    EXPECT_EQ(dest, std::vector<int32_t>(c.dest_values + 1, 9));
  }
  // An end before the cursor is an empty range.
  std::vector<int32_t> dest(4, 9);
  const int16_t *src = v.source.data() + 2;
  int32_t *d = dest.data();
  EXPECT_EQ(v.rig.process16(src, v.source.data(), d, dest.data() + 4, kStereoBoth), 0);
  EXPECT_EQ(src, v.source.data() + 2);
  EXPECT_EQ(d, dest.data());
}

TEST(Lagrange, PlaybackRateChangesBetweenCalls) {
  Voice v(48000, 48000, ramp(40), kStereoDest, 0.0f);
  struct Call {
    int32_t playback;
    std::vector<int32_t> frames;
  };
  const Call calls[] = {{48000, {0, 1, 2, 3}},
                        {24000, {4, 4, 5, 5}},
                        {96000, {6, 8, 10, 12}},
                        {36000, {14, 14, 15, 16}},
                        {48000, {17, 18, 19, 20}}};
  for (const Call &c : calls) {
    host::set_playback_rate(v.rig.sample, c.playback);
    const auto out = v.call(4);
    std::vector<int32_t> left;
    for (size_t j = 0; j < out.size(); j += 2) left.push_back(out[j]);
    EXPECT_EQ(left, c.frames) << c.playback;
  }
}

// A sine's fit at a known frequency: amplitude and the RMS of what is left,
// relative to the amplitude. A pitch error shows as a large residual.
struct ToneFit {
  double amplitude;
  double residual;
};
ToneFit fit_tone(std::span<const double> x, double freq, double rate, size_t from, size_t to) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t n = from; n < to; ++n) {
    const double w = 2 * std::numbers::pi * freq * static_cast<double>(n) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, sc += s * c, cc += c * c, xs += x[n] * s, xc += x[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double err = 0;
  for (size_t n = from; n < to; ++n) {
    const double w = 2 * std::numbers::pi * freq * static_cast<double>(n) / rate;
    const double e = x[n] - a * std::sin(w) - b * std::cos(w);
    err += e * e;
  }
  const double amplitude = std::hypot(a, b);
  return {amplitude, std::sqrt(err / static_cast<double>(to - from)) / amplitude};
}

// A 1 kHz voice resampled in the host's own mixing loop stays a 1 kHz tone at
// the driver's rate, and the voice ends once its data is used up. Because the
// histories shift once per output step, upsampling repeats values in them and
// the higher orders do not get more accurate; the bounds below follow the
// measured residuals with some margin.
TEST(Lagrange, ResampledToneKeepsItsPitch) {
  module();
  struct Case {
    int32_t in, out;
    bool stereo_driver;
    double max_residual[4];  // per order; a mono driver always uses the second
  };
  const Case cases[] = {
      {44100, 48000, true, {0.035, 0.005, 0.035, 0.045}},
      {48000, 44100, true, {0.035, 0.035, 0.04, 0.045}},
      {44100, 48000, false, {0.035, 0.035, 0.035, 0.035}},
      {48000, 44100, false, {0.04, 0.04, 0.04, 0.04}},
  };
  constexpr double kAmplitude = 16000;
  for (const Case &c : cases) {
    for (int order = 0; order < 4; ++order) {
      for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << (c.stereo_driver ? " stereo" : " mono")
                                        << " order " << order << " source channels " << channels);
        host::Mixer mixer(c.out, c.stereo_driver, 512);
        const size_t frames = static_cast<size_t>(c.in) / 2;
        auto &voice = mixer.add_voice(tone16(1000.0, c.in, frames, kAmplitude, channels), channels, c.in);
        ASSERT_TRUE(mixer.set_filter(voice, provider(kName)));
        mixer.set_param(voice, kOrder, static_cast<float>(order));
        std::vector<double> left;
        size_t periods = 0;
        while (!mixer.voices_done() && periods++ < 200) {
          const auto mix = mixer.mix();
          const auto l = channel(mix, mixer.channels(), 0);
          left.insert(left.end(), l.begin(), l.end());
        }
        ASSERT_TRUE(mixer.voices_done());
        const double expected_steps = static_cast<double>(frames) * c.out / c.in;
        EXPECT_NEAR(static_cast<double>(left.size()), expected_steps, 512.0);
        const ToneFit fit = fit_tone(left, 1000.0, c.out, 64, static_cast<size_t>(expected_steps) - 64);
        EXPECT_NEAR(fit.amplitude / (kAmplitude * 2048), 1.0, 0.01);
        EXPECT_LT(fit.residual, c.max_residual[order]);
        RecordProperty(testing::PrintToString(c.in) + "_" + testing::PrintToString(c.out) +
                           (c.stereo_driver ? "_stereo_" : "_mono_") + testing::PrintToString(order) + "_" +
                           testing::PrintToString(channels),
                       testing::PrintToString(fit.residual));
      }
    }
  }
}

// Random ranges, layouts, rates, orders and chunk sizes on exactly sized
// buffers (so that the sanitizers see any access outside them): every call
// stays inside both ranges, moves the cursors by whole frames, writes only
// below the destination cursor it hands back, and makes progress whenever a
// whole step fits.
TEST(Lagrange, RandomRangesStayInside) {
  std::mt19937 gen(2024);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  const int32_t driver_rates[] = {48000, 44100, 8000, 0, 192000, -44100};
  const int32_t playback_rates[] = {0, 1, 7000, 22050, 44100, 48000, 96000, 250000, -30000, 2000000000};
  for (int voice = 0; voice < 400; ++voice) {
    const int32_t driver_rate = driver_rates[pick(0, static_cast<int>(std::size(driver_rates)) - 1)];
    Rig rig(kName, driver_rate);
    rig.set(kOrder, static_cast<float>(pick(-10, 40)) / 10.0f);
    for (int n = 0; n < 40; ++n) {
      host::set_playback_rate(rig.sample,
                              playback_rates[pick(0, static_cast<int>(std::size(playback_rates)) - 1)]);
      if (pick(0, 4) == 0) rig.set(kOrder, static_cast<float>(pick(0, 30)) / 10.0f);
      const auto op = static_cast<uint32_t>(pick(0, 15));
      const size_t source_values = static_cast<size_t>(pick(0, 40));
      const size_t dest_values = static_cast<size_t>(pick(0, 40));
      const auto source = std::make_unique<int16_t[]>(source_values);
      for (size_t i = 0; i < source_values; ++i) source[i] = static_cast<int16_t>(pick(-32768, 32767));
      const auto dest = std::make_unique<int32_t[]>(dest_values);
      for (size_t i = 0; i < dest_values; ++i) dest[i] = 0x5a5a5a5a;

      const int16_t *src = source.get();
      int32_t *d = dest.get();
      ASSERT_EQ(rig.process16(src, source.get() + source_values, d, dest.get() + dest_values, op), 0);

      const size_t src_width = (op & kStereoSource) ? 2 : 1, dest_width = (op & kStereoDest) ? 2 : 1;
      const auto consumed = static_cast<size_t>(src - source.get());
      const auto written = static_cast<size_t>(d - dest.get());
      ASSERT_LE(consumed, source_values / src_width * src_width);
      ASSERT_EQ(consumed % src_width, 0u);
      ASSERT_LE(written, dest_values / dest_width * dest_width);
      ASSERT_EQ(written % dest_width, 0u);
      for (size_t i = written; i < dest_values; ++i) ASSERT_EQ(dest[i], 0x5a5a5a5a) << i;
      const bool can_step = driver_rate != 0 && dest_values >= dest_width && source_values >= src_width;
      ASSERT_EQ(written > 0, can_step);
    }
  }
}

}  // namespace
}  // namespace kez::test
