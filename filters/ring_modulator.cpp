// "Ring Modulator Filter": multiplies the voice by a sinusoidal carrier and
// mixes the product with the dry value. The right channel's carrier is the
// left's sine (mode 0) or its cosine, a quarter cycle ahead.
#include <bit>
#include <cmath>

#include "filters/effects.h"
#include "framework/kezmath.h"

namespace kez {
namespace {

struct RingModulator {
  static constexpr const char *name = "Ring Modulator Filter";

  struct State {
    float frequency;  // carrier, Hz
    float mode;       // exactly 0: right carrier is the sine; else the cosine
    float mix;
    float output_rate;  // the instance's, as it was opened
    // Sample times since the voice was opened. An exact count: a float
    // counter would stop at 2^24 and stand the carrier still.
    uint64_t phase;
  };

  // The frequency may go up to half the rate the parameter call sees.
  static constexpr Param<State> params[] = {
      {"Ring Mod Freq", "frequency", 0, 2.0f, 1.0f, 0.0f, Unit::Hz, &State::frequency, UpperBound::HalfRate},
      {"Ring Mod Mode", "mode", 1, 1.0f, 0.0f, 1.0f, Unit::None, &State::mode, UpperBound::Fixed,
       Control::Toggle},
      {"Ring Mod Mix", "mix", 2, 0.5f, 0.0f, 1.0f, Unit::Mix, &State::mix},
  };
  // The carrier step is derived afresh by every processing call.
  static constexpr Recompute recompute = Recompute::Never;

  static constexpr double kTwoPi = 6.2831855f;

  static bool open(State &s, float rate, const Allocator &) {
    s.output_rate = rate;
    s.phase = 0;
    return true;
  }

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const double omega =
        static_cast<float>((static_cast<double>(s.frequency) / static_cast<double>(s.output_rate)) * kTwoPi);
    const double mix = s.mix;
    const double dry = static_cast<float>(1.0 - mix);
    auto modulate = [&](int32_t input, double carrier) {
      const double x = static_cast<double>(input);
      return mix * (x * carrier) + dry * x;
    };
    // The modulated value, and the integer it rounds to, are monotonic in
    // the carrier: where both ends of an enclosure of the correctly rounded
    // carrier give the same integer, so does the carrier itself, which is
    // computed only where they differ (a few values in a million). |y| is
    // below 2^34, so y + 1.5 2^52 is that integer plus 1.5 2^52, exactly, and
    // its low 32 bits are the integer's, the word add_mix would add.
    auto output = [&](int32_t input, double lo, double hi, double angle, bool cosine) {
      double shifted = modulate(input, lo) + 0x1.8p52;
      if (shifted != modulate(input, hi) + 0x1.8p52)
        shifted = modulate(input, kez::math::sin_or_cos(angle, cosine)) + 0x1.8p52;
      return static_cast<int32_t>(static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted)));
    };
    // The phase as a double: counted on, which is exact below 2^53 (some
    // 6000 years of sample times at 48 kHz); converted afresh beyond.
    const bool counted = s.phase < (uint64_t{1} << 53) - count;
    double phase = u64_to_double(s.phase);
    auto advance = [&] {
      ++s.phase;
      phase = counted ? phase + 1.0 : u64_to_double(s.phase);
    };
    if (!stereo) {
      for (uint32_t i = 0; i < count; ++i) {
        const double angle = omega * phase;
        const auto c = kez::math::fast::sin_cos_bounds(angle);
        emit_word<O>(out[i], output(in[i], c.sin_lo, c.sin_hi, angle, false));
        advance();
      }
      return;
    }
    const bool right_sine = s.mode == 0.0f;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      const double angle = omega * phase;
      const auto c = kez::math::fast::sin_cos_bounds(angle);
      emit_word<O>(out[i], output(in[i], c.sin_lo, c.sin_hi, angle, false));
      emit_word<O>(out[i + 1], right_sine ? output(in[i + 1], c.sin_lo, c.sin_hi, angle, false)
                                          : output(in[i + 1], c.cos_lo, c.cos_hi, angle, true));
      advance();
    }
  }
};

}  // namespace

constinit const Effect effects::ring_modulator = describe<RingModulator>();

}  // namespace kez
