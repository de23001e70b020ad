// "Parametric EQ Filter": boosts or cuts a band around a centre frequency
// with one peaking section in canonical form. Every parameter call redesigns
// the section and restarts it from silence.
#include "filters/effects.h"
#include "filters/parametric_eq_design.h"

namespace kez {
namespace {

namespace eq = parametric_eq;

struct ParametricEq {
  static constexpr const char *name = "Parametric EQ Filter";
  static constexpr const char *note =
      "Q is a width (larger is wider, 1 the widest), and gain is not in dB: -8 cuts 7.4 dB, 6 boosts 5.4 dB, "
      "18 boosts 26.4 dB.";

  struct State {
    float center;  // Hz
    float q;       // width factor: larger is wider
    float gain;    // boost (positive) or cut (negative) at the peak
    eq::Coefficients coefficients;
    eq::History left;  // also the only channel of a mono destination
    eq::History right;
  };

  // Gain 0 makes the section's numerator its denominator.
  static const char *unchanged(const State &s, bool) {
    return s.gain == 0.0f ? "its gain is 0 (flat, but for rounding)" : nullptr;
  }

  // The centre goes up to half the rate less one (eq::highest_center).
  static constexpr Param<State> params[] = {
      {"ParmEQ Center", "center", 0, eq::kDefaultCenter, eq::kLowestCenter, 0.0f, Unit::Hz, &State::center,
       UpperBound::HalfRateLessOne},
      {"ParmEQ Q", "q", 1, eq::kDefaultQ, eq::kLowestQ, eq::kHighestQ, Unit::Factor, &State::q},
      {"ParmEQ Gain", "gain", 2, eq::kDefaultGain, -eq::kGainBound, eq::kGainBound, Unit::None, &State::gain},
  };
  // Whatever the token, even an unknown one or an unchanged value, and
  // the memories are cleared with it.
  static constexpr Recompute recompute = Recompute::AnyToken;

  static void derive(State &s, float rate) {
    s.coefficients = eq::design(s.center, s.q, s.gain, rate);
    s.left = {};
    s.right = {};
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const eq::Coefficients c = s.coefficients;
    for_each_channel_value<O>(in, out, count, stereo, [&](int channel, int32_t x) {
      return eq::step(c, channel == 0 ? s.left : s.right, x);
    });
  }
};

}  // namespace

constinit const Effect effects::parametric_eq = describe<ParametricEq>();

}  // namespace kez
