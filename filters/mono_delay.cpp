// "Mono Delay Filter": one recirculating echo with feedback and a wet/dry
// mix. A stereo voice feeds the line from its left value only, and the one
// result goes to both sides of the frame.
#include "filters/delay_line.h"
#include "filters/effects.h"

namespace kez {
namespace {

struct MonoDelay {
  static constexpr const char *name = "Mono Delay Filter";
  static constexpr const char *note =
      "A stereo voice is fed from its left channel alone, and both sides get the one echo.";
  static constexpr Layouts layouts = {.stereo_from_left = true};

  struct State {
    float delay_ms;
    float feedback;
    float mix;
    float output_rate;  // the instance's, as it was opened
    float *line;
    uint32_t line_bytes;
    uint32_t line_pos;  // slot the next value reads, then overwrites
  };

  // Mix 0 adds the dry value alone; a stereo block's result comes from its
  // left values, so only one channel's instance is left as it is.
  static const char *unchanged(const State &s, bool stereo) {
    return s.mix == 0.0f && !stereo ? "its mix is 0 (the dry input alone)" : nullptr;
  }

  static constexpr Param<State> params[] = {
      {"Mono Delay Time", "time", 0, 200.0f, 0.01f, 2000.0f, Unit::Ms, &State::delay_ms},
      {"Mono Delay Feedback", "feedback", 1, 0.5f, 0.0f, 1.0f, Unit::Factor, &State::feedback},
      {"Mono Delay Mix", "mix", 2, 0.5f, 0.0f, 1.0f, Unit::Mix, &State::mix},
  };
  // The delay length is derived afresh by every processing call.
  static constexpr Recompute recompute = Recompute::Never;

  static bool open(State &s, float rate, const Allocator &allocator) {
    s.output_rate = rate;
    s.line_bytes = delay_line::bytes_for(s.output_rate);
    s.line = delay_line::allocate(s.line_bytes, allocator);
    s.line_pos = 0;
    return s.line != nullptr;
  }

  static void close(State &s, const Allocator &allocator) { delay_line::release(s.line, allocator); }
  static constexpr OwnedBlock<State> blocks[] = {{&State::line, [](const State &s) { return s.line_bytes; }}};
  static bool restorable(const State &s, float rate) {
    return s.output_rate == rate && s.line_pos < s.line_bytes / sizeof(float);
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const uint32_t length = delay_line::length_for(s.output_rate, s.delay_ms, s.line_bytes);
    const delay_line::Gains g = delay_line::gains(s.mix, s.feedback);
    if (!stereo) {
      for (uint32_t i = 0; i < count; ++i)
        emit<O>(out[i], delay_line::step(s.line, s.line_pos, length, in[i], g));
      return;
    }
    for (uint32_t j = 0; j < count / 2; ++j) {
      const double y = delay_line::step(s.line, s.line_pos, length, in[2 * j], g);
      emit<O>(out[2 * j], y);
      emit<O>(out[2 * j + 1], y);
    }
  }
};

}  // namespace

constinit const Effect effects::mono_delay = describe<MonoDelay>();

}  // namespace kez
