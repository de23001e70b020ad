// Numeric helpers shared by every provider: the conversion of a result to a
// mix value, float bit patterns as they cross the interface, and defined
// float-to-integer conversions.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/kez_host.h"

namespace kez {

// Rounds to the nearest integer, ties to even (in the default rounding
// mode), with additions alone: no library call and, on 32-bit x86, no x87
// instruction. NaN and infinities come back unchanged.
inline double round_half_even(double y) {
  if (y > -0x1p51 && y < 0x1p51) return (y + 0x1.8p52) - 0x1.8p52;
  if (y > -0x1p52 && y < 0x1p52) return y > 0.0 ? (y + 0x1p52) - 0x1p52 : (y - 0x1p52) + 0x1p52;
  return y;  // already an integer, or not a number
}

// The low 32 bits of the integer nearest y. NaN and values outside the 64-bit
// integer range give 0, as the 32-bit x86 conversion's "integer indefinite"
// value does in its low half.
inline uint32_t mix_word(double y) {
  const double r = round_half_even(y);
  if (r >= -0x1p31 && r < 0x1p31) return static_cast<uint32_t>(static_cast<int32_t>(r));
  if (!(r >= -0x1p63 && r < 0x1p63)) return 0;
  // r = high * 2^32 + low with 0 <= low < 2^32; every step is exact.
  const double t = r * 0x1p-32;
  double high = round_half_even(t);
  if (high > t) high -= 1.0;
  const double low = r - high * 0x1p32;
  return low >= 0x1p31 ? static_cast<uint32_t>(static_cast<int32_t>(low - 0x1p32))
                       : static_cast<uint32_t>(static_cast<int32_t>(low));
}

// Adds a result into a destination mix value with wrap-around modulo 2^32.
inline void add_mix(int32_t &dest, double y) {
  dest = static_cast<int32_t>(static_cast<uint32_t>(dest) + mix_word(y));
}
inline void add_mix_int(int32_t &dest, int32_t v) {
  dest = static_cast<int32_t>(static_cast<uint32_t>(dest) + static_cast<uint32_t>(v));
}

// Rounds to nearest (ties to even) and saturates into [lo, hi]; NaN gives lo.
// For derived counts (delay lengths, orders, fixed-point factors).
inline int32_t round_clamped(double v, int32_t lo, int32_t hi) {
  if (!(v >= static_cast<double>(lo))) return lo;
  if (!(v <= static_cast<double>(hi))) return hi;
  return static_cast<int32_t>(round_half_even(v));
}

// Exact conversions of unsigned counts to double that 32-bit x86 compilers
// keep in SSE registers (their own use the x87 unit). Exact below 2^53.
inline double u32_to_double(uint32_t v) {
  return static_cast<double>(static_cast<int32_t>(v ^ 0x80000000u)) + 0x1p31;
}
inline double u64_to_double(uint64_t v) {
  return u32_to_double(static_cast<uint32_t>(v >> 32)) * 0x1p32 + u32_to_double(static_cast<uint32_t>(v));
}

// A float's bits as the interface carries them: a 32-bit integer, sign-extended.
inline KezWord float_bits(float f) { return static_cast<KezWord>(std::bit_cast<int32_t>(f)); }

inline float load_float(const void *p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

}  // namespace kez
