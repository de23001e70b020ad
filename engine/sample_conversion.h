// The loops that take float samples onto the mix grid and back, a block at
// a time: the definitions of framework/float_samples.h (mix_from_float,
// float_from_mix) applied to every value, in the widest vector form the
// processor runs. Every form gives the scalar definition's bits for every
// input (tests/engine compares each form with it); the vector forms use
// the processor's own conversion in its default rounding mode (to nearest,
// ties to even), as the scalar definition's float arithmetic does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kez::engine {

struct SampleConversions {
  const char *name;  // "scalar", "sse2", "avx2", "neon"
  // out[i] = mix_from_float(in[i])
  void (*mix_from_floats)(const float *in, int32_t *out, size_t count);
  // out[i] = float_from_mix(in[i])
  void (*floats_from_mix)(const int32_t *in, float *out, size_t count);
  // Two channels into interleaved mix values: out[2i] from left[i], out[2i + 1] from right[i].
  void (*mix_from_float_pair)(const float *left, const float *right, int32_t *out, size_t frames);
  // Interleaved mix values into two channels of floats.
  void (*float_pair_from_mix)(const int32_t *in, float *left, float *right, size_t frames);
  // values[i] = mix_from_float(float_from_mix(values[i])): what the next
  // stage of a chain sees of a stage's result.
  void (*requantize)(int32_t *values, size_t count);
};

// The fastest form this processor runs (chosen once, at the first call).
const SampleConversions &sample_conversions();
// Every form this processor runs, the scalar definition first.
std::span<const SampleConversions *const> runnable_sample_conversions();

// out[i] = in[i] * 2^-26, exactly.
void doubles_from_mix(const int32_t *in, double *out, size_t count);

}  // namespace kez::engine
