// "Compressor Filter": a static logarithmic transfer curve applied value by
// value. Small values are scaled by a constant factor, large ones grow ever
// more slowly; positive and negative values alike. No level detector: each
// output depends on the input value at the same instant alone.
#include <bit>
#include <cmath>

#include "filters/effects.h"
#include "math/kezmath.h"

namespace kez {
namespace {

struct Compressor {
  static constexpr const char *name = "Compressor Filter";
  static constexpr const char *note =
      "Ratio is not n:1: it mostly lowers the level (small values +2.3 dB at 1, -8.6 dB at 4, -21 dB at 8; "
      "full scale at most 3 dB less), and 10 gives silence (the dry share alone below mix 1).";

  struct State {
    float ratio;  // bends the curve: 1 (gentle) .. 10 (silence)
    float mix;    // share of the shaped value in the output
  };

  // Mix 0 adds the dry value alone.
  static const char *unchanged(const State &s, bool) {
    return s.mix == 0.0f ? "its mix is 0 (the dry input alone)" : nullptr;
  }

  static constexpr Param<State> params[] = {
      {"Compressor Ratio", "ratio", 0, 4.0f, 1.0f, 10.0f, Unit::None, &State::ratio},
      {"Compressor Mix", "mix", 1, 1.0f, 0.0f, 1.0f, Unit::Mix, &State::mix},
  };
  // The curve is derived afresh by every processing call.
  static constexpr Recompute recompute = Recompute::Never;

  static constexpr double kFullScale = 67108864.0;      // 2^26: a 16-bit sample << 11
  static constexpr double kInverseFullScale = 0x1p-26;  // 2^-26
  static constexpr double kTenth = 0.1f;                // the float nearest 0.1

  template <Output O>
  static void process(State &s, const int32_t *in, int32_t *out, uint32_t count, bool stereo) {
    const double ratio = s.ratio;
    const double scale = static_cast<float>(kFullScale / kez::math::log(ratio + 1.0));
    const double slope = static_cast<float>((10.0 - ratio) * kTenth * kInverseFullScale);
    const double mix = s.mix;
    // The same curve for every value, no link between the channels; a stereo
    // destination takes whole pairs only, so a trailing odd value is left.
    //
    // For x < 0 the curve is x - mix (scale ln(1 - t) + x); with |x| and the
    // sign s of x this is the same rounding of the same values as
    // x + mix (s scale ln(1 + slope |x|) - x), since negation is exact and
    // rounding to nearest is symmetric: one form for both signs, and the
    // result is s times u = |x| + mix (scale L - |x|), L the correctly
    // rounded logarithm of 1 + slope |x| (in [1, 30]).
    auto shape = [&](double x, double log_value) {
      const double sign = x >= 0.0 ? 1.0 : -1.0;
      return x + mix * (sign * (scale * log_value) - x);
    };
    auto exact = [&](double x) { return mix_word(shape(x, kez::math::log(1.0 + slope * std::fabs(x)))); };
    // u lies within B of (1 - mix) |x| + (mix scale) v, v the estimate of L
    // (fast::log_near): mix scale 2^-42 from the estimate, and below 2^-19
    // from the roundings of both forms (four and three, at most 2^-21 each:
    // |u| < 2^32). Where that value, signed, lies nearer to its integer than
    // 1/2 - B, the result rounds to the same integer; only the others, about
    // one value in 2^13, take the correctly rounded logarithm. Adding 1.5
    // 2^52 rounds it to that integer (ties to even) and leaves the integer's
    // low 32 bits in the low word. The values go through in blocks whose
    // estimates are independent of one another, so that the compiler
    // evaluates several at once in vector registers.
    const double dry = 1.0 - mix, wet = mix * scale;
    const double margin = 0.5 - (wet * 0x1.01p-42 + 0x1p-18);
    static_assert(kez::math::fast::kLogNearError == 0x1p-42);
    // The estimate's word, and in the sign bit of `decided` whether it is
    // the result (|x - n| - (1/2 - B) < 0): blocks combine theirs by
    // bitwise and, which vectorises where a count of booleans would not.
    auto estimate = [&](int32_t input, uint64_t &decided) {
      const double x = input;
      const double ax = std::fabs(x);
      const double u = ax * dry + kez::math::fast::log_near(1.0 + slope * ax) * wet;  // arg in [1, 30]
      const double y = std::bit_cast<double>(std::bit_cast<uint64_t>(u) |
                                             (std::bit_cast<uint64_t>(x) & 0x8000000000000000ull));
      const double shifted = y + 0x1.8p52;
      decided &= std::bit_cast<uint64_t>(std::fabs(y - (shifted - 0x1.8p52)) - margin);
      return static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted));
    };
    auto is_decided = [](uint64_t decided) { return (decided >> 63) != 0; };
    constexpr uint32_t kBlock = 16;
    const uint32_t values = stereo ? count / 2 * 2 : count;
    uint32_t i = 0;
    for (; i + kBlock <= values; i += kBlock) {
      const int32_t *block_in = in + i;
      int32_t *block_out = out + i;
      uint32_t words[kBlock];
      uint64_t decided = ~uint64_t{0};
      for (uint32_t k = 0; k < kBlock; ++k) words[k] = estimate(block_in[k], decided);
      if (!is_decided(decided)) {
        for (uint32_t k = 0; k < kBlock; ++k) {
          uint64_t this_decided = ~uint64_t{0};
          estimate(block_in[k], this_decided);
          if (!is_decided(this_decided)) words[k] = exact(block_in[k]);
        }
      }
      for (uint32_t k = 0; k < kBlock; ++k) emit_word<O>(block_out[k], static_cast<int32_t>(words[k]));
    }
    for (; i < values; ++i) {
      uint64_t decided = ~uint64_t{0};
      const uint32_t word = estimate(in[i], decided);
      emit_word<O>(out[i], static_cast<int32_t>(is_decided(decided) ? word : exact(in[i])));
    }
  }
};

}  // namespace

constinit const Effect effects::compressor = describe<Compressor>();

}  // namespace kez
