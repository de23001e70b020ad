// "Parametric EQ Filter": boosts or cuts a band around a centre frequency
// with one peaking section in canonical form. Every parameter call redesigns
// the section and restarts it from silence.
#include "filters/parametric_eq_design.h"
#include "framework/providers.h"
#include "framework/sample_provider.h"

namespace kez {
namespace {

namespace eq = parametric_eq;

struct ParametricEq {
  static constexpr const char *name = "Parametric EQ Filter";
  static constexpr DriverForm driver_form = DriverForm::WithRate;

  struct State {
    SampleHeader<DriverState> header;
    float center;  // Hz
    float q;       // width factor: larger is wider
    float gain;    // boost (positive) or cut (negative) at the peak
    eq::Coefficients coefficients;
    eq::History left;  // also the only channel of a mono destination
    eq::History right;
  };

  static float highest_center(const State &s) { return eq::highest_center(output_rate_of(s)); }

  static constexpr Param<State> params[] = {
      {"ParmEQ Center", 0, eq::kDefaultCenter, eq::kLowestCenter, 0.0f, &State::center, &highest_center},
      {"ParmEQ Q", 1, eq::kDefaultQ, eq::kLowestQ, eq::kHighestQ, &State::q},
      {"ParmEQ Gain", 2, eq::kDefaultGain, -eq::kGainBound, eq::kGainBound, &State::gain},
  };
  // Whatever the token, even an unknown one or an unchanged value, and
  // the memories are cleared with it.
  static constexpr Recompute recompute = Recompute::AnyToken;

  static void derive(State &s) {
    s.coefficients = eq::design(s.center, s.q, s.gain, output_rate_of(s));
    s.left = {};
    s.right = {};
  }

  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const eq::Coefficients c = s.coefficients;
    for_each_channel_value(in, out, count, stereo, [&](int channel, int32_t x) {
      return eq::step(c, channel == 0 ? s.left : s.right, x);
    });
  }
};

}  // namespace

int32_t KEZ_CALL register_parametric_eq(ProviderHandle provider, int32_t flag) {
  return register_sample_provider<ParametricEq>(provider, flag);
}

}  // namespace kez
