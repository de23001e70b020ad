#include "engine/final_conversion.h"

#include <cmath>
#include <cstring>

#include "framework/numeric.h"

namespace kez::engine {
namespace {

constexpr uint32_t kConverterMagic = 0x6b657a71;  // "kezq"

uint64_t rotate_left(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t splitmix64(uint64_t &x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// Rounded to nearest (ties to even) and clipped into [lo, hi]; a NaN gives
// 0. `clipped` counts the values changed by the clip, and the NaNs.
template <class Out>
void to_integers(const double *in, Out *out, size_t count, double scale, double lo, double hi,
                 DitherSource *dither, uint64_t &clipped) {
  for (size_t i = 0; i < count; ++i) {
    double y = in[i] * scale;
    if (dither != nullptr) y += dither->triangular();
    double r = round_half_even(y);
    if (!(r >= lo)) {
      ++clipped;
      r = r < lo ? lo : 0.0;
    } else if (r > hi) {
      ++clipped;
      r = hi;
    }
    out[i] = static_cast<Out>(r);
  }
}

}  // namespace

DitherSource DitherSource::seeded(uint64_t seed) {
  DitherSource d{};
  for (uint64_t &word : d.state) word = splitmix64(seed);
  return d;
}

uint64_t DitherSource::next() {
  uint64_t *s = state;
  const uint64_t result = rotate_left(s[1] * 5, 7) * 9;
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotate_left(s[3], 45);
  return result;
}

double DitherSource::uniform() { return u64_to_double(next() >> 11) * 0x1p-53 - 0.5; }

void init_converter(kez_converter &c, kez_sample_format format, bool dither, uint64_t seed) {
  std::memset(&c, 0, sizeof c);
  c.magic = kConverterMagic;
  c.format = format;
  c.dither = dither && format == KEZ_FORMAT_PCM16 ? 1 : 0;
  const DitherSource source = DitherSource::seeded(seed);
  std::memcpy(c.state, source.state, sizeof c.state);
}

bool is_converter(const kez_converter &c) { return c.magic == kConverterMagic; }

void run_converter(kez_converter &c, const double *in, void *out, size_t count) {
  switch (c.format) {
    case KEZ_FORMAT_PCM16: {
      DitherSource source;
      std::memcpy(source.state, c.state, sizeof source.state);
      to_integers(in, static_cast<int16_t *>(out), count, 0x1p15, -0x1p15, 0x1p15 - 1,
                  c.dither ? &source : nullptr, c.clipped);
      std::memcpy(c.state, source.state, sizeof c.state);
      break;
    }
    case KEZ_FORMAT_PCM24:
      to_integers(in, static_cast<int32_t *>(out), count, 0x1p23, -0x1p23, 0x1p23 - 1, nullptr, c.clipped);
      break;
    case KEZ_FORMAT_PCM32:
      to_integers(in, static_cast<int32_t *>(out), count, 0x1p31, -0x1p31, 0x1p31 - 1, nullptr, c.clipped);
      break;
    case KEZ_FORMAT_FLOAT32: {
      auto *f = static_cast<float *>(out);
      for (size_t i = 0; i < count; ++i) f[i] = static_cast<float>(in[i]);
      break;
    }
    case KEZ_FORMAT_MAX_ENUM:
      break;
  }
}

}  // namespace kez::engine
