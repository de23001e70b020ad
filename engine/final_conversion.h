// The one conversion of a chain's exact results (doubles, full scale 1) into
// a file's samples: integers rounded to nearest with ties to even and
// clipped, each clipped value counted; optionally, for 16 bits, triangular
// dither from a seeded generator defined here, so that a seed gives the
// same samples on every platform. Floats rounded once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kez/engine.h"

namespace kez::engine {

// xoshiro256** (Blackman and Vigna), its state filled by splitmix64 from a
// seed, as its authors recommend.
struct DitherSource {
  uint64_t state[4];

  static DitherSource seeded(uint64_t seed);
  uint64_t next();
  // A uniform value in [-0.5, 0.5), a multiple of 2^-53: exact.
  double uniform();
  // Triangular noise of 1 peak: the sum of two uniform values, exact.
  double triangular() {
    const double a = uniform();
    return a + uniform();
  }
};

void init_converter(kez_converter &converter, kez_sample_format format, bool dither, uint64_t seed);
bool is_converter(const kez_converter &converter);
// `out` holds `count` values of the format's type.
void run_converter(kez_converter &converter, const double *in, void *out, size_t count);

}  // namespace kez::engine
