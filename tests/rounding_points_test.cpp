// Golden values, from an independent emulation, at the rounding points that
// impulse and steady-signal tests leave open: a full-scale pseudo-random
// input makes each of these single roundings show.
#include <vector>

#include "support/harness.h"

namespace kez::test {
namespace {

// Full-scale values that fill all 24 bits of a float's significand and more.
std::vector<int32_t> scrambled(size_t n) {
  std::vector<int32_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u + 12345u) >> 3;
  return out;
}

// A line slot is the input plus the fed-back part, rounded to a float once.
TEST(RoundingPoints, EchoLineSlotIsOneRoundedSum) {
  Rig rig("Mono Delay Filter", 44100, false);
  rig.set("Mono Delay Time", 0.37f);  // 16 values
  rig.set("Mono Delay Feedback", 0.77f);
  rig.set("Mono Delay Mix", 0.31f);
  const auto out = rig.run(scrambled(48));
  EXPECT_EQ(std::vector<int32_t>(out.begin() + 40, out.end()),
            (std::vector<int32_t>{-138184048, 144671072, 18806348, -235209456, 175796736, -78219056, 38206068,
                                  78771336}));
}

// The dry part 1 - mix is a float (with mix 0.1 it needs 27 bits otherwise).
TEST(RoundingPoints, RingModulatorDryPart) {
  Rig rig("Ring Modulator Filter", 48000, true);
  rig.set("Ring Mod Freq", 1234.567f);
  rig.set("Ring Mod Mix", 0.1f);
  const auto out = rig.run(scrambled(10));
  EXPECT_EQ(std::vector<int32_t>(out.begin() + 2, out.end()),
            (std::vector<int32_t>{116104875, -78224812, 236180559, 48160488, -148290566, 173130797, -28727538,
                                  -230242816}));
}

// 1 / rate is rounded to a float before it scales the sweep's bounds (at
// 32000 Hz and 100 Hz the bottom of the sweep differs otherwise), and the
// dry part is a float.
TEST(RoundingPoints, PhaserSweepBoundsAndDryPart) {
  Rig rig("Phaser Filter", 32000, false);
  rig.set("Phaser BaseFreq", 100.0f);
  rig.set("Phaser Range", 1.3f);
  rig.set("Phaser Rate", 4.0f);
  rig.set("Phaser Feedback", 0.6f);
  rig.set("Phaser Mix", 0.1f);
  const auto out = rig.run(scrambled(64));
  EXPECT_EQ(std::vector<int32_t>(out.begin() + 56, out.end()),
            (std::vector<int32_t>{-198633253, 119229193, -74809250, 249410272, 56237654, -154830411,
                                  160949338, -34467295}));
}

}  // namespace
}  // namespace kez::test
