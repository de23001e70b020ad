// "Mono Delay Filter": one recirculating echo with feedback and a wet/dry
// mix. A stereo voice feeds the line from its left value only, and the one
// result goes to both sides of the frame.
#include "filters/delay_line.h"
#include "framework/providers.h"
#include "framework/sample_provider.h"

namespace kez {
namespace {

struct MonoDelay {
  static constexpr const char *name = "Mono Delay Filter";
  static constexpr DriverForm driver_form = DriverForm::WithRate;

  struct State {
    SampleHeader<DriverState> header;
    float delay_ms;
    float feedback;
    float mix;
    float output_rate;  // the driver's, as the voice was opened
    float *line;
    uint32_t line_bytes;
    uint32_t line_pos;  // slot the next value reads, then overwrites
  };

  static constexpr Param<State> params[] = {
      {"Mono Delay Time", 0, 200.0f, 0.01f, 2000.0f, &State::delay_ms},
      {"Mono Delay Feedback", 1, 0.5f, 0.0f, 1.0f, &State::feedback},
      {"Mono Delay Mix", 2, 0.5f, 0.0f, 1.0f, &State::mix},
  };
  // The delay length is derived afresh by every processing call.
  static constexpr Recompute recompute = Recompute::Never;

  static bool open(State &s) {
    s.output_rate = output_rate_of(s);
    s.line_bytes = delay_line::bytes_for(s.output_rate);
    s.line = delay_line::allocate(s.line_bytes);
    s.line_pos = 0;
    return s.line != nullptr;
  }

  static void close(State &s) { delay_line::release(s.line); }

  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const uint32_t length = delay_line::length_for(s.output_rate, s.delay_ms, s.line_bytes);
    const delay_line::Gains g = delay_line::gains(s.mix, s.feedback);
    if (!stereo) {
      for (uint32_t i = 0; i < count; ++i)
        add_mix(out[i], delay_line::step(s.line, s.line_pos, length, in[i], g));
      return;
    }
    for (uint32_t j = 0; j < count / 2; ++j) {
      const double y = delay_line::step(s.line, s.line_pos, length, in[2 * j], g);
      add_mix(out[2 * j], y);
      add_mix(out[2 * j + 1], y);
    }
  }
};

}  // namespace

int32_t KEZ_CALL register_mono_delay(ProviderHandle provider, int32_t flag) {
  return register_sample_provider<MonoDelay>(provider, flag);
}

}  // namespace kez
