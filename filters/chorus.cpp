// "Chorus Filter": mixes a voice with a copy of itself whose delay sweeps
// slowly between a shortest delay and that delay plus the depth.
#include "filters/effects.h"
#include "filters/swept_ring.h"

namespace kez {
namespace {

struct Chorus {
  static constexpr const char *name = "Chorus Filter";
  static constexpr const char *note =
      "A stereo voice is fed from its left channel alone; delay and depth fit a 4096-value ring (85 ms at 48 "
      "kHz): a longer delay wraps around (200 ms acts as 57 ms), a longer depth is cut short.";
  static constexpr Layouts layouts = {.stereo_from_left = true};

  struct State {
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

  // Mix 0 adds the dry value alone; a stereo block's result comes from its
  // left values, so only one channel's instance is left as it is.
  static const char *unchanged(const State &s, bool stereo) {
    return s.mix == 0.0f && !stereo ? "its mix is 0 (the dry input alone)" : nullptr;
  }

  static constexpr int32_t kMixToken = 3;
  static constexpr int32_t kDepthToken = 2;
  static constexpr int32_t kRateToken = 1;
  static constexpr int32_t kFeedbackToken = 0;
  static constexpr int32_t kDelayToken = 4;

  static constexpr Param<State> params[] = {
      {"Chorus Mix", "mix", kMixToken, 0.5f, 0.0f, 1.0f, Unit::Mix, &State::mix},
      {"Chorus Depth", "depth", kDepthToken, 20.0f, 1.0f, 1000.0f, Unit::Ms, &State::depth_ms},
      {"Chorus Rate", "rate", kRateToken, 11.0f, 0.01f, 50.0f, Unit::MsPerSecond, &State::sweep_rate},
      {"Chorus Feedback", "feedback", kFeedbackToken, 0.0f, -0.9f, 0.9f, Unit::Factor, &State::feedback},
      {"Chorus Delay", "delay", kDelayToken, 20.0f, 0.0f, 200.0f, Unit::Ms, &State::delay_ms},
  };
  static constexpr Recompute recompute = Recompute::OwnTokens;

  // Four slots short of the ring, less the shortest delay.
  static constexpr int32_t kTopBound = 4092;

  static void update_sweep(State &s, float rate) {
    const double per_ms = static_cast<double>(rate) * 0.001;
    s.depth_values = swept::to_count(static_cast<double>(s.depth_ms) * per_ms);
    s.delay_values = swept::to_count(static_cast<double>(s.delay_ms) * per_ms);
    swept::restart(s, swept::wrap_sub(kTopBound, s.delay_values), s.depth_values);
  }

  static bool open(State &s, float rate, const Allocator &allocator) {
    if (!swept::open_ring(s, allocator)) return false;
    update_sweep(s, rate);
    return true;
  }
  static void close(State &s, const Allocator &allocator) { swept::close_ring(s, allocator); }
  static constexpr OwnedBlock<State> blocks[] = {{&State::ring, swept::ring_bytes<State>}};

  // Mix and feedback take effect at the next call and leave the sweep alone.
  static void recompute_fields(State &s, float rate, KezWord token) {
    if (token == kRateToken || token == kDepthToken || token == kDelayToken) update_sweep(s, rate);
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    swept::process<O>(s, in, out, count, stereo);
  }
};

}  // namespace

constinit const Effect effects::chorus = describe<Chorus>();

}  // namespace kez
