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
    const bool right_sine = s.mode == 0.0f;
    // Blocks of kBlock carrier steps whose angles all lie below 2^24 (the
    // angle grows with the phase) go through the enclosures' branch-free
    // form, independent of one another, so that the compiler evaluates
    // several at once in vector registers; whether both ends agree is kept
    // as the xor of their words, combined by bitwise or. A block where
    // they differ somewhere is gone through again value by value.
    constexpr uint32_t kBlock = 16;
    auto word_of = [](double shifted) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted)); };
    // |angle| grows with the phase whatever omega's sign: the block's last
    // step bounds them all.
    const double omega_magnitude = std::fabs(omega);
    auto fast_block = [&](uint32_t steps) {
      return counted && omega_magnitude * (phase + static_cast<double>(static_cast<int32_t>(steps))) < 0x1p24;
    };
    if (!stereo) {
      uint32_t i = 0;
      for (; count - i >= kBlock && fast_block(kBlock); i += kBlock) {
        const int32_t *block_in = in + i;
        int32_t *block_out = out + i;
        uint32_t words[kBlock];
        uint64_t differ = 0;
        for (uint32_t k = 0; k < kBlock; ++k) {
          const double angle = omega * (phase + static_cast<double>(static_cast<int32_t>(k)));
          const auto c = kez::math::fast::sin_cos_bounds_small(angle);
          const double lo = modulate(block_in[k], c.sin_lo) + 0x1.8p52,
                       hi = modulate(block_in[k], c.sin_hi) + 0x1.8p52;
          differ |= std::bit_cast<uint64_t>(lo) ^ std::bit_cast<uint64_t>(hi);
          words[k] = word_of(lo);
        }
        if (differ != 0) {
          for (uint32_t k = 0; k < kBlock; ++k) {
            const double angle = omega * (phase + static_cast<double>(static_cast<int32_t>(k)));
            const auto c = kez::math::fast::sin_cos_bounds_small(angle);
            words[k] = static_cast<uint32_t>(output(block_in[k], c.sin_lo, c.sin_hi, angle, false));
          }
        }
        for (uint32_t k = 0; k < kBlock; ++k) emit_word<O>(block_out[k], static_cast<int32_t>(words[k]));
        phase += kBlock;
        s.phase += kBlock;
      }
      for (; i < count; ++i) {
        const double angle = omega * phase;
        const auto c = kez::math::fast::sin_cos_bounds(angle);
        emit_word<O>(out[i], output(in[i], c.sin_lo, c.sin_hi, angle, false));
        advance();
      }
      return;
    }
    const uint32_t frames = count / 2;
    uint32_t j = 0;
    // The right channel's carrier chosen once for all the blocks.
    auto stereo_blocks = [&]<bool kRightSine>() {
      for (; j + kBlock <= frames && fast_block(kBlock); j += kBlock) {
        const int32_t *block_in = in + 2 * j;
        int32_t *block_out = out + 2 * j;
        uint32_t words[2 * kBlock];
        uint64_t differ = 0;
        for (uint32_t k = 0; k < kBlock; ++k) {
          const double angle = omega * (phase + static_cast<double>(static_cast<int32_t>(k)));
          const auto c = kez::math::fast::sin_cos_bounds_small(angle);
          const double left_lo = modulate(block_in[2 * k], c.sin_lo) + 0x1.8p52,
                       left_hi = modulate(block_in[2 * k], c.sin_hi) + 0x1.8p52;
          const double right_lo = modulate(block_in[2 * k + 1], kRightSine ? c.sin_lo : c.cos_lo) + 0x1.8p52,
                       right_hi = modulate(block_in[2 * k + 1], kRightSine ? c.sin_hi : c.cos_hi) + 0x1.8p52;
          differ |= (std::bit_cast<uint64_t>(left_lo) ^ std::bit_cast<uint64_t>(left_hi)) |
                    (std::bit_cast<uint64_t>(right_lo) ^ std::bit_cast<uint64_t>(right_hi));
          words[2 * k] = word_of(left_lo);
          words[2 * k + 1] = word_of(right_lo);
        }
        if (differ != 0) {
          for (uint32_t k = 0; k < kBlock; ++k) {
            const double angle = omega * (phase + static_cast<double>(static_cast<int32_t>(k)));
            const auto c = kez::math::fast::sin_cos_bounds_small(angle);
            words[2 * k] = static_cast<uint32_t>(output(block_in[2 * k], c.sin_lo, c.sin_hi, angle, false));
            words[2 * k + 1] = static_cast<uint32_t>(
                kRightSine ? output(block_in[2 * k + 1], c.sin_lo, c.sin_hi, angle, false)
                           : output(block_in[2 * k + 1], c.cos_lo, c.cos_hi, angle, true));
          }
        }
        for (uint32_t k = 0; k < 2 * kBlock; ++k) emit_word<O>(block_out[k], static_cast<int32_t>(words[k]));
        phase += kBlock;
        s.phase += kBlock;
      }
    };
    if (right_sine)
      stereo_blocks.template operator()<true>();
    else
      stereo_blocks.template operator()<false>();
    for (uint32_t i = 2 * j; i + 1 < count; i += 2) {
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
