// What every fuzz target shares: a reader that turns the fuzzer's bytes into
// choices, a generator for long runs of values, the float values a host may
// hand in, buffers whose ends AddressSanitizer watches, and the check that
// stops the run with a message when the code under test breaks one of its
// rules.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace kez::fuzz {

[[noreturn]] inline void broken(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
  std::abort();
}
#define KEZ_CHECK(cond) ((cond) ? (void)0 : ::kez::fuzz::broken(#cond, __FILE__, __LINE__))

// Reads the input from the front; once it is used up every read gives 0, so
// that any prefix of an input is an input too.
class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool empty() const { return pos_ >= bytes_.size(); }
  uint8_t byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
  // A value in [0, n) (0 when n is 0).
  uint32_t below(uint32_t n) {
    if (n <= 1) return 0;
    const uint32_t v = n <= 256 ? byte() : n <= 65536 ? u16() : u32();
    return v % n;
  }
  bool flag() { return (byte() & 1) != 0; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// A small generator for long runs of values from a few input bytes.
struct Noise {
  uint64_t state;
  explicit Noise(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
};

inline float bits_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Float values a host might hand to set-preference: any bits at all, the
// special values, and ordinary values around the usual ranges.
inline float any_float(Input &in) {
  static constexpr std::array<uint32_t, 12> kSpecialBits = {
      0x7fc00000u,  // quiet NaN
      0xffc00000u,  // negative quiet NaN
      0x7f800001u,  // signalling NaN
      0x7f800000u,  // +inf
      0xff800000u,  // -inf
      0x7f7fffffu,  // largest float
      0xff7fffffu,  // most negative float
      0x00000001u,  // smallest subnormal
      0x80000001u,  // its negative
      0x007fffffu,  // largest subnormal
      0x80000000u,  // -0
      0x00000000u,  // +0
  };
  static constexpr std::array<float, 24> kOrdinary = {
      0.5f,  1.0f,          1.5f,    2.0f,    2.5f,     3.0f,     4.0f,     10.0f,
      20.0f, 1000.0f,       2000.0f, 4000.0f, 20000.0f, 23999.0f, 24000.0f, 48000.0f,
      0.01f, 0.0099999998f, 0.0001f, 0.9999f, 0.9f,     -0.9f,    1e30f,    -1e30f,
  };
  switch (in.byte() % 5) {
    case 0:
      return bits_float(in.u32());
    case 1:
      return bits_float(kSpecialBits[in.below(kSpecialBits.size())]);
    case 2:
      return kOrdinary[in.below(kOrdinary.size())];
    case 3:
      return static_cast<float>(static_cast<int16_t>(in.u16())) / 64.0f;
    default:
      return std::nextafter(kOrdinary[in.below(kOrdinary.size())], in.flag() ? 1e38f : -1e38f);
  }
}

// An allocation of exactly `bytes` bytes (never a null address, even for no
// bytes), so that AddressSanitizer sees any access past its end; filled from
// `noise`. `copy()` keeps its contents for comparing after a call.
class ExactBuffer {
 public:
  ExactBuffer(size_t size, Noise &noise) : data_(new uint8_t[size]), size_(size) {
    for (size_t i = 0; i < size; i += 4) {
      const uint32_t r = noise.next();
      std::memcpy(data_.get() + i, &r, std::min<size_t>(4, size - i));
    }
  }
  uint8_t *begin() { return data_.get(); }
  uint8_t *end() { return data_.get() + size_; }
  size_t size() const { return size_; }
  std::vector<uint8_t> copy() const { return {data_.get(), data_.get() + size_}; }
  bool same_from(size_t offset, const std::vector<uint8_t> &earlier) const {
    return offset == size_ || std::memcmp(data_.get() + offset, earlier.data() + offset, size_ - offset) == 0;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

}  // namespace kez::fuzz
