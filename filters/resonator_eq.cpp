// "Resonator EQ Filter": makes a voice ring around a centre frequency with an
// all-pole two-pole section whose peak response is exactly 1. Parameter calls
// retune it without touching its histories.
#include "filters/effects.h"
#include "filters/resonator_eq_design.h"

namespace kez {
namespace {

namespace eq = resonator_eq;

struct ResonatorEq {
  static constexpr const char *name = "Resonator EQ Filter";

  struct State {
    float center;  // Hz
    float width;   // bandwidth, Hz
    eq::Coefficients coefficients;
    eq::History left;  // also the only channel of a mono destination
    eq::History right;
  };

  // Both go up to half the rate itself (eq::highest_frequency).
  static constexpr Param<State> params[] = {
      {"Resonator Center", "center", 0, eq::kDefaultCenter, eq::kLowestFrequency, 0.0f, Unit::Hz,
       &State::center, UpperBound::HalfRate},
      {"Resonator Width", "width", 1, eq::kDefaultWidth, eq::kLowestFrequency, 0.0f, Unit::Hz, &State::width,
       UpperBound::HalfRate},
  };
  // Whatever the token; the resonance rings on with the new tuning.
  static constexpr Recompute recompute = Recompute::AnyToken;

  static void derive(State &s, float rate) { s.coefficients = eq::design(s.center, s.width, rate); }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const eq::Coefficients c = s.coefficients;
    for_each_channel_value<O>(in, out, count, stereo, [&](int channel, int32_t x) {
      return eq::step(c, channel == 0 ? s.left : s.right, x);
    });
  }
};

}  // namespace

constinit const Effect effects::resonator_eq = describe<ResonatorEq>();

}  // namespace kez
