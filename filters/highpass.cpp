// "HighPass Filter": removes what lies below a cutoff frequency. A
// second-order Butterworth section; only a call with its own token
// recomputes the coefficients.
#include "filters/biquad.h"
#include "filters/biquad_design.h"
#include "filters/effects.h"

namespace kez {
namespace {

struct HighPass {
  static constexpr const char *name = "HighPass Filter";

  struct State {
    float cutoff;  // Hz, the -3 dB point
    BiquadHistory left;
    BiquadHistory right;
    BiquadCoefficients coefficients;
  };

  // Up to half the rate less one.
  static constexpr Param<State> params[] = {
      {"Highpass Cutoff", "cutoff", 0, 2000.0f, 20.0f, 0.0f, Unit::Hz, &State::cutoff,
       UpperBound::HalfRateLessOne},
  };
  static constexpr Recompute recompute = Recompute::OwnTokens;

  static void derive(State &s, float rate) { s.coefficients = highpass_coefficients(s.cutoff, rate); }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    biquad_process<O>(s.coefficients, s.left, s.right, in, out, count, stereo);
  }
};

}  // namespace

constinit const Effect effects::highpass = describe<HighPass>();

}  // namespace kez
