// The coefficients every equaliser stores, bit for bit, over a hundred or so
// frequencies and settings at each of six output rates, against an
// independent calculation with correctly rounded elementary functions
// (tests/golden/eq_design_golden.py). One misplaced rounding to float
// changes some of them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>

#include "filters/biquad_design.h"
#include "filters/parametric_eq_design.h"
#include "filters/resonator_eq_design.h"

namespace kez::test {
namespace {

struct BandPassDesign {
  float center, width;
  int32_t rate;
  uint32_t bits[5];  // b0 b1 b2 a1 a2
};
struct HighPassDesign {
  float cutoff;
  int32_t rate;
  uint32_t bits[5];  // b0 b1 b2 a1 a2
};
struct ParametricDesign {
  float center, q, gain;
  int32_t rate;
  uint32_t bits[5];  // b0 b1 b2 a1 a2
};
struct ResonatorDesign {
  float center, width;
  int32_t rate;
  uint32_t bits[3];  // b0 a1 a2
};
struct ShelfDesign {
  float freq, gain;
  int32_t rate;
  bool high;
  uint32_t bits[6];  // a0 a1 a2 b0 b1 b2
};

#include "golden/eq_design_cases.inc"

template <size_t N>
void expect_bits(const uint32_t (&want)[N], std::initializer_list<float> got, const char *names) {
  size_t i = 0;
  for (const float f : got) {
    EXPECT_EQ(std::bit_cast<uint32_t>(f), want[i]) << "coefficient " << i << " of " << names;
    ++i;
  }
}

TEST(EqualiserDesigns, BandPass) {
  for (const auto &c : kBandPassDesigns) {
    SCOPED_TRACE(testing::Message() << "centre " << c.center << " width " << c.width << " at " << c.rate);
    const BiquadCoefficients k = bandpass_coefficients(c.center, c.width, static_cast<float>(c.rate));
    expect_bits(c.bits, {k.b0, k.b1, k.b2, k.a1, k.a2}, "b0 b1 b2 a1 a2");
  }
}

TEST(EqualiserDesigns, HighPass) {
  for (const auto &c : kHighPassDesigns) {
    SCOPED_TRACE(testing::Message() << "cutoff " << c.cutoff << " at " << c.rate);
    const BiquadCoefficients k = highpass_coefficients(c.cutoff, static_cast<float>(c.rate));
    expect_bits(c.bits, {k.b0, k.b1, k.b2, k.a1, k.a2}, "b0 b1 b2 a1 a2");
  }
}

TEST(EqualiserDesigns, Parametric) {
  for (const auto &c : kParametricDesigns) {
    SCOPED_TRACE(testing::Message() << "centre " << c.center << " q " << c.q << " gain " << c.gain << " at "
                                    << c.rate);
    const auto k = parametric_eq::design(c.center, c.q, c.gain, static_cast<float>(c.rate));
    expect_bits(c.bits, {k.b0, k.b1, k.b2, k.a1, k.a2}, "b0 b1 b2 a1 a2");
  }
}

TEST(EqualiserDesigns, Resonator) {
  for (const auto &c : kResonatorDesigns) {
    SCOPED_TRACE(testing::Message() << "centre " << c.center << " width " << c.width << " at " << c.rate);
    const auto k = resonator_eq::design(c.center, c.width, static_cast<float>(c.rate));
    expect_bits(c.bits, {k.b0, k.a1, k.a2}, "b0 a1 a2");
  }
}

TEST(EqualiserDesigns, Shelves) {
  for (const auto &c : kShelfDesigns) {
    SCOPED_TRACE(testing::Message() << (c.high ? "high" : "low") << " shelf " << c.freq << " Hz " << c.gain
                                    << " dB at " << c.rate);
    const float rate = static_cast<float>(c.rate);
    const ShelfCoefficients k =
        c.high ? high_shelf_coefficients(c.freq, c.gain, rate) : low_shelf_coefficients(c.freq, c.gain, rate);
    expect_bits(c.bits, {k.a0, k.a1, k.a2, k.b0, k.b1, k.b2}, "a0 a1 a2 b0 b1 b2");
  }
}

}  // namespace
}  // namespace kez::test
