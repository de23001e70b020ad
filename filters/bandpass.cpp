// "BandPass Filter": passes a band around a centre frequency. A second-order
// section whose coefficients follow the centre, the width and the output
// rate; every set-preference call, an unknown token included, recomputes them.
#include "filters/biquad.h"
#include "filters/biquad_design.h"
#include "framework/providers.h"
#include "framework/sample_provider.h"

namespace kez {
namespace {

struct BandPass {
  static constexpr const char *name = "BandPass Filter";
  static constexpr DriverForm driver_form = DriverForm::WithRate;

  struct State {
    SampleHeader<DriverState> header;
    float center;  // Hz
    float width;   // Hz between the -3 dB points
    BiquadHistory left;
    BiquadHistory right;
    BiquadCoefficients coefficients;
  };

  // Half the rate less one, as a float, at every call.
  static float upper_frequency(const State &s) {
    return static_cast<float>(double(output_rate_of(s)) * 0.5 - 1.0);
  }

  static constexpr Param<State> params[] = {
      {"Bandpass Center", 0, 2000.0f, 20.0f, 0.0f, &State::center, &upper_frequency},
      {"Bandpass Width", 1, 400.0f, 20.0f, 0.0f, &State::width, &upper_frequency},
  };
  static constexpr Recompute recompute = Recompute::AnyToken;

  static void derive(State &s) {
    s.coefficients = bandpass_coefficients(s.center, s.width, output_rate_of(s));
  }

  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    biquad_process(s.coefficients, s.left, s.right, in, out, count, stereo);
  }
};

}  // namespace

int32_t KEZ_CALL register_bandpass(ProviderHandle provider, int32_t flag) {
  return register_sample_provider<BandPass>(provider, flag);
}

}  // namespace kez
