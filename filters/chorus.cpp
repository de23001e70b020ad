// "Chorus Filter": mixes a voice with a copy of itself whose delay sweeps
// slowly between a shortest delay and that delay plus the depth.
#include "filters/swept_ring.h"
#include "framework/providers.h"
#include "framework/sample_provider.h"

namespace kez {
namespace {

struct Chorus {
  static constexpr const char *name = "Chorus Filter";
  static constexpr DriverForm driver_form = DriverForm::WithRate;

  struct State {
    SampleHeader<DriverState> header;
    float mix;         // wet part; the dry part is 1 - mix
    float depth_ms;    // width of the delay swing
    float sweep_rate;  // ms of delay change per second of output
    float feedback;    // part of the interpolated copy written back
    float delay_ms;    // shortest delay of the swing (plus 5 values)
    float *ring;       // swept::kSlots values, owned by the state
    uint32_t write_index;
    uint32_t tap_index;       // newer interpolation tap
    uint32_t tap_index_prev;  // the slot before it, one value older
    int32_t sweep_step;       // 16.16 per value; the sign is the direction
    int32_t sweep_low;        // turning bounds, whole values
    int32_t sweep_high;
    int32_t depth_values;
    int32_t delay_values;
    int32_t sweep_pos;  // 16.16; the larger, the shorter the delay
    float fraction_scale;
  };

  static constexpr int32_t kMixToken = 3;
  static constexpr int32_t kDepthToken = 2;
  static constexpr int32_t kRateToken = 1;
  static constexpr int32_t kFeedbackToken = 0;
  static constexpr int32_t kDelayToken = 4;

  static constexpr Param<State> params[] = {
      {"Chorus Mix", kMixToken, 0.5f, 0.0f, 1.0f, &State::mix},
      {"Chorus Depth", kDepthToken, 20.0f, 1.0f, 1000.0f, &State::depth_ms},
      {"Chorus Rate", kRateToken, 11.0f, 0.01f, 50.0f, &State::sweep_rate},
      {"Chorus Feedback", kFeedbackToken, 0.0f, -0.9f, 0.9f, &State::feedback},
      {"Chorus Delay", kDelayToken, 20.0f, 0.0f, 200.0f, &State::delay_ms},
  };
  static constexpr Recompute recompute = Recompute::OwnTokens;

  // Four slots short of the ring, less the shortest delay.
  static constexpr int32_t kTopBound = 4092;

  static void update_sweep(State &s) {
    const double per_ms = static_cast<double>(output_rate_of(s)) * 0.001;
    s.depth_values = swept::to_count(static_cast<double>(s.depth_ms) * per_ms);
    s.delay_values = swept::to_count(static_cast<double>(s.delay_ms) * per_ms);
    swept::restart(s, swept::wrap_sub(kTopBound, s.delay_values), s.depth_values);
  }

  static bool open(State &s) {
    if (!swept::open_ring(s)) return false;
    update_sweep(s);
    return true;
  }
  static void close(State &s) { swept::close_ring(s); }

  // Mix and feedback take effect at the next call and leave the sweep alone.
  static void recompute_fields(State &s, KezWord token) {
    if (token == kRateToken || token == kDepthToken || token == kDelayToken) update_sweep(s);
  }

  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    swept::process(s, in, out, count, stereo);
  }
};

}  // namespace

int32_t KEZ_CALL register_chorus(ProviderHandle provider, int32_t flag) {
  return register_sample_provider<Chorus>(provider, flag);
}

}  // namespace kez
