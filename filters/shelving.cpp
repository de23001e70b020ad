// "ShelvingEQ Filter": a low shelf then a high shelf on every value, each an
// un-normalised second-order section divided by its a0 on every value. The
// value added to the mix is the high shelf's output rounded to a float.
#include "filters/biquad.h"
#include "filters/biquad_design.h"
#include "filters/effects.h"

namespace kez {
namespace {

struct ShelfSection {
  BiquadHistory left;
  BiquadHistory right;
  ShelfCoefficients coefficients;
};

struct Shelving {
  static constexpr const char *name = "ShelvingEQ Filter";

  struct State {
    float low_freq;   // Hz, corner of the low shelf
    float low_gain;   // dB
    float high_freq;  // Hz, corner of the high shelf
    float high_gain;  // dB
    ShelfSection low_shelf;
    ShelfSection high_shelf;
  };

  // Both gains 0 make each section's numerator its denominator.
  static const char *unchanged(const State &s, bool) {
    return s.low_gain == 0.0f && s.high_gain == 0.0f ? "both its gains are 0 dB (flat, but for rounding)"
                                                     : nullptr;
  }

  // The corners go up to half the rate itself.
  static constexpr Param<State> params[] = {
      {"ShelvingEQ LowFreq", "low_freq", 0, 500.0f, 20.0f, 0.0f, Unit::Hz, &State::low_freq,
       UpperBound::HalfRate},
      {"ShelvingEQ LowGain", "low_gain", 1, -10.0f, -20.0f, 20.0f, Unit::Db, &State::low_gain},
      {"ShelvingEQ HighFreq", "high_freq", 2, 4000.0f, 20.0f, 0.0f, Unit::Hz, &State::high_freq,
       UpperBound::HalfRate},
      {"ShelvingEQ HighGain", "high_gain", 3, 2.0f, -20.0f, 20.0f, Unit::Db, &State::high_gain},
  };
  static constexpr Recompute recompute = Recompute::AnyToken;

  static void derive(State &s, float rate) {
    s.low_shelf.coefficients = low_shelf_coefficients(s.low_freq, s.low_gain, rate);
    s.high_shelf.coefficients = high_shelf_coefficients(s.high_freq, s.high_gain, rate);
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const ShelfCoefficients low = s.low_shelf.coefficients;
    const ShelfCoefficients high = s.high_shelf.coefficients;
    for_each_channel_value<O>(in, out, count, stereo, [&](int channel, int32_t x) {
      return channel == 0 ? shelving_step(low, s.low_shelf.left, high, s.high_shelf.left, x)
                          : shelving_step(low, s.low_shelf.right, high, s.high_shelf.right, x);
    });
  }
};

}  // namespace

constinit const Effect effects::shelving = describe<Shelving>();

}  // namespace kez
