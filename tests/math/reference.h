// Reference values from MPFR: each function evaluated at 53 bits, rounded to
// nearest (ties to even), in binary64's exponent range with its subnormals,
// so that the result is the double nearest the exact value. Also exact
// conversions between doubles, the module's wide numbers and MPFR numbers,
// for building arguments whose results lie close to a rounding boundary.
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <vector>

#include "math/arith.h"

namespace kez::math::test {

// An MPFR number of the given precision, cleared with its scope.
class Real {
 public:
  explicit Real(mpfr_prec_t bits) { mpfr_init2(v_, bits); }
  Real(mpfr_prec_t bits, double x) : Real(bits) { mpfr_set_d(v_, x, MPFR_RNDN); }
  ~Real() { mpfr_clear(v_); }
  Real(const Real &) = delete;
  Real &operator=(const Real &) = delete;
  mpfr_ptr get() { return v_; }
  operator mpfr_ptr() { return v_; }

 private:
  mpfr_t v_;
};

// binary64's exponent range for MPFR numbers (m 2^e, m in [1/2, 1)): the
// smallest subnormal is 2^-1074 = 1/2 2^-1073, the largest finite double
// below 2^1024. MPFR's range belongs to the thread; this sets it for the
// object's scope.
class Binary64Range {
 public:
  Binary64Range() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
  }
  ~Binary64Range() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
  }

 private:
  mpfr_exp_t emin_, emax_;
};

// v (any precision, in MPFR's default range) rounded once to the nearest
// double, ties to even, subnormals and overflow included.
inline double nearest_double(mpfr_srcptr v) {
  const Binary64Range range;
  Real r(53);
  int inexact = mpfr_set(r, v, MPFR_RNDN);
  inexact = mpfr_check_range(r, inexact, MPFR_RNDN);
  mpfr_subnormalize(r, inexact, MPFR_RNDN);
  return mpfr_get_d(r, MPFR_RNDN);
}

using Unary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using Binary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// f(x) and f(x, y) correctly rounded to double: MPFR's result at 53 bits is
// rounded once, in binary64's range (special values as MPFR gives them,
// which follow C's Annex F).
inline double correctly_rounded(Unary f, double x) {
  const Binary64Range range;
  Real a(53, x), r(53);
  int inexact = f(r, a, MPFR_RNDN);
  inexact = mpfr_check_range(r, inexact, MPFR_RNDN);
  mpfr_subnormalize(r, inexact, MPFR_RNDN);
  return mpfr_get_d(r, MPFR_RNDN);
}

inline double correctly_rounded(Binary f, double x, double y) {
  const Binary64Range range;
  Real a(53, x), b(53, y), r(53);
  int inexact = f(r, a, b, MPFR_RNDN);
  inexact = mpfr_check_range(r, inexact, MPFR_RNDN);
  mpfr_subnormalize(r, inexact, MPFR_RNDN);
  return mpfr_get_d(r, MPFR_RNDN);
}

// A wide number exactly (r needs 256 bits or more).
inline void set_wide(mpfr_ptr r, const wide::Num &a) {
  mpz_t z;
  mpz_init(z);
  mpz_import(z, wide::kWords, 1, sizeof(uint64_t), 0, 0, a.w);
  mpfr_set_z_2exp(r, z, a.exponent - 64 * wide::kWords, MPFR_RNDN);
  if (a.negative) mpfr_neg(r, r, MPFR_RNDN);
  mpz_clear(z);
}

// v truncated to a wide number (exact for v of at most 256 bits).
inline wide::Num get_wide(mpfr_srcptr v) {
  wide::Num a = wide::zero();
  if (mpfr_zero_p(v)) return a;
  Real t(64 * wide::kWords);
  mpfr_set(t, v, MPFR_RNDZ);
  a.negative = mpfr_signbit(t) != 0;
  mpfr_abs(t, t, MPFR_RNDN);
  mpz_t z;
  mpz_init(z);
  const mpfr_exp_t e = mpfr_get_z_2exp(z, t);  // t = z 2^e, z of exactly 256 bits
  size_t count = 0;
  mpz_export(a.w, &count, 1, sizeof(uint64_t), 0, 0, z);
  a.exponent = static_cast<int>(e) + 64 * wide::kWords;
  mpz_clear(z);
  return a;
}

// The relative difference |a - v| / |v| as a power of two (log2), for
// checking an error bound; -infinity where they are equal.
inline double relative_error_log2(const wide::Num &a, mpfr_srcptr v) {
  Real d(64 * wide::kWords + 64), w(64 * wide::kWords);
  set_wide(w, a);
  mpfr_sub(d, w, v, MPFR_RNDN);
  if (mpfr_zero_p(d)) return -1e9;
  mpfr_div(d, d, v, MPFR_RNDN);
  mpfr_abs(d, d, MPFR_RNDN);
  mpfr_log2(d, d, MPFR_RNDN);
  return mpfr_get_d(d, MPFR_RNDN);
}

}  // namespace kez::math::test
