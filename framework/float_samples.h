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
// range; a NaN gives 0.
inline int32_t mix_from_float(float v) {
  const double r = round_half_even(static_cast<double>(v) * kMixFullScale);
  if (r >= 0x1p31) return INT32_MAX;
  if (r <= -0x1p31) return INT32_MIN;
  if (r != r) return 0;
  return static_cast<int32_t>(r);
}

// m / 2^26, rounded once to a float (the division by a power of two is exact).
inline float float_from_mix(int32_t m) { return static_cast<float>(static_cast<double>(m) / kMixFullScale); }

}  // namespace kez
