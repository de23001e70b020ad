// "Resonator EQ Filter": makes a voice ring around a centre frequency with an
// all-pole two-pole section whose peak response is exactly 1. Parameter calls
// retune it without touching its histories.
#include "filters/resonator_eq_design.h"
#include "framework/providers.h"
#include "framework/sample_provider.h"

namespace kez {
namespace {

namespace eq = resonator_eq;

struct ResonatorEq {
  static constexpr const char *name = "Resonator EQ Filter";
  static constexpr DriverForm driver_form = DriverForm::WithRate;

  struct State {
    SampleHeader<DriverState> header;
    float center;  // Hz
    float width;   // bandwidth, Hz
    eq::Coefficients coefficients;
    eq::History left;  // also the only channel of a mono destination
    eq::History right;
  };

  static float highest_frequency(const State &s) { return eq::highest_frequency(output_rate_of(s)); }

  static constexpr Param<State> params[] = {
      {"Resonator Center", 0, eq::kDefaultCenter, eq::kLowestFrequency, 0.0f, &State::center,
       &highest_frequency},
      {"Resonator Width", 1, eq::kDefaultWidth, eq::kLowestFrequency, 0.0f, &State::width,
       &highest_frequency},
  };
  // Whatever the token; the resonance rings on with the new tuning.
  static constexpr Recompute recompute = Recompute::AnyToken;

  static void derive(State &s) { s.coefficients = eq::design(s.center, s.width, output_rate_of(s)); }

  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const eq::Coefficients c = s.coefficients;
    for_each_channel_value(in, out, count, stereo, [&](int channel, int32_t x) {
      return eq::step(c, channel == 0 ? s.left : s.right, x);
    });
  }
};

}  // namespace

int32_t KEZ_CALL register_resonator_eq(ProviderHandle provider, int32_t flag) {
  return register_sample_provider<ResonatorEq>(provider, flag);
}

}  // namespace kez
