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
// range; a NaN gives 0. Clamping before rounding gives what rounding first
// would, and keeps every step a plain select or addition, so that loops of
// it vectorise.
inline int32_t mix_from_float(float v) {
  double x = static_cast<double>(v) * kMixFullScale;
  x = x == x ? x : 0.0;
  x = x > 2147483647.0 ? 2147483647.0 : x;
  x = x < -2147483648.0 ? -2147483648.0 : x;
  return static_cast<int32_t>((x + 0x1.8p52) - 0x1.8p52);
}

// m / 2^26, rounded once to a float (the division by a power of two is exact).
inline float float_from_mix(int32_t m) { return static_cast<float>(static_cast<double>(m) / kMixFullScale); }

}  // namespace kez
