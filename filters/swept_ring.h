// The swept delay shared by the chorus and the flange: a fixed ring of 4096
// floats read through two adjacent taps whose position follows a 16.16
// fixed-point triangle sweep, linearly interpolated between the taps, with
// part of the interpolated copy written back into the ring.
//
// A provider's state declares these fields by name, in its own order:
//   float mix, sweep_rate, feedback, fraction_scale;
//   float *ring;
//   uint32_t write_index, tap_index, tap_index_prev;
//   int32_t sweep_step, sweep_low, sweep_high, sweep_pos;
// and derives the upper turning bound and the depth in values its own way
// before calling `restart`.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>

#include "framework/effect.h"
#include "framework/numeric.h"

namespace kez::swept {

inline constexpr uint32_t kSlots = 4096;
inline constexpr uint32_t kMask = kSlots - 1;
inline constexpr uint32_t kRingBytes = kSlots * sizeof(float);
inline constexpr float kFractionScale = 65536.0f;
// Sweep speed in thousandths of a value per value, as a 16.16 step.
inline constexpr double kStepPerRate = 65.536;

template <class State>
concept SweptState = requires(State &s) {
  { s.mix } -> std::same_as<float &>;
  { s.sweep_rate } -> std::same_as<float &>;
  { s.feedback } -> std::same_as<float &>;
  { s.fraction_scale } -> std::same_as<float &>;
  { s.ring } -> std::same_as<float *&>;
  { s.write_index } -> std::same_as<uint32_t &>;
  { s.tap_index } -> std::same_as<uint32_t &>;
  { s.tap_index_prev } -> std::same_as<uint32_t &>;
  { s.sweep_step } -> std::same_as<int32_t &>;
  { s.sweep_low } -> std::same_as<int32_t &>;
  { s.sweep_high } -> std::same_as<int32_t &>;
  { s.sweep_pos } -> std::same_as<int32_t &>;
};

// A derived count (step, depth or delay in values), rounded to nearest with
// ties to even; values beyond the 32-bit range saturate and NaN gives the low
// end, so that a huge or broken output rate stays defined.
inline int32_t to_count(double v) {
  return round_clamped(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

// 32-bit two's-complement difference, as the fields are 32-bit.
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Allocates and zeroes the ring; false when the host has no memory for it.
template <SweptState State>
bool open_ring(State &s, const Allocator &allocator) {
  s.ring = static_cast<float *>(allocator.allocate(kRingBytes));
  if (s.ring == nullptr) return false;
  std::memset(s.ring, 0, kRingBytes);
  return true;
}

// The ring's size, as a state's block declaration gives it.
template <SweptState State>
uint32_t ring_bytes(const State &) {
  return kRingBytes;
}

template <SweptState State>
void close_ring(State &s, const Allocator &allocator) {
  if (s.ring != nullptr) allocator.release(s.ring);
  s.ring = nullptr;
}

// Restarts the sweep between the bounds: step positive (towards shorter
// delays), position in the middle with fraction 0, write index and both taps
// at slot 0. The ring's contents are kept.
template <SweptState State>
void restart(State &s, int32_t sweep_high, int32_t depth_values) {
  s.sweep_step = to_count(static_cast<double>(s.sweep_rate) * kStepPerRate);
  s.sweep_high = sweep_high;
  s.sweep_low = wrap_sub(sweep_high, depth_values);
  if (s.sweep_low < 0) s.sweep_low = 0;
  s.write_index = 0;
  s.tap_index = 0;
  s.tap_index_prev = 0;
  // The sum is taken exactly; the whole part then becomes a 32-bit 16.16 value.
  const int64_t middle = (static_cast<int64_t>(s.sweep_low) + s.sweep_high) / 2;
  s.sweep_pos = static_cast<int32_t>(static_cast<uint32_t>(middle) << 16);
  s.fraction_scale = kFractionScale;
}

// Runs the effect over `count` values. A stereo destination feeds only the
// left value of each pair and adds the one result to both; a trailing odd
// value is left alone.
template <Output O, SweptState State>
void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
  float *const ring = s.ring;
  const double mix = s.mix;
  const float dry = static_cast<float>(1.0 - mix);
  const double feedback = s.feedback;
  const double scale = s.fraction_scale;
  const int32_t low = s.sweep_low;
  const int32_t high = s.sweep_high;
  uint32_t write = s.write_index & kMask;
  uint32_t tap = s.tap_index & kMask;
  uint32_t tap_prev = s.tap_index_prev & kMask;
  uint32_t pos = static_cast<uint32_t>(s.sweep_pos);
  uint32_t step = static_cast<uint32_t>(s.sweep_step);

  const uint32_t stride = stereo ? 2 : 1;
  const uint32_t frames = count / stride;
  for (uint32_t i = 0; i < frames; ++i) {
    const double x = in[i * stride];
    const double f = pos & 0xffffu;
    const double delayed = ((scale - f) * ring[tap_prev] + f * ring[tap]) / scale;
    ring[write] = static_cast<float>(delayed * feedback + x);
    pos += step;
    write = (write + 1) & kMask;
    tap = (write + (pos >> 16)) & kMask;
    tap_prev = (tap - 1) & kMask;
    // The turn is tested after every move, on the whole part with its sign.
    const int32_t whole = static_cast<int32_t>(pos) >> 16;
    if (whole >= high || whole <= low) step = 0u - step;
    const auto word = static_cast<int32_t>(mix_word(delayed * mix + x * dry));
    emit_word<O>(out[i * stride], word);
    if (stereo) emit_word<O>(out[i * stride + 1], word);
  }

  s.write_index = write;
  s.tap_index = tap;
  s.tap_index_prev = tap_prev;
  s.sweep_pos = static_cast<int32_t>(pos);
  s.sweep_step = static_cast<int32_t>(step);
}

}  // namespace kez::swept
