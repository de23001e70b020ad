// "Ring Modulator Filter": multiplies the voice by a sinusoidal carrier and
// mixes the product with the dry value. The right channel's carrier is the
// left's sine (mode 0) or its cosine, a quarter cycle ahead.
#include <cmath>

#include "framework/kezmath.h"
#include "framework/providers.h"
#include "framework/sample_provider.h"

namespace kez {
namespace {

struct RingModulator {
  static constexpr const char *name = "Ring Modulator Filter";
  static constexpr DriverForm driver_form = DriverForm::WithRate;

  struct State {
    SampleHeader<DriverState> header;
    float frequency;  // carrier, Hz
    float mode;       // exactly 0: right carrier is the sine; else the cosine
    float mix;
    float output_rate;  // the driver's, as the voice was opened
    // Sample times since the voice was opened. An exact count: a float
    // counter would stop at 2^24 and stand the carrier still.
    uint64_t phase;
  };

  // The frequency may go up to half the driver's current rate.
  static float half_rate(const State &s) {
    return static_cast<float>(static_cast<double>(output_rate_of(s)) * 0.5);
  }

  static constexpr Param<State> params[] = {
      {"Ring Mod Freq", 0, 2.0f, 1.0f, 0.0f, &State::frequency, &half_rate},
      {"Ring Mod Mode", 1, 1.0f, 0.0f, 1.0f, &State::mode},
      {"Ring Mod Mix", 2, 0.5f, 0.0f, 1.0f, &State::mix},
  };
  // The carrier step is derived afresh by every processing call.
  static constexpr Recompute recompute = Recompute::Never;

  static constexpr double kTwoPi = 6.2831855f;

  static bool open(State &s) {
    s.output_rate = output_rate_of(s);
    s.phase = 0;
    return true;
  }

  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const double omega =
        static_cast<float>((static_cast<double>(s.frequency) / static_cast<double>(s.output_rate)) * kTwoPi);
    const double mix = s.mix;
    const double dry = static_cast<float>(1.0 - mix);
    auto modulate = [&](int32_t input, double carrier) {
      const double x = static_cast<double>(input);
      return mix * (x * carrier) + dry * x;
    };
    if (!stereo) {
      for (uint32_t i = 0; i < count; ++i) {
        add_mix(out[i], modulate(in[i], kez::math::sin(omega * u64_to_double(s.phase))));
        ++s.phase;
      }
      return;
    }
    const bool right_sine = s.mode == 0.0f;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      const double angle = omega * u64_to_double(s.phase);
      const double sine = kez::math::sin(angle);
      add_mix(out[i], modulate(in[i], sine));
      add_mix(out[i + 1], modulate(in[i + 1], right_sine ? sine : kez::math::cos(angle)));
      ++s.phase;
    }
  }
};

}  // namespace

int32_t KEZ_CALL register_ring_modulator(ProviderHandle provider, int32_t flag) {
  return register_sample_provider<RingModulator>(provider, flag);
}

}  // namespace kez
