// The reference host's mixer as the command-line tool relies on it: how far
// each mix reached, a driver's format as a capture would read it, and what
// its merge makes of a voice's source.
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
