#include "engine/final_conversion.h"

#include <cmath>
#include <cstring>

#include "engine/sample_conversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 on x86, where runs_avx2() finds it (sample_conversion.cpp).
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#include <immintrin.h>
#define KEZ_AVX2_CONVERSION 1
#endif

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

#if defined(KEZ_AVX2_CONVERSION)
// Four at a time, the steps of the SSE2 loop below; the values it left for
// the caller's loop: the start of the last, short group.
template <class Out>
__attribute__((target("avx2"))) size_t avx2_to_integers(const double *in, Out *out, size_t count,
                                                        double scale, double lo, double hi,
                                                        uint64_t &clipped) {
  const __m256d k = _mm256_set1_pd(0x1.8p52), low = _mm256_set1_pd(lo), high = _mm256_set1_pd(hi),
                by = _mm256_set1_pd(scale);
  __m256i counts = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d r = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(in + i), by), k), k);
    const __m256d nan = _mm256_cmp_pd(r, r, _CMP_UNORD_Q);
    const __m256d outside =
        _mm256_or_pd(_mm256_cmp_pd(r, low, _CMP_NGE_UQ), _mm256_cmp_pd(r, high, _CMP_GT_OQ));
    counts = _mm256_sub_epi64(counts, _mm256_castpd_si256(outside));
    const __m128i four =
        _mm256_cvtpd_epi32(_mm256_andnot_pd(nan, _mm256_min_pd(_mm256_max_pd(r, low), high)));
    if constexpr (sizeof(Out) == 2)
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(four, four));
    else
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), four);
  }
  uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), counts);
  _mm256_zeroupper();
  clipped += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  return i;
}
#endif

// A rounded value clipped into [lo, hi] (a NaN gives 0), counted in
// `clipped` when the clip changed it (a NaN too).
double clip(double r, double lo, double hi, uint64_t &clipped) {
  if (!(r >= lo)) {
    ++clipped;
    return r < lo ? lo : 0.0;
  }
  if (r > hi) {
    ++clipped;
    return hi;
  }
  return r;
}

// Rounded to nearest (ties to even) and clipped into [lo, hi]; a NaN gives
// 0. `clipped` counts the values changed by the clip, and the NaNs.
template <class Out>
void to_integers(const double *in, Out *out, size_t count, double scale, double lo, double hi,
                 DitherSource *dither, uint64_t &clipped) {
  if (dither != nullptr) {
    for (size_t i = 0; i < count; ++i)
      out[i] = static_cast<Out>(clip(round_half_even(in[i] * scale + dither->triangular()), lo, hi, clipped));
    return;
  }
  size_t i = 0;
#if defined(KEZ_AVX2_CONVERSION)
  if (runs_avx2()) i = avx2_to_integers(in, out, count, scale, lo, hi, clipped);
#endif
#if defined(__SSE2__)
  // Two at a time: round_half_even's own step (exact for every |y| < 2^51; a
  // value beyond that stays beyond the range and clips), the clip by max
  // and min (a NaN becomes lo, then 0), the count by the lanes' masks (-1
  // where a value clips, subtracted).
  const __m128d k = _mm_set1_pd(0x1.8p52), low = _mm_set1_pd(lo), high = _mm_set1_pd(hi),
                by = _mm_set1_pd(scale);
  __m128i counts = _mm_setzero_si128();
  auto two = [&](const double *from) {
    const __m128d r = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(from), by), k), k);
    const __m128d nan = _mm_cmpunord_pd(r, r);
    const __m128d outside = _mm_or_pd(_mm_cmpnge_pd(r, low), _mm_cmpgt_pd(r, high));
    counts = _mm_sub_epi64(counts, _mm_castpd_si128(outside));
    return _mm_cvtpd_epi32(_mm_andnot_pd(nan, _mm_min_pd(_mm_max_pd(r, low), high)));
  };
  for (; i + 4 <= count; i += 4) {
    // Each pair's two integers are in its low half.
    const __m128i four = _mm_unpacklo_epi64(two(in + i), two(in + i + 2));
    if constexpr (sizeof(Out) == 2)
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(four, four));
    else
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), four);
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), counts);
  clipped += lanes[0] + lanes[1];
#endif
  for (; i < count; ++i) out[i] = static_cast<Out>(clip(round_half_even(in[i] * scale), lo, hi, clipped));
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
