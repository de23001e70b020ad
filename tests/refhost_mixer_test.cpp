// The reference host's mixer as the command-line tool relies on it: how far
// each mix reached, a driver's format as a capture would read it, and what
// its merge makes of a voice's source.
#include <algorithm>

#include "support/harness.h"

namespace kez::test {
namespace {

TEST(RefhostMixer, LastMixFramesCountWhatTheVoicesReached) {
  module();
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    host::Mixer mixer(48000, true, 1024);
    auto &voice = mixer.add_voice(std::vector<int16_t>(2 * 1500, 100), 2, 48000);
    if (filtered) {
      ASSERT_TRUE(mixer.set_filter(voice, provider("Autopan Filter")));
    }
    mixer.mix();
    EXPECT_EQ(mixer.last_mix_frames(), 1024u);
    mixer.mix();
    EXPECT_EQ(mixer.last_mix_frames(), 476u);
    EXPECT_TRUE(mixer.voices_done());
    mixer.mix();
    EXPECT_EQ(mixer.last_mix_frames(), 0u);
  }
  // At half the voice's rate a mix reaches what the resampled voice fills.
  host::Mixer mixer(24000, false, 1024);
  mixer.add_voice(std::vector<int16_t>(1000, 100), 1, 48000);
  mixer.mix();
  EXPECT_EQ(mixer.last_mix_frames(), 500u);
}

// Everything one run of a mixer gives, mix by mix, until its voice ends.
struct MixRun {
  std::vector<int32_t> values;
  std::vector<uint32_t> reached;  // last_mix_frames of each mix
  std::vector<uint64_t> positions;
};

// A streamed voice sees only a window of its source, topped up between mixes
// by a source that may hand over fewer frames than asked: the mixes must be
// exactly those of the same values given whole, through the host's own merge,
// a filter on it, a filter that reads the source itself, and one that
// declines its chunks, at any rate ratio and period.
TEST(RefhostMixer, AStreamedVoiceMixesAsTheWholeVoice) {
  module();
  struct Case {
    const char *filter;  // "" for the host's own mix
    int32_t output_rate, playback_rate;
    uint32_t channels, period;
  };
  const Case cases[] = {
      {"", 48000, 48000, 2, 1024},
      {"", 48000, 44100, 1, 7},
      {"", 22050, 96000, 2, 1},
      {"Chorus Filter", 48000, 32000, 2, 1024},
      {"Chorus Filter", 44100, 44100, 1, 333},
      {"Lagrangian Interpolator", 48000, 44100, 2, 1024},
      {"Lagrangian Interpolator", 8000, 384000, 1, 64},
      {"Lagrangian Interpolator", 96000, 11025, 2, 16},
      {"Dolby Surround Filter", 48000, 48000, 2, 256},  // at the front: declined, the host mixes it
  };
  std::vector<int16_t> noise(2 * 30011);
  uint32_t x = 12345;
  for (int16_t &v : noise) v = static_cast<int16_t>((x = x * 1664525u + 1013904223u) >> 16);

  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.playback_rate) + " -> " +
                 std::to_string(c.output_rate) + ", period " + std::to_string(c.period));
    const std::vector<int16_t> data(noise.begin(), noise.begin() + 30011 * c.channels);
    auto run = [&](bool streamed) {
      host::Mixer mixer(c.output_rate, c.channels == 2, c.period);
      size_t at = 0, call = 0;
      // Odd amounts, now and then nothing but the end.
      auto source = [&](std::span<int16_t> out) -> size_t {
        const size_t frames = std::min(
            {out.size() / c.channels, (data.size() - at) / c.channels, size_t{1 + (call++ * 977) % 1500}});
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), frames * c.channels, out.begin());
        at += frames * c.channels;
        return frames;
      };
      auto &voice = streamed ? mixer.add_stream_voice(source, c.channels, c.playback_rate)
                             : mixer.add_voice(data, c.channels, c.playback_rate);
      if (*c.filter) {
        EXPECT_TRUE(mixer.set_filter(voice, provider(c.filter)));
      }
      MixRun r;
      for (mixer.refill(); !voice.done(); mixer.refill()) {
        const uint64_t before = voice.position();
        const auto mix = mixer.mix();
        r.values.insert(r.values.end(), mix.begin(), mix.end());
        r.reached.push_back(mixer.last_mix_frames());
        r.positions.push_back(voice.position());
        if (voice.position() == before) break;
      }
      return r;
    };
    const MixRun whole = run(false), streamed = run(true);
    EXPECT_GT(whole.reached.size(), 2u);
    EXPECT_EQ(streamed.reached, whole.reached);
    EXPECT_EQ(streamed.positions, whole.positions);
    EXPECT_TRUE(streamed.values == whole.values) << "the mixes differ";
  }
}

// A stream of mix values (a chain's later stage) is copied through as given.
TEST(RefhostMixer, AStreamedMixVoicePassesItsValues) {
  host::Mixer mixer(48000, true, 1024);
  std::vector<int32_t> data(2 * 5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int32_t>(i * 40503u);
  size_t at = 0;
  auto &voice = mixer.add_stream_mix_voice(
      [&](std::span<int32_t> out) {
        const size_t n = std::min<size_t>(out.size(), std::min<size_t>(data.size() - at, 2 * 700));
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), n, out.begin());
        at += n;
        return n / 2;
      },
      2);
  std::vector<int32_t> got;
  while (!voice.done()) {
    const auto mix = mixer.mix();
    got.insert(got.end(), mix.begin(), mix.begin() + 2 * mixer.last_mix_frames());
    mixer.refill();
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(voice.position(), 5000u);
}

TEST(RefhostMixer, DriverFormatCanChange) {
  host::Mixer mixer(44100, true);
  int32_t rate = 0, format = 0;
  ASSERT_EQ(PIV_digital_configuration(mixer.driver(), &rate, &format, nullptr), 1);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(format, 3);
  host::set_driver_format(mixer.driver(), 2);
  ASSERT_EQ(PIV_digital_configuration(mixer.driver(), &rate, &format, nullptr), 1);
  EXPECT_EQ(format, 2);
}

// One merge call into a mono destination at unity gain (a 16-bit value v
// becomes v << 11); returns the values produced.
struct Merged {
  std::vector<int32_t> values;
  size_t frames_passed;
  uint32_t fraction;
};
template <class Sample>
Merged merge_mono(const std::vector<Sample> &source, uint32_t channels, uint32_t step, uint32_t fraction,
                  size_t room) {
  const uint32_t flags =
      (channels == 2 ? host::kSourceStereo : 0u) | (sizeof(Sample) == 4 ? host::kSourceMix32 : 0u);
  std::vector<int32_t> out(room, 0x5a5a5a5a);
  const void *cursor = source.data();
  int32_t *dest = out.data();
  host::merge(&cursor, reinterpret_cast<KezWord>(&fraction), source.data() + source.size(), &dest,
              out.data() + out.size(), static_cast<KezWord>(step), 65536, 65536, flags, 0, 0, 1);
  out.resize(static_cast<size_t>(dest - out.data()));
  const auto passed = static_cast<size_t>(static_cast<const Sample *>(cursor) - source.data()) / channels;
  return {out, passed, fraction};
}

// At the output rate but half-way between source frames, every value is the
// mean of its two neighbours: the position's fraction is honoured even where
// the step is exactly one frame, and carried into the next call.
TEST(RefhostMerge, UnityStepKeepsTheFraction) {
  const std::vector<int16_t> source = {0, 1000, -2000, 3000, 6, -32768, 32766, 12};
  const Merged m = merge_mono(source, 1, 0x10000, 0x8000, 6);
  EXPECT_EQ(m.values,
            (std::vector<int32_t>{500 << 11, -500 * 2048, 500 << 11, 1503 << 11, -16381 * 2048, -1 * 2048}));
  EXPECT_EQ(m.frames_passed, 6u);
  EXPECT_EQ(m.fraction, 0x8000u);
}

// A stereo source into a mono destination takes the mean of each pair,
// truncated toward zero (an odd negative sum rounds up, not down), on every
// road through merge: the unity-rate copy, the interpolating loop (here at
// two frames a step, where every value falls on a source frame) and the copy
// of 32-bit mix values.
TEST(RefhostMerge, StereoToMonoTruncatesTowardZero) {
  const std::vector<int16_t> pairs = {-3, 0, -1, -2, 5, -6, -7, 2, 32767, -32768, -32768, -32767};
  const std::vector<int32_t> means = {-1, -1, 0, -2, 0, -32767};
  const Merged copied = merge_mono(pairs, 2, 0x10000, 0, 16);
  ASSERT_EQ(copied.values.size(), means.size());
  for (size_t i = 0; i < means.size(); ++i) EXPECT_EQ(copied.values[i], means[i] * 2048) << i;
  const Merged stepped = merge_mono(pairs, 2, 0x20000, 0, 16);
  ASSERT_EQ(stepped.values.size(), means.size() / 2);
  for (size_t i = 0; i < stepped.values.size(); ++i) EXPECT_EQ(stepped.values[i], copied.values[2 * i]) << i;

  const std::vector<int32_t> mix = {-3, 0, INT32_MIN, -1, INT32_MAX, INT32_MAX - 1, -5, -6};
  EXPECT_EQ(merge_mono(mix, 2, 0x10000, 0, 16).values,
            (std::vector<int32_t>{-1, -1073741824, INT32_MAX - 1, -5}));
}

}  // namespace
}  // namespace kez::test
