// The reference host's mixer as the command-line tool relies on it: how far
// each mix reached, and a driver's format as a capture would read it.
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

}  // namespace
}  // namespace kez::test
