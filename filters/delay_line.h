// The recirculating delay line of the echo filters: a ring of 32-bit floats
// sized once for the longest delay (2000 ms) at the voice's output rate, of
// which only the slots below the current delay length take part.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/effect.h"
#include "framework/numeric.h"

namespace kez::delay_line {

inline constexpr double kMilli = 0.001f;  // the float nearest 0.001
inline constexpr double kLongestMs = 2000.0;
// Sizes cross the host interface as 32 bits.
inline constexpr uint32_t kMostSlots = UINT32_MAX / sizeof(float);

// Bytes of a line for the longest delay at `output_rate`. At least one slot,
// so that even a rate of 0 gives every value a slot to pass through; 0 when
// the line would be too large for a 32-bit size (the open fails then).
inline uint32_t bytes_for(float output_rate) {
  const double slots = (kLongestMs * static_cast<double>(output_rate)) * kMilli;
  if (!(slots < static_cast<double>(kMostSlots))) return 0;
  const int32_t capacity = round_clamped(slots, 1, static_cast<int32_t>(kMostSlots));
  return static_cast<uint32_t>(capacity) * static_cast<uint32_t>(sizeof(float));
}

// A zeroed line of `bytes` bytes, or null when it cannot be had.
inline float *allocate(uint32_t bytes, const Allocator &allocator) {
  if (bytes == 0) return nullptr;
  auto *line = static_cast<float *>(allocator.allocate(bytes));
  if (line != nullptr) std::memset(line, 0, bytes);
  return line;
}

inline void release(float *&line, const Allocator &allocator) {
  allocator.release(line);
  line = nullptr;
}

// Values of delay for `ms` at the rate the line was sized for. Never more
// than the line holds; 0 and 1 both make a delay of one value.
inline uint32_t length_for(float output_rate, float ms, uint32_t line_bytes) {
  const uint32_t capacity = line_bytes / sizeof(float);
  const double values = (static_cast<double>(output_rate) * static_cast<double>(ms)) * kMilli;
  return static_cast<uint32_t>(round_clamped(values, 0, static_cast<int32_t>(capacity)));
}

// The factors of one processing call: mix and feedback read once, the dry
// part rounded once.
struct Gains {
  double mix;
  double dry;
  double feedback;
};
inline Gains gains(float mix, float feedback) {
  return {static_cast<double>(mix), static_cast<double>(static_cast<float>(1.0 - static_cast<double>(mix))),
          static_cast<double>(feedback)};
}

// One value through the line: read the slot at `pos`, form the output, write
// the input and the fed-back part into the same slot, move on and wrap at
// `length`. The position always stays below the line's capacity, since the
// length never exceeds it.
inline float step(float *line, uint32_t &pos, uint32_t length, int32_t input, const Gains &g) {
  const double x = static_cast<double>(input);
  const double delayed = static_cast<double>(line[pos]);
  const auto out = static_cast<float>(g.mix * delayed + g.dry * x);
  line[pos] = static_cast<float>(x + g.feedback * delayed);
  if (++pos >= length) pos = 0;
  return out;
}

}  // namespace kez::delay_line
