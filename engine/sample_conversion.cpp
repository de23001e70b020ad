#include "engine/sample_conversion.h"

#include <array>

#include "framework/float_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KEZ_SSE2_FORM 1
#endif
// AVX2 where it can be chosen at run time. Not on Windows: its 32-bit ABI
// keeps the stack 4-byte aligned, and the compiler cannot be trusted to
// realign it for 32-byte spills in every case.
#if defined(KEZ_SSE2_FORM) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#include <immintrin.h>
#define KEZ_AVX2_FORM 1
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#define KEZ_NEON_FORM 1
#endif

namespace kez::engine {
namespace {

constexpr float kToMix = static_cast<float>(kMixFullScale);
constexpr float kFromMix = static_cast<float>(1.0 / kMixFullScale);

// ---- the definition, value by value ----

void scalar_mix_from_floats(const float *in, int32_t *out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = mix_from_float(in[i]);
}
void scalar_floats_from_mix(const int32_t *in, float *out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = float_from_mix(in[i]);
}
void scalar_mix_from_float_pair(const float *left, const float *right, int32_t *out, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    out[2 * i] = mix_from_float(left[i]);
    out[2 * i + 1] = mix_from_float(right[i]);
  }
}
void scalar_float_pair_from_mix(const int32_t *in, float *left, float *right, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    left[i] = float_from_mix(in[2 * i]);
    right[i] = float_from_mix(in[2 * i + 1]);
  }
}
void scalar_requantize(int32_t *values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = mix_from_float(float_from_mix(values[i]));
}

constexpr SampleConversions kScalar{"scalar",
                                    scalar_mix_from_floats,
                                    scalar_floats_from_mix,
                                    scalar_mix_from_float_pair,
                                    scalar_float_pair_from_mix,
                                    scalar_requantize};

#if defined(KEZ_SSE2_FORM)
// ---- SSE2: four values at a time ----
//
// The processor's conversion rounds to nearest (ties to even) and gives
// 0x80000000 for a NaN and for anything outside the 32-bit range; that is
// INT32_MIN already for the values below the range, and is turned into
// INT32_MAX above it (the compare is false for a NaN) and into 0 for a NaN.

inline __m128i sse2_mix(__m128 v) {
  const __m128 x = _mm_mul_ps(v, _mm_set1_ps(kToMix));
  const __m128i r = _mm_cvtps_epi32(x);
  const __m128i above = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(0x1p31f)));
  const __m128i ordered = _mm_castps_si128(_mm_cmpord_ps(x, x));
  return _mm_and_si128(_mm_xor_si128(r, above), ordered);
}
inline __m128 sse2_float(__m128i m) { return _mm_mul_ps(_mm_cvtepi32_ps(m), _mm_set1_ps(kFromMix)); }

void sse2_mix_from_floats(const float *in, int32_t *out, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), sse2_mix(_mm_loadu_ps(in + i)));
  scalar_mix_from_floats(in + i, out + i, count - i);
}
void sse2_floats_from_mix(const int32_t *in, float *out, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_ps(out + i, sse2_float(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i))));
  scalar_floats_from_mix(in + i, out + i, count - i);
}
void sse2_mix_from_float_pair(const float *left, const float *right, int32_t *out, size_t frames) {
  size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128i l = sse2_mix(_mm_loadu_ps(left + i));
    const __m128i r = sse2_mix(_mm_loadu_ps(right + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 4), _mm_unpackhi_epi32(l, r));
  }
  scalar_mix_from_float_pair(left + i, right + i, out + 2 * i, frames - i);
}
void sse2_float_pair_from_mix(const int32_t *in, float *left, float *right, size_t frames) {
  size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 a = sse2_float(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i)));
    const __m128 b = sse2_float(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i + 4)));
    _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  scalar_float_pair_from_mix(in + 2 * i, left + i, right + i, frames - i);
}
void sse2_requantize(int32_t *values, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    auto *p = reinterpret_cast<__m128i *>(values + i);
    _mm_storeu_si128(p, sse2_mix(sse2_float(_mm_loadu_si128(p))));
  }
  scalar_requantize(values + i, count - i);
}

constexpr SampleConversions kSse2{"sse2",
                                  sse2_mix_from_floats,
                                  sse2_floats_from_mix,
                                  sse2_mix_from_float_pair,
                                  sse2_float_pair_from_mix,
                                  sse2_requantize};
#endif

#if defined(KEZ_AVX2_FORM)
// ---- AVX2: eight values at a time, the same steps as SSE2 ----
//
// Each loop clears the registers' upper halves before it goes on (the
// compiler leaves them set before a tail call): the effects' SSE code
// after it would otherwise run several times slower.
#define KEZ_AVX2 __attribute__((target("avx2")))

KEZ_AVX2 inline __m256i avx2_mix(__m256 v) {
  const __m256 x = _mm256_mul_ps(v, _mm256_set1_ps(kToMix));
  const __m256i r = _mm256_cvtps_epi32(x);
  const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_set1_ps(0x1p31f), _CMP_GE_OQ));
  const __m256i ordered = _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q));
  return _mm256_and_si256(_mm256_xor_si256(r, above), ordered);
}
KEZ_AVX2 inline __m256 avx2_float(__m256i m) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(kFromMix));
}

KEZ_AVX2 void avx2_mix_from_floats(const float *in, int32_t *out, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), avx2_mix(_mm256_loadu_ps(in + i)));
  _mm256_zeroupper();
  sse2_mix_from_floats(in + i, out + i, count - i);
}
KEZ_AVX2 void avx2_floats_from_mix(const int32_t *in, float *out, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(out + i, avx2_float(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i))));
  _mm256_zeroupper();
  sse2_floats_from_mix(in + i, out + i, count - i);
}
KEZ_AVX2 void avx2_mix_from_float_pair(const float *left, const float *right, int32_t *out, size_t frames) {
  size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256i l = avx2_mix(_mm256_loadu_ps(left + i));
    const __m256i r = avx2_mix(_mm256_loadu_ps(right + i));
    // Within each 128-bit half: frames 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256i low = _mm256_unpacklo_epi32(l, r);
    const __m256i high = _mm256_unpackhi_epi32(l, r);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * i), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * i + 8),
                        _mm256_permute2x128_si256(low, high, 0x31));
  }
  _mm256_zeroupper();
  sse2_mix_from_float_pair(left + i, right + i, out + 2 * i, frames - i);
}
KEZ_AVX2 void avx2_float_pair_from_mix(const int32_t *in, float *left, float *right, size_t frames) {
  size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 a = avx2_float(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * i)));
    const __m256 b = avx2_float(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * i + 8)));
    // Per 128-bit half: left 0, 1, 4, 5 | 2, 3, 6, 7; the pairs then put in order.
    const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(left + i,
                     _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), _MM_SHUFFLE(3, 1, 2, 0))));
    _mm256_storeu_ps(right + i,
                     _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0))));
  }
  _mm256_zeroupper();
  sse2_float_pair_from_mix(in + 2 * i, left + i, right + i, frames - i);
}
KEZ_AVX2 void avx2_requantize(int32_t *values, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    auto *p = reinterpret_cast<__m256i *>(values + i);
    _mm256_storeu_si256(p, avx2_mix(avx2_float(_mm256_loadu_si256(p))));
  }
  _mm256_zeroupper();
  sse2_requantize(values + i, count - i);
}

constexpr SampleConversions kAvx2{"avx2",
                                  avx2_mix_from_floats,
                                  avx2_floats_from_mix,
                                  avx2_mix_from_float_pair,
                                  avx2_float_pair_from_mix,
                                  avx2_requantize};

bool avx2_runs() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

#if defined(KEZ_NEON_FORM)
// ---- NEON: four values at a time ----
//
// Its conversion to integers rounds to nearest with ties to even whatever
// the rounding mode, saturates to the 32-bit range and gives 0 for a NaN:
// the definition's clamp, exactly.

inline int32x4_t neon_mix(float32x4_t v) { return vcvtnq_s32_f32(vmulq_f32(v, vdupq_n_f32(kToMix))); }
inline float32x4_t neon_float(int32x4_t m) { return vmulq_f32(vcvtq_f32_s32(m), vdupq_n_f32(kFromMix)); }

void neon_mix_from_floats(const float *in, int32_t *out, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) vst1q_s32(out + i, neon_mix(vld1q_f32(in + i)));
  scalar_mix_from_floats(in + i, out + i, count - i);
}
void neon_floats_from_mix(const int32_t *in, float *out, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) vst1q_f32(out + i, neon_float(vld1q_s32(in + i)));
  scalar_floats_from_mix(in + i, out + i, count - i);
}
void neon_mix_from_float_pair(const float *left, const float *right, int32_t *out, size_t frames) {
  size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const int32x4x2_t pair = {{neon_mix(vld1q_f32(left + i)), neon_mix(vld1q_f32(right + i))}};
    vst2q_s32(out + 2 * i, pair);
  }
  scalar_mix_from_float_pair(left + i, right + i, out + 2 * i, frames - i);
}
void neon_float_pair_from_mix(const int32_t *in, float *left, float *right, size_t frames) {
  size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const int32x4x2_t pair = vld2q_s32(in + 2 * i);
    vst1q_f32(left + i, neon_float(pair.val[0]));
    vst1q_f32(right + i, neon_float(pair.val[1]));
  }
  scalar_float_pair_from_mix(in + 2 * i, left + i, right + i, frames - i);
}
void neon_requantize(int32_t *values, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) vst1q_s32(values + i, neon_mix(neon_float(vld1q_s32(values + i))));
  scalar_requantize(values + i, count - i);
}

constexpr SampleConversions kNeon{"neon",
                                  neon_mix_from_floats,
                                  neon_floats_from_mix,
                                  neon_mix_from_float_pair,
                                  neon_float_pair_from_mix,
                                  neon_requantize};
#endif

struct Runnable {
  std::array<const SampleConversions *, 3> forms{};
  size_t count = 0;
};

Runnable find_runnable() {
  Runnable r;
  r.forms[r.count++] = &kScalar;
#if defined(KEZ_SSE2_FORM)
  r.forms[r.count++] = &kSse2;
#endif
#if defined(KEZ_AVX2_FORM)
  if (avx2_runs()) r.forms[r.count++] = &kAvx2;
#endif
#if defined(KEZ_NEON_FORM)
  r.forms[r.count++] = &kNeon;
#endif
  return r;
}

const Runnable &runnable() {
  static const Runnable r = find_runnable();
  return r;
}

}  // namespace

const SampleConversions &sample_conversions() { return *runnable().forms[runnable().count - 1]; }

std::span<const SampleConversions *const> runnable_sample_conversions() {
  return {runnable().forms.data(), runnable().count};
}

void doubles_from_mix(const int32_t *in, double *out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(in[i]) * (1.0 / kMixFullScale);
}

}  // namespace kez::engine
