// "Lagrangian Interpolator": resamples a voice itself instead of letting the
// host's merge do it. It steps through the 16-bit source at the ratio of the
// voice's playback rate to its output rate and forms each output
// value with a Lagrange polynomial of order 0 to 3 through the values read at
// the most recent output steps. The histories shift once per output step, not
// once per source frame, so away from equal rates the points are not one
// frame apart and a higher order need not be more accurate.
#include <cstring>

#include "filters/effects.h"

namespace kez {
namespace {

struct Lagrange {
  static constexpr const char *name = "Lagrangian Interpolator";
  static constexpr const char *note =
      "Order applies to a stereo output only (a mono output always takes the second-order formula, and a "
      "stereo voice's left channel alone); a higher order is not more accurate: from 44.1 to 48 kHz order 1 "
      "is the most accurate, 3 (the default) the least.";

  struct State {
    float output_rate;       // Hz, the instance's
    float left_history[3];   // inputs one, two and three steps back
    float right_history[3];  // the same for the right channel of a stereo source
    float step;              // source frames per output step, set by every call
    float order;
    float position;  // fraction of a frame carried into the next call, [0, 1)
  };

  static constexpr Param<State> params[] = {
      {"LaGrange Filter Order", "order", 0, 3.0f, 0.0f, 3.0f, Unit::None, &State::order},
  };
  // The order is read by every call; nothing is derived from it.
  static constexpr Recompute recompute = Recompute::Never;

  static constexpr double kSixth = 0.166f;  // deliberately not 1/6: the float nearest 0.166

  static bool open(State &s, float rate, const Allocator &) {
    s.output_rate = rate;
    return true;
  }

  static bool restorable(const State &s, float rate) { return s.output_rate == rate; }

  using History = float[3];

  static void shift(History &h, float x) {
    h[2] = h[1];
    h[1] = h[0];
    h[0] = x;
  }

  // The polynomial through the history entries the order uses (oldest at
  // abscissa 0) and x (at abscissa `order`), evaluated at f.
  static double interpolate(const History &h, float x, float f, int order) {
    const double t = f;
    const double p1 = h[0], p2 = h[1], p3 = h[2], v = x;
    switch (order) {
      case 0:
        return v;
      case 1: {
        const auto w0 = static_cast<float>(1.0 - t);
        const float w1 = f;
        return w0 * p1 + w1 * v;
      }
      case 2: {
        const auto w0 = static_cast<float>((t - 1.0) * (t - 2.0) / 2.0);
        const auto w1 = static_cast<float>(-t * (t - 2.0));
        const auto w2 = static_cast<float>(t * (t - 1.0) / 2.0);
        return w0 * p2 + w1 * p1 + w2 * v;
      }
      default: {
        const auto w0 = static_cast<float>(-kSixth * (t - 1.0) * (t - 2.0) * (t - 3.0));
        const auto w1 = static_cast<float>(0.5 * t * (t - 2.0) * (t - 3.0));
        const auto w2 = static_cast<float>(-0.5 * t * (t - 1.0) * (t - 3.0));
        const auto w3 = static_cast<float>(kSixth * t * (t - 1.0) * (t - 2.0));
        return w0 * p3 + w1 * p2 + w2 * p1 + w3 * v;
      }
    }
  }

  // The rounded value, shifted from the 16-bit scale to the mix scale.
  static void add_shifted(int32_t &dest, double y) {
    dest = static_cast<int32_t>(static_cast<uint32_t>(dest) + (mix_word(y) << 11));
  }

  // The frame a position falls in, when it lies inside the source range.
  static bool frame_at(float p, size_t frames, size_t &k) {
    if (!(p >= 0.0f) || !(static_cast<double>(p) < static_cast<double>(frames))) return false;
    k = static_cast<size_t>(p);
    return true;
  }

  static size_t span_bytes(const void *begin, const void *end) {
    const auto b = reinterpret_cast<uintptr_t>(begin), e = reinterpret_cast<uintptr_t>(end);
    return e > b ? e - b : 0;
  }

  static float load16(const uint8_t *source, size_t element) {
    int16_t v;
    std::memcpy(&v, source + 2 * element, sizeof v);
    return v;
  }

  static void resample(State &s, const effects::ResampleCall &c) {
    const auto *source = static_cast<const uint8_t *>(*c.source_cursor);
    int32_t *const dest = *c.dest_cursor;
    if (s.output_rate == 0.0f) return;  // nothing to step by: the voice stays silent
    s.step = static_cast<float>(static_cast<double>(c.playback_rate) / static_cast<double>(s.output_rate));

    const bool stereo_source = c.stereo_source, stereo_dest = c.stereo_dest;
    const size_t source_width = stereo_source ? 2 : 1;  // elements per frame
    const size_t dest_width = stereo_dest ? 2 : 1;
    const size_t frames = span_bytes(source, c.source_end) / 2 / source_width;
    const size_t room = span_bytes(dest, c.dest_end) / 4;
    float p = s.position;
    size_t k = 0;
    if (room < dest_width || !frame_at(p, frames, k)) return;

    // A mono destination always takes the second-order formula.
    const int order = stereo_dest ? round_clamped(s.order, 0, 3) : 2;
    size_t i = 0;
    for (;;) {
      const auto f = static_cast<float>(static_cast<double>(p) - static_cast<double>(k));
      p = static_cast<float>(static_cast<double>(p) + static_cast<double>(s.step));
      const size_t e = k * source_width;
      const float left = load16(source, e);
      if (!stereo_dest) {
        add_shifted(dest[i], interpolate(s.left_history, left, f, 2));
        s.left_history[1] = s.left_history[0];
        s.left_history[0] = left;
      } else if (stereo_source) {
        const float right = load16(source, e + 1);
        add_shifted(dest[i], interpolate(s.left_history, left, f, order));
        add_shifted(dest[i + 1], interpolate(s.right_history, right, f, order));
        shift(s.left_history, left);
        shift(s.right_history, right);
      } else {
        const double y = interpolate(s.left_history, left, f, order);
        add_shifted(dest[i], y);
        add_shifted(dest[i + 1], y);
        shift(s.left_history, left);
      }
      i += dest_width;
      if (room - i < dest_width || !frame_at(p, frames, k)) break;
    }

    // The cursor moves on by the whole frames passed; the fraction left over
    // is where the next call starts, unless the range ran out first.
    size_t passed = 0;
    float carry = 0.0f;
    if (p >= 0.0f && static_cast<double>(p) < static_cast<double>(frames) + 1.0) {
      passed = static_cast<size_t>(p);
      carry = static_cast<float>(static_cast<double>(p) - static_cast<double>(passed));
    } else if (p >= 0.0f) {
      passed = frames;
    }
    s.position = carry;
    *c.source_cursor = source + 2 * source_width * passed;
    *c.dest_cursor = dest + i;
  }
};

}  // namespace

constinit const Effect effects::interpolator = describe<Lagrange>();

void effects::resample(void *instance, const ResampleCall &call) {
  Lagrange::resample(static_cast<EffectInstance<Lagrange> *>(instance)->state, call);
}

}  // namespace kez
