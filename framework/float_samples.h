// Float samples and 32-bit mix values. A float sample 1.0 is the full scale
// of the mix: a 16-bit voice's full scale after the mix's shift, 2^26. The
// plug-ins take their input and give their output through these two
// conversions, and kezfx writes its float files with the second, so that a
// plug-in's output and kezfx's float file hold the same values.
#pragma once

#include <cstdint>

#include "framework/numeric.h"

namespace kez {

inline constexpr double kMixFullScale = 0x1p26;

// The mix value nearest v * 2^26 (ties to even), clamped to the 32-bit
// range; a NaN gives 0. The work is done in float, exactly: scaling by a
// power of two is exact (an overflow to infinity clamps), a float of
// magnitude 2^23 or more is already an integer, and below that adding and
// removing 2^23 (with the value's sign) rounds to the nearest integer, ties
// to even. Every step is a plain operation or select, so that loops of it
// vectorise.
inline int32_t mix_from_float(float v) {
  float x = v * static_cast<float>(kMixFullScale);
  x = x == x ? x : 0.0f;
  const float shift = x < 0.0f ? -0x1p23f : 0x1p23f;
  const float magnitude = x < 0.0f ? -x : x;
  x = magnitude < 0x1p23f ? (x + shift) - shift : x;
  x = x < -0x1p31f ? -0x1p31f : x;
  return x >= 0x1p31f ? INT32_MAX : static_cast<int32_t>(x);
}

// m / 2^26, rounded once to a float: m rounded to a float, then scaled by a
// power of two, which is exact.
inline float float_from_mix(int32_t m) {
  return static_cast<float>(m) * static_cast<float>(1.0 / kMixFullScale);
}

}  // namespace kez
