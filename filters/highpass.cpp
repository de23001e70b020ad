// "HighPass Filter": removes what lies below a cutoff frequency. A
// second-order Butterworth section; only a call with its own token
// recomputes the coefficients.
#include "filters/biquad.h"
#include "filters/biquad_design.h"
#include "framework/providers.h"
#include "framework/sample_provider.h"

namespace kez {
namespace {

struct HighPass {
  static constexpr const char *name = "HighPass Filter";
  static constexpr DriverForm driver_form = DriverForm::WithRate;

  struct State {
    SampleHeader<DriverState> header;
    float cutoff;  // Hz, the -3 dB point
    BiquadHistory left;
    BiquadHistory right;
    BiquadCoefficients coefficients;
  };

  // Half the rate less one, as a float, at every call.
  static float upper_frequency(const State &s) {
    return static_cast<float>(double(output_rate_of(s)) * 0.5 - 1.0);
  }

  static constexpr Param<State> params[] = {
      {"Highpass Cutoff", 0, 2000.0f, 20.0f, 0.0f, &State::cutoff, &upper_frequency},
  };
  static constexpr Recompute recompute = Recompute::OwnTokens;

  static void derive(State &s) { s.coefficients = highpass_coefficients(s.cutoff, output_rate_of(s)); }

  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    biquad_process(s.coefficients, s.left, s.right, in, out, count, stereo);
  }
};

}  // namespace

int32_t KEZ_CALL register_highpass(ProviderHandle provider, int32_t flag) {
  return register_sample_provider<HighPass>(provider, flag);
}

}  // namespace kez
