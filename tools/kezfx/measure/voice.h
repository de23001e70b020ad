// The built-in voice: a few seconds of plucked notes and a brushed noise hit,
// the same on both channels of a stereo voice, generated in code.
#pragma once

#include <cstdint>
#include <vector>

namespace kezfx {

// Interleaved stereo 16-bit values at `rate`, `seconds` long; the notes end a
// second before the end, so that echoes have room.
std::vector<int16_t> builtin_voice(int32_t rate, double seconds);

}  // namespace kezfx
