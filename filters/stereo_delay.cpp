// "Stereo Delay Filter": an echo per channel, each with its own length and
// line, sharing feedback and mix. The channels never cross; a mono
// destination runs the left line alone and leaves the right one as it was.
#include "filters/delay_line.h"
#include "filters/effects.h"

namespace kez {
namespace {

struct StereoDelay {
  static constexpr const char *name = "Stereo Delay Filter";
  static constexpr const char *note = "A mono output runs the left delay alone: TimeR has no effect on it.";

  struct State {
    float delay_left_ms;
    float delay_right_ms;
    float feedback;
    float mix;
    float output_rate;  // the instance's, as it was opened
    float *line_left;
    float *line_right;
    uint32_t line_bytes;  // of each line
    uint32_t pos_left;
    uint32_t pos_right;
  };

  // Mix 0 adds the dry value alone.
  static const char *unchanged(const State &s, bool) {
    return s.mix == 0.0f ? "its mix is 0 (the dry input alone)" : nullptr;
  }

  static constexpr Param<State> params[] = {
      {"Stereo Delay TimeL", "time_left", 0, 200.0f, 0.01f, 2000.0f, Unit::Ms, &State::delay_left_ms},
      {"Stereo Delay TimeR", "time_right", 1, 250.0f, 0.01f, 2000.0f, Unit::Ms, &State::delay_right_ms},
      {"Stereo Delay Feedback", "feedback", 2, 0.5f, 0.0f, 1.0f, Unit::Factor, &State::feedback},
      {"Stereo Delay Mix", "mix", 3, 0.5f, 0.0f, 1.0f, Unit::Mix, &State::mix},
  };
  // Both delay lengths are derived afresh by every processing call.
  static constexpr Recompute recompute = Recompute::Never;

  static bool open(State &s, float rate, const Allocator &allocator) {
    s.output_rate = rate;
    s.line_bytes = delay_line::bytes_for(s.output_rate);
    s.line_left = delay_line::allocate(s.line_bytes, allocator);
    if (s.line_left == nullptr) return false;
    s.line_right = delay_line::allocate(s.line_bytes, allocator);
    if (s.line_right == nullptr) {
      delay_line::release(s.line_left, allocator);
      return false;
    }
    s.pos_left = s.pos_right = 0;
    return true;
  }

  static void close(State &s, const Allocator &allocator) {
    delay_line::release(s.line_left, allocator);
    delay_line::release(s.line_right, allocator);
  }
  static constexpr OwnedBlock<State> blocks[] = {
      {&State::line_left, [](const State &s) { return s.line_bytes; }},
      {&State::line_right, [](const State &s) { return s.line_bytes; }}};
  static bool restorable(const State &s, float rate) {
    const uint32_t slots = s.line_bytes / sizeof(float);
    return s.output_rate == rate && s.pos_left < slots && s.pos_right < slots;
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const uint32_t left = delay_line::length_for(s.output_rate, s.delay_left_ms, s.line_bytes);
    const uint32_t right = delay_line::length_for(s.output_rate, s.delay_right_ms, s.line_bytes);
    const delay_line::Gains g = delay_line::gains(s.mix, s.feedback);
    if (!stereo) {
      for (uint32_t i = 0; i < count; ++i)
        emit<O>(out[i], delay_line::step(s.line_left, s.pos_left, left, in[i], g));
      return;
    }
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      emit<O>(out[i], delay_line::step(s.line_left, s.pos_left, left, in[i], g));
      emit<O>(out[i + 1], delay_line::step(s.line_right, s.pos_right, right, in[i + 1], g));
    }
  }
};

}  // namespace

constinit const Effect effects::stereo_delay = describe<StereoDelay>();

}  // namespace kez
