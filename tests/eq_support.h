// Measurements shared by the equaliser tests: steady-sine gains through a
// provider's voice, and deterministic noise.
#pragma once

#include <functional>

#include "support/harness.h"

namespace kez::test {

// Gain of a steady sine at `freq` through a fresh mono voice: output over
// input amplitude, both measured over the second half of half a second.
inline double sine_gain(std::string_view provider_name, int32_t rate, double freq,
                        const std::function<void(Rig &)> &setup = {}) {
  Rig rig(provider_name, rate, false);
  if (setup) setup(rig);
  const size_t frames = static_cast<size_t>(rate / 2);
  const auto in = sine(freq, rate, frames, 1 << 24);
  const auto out = rig.run(in);
  const auto in_values = channel(in, 1, 0);
  const auto out_values = channel(out, 1, 0);
  return sine_amplitude(out_values, frames / 2) / sine_amplitude(in_values, frames / 2);
}

inline double decibels(double gain) { return 20.0 * std::log10(gain); }

// Uniform noise in [-amplitude, amplitude) from a fixed seed.
inline std::vector<int32_t> noise(size_t count, int32_t amplitude, uint32_t seed = 1) {
  std::vector<int32_t> out(count);
  uint32_t state = seed;
  for (auto &v : out) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<int32_t>(static_cast<int64_t>(state) * 2 * amplitude / 4294967296LL - amplitude);
  }
  return out;
}

// A constant and the alternating (Nyquist) sequence of the same level.
inline std::vector<int32_t> constant(size_t count, int32_t level) {
  return std::vector<int32_t>(count, level);
}
inline std::vector<int32_t> alternating(size_t count, int32_t level) {
  std::vector<int32_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = i % 2 == 0 ? level : -level;
  return out;
}

}  // namespace kez::test
