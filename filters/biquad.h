// The two-pole, two-zero recursive section shared by the equalisers: its
// history record, the bias added to every stored output, the per-value step
// and the mono/stereo processing loop, and the stability test and mend that
// every stored section passes through.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "filters/section_stability.h"
#include "framework/effect.h"
#include "framework/numeric.h"

namespace kez {

// One channel's memory of a section: the previous two inputs and the previous
// two outputs as stored (bias included).
struct BiquadHistory {
  float x1;  // previous input
  float x2;  // input two steps back
  float y1;  // previous output + bias
  float y2;  // output two steps back + bias
};

// Added to every output before it is stored as history, so that a decaying
// history never reaches the subnormal range. 5 * 2^-21, exact as a float.
inline constexpr float kHistoryBias = 2.384185791015625e-06f;
static_assert(kHistoryBias == 5.0f / 2097152.0f);

// A section normalised to a0 = 1: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct BiquadCoefficients {
  float b0, b1, b2;
  float a1, a2;
};

// One value through a normalised section. Returns the unrounded output; the
// history keeps the input and the biased output as floats.
inline double biquad_step(const BiquadCoefficients &c, BiquadHistory &h, int32_t x) {
  const double y = double(c.b0) * double(x) + double(c.b1) * double(h.x1) + double(c.b2) * double(h.x2) -
                   double(c.a1) * double(h.y1) - double(c.a2) * double(h.y2);
  h.x2 = h.x1;
  h.x1 = static_cast<float>(x);
  h.y2 = h.y1;
  h.y1 = static_cast<float>(y + double(kHistoryBias));
  return y;
}

// The loop of a section over one chunk: a mono destination runs every value
// through `left`; a stereo one runs count / 2 pairs, left then right. The
// coefficients are read once, before the loop.
template <Output O>
inline void biquad_process(const BiquadCoefficients &coefficients, BiquadHistory &left, BiquadHistory &right,
                           const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
  const BiquadCoefficients c = coefficients;
  for_each_channel_value<O>(in, out, count, stereo, [&](int channel, int32_t x) {
    return biquad_step(c, channel == 0 ? left : right, x);
  });
}

// A section stored un-normalised (the shelving equaliser): the step divides
// by a0 on every value.
struct ShelfCoefficients {
  float a0, a1, a2;
  float b0, b1, b2;
};

// The section's output for input x, before any rounding.
inline double shelf_output(const ShelfCoefficients &c, const BiquadHistory &h, double x) {
  const double n = 1.0 / double(c.a0);
  return n * double(c.b0) * x + n * double(c.b1) * double(h.x1) + n * double(c.b2) * double(h.x2) -
         n * double(c.a1) * double(h.y1) - n * double(c.a2) * double(h.y2);
}

inline void shelf_remember(BiquadHistory &h, double x, double y) {
  h.x2 = h.x1;
  h.x1 = static_cast<float>(x);
  h.y2 = h.y1;
  h.y1 = static_cast<float>(y + double(kHistoryBias));
}

// One value through both sections with one channel's histories; the second
// is fed the first's unrounded output. Returns the second's output rounded
// to a float, the value that reaches the mix.
inline float shelving_step(const ShelfCoefficients &low, BiquadHistory &hl, const ShelfCoefficients &high,
                           BiquadHistory &hh, int32_t x) {
  const double v = shelf_output(low, hl, double(x));
  shelf_remember(hl, double(x), v);
  const float y = static_cast<float>(shelf_output(high, hh, v));
  shelf_remember(hh, v, double(y));
  return y;
}

inline BiquadCoefficients stabilised(BiquadCoefficients c) {
  const FeedbackCoefficients f = stabilised(1.0f, c.a1, c.a2);
  c.a1 = f.a1;
  c.a2 = f.a2;
  return c;
}

}  // namespace kez
