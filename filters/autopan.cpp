// "Autopan Filter": sweeps a stereo voice between the left and the right side.
// The pan position runs 0 (left) .. 1 (centre) .. 2 (right); the channel on
// the position's side keeps full level, the other is attenuated linearly.
// A mono voice passes unchanged.
#include "filters/effects.h"

namespace kez {
namespace {

struct Autopan {
  static constexpr const char *name = "Autopan Filter";
  static constexpr const char *note =
      "Rate is the time of one sweep from one side to the other: a larger rate is a slower sweep.";
  static constexpr Layouts layouts = {.mono = false};

  struct State {
    float rate;      // ms per sweep from one side to the other
    float mode;      // 0: jump back to the left at the right end; else turn
    float pan;       // 0 .. 2
    float pan_step;  // per stereo frame; negative while sweeping leftwards
  };

  static constexpr Param<State> params[] = {
      {"Autopan Rate", "rate", 0, 2000.0f, 20.0f, 10000.0f, Unit::Ms, &State::rate},
      {"Autopan Mode", "mode", 1, 1.0f, 0.0f, 1.0f, Unit::None, &State::mode, UpperBound::Fixed,
       Control::Toggle},
  };
  static constexpr Recompute recompute = Recompute::AnyToken;

  static constexpr double kMilli = 0.001f;  // the float nearest 0.001

  static bool open(State &s, float rate, const Allocator &) {
    s.pan_step = static_cast<float>(kMilli / (static_cast<double>(rate) * kMilli));
    return true;
  }

  // Every call turns the sweep rightwards again, from where it stands.
  static void recompute_fields(State &s, float rate, KezWord) {
    s.pan_step =
        static_cast<float>((2.0 / static_cast<double>(s.rate)) / (static_cast<double>(rate) * kMilli));
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    if (!stereo) {
      for (uint32_t i = 0; i < count; ++i) emit_word<O>(out[i], in[i]);
      return;
    }
    float pan = s.pan;
    float step = s.pan_step;
    const bool turns = s.mode != 0.0f;
    for (uint32_t j = 0; j < count / 2; ++j) {
      double left_gain = 1.0;
      double right_gain = 1.0;
      if (pan <= 1.0f)
        right_gain = pan;
      else
        left_gain = 1.0 - (static_cast<double>(pan) - 1.0);

      const double next = static_cast<double>(pan) + static_cast<double>(step);
      pan = static_cast<float>(next);
      if (next <= 0.0) {
        pan = 0.0f;
        step = -step;
      } else if (next >= 2.0) {
        if (turns) {
          pan = 2.0f;
          step = -step;
        } else {
          pan = 0.0f;
        }
      }
      const double left = in[2 * j], right = in[2 * j + 1];
      emit<O>(out[2 * j], left * left_gain);
      emit<O>(out[2 * j + 1], right * right_gain);
    }
    s.pan = pan;
    s.pan_step = step;
  }
};

}  // namespace

constinit const Effect effects::autopan = describe<Autopan>();

}  // namespace kez
