// "Flange Filter": the swept delay with its shortest delay fixed near the top
// of the ring, a short swing and strong feedback.
#include "filters/effects.h"
#include "filters/swept_ring.h"

namespace kez {
namespace {

struct Flange {
  static constexpr const char *name = "Flange Filter";
  static constexpr const char *note =
      "A stereo voice is fed from its left channel alone; the depth fits a 4096-value ring (85 ms at 48 "
      "kHz), and a longer one is cut short.";
  static constexpr Layouts layouts = {.stereo_from_left = true};

  struct State {
    float mix;         // wet part; the dry part is 1 - mix
    float depth_ms;    // width of the delay swing
    float sweep_rate;  // ms of delay change per second of output
    float feedback;    // part of the interpolated copy written back
    float *ring;       // swept::kSlots values, owned by the state
    uint32_t write_index;
    uint32_t tap_index;       // newer interpolation tap
    uint32_t tap_index_prev;  // the slot before it, one value older
    int32_t sweep_step;       // 16.16 per value; the sign is the direction
    int32_t sweep_low;        // turning bounds, whole values
    int32_t sweep_high;
    int32_t depth_values;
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

  static constexpr Param<State> params[] = {
      {"Flange Mix", "mix", kMixToken, 0.5f, 0.0f, 1.0f, Unit::Mix, &State::mix},
      {"Flange Depth", "depth", kDepthToken, 6.0f, 1.0f, 1000.0f, Unit::Ms, &State::depth_ms},
      {"Flange SweepRate", "sweep_rate", kRateToken, 2.0f, 0.01f, 10.0f, Unit::MsPerSecond,
       &State::sweep_rate},
      {"Flange Feedback", "feedback", kFeedbackToken, 0.7f, -0.9f, 0.9f, Unit::Factor, &State::feedback},
  };
  static constexpr Recompute recompute = Recompute::OwnTokens;

  // Two slots short of the ring: the shortest delay is about 3 values.
  static constexpr int32_t kTopBound = 4094;

  static void update_sweep(State &s, float rate) {
    s.depth_values = swept::to_count(0.001 * static_cast<double>(rate) * static_cast<double>(s.depth_ms));
    swept::restart(s, kTopBound, s.depth_values);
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
    if (token == kRateToken || token == kDepthToken) update_sweep(s, rate);
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    swept::process<O>(s, in, out, count, stereo);
  }
};

}  // namespace

constinit const Effect effects::flange = describe<Flange>();

}  // namespace kez
