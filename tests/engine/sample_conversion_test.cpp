// Every vector form of the float and mix-value loops this processor runs,
// against the scalar definitions (framework/float_samples.h) bit for bit:
// a sweep over float bit patterns of every sign and exponent (NaNs,
// infinities, subnormals, halves of a mix step, the ends of the mix range)
// and over mix values across the whole range, and every short length at
// every offset, so that each form's tail and unaligned accesses are met.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/sample_conversion.h"
#include "framework/float_samples.h"

namespace kez::engine {
namespace {

// Every 251st float bit pattern, and the values where rounding or the clamp
// decides: ties at the mix step, the top of the range, infinities, NaNs.
std::vector<float> floats_to_check() {
  std::vector<float> v;
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 251)
    v.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  constexpr float kStep = 0x1p-26f;
  for (const float x : {0.0f, -0.0f, 0.5f * kStep, 1.5f * kStep, 2.5f * kStep, -0.5f * kStep, -1.5f * kStep,
                        0x1p-3f + 0.5f * kStep, 0x1p-4f + 1.5f * kStep, 31.999998f, 32.0f, -32.0f, 40.0f,
                        std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                        std::bit_cast<float>(0xffc00001u), std::bit_cast<float>(0x7f800001u)})
    v.push_back(x);
  return v;
}

// Every 1021st mix value, and the ends and the points where a float's step
// grows.
std::vector<int32_t> mix_values_to_check() {
  std::vector<int32_t> v;
  for (int64_t m = INT32_MIN; m <= INT32_MAX; m += 1021) v.push_back(static_cast<int32_t>(m));
  for (const int32_t m : {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX - 63, INT32_MAX - 64, INT32_MAX - 65,
                          (1 << 24) + 1, (1 << 24) + 3, -(1 << 24) - 1, (1 << 25) + 2, (1 << 26)})
    v.push_back(m);
  return v;
}

template <class T>
bool same_bits(const T &a, const T &b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

class Forms : public ::testing::TestWithParam<const SampleConversions *> {};

TEST_P(Forms, MixFromFloatsIsTheDefinition) {
  const SampleConversions &form = *GetParam();
  const std::vector<float> in = floats_to_check();
  std::vector<int32_t> out(in.size());
  form.mix_from_floats(in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i)
    ASSERT_EQ(out[i], mix_from_float(in[i])) << in[i] << " (bits " << std::bit_cast<uint32_t>(in[i]) << ")";

  // The same values as the left and right channels of a pair, the right
  // ones in reverse order.
  std::vector<float> right(in.rbegin(), in.rend());
  std::vector<int32_t> pairs(2 * in.size());
  form.mix_from_float_pair(in.data(), right.data(), pairs.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(pairs[2 * i], mix_from_float(in[i])) << i;
    ASSERT_EQ(pairs[2 * i + 1], mix_from_float(right[i])) << i;
  }
}

TEST_P(Forms, FloatsFromMixAndRequantizeAreTheDefinition) {
  const SampleConversions &form = *GetParam();
  const std::vector<int32_t> in = mix_values_to_check();
  std::vector<float> out(in.size());
  form.floats_from_mix(in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(same_bits(out[i], float_from_mix(in[i]))) << in[i];

  std::vector<float> left(in.size()), right(in.size());
  std::vector<int32_t> pairs(2 * in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    pairs[2 * i] = in[i];
    pairs[2 * i + 1] = in[in.size() - 1 - i];
  }
  form.float_pair_from_mix(pairs.data(), left.data(), right.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_TRUE(same_bits(left[i], float_from_mix(pairs[2 * i]))) << i;
    ASSERT_TRUE(same_bits(right[i], float_from_mix(pairs[2 * i + 1]))) << i;
  }

  std::vector<int32_t> values = in;
  form.requantize(values.data(), values.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(values[i], mix_from_float(float_from_mix(in[i]))) << in[i];
}

// Lengths 0 to 40 at offsets 0 to 3 from an aligned block: the right values
// and nothing written past the end.
TEST_P(Forms, EveryLengthAndOffset) {
  const SampleConversions &form = *GetParam();
  constexpr int32_t kGuard = 0x5a5a5a5a;
  alignas(64) float floats[128];
  alignas(64) int32_t ints[128];
  for (size_t i = 0; i < 128; ++i) {
    floats[i] = static_cast<float>(i) * 0.37f - 20.0f + 0x1p-27f;
    ints[i] = static_cast<int32_t>(i * 2654435761u);
  }
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t n = 0; n <= 40; ++n) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << ", length " << n);
      alignas(64) int32_t mix[128];
      alignas(64) float back[128], back_right[128];
      std::fill(std::begin(mix), std::end(mix), kGuard);
      form.mix_from_floats(floats + offset, mix + offset, n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(mix[offset + i], mix_from_float(floats[offset + i]));
      ASSERT_EQ(mix[offset + n], kGuard);

      std::fill(std::begin(mix), std::end(mix), kGuard);
      form.mix_from_float_pair(floats + offset, floats + 64 + offset, mix + offset, n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(mix[offset + 2 * i], mix_from_float(floats[offset + i]));
        ASSERT_EQ(mix[offset + 2 * i + 1], mix_from_float(floats[64 + offset + i]));
      }
      ASSERT_EQ(mix[offset + 2 * n], kGuard);

      std::fill(std::begin(back), std::end(back), -7.0f);
      std::fill(std::begin(back_right), std::end(back_right), -7.0f);
      form.floats_from_mix(ints + offset, back + offset, n);
      for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(same_bits(back[offset + i], float_from_mix(ints[offset + i])));
      ASSERT_EQ(back[offset + n], -7.0f);
      form.float_pair_from_mix(ints + offset, back + offset, back_right + offset, n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(same_bits(back[offset + i], float_from_mix(ints[offset + 2 * i])));
        ASSERT_TRUE(same_bits(back_right[offset + i], float_from_mix(ints[offset + 2 * i + 1])));
      }
      ASSERT_EQ(back[offset + n], -7.0f);
      ASSERT_EQ(back_right[offset + n], -7.0f);

      std::copy(std::begin(ints), std::end(ints), std::begin(mix));
      form.requantize(mix + offset, n);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(mix[offset + i], mix_from_float(float_from_mix(ints[offset + i])));
      ASSERT_EQ(mix[offset + n], ints[offset + n]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runnable, Forms, ::testing::ValuesIn(runnable_sample_conversions()),
                         [](const auto &info) { return std::string(info.param->name); });

// The form chosen is the widest the processor runs (the last one listed),
// and where the processor has SSE2 or NEON a vector form is among them.
TEST(SampleConversions, TheWidestRunnableFormIsChosen) {
  const auto forms = runnable_sample_conversions();
  ASSERT_FALSE(forms.empty());
  EXPECT_STREQ(forms.front()->name, "scalar");
  EXPECT_EQ(&sample_conversions(), forms.back());
#if defined(__SSE2__) || defined(__aarch64__)
  EXPECT_GE(forms.size(), 2u);
#endif
}

TEST(SampleConversions, DoublesFromMixAreExact) {
  const int32_t in[] = {0, 1, -1, 1 << 26, INT32_MAX, INT32_MIN, 12345677};
  double out[std::size(in)];
  doubles_from_mix(in, out, std::size(in));
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(out[i] * 0x1p26, static_cast<double>(in[i]));
}

}  // namespace
}  // namespace kez::engine
