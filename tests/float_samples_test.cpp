// The float-sample conversions the plug-ins and kezfx's float files use,
// against their plain definitions in double precision, over floats of every
// exponent and mix values across the whole range.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/float_samples.h"

namespace kez::test {
namespace {

// v * 2^26 in double, rounded to nearest (ties to even), clamped; NaN: 0.
int32_t mix_by_definition(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(static_cast<double>(v) * 0x1p26);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

TEST(FloatSamples, ToMixIsTheRoundedClampedProduct) {
  // Every 251st bit pattern: all signs and exponents, NaNs and infinities,
  // and mantissas whose products land on halves.
  uint64_t checked = 0;
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 251, ++checked) {
    const float v = std::bit_cast<float>(static_cast<uint32_t>(bits));
    ASSERT_EQ(mix_from_float(v), mix_by_definition(v)) << v << " (bits " << bits << ")";
  }
  for (const float v : {0.5f * 0x1p-26f, 1.5f * 0x1p-26f, -2.5f * 0x1p-26f, 0x1p-3f + 0.5f * 0x1p-26f,
                        31.999998f, 32.0f, -32.0f, std::numeric_limits<float>::infinity()})
    EXPECT_EQ(mix_from_float(v), mix_by_definition(v)) << v;
  EXPECT_GT(checked, 17000000u);
}

TEST(FloatSamples, FromMixIsTheQuotientRoundedOnce) {
  for (int64_t m = INT32_MIN; m <= INT32_MAX; m += 1021) {
    const auto word = static_cast<int32_t>(m);
    ASSERT_EQ(std::bit_cast<uint32_t>(float_from_mix(word)),
              std::bit_cast<uint32_t>(static_cast<float>(static_cast<double>(word) / 0x1p26)))
        << word;
  }
  EXPECT_EQ(float_from_mix(INT32_MAX), 32.0f);
  EXPECT_EQ(float_from_mix(1 << 26), 1.0f);
}

}  // namespace
}  // namespace kez::test
