// "Phaser Filter": four first-order all-pass stages with a common break
// frequency that sweeps exponentially between a base frequency and a number
// of octaves above it, with the chain's output fed back into its input.
// Both channels of a stereo voice run through the one chain.
#include <cmath>

#include "filters/effects.h"
#include "math/kezmath.h"

namespace kez {
namespace {

struct Phaser {
  static constexpr const char *name = "Phaser Filter";
  static constexpr const char *note =
      "Both channels run through one chain, so they bleed into each other: a voice on the left alone comes "
      "out on both sides.";

  struct Stage {
    float last_in;
    float last_out;
  };

  struct State {
    float feedback;
    float rate;   // sweep cycles per second
    float range;  // octaves above the base frequency
    float base_freq;
    float mix;
    Stage stages[4];
    // Normalised break frequency w = pi * f / output rate, and its sweep.
    float sweep_value;
    float sweep_low;
    float range_ratio;
    float sweep_high;
    float sweep_factor;
    float sweep_multiplier;  // sweep_factor rising, its inverse falling
  };

  // Mix 0 adds the dry value alone.
  static const char *unchanged(const State &s, bool) {
    return s.mix == 0.0f ? "its mix is 0 (the dry input alone)" : nullptr;
  }

  static constexpr Param<State> params[] = {
      {"Phaser Feedback", "feedback", 0, 0.8f, 0.0f, 1.0f, Unit::Factor, &State::feedback},
      {"Phaser Rate", "rate", 1, 2.0f, 0.01f, 4.0f, Unit::Hz, &State::rate},
      {"Phaser Range", "range", 2, 4.0f, 0.01f, 4.0f, Unit::Octaves, &State::range},
      {"Phaser BaseFreq", "base_freq", 3, 200.0f, 20.0f, 20000.0f, Unit::Hz, &State::base_freq},
      {"Phaser Mix", "mix", 4, 0.8f, 0.0f, 1.0f, Unit::Mix, &State::mix},
  };
  // Every set-preference call restarts the sweep, an unknown token included.
  static constexpr Recompute recompute = Recompute::AnyToken;

  static constexpr double kPi = 3.1415927f;

  // Restarts the sweep at its bottom, rising, with the current bounds and
  // speed. The stages are left as they are.
  static void derive(State &s, float rate) {
    const double fs = rate;
    const double inv = static_cast<float>(1.0 / fs);
    const double base = s.base_freq;
    s.sweep_low = static_cast<float>(base * kPi * inv);
    s.sweep_value = s.sweep_low;
    s.range_ratio = static_cast<float>(kez::math::pow(2.0, static_cast<double>(s.range)));
    s.sweep_high = static_cast<float>(static_cast<double>(s.range_ratio) * base * kPi * inv);
    s.sweep_factor = static_cast<float>(
        kez::math::pow(static_cast<double>(s.range_ratio), static_cast<double>(s.rate) / (0.5 * fs)));
    s.sweep_multiplier = s.sweep_factor;
  }

  // One value through the chain with coefficient a; returns the output. Each
  // stage's new output goes on unrounded; only the stored history is float.
  static double run_chain(State &s, double a, int32_t input, double mix, double dry) {
    const double x = static_cast<double>(input);
    double v = x + static_cast<double>(s.feedback) * static_cast<double>(s.stages[3].last_out);
    for (Stage &st : s.stages) {
      const double y = a * (v + static_cast<double>(st.last_out)) - static_cast<double>(st.last_in);
      st.last_in = static_cast<float>(v);
      st.last_out = static_cast<float>(y);
      v = y;
    }
    return mix * v + dry * x;
  }

  // The multiplier turns once the value has crossed a bound; the crossing
  // value itself stays for this step.
  static void sweep_step(State &s) {
    const double w = static_cast<double>(s.sweep_value) * static_cast<double>(s.sweep_multiplier);
    s.sweep_value = static_cast<float>(w);
    if (w > static_cast<double>(s.sweep_high))
      s.sweep_multiplier = static_cast<float>(1.0 / static_cast<double>(s.sweep_factor));
    else if (w < static_cast<double>(s.sweep_low))
      s.sweep_multiplier = s.sweep_factor;
  }

  static double coefficient(const State &s) {
    const double w = s.sweep_value;
    return (1.0 - w) / (1.0 + w);
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const double mix = s.mix;
    const double dry = static_cast<float>(1.0 - mix);
    if (!stereo) {
      for (uint32_t i = 0; i < count; ++i) {
        emit<O>(out[i], run_chain(s, coefficient(s), in[i], mix, dry));
        sweep_step(s);
      }
      return;
    }
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      const double a = coefficient(s);
      emit<O>(out[i], run_chain(s, a, in[i], mix, dry));
      emit<O>(out[i + 1], run_chain(s, a, in[i + 1], mix, dry));
      sweep_step(s);
    }
  }
};

}  // namespace

constinit const Effect effects::phaser = describe<Phaser>();

}  // namespace kez
