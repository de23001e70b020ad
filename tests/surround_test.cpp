// Surround matrix encoder on the module's output: the integer arithmetic
// (truncating halving, flooring shifts, wrap-around), the delay of the rear
// signal and its rounding, the snapping of both parameters, the declined
// chunks, and a stereo voice rendered through the host's mixing loop.
#include <cmath>
#include <limits>
#include <numbers>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr const char *kName = "Dolby Surround Filter";
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct Frame {
  int32_t left, right;
  bool operator==(const Frame &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Frame &f) {
  return os << "(" << f.left << ", " << f.right << ")";
}

std::vector<int32_t> interleave(const std::vector<Frame> &frames) {
  std::vector<int32_t> v;
  for (const Frame &f : frames) v.insert(v.end(), {f.left, f.right});
  return v;
}
std::vector<Frame> deinterleave(const std::vector<int32_t> &v) {
  std::vector<Frame> frames;
  for (size_t i = 0; i + 1 < v.size(); i += 2) frames.push_back({v[i], v[i + 1]});
  return frames;
}

// A stereo voice at the given settings.
struct Encoder {
  Rig rig{kName, 48000, true};
  Encoder(float fb_pan, float rear_delay) {
    rig.set("FB Pan", fb_pan);
    rig.set("Rear Delay", rear_delay);
  }
  std::vector<Frame> run(const std::vector<Frame> &in, uint32_t chunk_frames = 1024) {
    return deinterleave(rig.run(interleave(in), chunk_frames));
  }
};

// At the rear (k = 65536) with silent input the left channel adds the delayed
// mono sum itself and the right its negation: a direct view of the ring.
std::vector<Frame> zeros(size_t n) { return std::vector<Frame>(n, Frame{0, 0}); }

TEST(Surround, IntegerArithmetic) {
  struct Case {
    float fb_pan;
    std::vector<Frame> in;   // with a delay of one frame
    std::vector<Frame> out;  // what the filter added
  };
  const Case cases[] = {
      // The stated example: k = 32768, d = 0; 201 goes into the ring.
      {0.5f, {{101, 301}, {0, 0}}, {{50, 151}, {100, -100}}},
      // The shifts floor: -50.5 gives -51, -100.5 gives -101.
      {0.5f, {{-101, -301}, {0, 0}}, {{-51, -150}, {-101, 101}}},
      // The halving truncates: a sum of -3 goes in as -1.
      {1.0f, {{-1, -2}, {0, 0}}, {{0, 0}, {-1, 1}}},
      // The sum wraps: 2 * (2^31 - 1) is -2, halved -1.
      {1.0f, {{kMax, kMax}, {0, 0}}, {{0, 0}, {-1, 1}}},
      // The difference and the sum wrap before the product.
      {0.5f, {{kMin, kMin}, {0, 0}}, {{1 << 30, -(1 << 30)}, {0, 0}}},
      // At the rear: the left adds d, the right -d, whatever L and R are.
      {1.0f, {{1000, 3000}, {-7, 9}, {0, 0}}, {{0, 0}, {2000, -2000}, {1, -1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    Encoder e(c.fb_pan, 1.0f);
    EXPECT_EQ(e.run(c.in), c.out);
  }
}

// A single impulse reaches the output once, `delay` frames later.
TEST(Surround, DelayInFrames) {
  struct Case {
    float rear_delay;
    size_t frames;
  };
  const Case cases[] = {{0.0f, 1},   {1.0f, 1},   {0.5f, 1},   {1.5f, 2},  {2.5f, 2},    {7.49f, 7},
                        {31.5f, 32}, {32.0f, 32}, {40.0f, 32}, {-3.0f, 1}, {0.0001f, 1}, {16.0f, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rear_delay);
    Encoder e(1.0f, c.rear_delay);
    std::vector<Frame> in = zeros(70);
    in[3] = {500, 700};
    const auto out = e.run(in, 5);
    for (size_t f = 0; f < out.size(); ++f)
      ASSERT_EQ(out[f], (f == 3 + c.frames ? Frame{600, -600} : Frame{0, 0})) << "frame " << f;
  }
}

// The position's fixed-point factor k, rounded to nearest-even: a mono sum of
// 65536 read back with silent input adds k on the left and -k on the right.
TEST(Surround, PositionRounding) {
  struct Case {
    float fb_pan;
    int32_t k;
  };
  const Case cases[] = {
      {7.5f / 65536, 8},
      {8.5f / 65536, 8},
      {0.5f, 32768},
      {0.25f, 16384},
      {0.9999f, 65529},
      {1.0f, 65536},
      {1.2f, 65536},
      {std::nextafter(0.0001f, 1.0f), 7},
      {std::nextafter(0.9999f, 2.0f), 65536},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fb_pan);
    Encoder e(c.fb_pan, 1.0f);
    const auto out = e.run({{65536, 65536}, {0, 0}});
    EXPECT_EQ(out[1], (Frame{c.k, -c.k}));
  }
}

TEST(Surround, SnappingAndClamping) {
  Rig rig(kName);
  EXPECT_EQ(rig.get("Rear Delay"), 32.0f);
  EXPECT_EQ(rig.get("FB Pan"), 0.0f);
  const float above_low = std::nextafter(0.0001f, 1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char *param;
    float value, stored;
  };
  const Case cases[] = {
      {"Rear Delay", 0.0001f, 0.0f}, {"Rear Delay", above_low, above_low},
      {"Rear Delay", -1.0f, 0.0f},   {"Rear Delay", 32.0f, 32.0f},
      {"Rear Delay", 32.5f, 32.0f},  {"Rear Delay", 12.25f, 12.25f},
      {"Rear Delay", inf, 32.0f},    {"Rear Delay", -inf, 0.0f},
      {"FB Pan", 0.0001f, 0.0f},     {"FB Pan", above_low, above_low},
      {"FB Pan", 0.9999f, 0.9999f},  {"FB Pan", std::nextafter(0.9999f, 2.0f), 1.0f},
      {"FB Pan", 1.5f, 1.0f},        {"FB Pan", -0.5f, 0.0f},
      {"FB Pan", 0.3f, 0.3f},        {"FB Pan", inf, 1.0f},
  };
  for (const Case &c : cases) {
    const float before = rig.get(c.param);
    EXPECT_EQ(host::bits_to_float(rig.set(c.param, c.value)), before) << c.param << " " << c.value;
    EXPECT_EQ(rig.get(c.param), c.stored) << c.param << " " << c.value;
  }
}

// A NaN is refused before the snapping rule: both parameters keep their value
// and the voice keeps its delay and position.
TEST(Surround, NanIsRefused) {
  Encoder e(1.0f, 5.0f);
  for (float nan : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::signaling_NaN()}) {
    EXPECT_EQ(host::bits_to_float(e.rig.set("Rear Delay", nan)), 5.0f);
    EXPECT_EQ(host::bits_to_float(e.rig.set("FB Pan", nan)), 1.0f);
  }
  EXPECT_EQ(e.rig.get("Rear Delay"), 5.0f);
  EXPECT_EQ(e.rig.get("FB Pan"), 1.0f);
  std::vector<Frame> in = zeros(10);
  in[0] = {10, 20};
  const auto out = e.run(in);
  EXPECT_EQ(out[5], (Frame{15, -15}));
}

TEST(Surround, UnknownTokensChangeNothing) {
  Encoder e(0.5f, 3.0f);
  const float v = 0.75f;
  for (KezWord token : {2, -1, 100}) {
    EXPECT_EQ(e.rig.api.set_sample_preference(e.rig.state, token, &v), -1);
    EXPECT_EQ(e.rig.api.sample_attribute(e.rig.state, token), -1);
  }
  EXPECT_EQ(e.rig.get("Rear Delay"), 3.0f);
  EXPECT_EQ(e.rig.get("FB Pan"), 0.5f);
  const auto out = e.run({{200, 200}, {0, 0}, {0, 0}, {0, 0}});
  EXPECT_EQ(out[3], (Frame{100, -100})) << "three frames' delay, k = 32768";
}

// A shorter delay neither clears the ring nor moves the position: a position
// beyond the new end is used once more, then the ring restarts at slot 0 and
// reads the sums it still holds.
TEST(Surround, ShorterDelayKeepsTheRing) {
  Encoder e(1.0f, 32.0f);
  std::vector<Frame> in;
  for (int32_t f = 0; f < 40; ++f) in.push_back({f + 1, f + 1});  // mono sum f + 1
  e.run(in);  // slots 0..7 hold frames 32..39, slots 8..31 frames 8..31
  e.rig.set("Rear Delay", 4.0f);
  const auto out = e.run(zeros(6));
  const int32_t expected[] = {9, 33, 34, 35, 36, 0};
  for (size_t f = 0; f < 6; ++f) EXPECT_EQ(out[f].left, expected[f]) << "frame " << f;
}

// A merge standing in for the host's: counts calls, writes a chosen number of
// values and reports where the scratch buffer is.
struct MergeProbe {
  int calls = 0;
  size_t values_to_write = 0;
  int32_t value = 0;
  size_t zero_bytes_checked = 0;
  bool scratch_was_zero = true;
  int32_t *scratch = nullptr;
};
MergeProbe probe;

int32_t KEZ_CALL probe_merge(const void **, KezWord, const void *, int32_t **cursor, const void *end, KezWord,
                             KezWord, KezWord, KezWord, KezWord, uint32_t, int32_t) {
  ++probe.calls;
  probe.scratch = *cursor;
  const auto *bytes = reinterpret_cast<const uint8_t *>(*cursor);
  probe.scratch_was_zero = true;
  for (size_t i = 0; i < probe.zero_bytes_checked; ++i) probe.scratch_was_zero &= bytes[i] == 0;
  const size_t room = static_cast<size_t>(static_cast<const int32_t *>(end) - *cursor);
  const size_t n = std::min(probe.values_to_write, room);
  for (size_t i = 0; i < n; ++i) (*cursor)[i] = probe.value;
  *cursor += n;
  return 0;
}
const MixerTable kProbeTable = {nullptr, &probe_merge};

// Declined chunks: result 1, merge not called, neither cursor moved, the
// destination, the scratch buffer and what the next call clears untouched.
TEST(Surround, DeclinesMonoDestinationsAndTheFront) {
  Rig rig(kName);
  std::vector<int32_t> dest(64, 7);
  const void *const source = reinterpret_cast<const void *>(0x1000);
  auto call = [&](uint32_t op, const void *&cursor, int32_t *&d) {
    return rig.api.sample_process(rig.state, &cursor, 0, reinterpret_cast<const void *>(0x2000), &d,
                                  dest.data() + dest.size(), 0, 0, 0, 0, 0, &kProbeTable, op);
  };
  struct Case {
    const char *what;
    float fb_pan;
    uint32_t operation;
  };
  const Case cases[] = {
      {"mono destination at the rear", 1.0f, KEZ_OP_STEREO_SOURCE},
      {"mono destination, mono source", 0.5f, 0},
      {"front position", 0.0f, KEZ_OP_STEREO_DEST | KEZ_OP_STEREO_SOURCE},
      {"snapped to the front", 0.0001f, KEZ_OP_STEREO_DEST},
      {"below the snap", 0.00005f, KEZ_OP_STEREO_DEST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A processed chunk first: ten values in the scratch buffer.
    rig.set("FB Pan", 1.0f);
    probe = {};
    probe.values_to_write = 10;
    probe.value = 5;
    const void *cursor = source;
    int32_t *d = dest.data();
    ASSERT_EQ(call(KEZ_OP_STEREO_DEST, cursor, d), 0);
    ASSERT_EQ(d, dest.data() + 10);
    int32_t *const scratch = probe.scratch;
    const std::vector<int32_t> dest_before = dest;

    rig.set("FB Pan", c.fb_pan);
    probe.calls = 0;
    cursor = source;
    d = dest.data();
    EXPECT_EQ(call(c.operation, cursor, d), 1);
    EXPECT_EQ(probe.calls, 0) << "merge was called";
    EXPECT_EQ(cursor, source);
    EXPECT_EQ(d, dest.data());
    EXPECT_EQ(dest, dest_before);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(scratch[i], 5) << "scratch touched at " << i;

    // The next processed chunk still clears the ten values.
    rig.set("FB Pan", 1.0f);
    probe.zero_bytes_checked = 40;
    probe.values_to_write = 0;
    d = dest.data();
    EXPECT_EQ(call(KEZ_OP_STEREO_DEST, cursor, d), 0);
    EXPECT_TRUE(probe.scratch_was_zero);
    EXPECT_EQ(d, dest.data()) << "a merge that produces nothing writes nothing";
    EXPECT_EQ(dest, dest_before);
  }
}

// A declined chunk leaves the ring where it was: an impulse sent before the
// declined chunks arrives as if they had not happened.
TEST(Surround, DeclinedChunksKeepTheRing) {
  Encoder e(1.0f, 4.0f);
  std::vector<Frame> first = zeros(2);
  first[0] = {300, 500};
  e.run(first);
  std::vector<int32_t> mono(50, 1000), dest(50, 0);
  const int32_t *src = mono.data();
  int32_t *d = dest.data();
  EXPECT_EQ(e.rig.process_as(false, src, mono.data() + mono.size(), d, dest.data() + dest.size()), 1);
  e.rig.set("FB Pan", 0.0f);
  std::vector<int32_t> stereo = interleave(std::vector<Frame>(20, Frame{1000, 1000}));
  src = stereo.data();
  EXPECT_EQ(e.rig.process(src, stereo.data() + stereo.size(), d, dest.data() + dest.size()), 1);
  EXPECT_EQ(src, stereo.data());
  e.rig.set("FB Pan", 1.0f);
  const auto out = e.run(zeros(4));
  EXPECT_EQ(out, (std::vector<Frame>{{0, 0}, {0, 0}, {400, -400}, {0, 0}}));
}

// Through the whole host. At the rear the voice becomes an antiphase pair:
// the left carries the mono sum of the frame before, the right its negation.
// At the front, or on a mono driver, the host mixes the voice itself.
TEST(Surround, RenderedThroughTheHost) {
  module();
  constexpr int32_t kRate = 48000;
  std::vector<int16_t> voice_data(2 * kRate / 4);
  for (size_t i = 0; i < voice_data.size() / 2; ++i) {
    voice_data[2 * i] =
        static_cast<int16_t>(std::lround(9000 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate)));
    voice_data[2 * i + 1] =
        static_cast<int16_t>(std::lround(5000 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate)));
  }
  auto render = [&](bool stereo_driver, const char *filter, float fb_pan) {
    host::Mixer mixer(kRate, stereo_driver, 512);
    auto &v = mixer.add_voice(voice_data, 2, kRate);
    if (filter != nullptr) {
      EXPECT_TRUE(mixer.set_filter(v, provider(filter)));
      mixer.set_param(v, "Rear Delay", 0.0f);
      mixer.set_param(v, "FB Pan", fb_pan);
    }
    std::vector<int32_t> out;
    while (!mixer.voices_done())
      for (int32_t x : mixer.mix()) out.push_back(x);
    return out;
  };

  const auto rear = render(true, kName, 1.0f);
  ASSERT_GE(rear.size(), voice_data.size());
  for (size_t f = 0; f < voice_data.size() / 2; ++f) {
    const int32_t sum =
        f == 0 ? 0 : ((int32_t{voice_data[2 * f - 2]} << 11) + (int32_t{voice_data[2 * f - 1]} << 11)) / 2;
    ASSERT_EQ(rear[2 * f], sum) << "frame " << f;
    ASSERT_EQ(rear[2 * f + 1], -sum) << "frame " << f;
  }
  EXPECT_EQ(render(true, kName, 0.0f), render(true, nullptr, 0.0f)) << "front: the host's own mix";
  EXPECT_EQ(render(false, kName, 1.0f), render(false, nullptr, 0.0f)) << "mono driver: the host's own mix";
}

}  // namespace
}  // namespace kez::test
