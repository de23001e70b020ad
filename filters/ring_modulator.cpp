// "Ring Modulator Filter": multiplies the voice by a sinusoidal carrier and
// mixes the product with the dry value. The right channel's carrier is the
// left's sine (mode 0) or its cosine, a quarter cycle ahead.
#include <cmath>

#include "filters/effects.h"
#include "framework/kezmath.h"

namespace kez {
namespace {

struct RingModulator {
  static constexpr const char *name = "Ring Modulator Filter";

  struct State {
    float frequency;  // carrier, Hz
    float mode;       // exactly 0: right carrier is the sine; else the cosine
    float mix;
    float output_rate;  // the instance's, as it was opened
    // Sample times since the voice was opened. An exact count: a float
    // counter would stop at 2^24 and stand the carrier still.
    uint64_t phase;
  };

  // The frequency may go up to half the rate the parameter call sees.
  static constexpr Param<State> params[] = {
      {"Ring Mod Freq", "frequency", 0, 2.0f, 1.0f, 0.0f, Unit::Hz, &State::frequency, UpperBound::HalfRate},
      {"Ring Mod Mode", "mode", 1, 1.0f, 0.0f, 1.0f, Unit::None, &State::mode, UpperBound::Fixed,
       Control::Toggle},
      {"Ring Mod Mix", "mix", 2, 0.5f, 0.0f, 1.0f, Unit::Factor, &State::mix},
  };
  // The carrier step is derived afresh by every processing call.
  static constexpr Recompute recompute = Recompute::Never;

  static constexpr double kTwoPi = 6.2831855f;

  static bool open(State &s, float rate, const Allocator &) {
    s.output_rate = rate;
    s.phase = 0;
    return true;
  }

  template <Output O>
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
        emit<O>(out[i], modulate(in[i], kez::math::sin(omega * u64_to_double(s.phase))));
        ++s.phase;
      }
      return;
    }
    const bool right_sine = s.mode == 0.0f;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      const double angle = omega * u64_to_double(s.phase);
      const double sine = kez::math::sin(angle);
      emit<O>(out[i], modulate(in[i], sine));
      emit<O>(out[i + 1], modulate(in[i + 1], right_sine ? sine : kez::math::cos(angle)));
      ++s.phase;
    }
  }
};

}  // namespace

constinit const Effect effects::ring_modulator = describe<RingModulator>();

}  // namespace kez
