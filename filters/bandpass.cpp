// "BandPass Filter": passes a band around a centre frequency. A second-order
// section whose coefficients follow the centre, the width and the output
// rate; every parameter call, an unknown token included, recomputes them.
#include "filters/biquad.h"
#include "filters/biquad_design.h"
#include "filters/effects.h"

namespace kez {
namespace {

struct BandPass {
  static constexpr const char *name = "BandPass Filter";

  struct State {
    float center;  // Hz
    float width;   // Hz between the -3 dB points
    BiquadHistory left;
    BiquadHistory right;
    BiquadCoefficients coefficients;
  };

  // Both up to half the rate less one.
  static constexpr Param<State> params[] = {
      {"Bandpass Center", "center", 0, 2000.0f, 20.0f, 0.0f, Unit::Hz, &State::center,
       UpperBound::HalfRateLessOne},
      {"Bandpass Width", "width", 1, 400.0f, 20.0f, 0.0f, Unit::Hz, &State::width,
       UpperBound::HalfRateLessOne},
  };
  static constexpr Recompute recompute = Recompute::AnyToken;

  static void derive(State &s, float rate) {
    s.coefficients = bandpass_coefficients(s.center, s.width, rate);
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    biquad_process<O>(s.coefficients, s.left, s.right, in, out, count, stereo);
  }
};

}  // namespace

constinit const Effect effects::bandpass = describe<BandPass>();

}  // namespace kez
