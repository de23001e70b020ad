// "Dolby Surround Filter": places a stereo voice between front and rear of a
// matrix-surround mix. Each frame's mono sum is delayed a few frames and fed
// in phase into the left and in antiphase into the right; the front-to-back
// position crossfades each channel from its own signal towards that rear
// signal. Integer arithmetic throughout, wrapping at 32 bits.
#include "filters/effects.h"

namespace kez {
namespace {

struct Surround {
  static constexpr const char *name = "Dolby Surround Filter";
  static constexpr Layouts layouts = {.mono = false};

  static constexpr int32_t kLineSlots = 32;
  static constexpr int32_t kUnity = 65536;  // fb_pan_fixed at the rear

  struct State {
    int32_t line[kLineSlots];  // ring of past mono sums
    int32_t delay_values;      // slots in use: the delay rounded
    int32_t fb_pan_fixed;      // the position, 16 fraction bits
    float rear_delay;          // frames
    float fb_pan;              // 0 front .. 1 rear
    uint32_t line_pos;         // slot read and written by the next frame
    uint32_t line_end;         // one past the last slot in use
  };

  // The front position declines every block.
  static const char *unchanged(const State &s, bool) {
    return s.fb_pan_fixed == 0 ? "its fb_pan is 0 (the front: the voice as it is)" : nullptr;
  }

  static constexpr float kSnapLow = 0.0001f;
  static constexpr float kSnapHigh = 0.9999f;

  // The delay snaps to 0 near zero instead of clamping at the lower bound.
  static float store_delay(float v) {
    if (v <= kSnapLow) return 0.0f;
    if (v > 32.0f) return 32.0f;
    return v;
  }
  // The position snaps to the front and to the rear near either end.
  static float store_pan(float v) {
    if (v <= kSnapLow) return 0.0f;
    if (v > kSnapHigh) return 1.0f;
    return v;
  }

  static constexpr Param<State> params[] = {
      {"Rear Delay", "rear_delay", 0, 32.0f, 0.0f, 32.0f, Unit::Frames, &State::rear_delay, UpperBound::Fixed,
       Control::Range, store_delay},
      {"FB Pan", "fb_pan", 1, 0.0f, 0.0f, 1.0f, Unit::None, &State::fb_pan, UpperBound::Fixed, Control::Range,
       store_pan},
  };
  static constexpr Recompute recompute = Recompute::OwnTokens;

  static void derive_delay(State &s) {
    s.delay_values = round_clamped(s.rear_delay, 0, kLineSlots);
    s.line_end = static_cast<uint32_t>(s.delay_values);
  }
  static void derive_pan(State &s) {
    s.fb_pan_fixed = round_clamped(static_cast<double>(s.fb_pan) * kUnity, 0, kUnity);
  }

  static bool open(State &s, float, const Allocator &) {
    derive_delay(s);
    derive_pan(s);
    return true;
  }

  // The ring keeps its contents and position: a shorter delay lets the
  // current slot be used once more before the position wraps to slot 0.
  static void recompute_fields(State &s, float, KezWord token) {
    if (token == 0)
      derive_delay(s);
    else
      derive_pan(s);
  }

  // floor(k * v / 65536): 64-bit product, arithmetic shift, low 32 bits.
  static uint32_t scaled(int32_t k, uint32_t v) {
    const int64_t product = static_cast<int64_t>(k) * static_cast<int32_t>(v);
    return static_cast<uint32_t>(static_cast<uint64_t>(product >> 16));
  }

  // The ring's positions stay within it.
  static bool restorable(const State &s, float) {
    return s.line_pos < static_cast<uint32_t>(kLineSlots) && s.line_end <= static_cast<uint32_t>(kLineSlots);
  }

  // At the front the voice would pass unchanged, and a mono destination
  // cannot carry the antiphase pair: such a block is left alone.
  static bool accepts(const State &s, bool stereo) { return stereo && s.fb_pan_fixed != 0; }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool) {
    const int32_t k = s.fb_pan_fixed;
    uint32_t pos = s.line_pos;
    for (uint32_t j = 0; j < count / 2; ++j) {
      const auto left = static_cast<uint32_t>(in[2 * j]);
      const auto right = static_cast<uint32_t>(in[2 * j + 1]);
      const auto d = static_cast<uint32_t>(s.line[pos]);
      s.line[pos] = static_cast<int32_t>(left + right) / 2;  // truncates toward zero
      if (++pos >= s.line_end) pos = 0;
      emit_word<O>(out[2 * j], static_cast<int32_t>(left + scaled(k, d - left)));
      emit_word<O>(out[2 * j + 1], static_cast<int32_t>(right - scaled(k, d + right)));
    }
    s.line_pos = pos;
  }
};

}  // namespace

constinit const Effect effects::surround = describe<Surround>();

}  // namespace kez
