// What the sine, cosine and tangent take from MPFR: the bits of 2/pi the
// module embeds, and, binade by binade, the doubles that come closest to a
// multiple of pi/2 (the hardest arguments for the reduction).
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <vector>

#include "tests/math/reference.h"

namespace kez::math::test {

// 2/pi's first 32 * count bits after the binary point, in 32-bit words.
inline std::vector<uint32_t> two_over_pi_words(int count) {
  Real v(32 * count + 64);
  mpfr_const_pi(v, MPFR_RNDN);
  mpfr_ui_div(v, 2, v, MPFR_RNDN);
  std::vector<uint32_t> words;
  for (int i = 0; i < count; ++i) {
    mpfr_mul_2ui(v, v, 32, MPFR_RNDN);  // exact
    const unsigned long w = mpfr_get_ui(v, MPFR_RNDZ);
    mpfr_sub_ui(v, v, w, MPFR_RNDN);  // exact
    words.push_back(static_cast<uint32_t>(w));
  }
  return words;
}

// For the doubles x = m 2^e (m a 53-bit integer) of one binade: how close
// x (2/pi) comes to an integer, and which m come closest.
//
// With beta = frac(2^e 2/pi), x (2/pi) = m beta modulo 1. The continued
// fraction of beta gives the denominators q_k of its best approximations:
// for every 0 < m < q_(k+1), |m beta - round(m beta)| >= |q_k beta - p_k|.
// With q_k the last denominator below 2^53 that distance bounds the whole
// binade from below; q_k, q_(k-1) and their multiples inside the binade are
// the doubles that approach it.
struct BinadeNearest {
  double log2_bound;           // log2 of the lower bound on |m beta - round(m beta)|
  std::vector<uint64_t> near;  // significands m in [2^52, 2^53) coming close
};

inline BinadeNearest nearest_to_half_pi_multiples(int e) {
  const mpfr_prec_t bits = (e > 0 ? e : 0) + 600;
  Real beta(bits), t(bits), d(bits);
  mpfr_const_pi(beta, MPFR_RNDN);
  mpfr_ui_div(beta, 2, beta, MPFR_RNDN);
  mpfr_mul_2si(beta, beta, e, MPFR_RNDN);
  mpfr_frac(beta, beta, MPFR_RNDN);
  Real x(bits);
  mpfr_set(x, beta, MPFR_RNDN);
  // Convergent denominators q_(k-1), q_k.
  unsigned __int128 q_prev = 0, q = 1;
  std::vector<uint64_t> denominators;
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 53;
  for (int step = 0; step < 200; ++step) {
    mpfr_ui_div(x, 1, x, MPFR_RNDN);
    mpfr_floor(t, x);
    mpfr_sub(x, x, t, MPFR_RNDN);
    if (mpfr_cmp_d(t, 0x1p60) > 0) break;
    const auto a = static_cast<unsigned __int128>(mpfr_get_d(t, MPFR_RNDN));
    const unsigned __int128 next = a * q + q_prev;
    if (next >= limit) break;
    q_prev = q;
    q = next;
    denominators.push_back(static_cast<uint64_t>(q));
  }
  BinadeNearest out;
  mpfr_mul_ui(d, beta, static_cast<unsigned long>(q), MPFR_RNDN);
  mpfr_round(t, d);
  mpfr_sub(d, d, t, MPFR_RNDN);
  mpfr_abs(d, d, MPFR_RNDN);
  mpfr_log2(d, d, MPFR_RNDN);
  out.log2_bound = mpfr_get_d(d, MPFR_RNDN);
  // The last two denominators, scaled into the binade by integer multiples.
  for (size_t i = denominators.size() >= 2 ? denominators.size() - 2 : 0; i < denominators.size(); ++i) {
    const uint64_t qk = denominators[i];
    for (uint64_t c = ((uint64_t{1} << 52) + qk - 1) / qk;
         c * qk < (uint64_t{1} << 53) && c <= 4 + ((uint64_t{1} << 52) + qk - 1) / qk; ++c)
      out.near.push_back(c * qk);
  }
  return out;
}

}  // namespace kez::math::test
