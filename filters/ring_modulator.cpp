// "Ring Modulator Filter": multiplies the voice by a sinusoidal carrier and
// mixes the product with the dry value. The right channel's carrier is the
// left's sine (mode 0) or its cosine, a quarter cycle ahead.
#include <bit>
#include <cmath>

#include "filters/effects.h"
#include "math/kezmath.h"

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

  // Mix 0 adds the dry value alone.
  static const char *unchanged(const State &s, bool) {
    return s.mix == 0.0f ? "its mix is 0 (the dry input alone)" : nullptr;
  }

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

  static bool restorable(const State &s, float rate) { return s.output_rate == rate; }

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
    auto word_of = [](double shifted) {
      return static_cast<int32_t>(static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted)));
    };
    auto output = [&](int32_t input, double lo, double hi, double angle, bool cosine) {
      double shifted = modulate(input, lo) + 0x1.8p52;
      if (shifted != modulate(input, hi) + 0x1.8p52)
        shifted = modulate(input, kez::math::sin_or_cos(angle, cosine)) + 0x1.8p52;
      return word_of(shifted);
    };
    // The phase as a double: counted on, which is exact below 2^53 (some
    // 6000 years of sample times at 48 kHz); converted afresh beyond.
    const bool counted = s.phase < (uint64_t{1} << 53) - count;
    double phase = u64_to_double(s.phase);
    auto advance = [&] {
      ++s.phase;
      phase = counted ? phase + 1.0 : u64_to_double(s.phase);
    };
    // Blocks of kBlock carrier steps whose angles all lie below 2^24 (the
    // angle grows with the phase) go through the enclosures' branch-free
    // form, independent of one another, so that the compiler evaluates
    // several at once in vector registers; whether both ends agree is kept
    // as the xor of their words, combined by bitwise or. A block where
    // they differ somewhere is gone through again value by value.
    constexpr uint32_t kBlock = 16;
    // |angle| grows with the phase whatever omega's sign: the block's last
    // step bounds them all.
    const double omega_magnitude = std::fabs(omega);
    auto fast_block = [&](uint32_t steps) {
      return counted && omega_magnitude * (phase + static_cast<double>(static_cast<int32_t>(steps))) < 0x1p24;
    };
    // Frames of kChannels values, one carrier step each: the left (or only)
    // channel's carrier is the sine, the right one's the cosine where
    // kRightCosine, else the sine too (chosen once for all the frames).
    auto run = [&]<uint32_t kChannels, bool kRightCosine>() {
      using Bounds = kez::math::fast::SinCosBounds;
      auto is_cosine = [](uint32_t channel) { return kRightCosine && channel == 1; };
      auto carrier_lo = [&](const Bounds &c, uint32_t channel) {
        return is_cosine(channel) ? c.cos_lo : c.sin_lo;
      };
      auto carrier_hi = [&](const Bounds &c, uint32_t channel) {
        return is_cosine(channel) ? c.cos_hi : c.sin_hi;
      };
      // One frame's words, each decided by `output`.
      auto checked_frame = [&](const int32_t *frame_in, int32_t *words, double angle, const Bounds &c) {
        for (uint32_t ch = 0; ch < kChannels; ++ch)
          words[ch] = output(frame_in[ch], carrier_lo(c, ch), carrier_hi(c, ch), angle, is_cosine(ch));
      };
      const uint32_t frames = count / kChannels;
      uint32_t j = 0;
      for (; j + kBlock <= frames && fast_block(kBlock); j += kBlock) {
        const int32_t *block_in = in + kChannels * j;
        int32_t *block_out = out + kChannels * j;
        int32_t words[kChannels * kBlock];
        uint64_t differ = 0;
        for (uint32_t k = 0; k < kBlock; ++k) {
          const double angle = omega * (phase + static_cast<double>(static_cast<int32_t>(k)));
          const Bounds c = kez::math::fast::sin_cos_bounds_small(angle);
          for (uint32_t ch = 0; ch < kChannels; ++ch) {
            const double lo = modulate(block_in[kChannels * k + ch], carrier_lo(c, ch)) + 0x1.8p52,
                         hi = modulate(block_in[kChannels * k + ch], carrier_hi(c, ch)) + 0x1.8p52;
            differ |= std::bit_cast<uint64_t>(lo) ^ std::bit_cast<uint64_t>(hi);
            words[kChannels * k + ch] = word_of(lo);
          }
        }
        if (differ != 0) {
          for (uint32_t k = 0; k < kBlock; ++k) {
            const double angle = omega * (phase + static_cast<double>(static_cast<int32_t>(k)));
            checked_frame(block_in + kChannels * k, words + kChannels * k, angle,
                          kez::math::fast::sin_cos_bounds_small(angle));
          }
        }
        for (uint32_t k = 0; k < kChannels * kBlock; ++k) emit_word<O>(block_out[k], words[k]);
        phase += kBlock;
        s.phase += kBlock;
      }
      for (; j < frames; ++j) {
        const double angle = omega * phase;
        int32_t words[kChannels];
        checked_frame(in + kChannels * j, words, angle, kez::math::fast::sin_cos_bounds(angle));
        for (uint32_t ch = 0; ch < kChannels; ++ch) emit_word<O>(out[kChannels * j + ch], words[ch]);
        advance();
      }
    };
    if (!stereo)
      run.template operator()<1, false>();
    else if (s.mode == 0.0f)
      run.template operator()<2, false>();
    else
      run.template operator()<2, true>();
  }
};

}  // namespace

constinit const Effect effects::ring_modulator = describe<RingModulator>();

}  // namespace kez
