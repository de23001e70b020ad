// "ShelvingEQ Filter": a low shelf then a high shelf on every value, each an
// un-normalised second-order section divided by its a0 on every value. The
// value added to the mix is the high shelf's output rounded to a float.
#include "filters/biquad.h"
#include "filters/biquad_design.h"
#include "framework/providers.h"
#include "framework/sample_provider.h"

namespace kez {
namespace {

struct ShelfSection {
  BiquadHistory left;
  BiquadHistory right;
  ShelfCoefficients coefficients;
};

struct Shelving {
  static constexpr const char *name = "ShelvingEQ Filter";
  static constexpr DriverForm driver_form = DriverForm::WithRate;

  struct State {
    SampleHeader<DriverState> header;
    float low_freq;   // Hz, corner of the low shelf
    float low_gain;   // dB
    float high_freq;  // Hz, corner of the high shelf
    float high_gain;  // dB
    ShelfSection low_shelf;
    ShelfSection high_shelf;
  };

  // Half the rate itself, as a float, at every call.
  static float upper_frequency(const State &s) { return static_cast<float>(double(output_rate_of(s)) * 0.5); }

  static constexpr Param<State> params[] = {
      {"ShelvingEQ LowFreq", 0, 500.0f, 20.0f, 0.0f, &State::low_freq, &upper_frequency},
      {"ShelvingEQ LowGain", 1, -10.0f, -20.0f, 20.0f, &State::low_gain},
      {"ShelvingEQ HighFreq", 2, 4000.0f, 20.0f, 0.0f, &State::high_freq, &upper_frequency},
      {"ShelvingEQ HighGain", 3, 2.0f, -20.0f, 20.0f, &State::high_gain},
  };
  static constexpr Recompute recompute = Recompute::AnyToken;

  static void derive(State &s) {
    const float rate = output_rate_of(s);
    s.low_shelf.coefficients = low_shelf_coefficients(s.low_freq, s.low_gain, rate);
    s.high_shelf.coefficients = high_shelf_coefficients(s.high_freq, s.high_gain, rate);
  }

  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const ShelfCoefficients low = s.low_shelf.coefficients;
    const ShelfCoefficients high = s.high_shelf.coefficients;
    for_each_channel_value(in, out, count, stereo, [&](int channel, int32_t x) {
      return channel == 0 ? shelving_step(low, s.low_shelf.left, high, s.high_shelf.left, x)
                          : shelving_step(low, s.low_shelf.right, high, s.high_shelf.right, x);
    });
  }
};

}  // namespace

int32_t KEZ_CALL register_shelving(ProviderHandle provider, int32_t flag) {
  return register_sample_provider<Shelving>(provider, flag);
}

}  // namespace kez
