// "Compressor Filter": a static logarithmic transfer curve applied value by
// value. Small values are scaled by a constant factor, large ones grow ever
// more slowly; positive and negative values alike. No level detector: each
// output depends on the input value at the same instant alone.
#include <cmath>

#include "filters/effects.h"
#include "framework/kezmath.h"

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
    // rounding to nearest is symmetric: one form for both signs.
    //
    // That form, and the rounding to an integer after it, are monotonic in
    // the logarithm's value. So where both ends of an enclosure of the
    // correctly rounded logarithm round to the same integer, the logarithm
    // itself does too, and its full evaluation is needed only in the rare
    // cases where they differ (about one value in 2^10). |y| < 2^33, so
    // adding 1.5 2^52 rounds it to an integer (ties to even).
    auto shape = [&](double x, double log_value) {
      const double sign = x >= 0.0 ? 1.0 : -1.0;
      return x + mix * (sign * (scale * log_value) - x);
    };
    const uint32_t values = stereo ? count / 2 * 2 : count;
    for (uint32_t i = 0; i < values; ++i) {
      const double x = in[i];
      const double arg = 1.0 + slope * std::fabs(x);  // in [1, 30]: normal and positive
      const kez::math::fast::Enclosure e = kez::math::fast::log_enclosure(arg);
      const double r_lo = shape(x, e.lo) + 0x1.8p52, r_hi = shape(x, e.hi) + 0x1.8p52;
      const double y = r_lo == r_hi ? r_lo - 0x1.8p52 : shape(x, kez::math::log(arg));
      emit<O>(out[i], y);
    }
  }
};

}  // namespace

constinit const Effect effects::compressor = describe<Compressor>();

}  // namespace kez
