#include "measure/design.h"

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>

namespace kezfx {
namespace {

using Complex = std::complex<double>;
using std::numbers::pi;

struct Biquad {
  double b0, b1, b2, a0, a1, a2;
  Complex at(double w) const {
    const Complex z1 = std::polar(1.0, -w);  // z^-1
    const Complex z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
  }
};

// The value of a parameter by its registered name.
std::optional<double> value_of(std::span<const NamedValue> values, std::string_view name) {
  for (const auto &v : values)
    if (v.param == name) return static_cast<double>(v.value);
  return std::nullopt;
}

// The analog frequency the bilinear transform maps the digital angular
// frequency w to, for s = k (1 - z^-1) / (1 + z^-1): s = j k tan(w / 2).
Complex bilinear_s(double k, double w) { return Complex(0.0, k * std::tan(w / 2.0)); }

// H(w) of one design, w the digital angular frequency (0 .. pi).
using Response = std::function<Complex(double w)>;

// Second-order band-pass, unit gain at the centre, -3 dB points `width` apart
// (bandwidth prewarped through a tangent).
std::optional<Response> band_pass(std::span<const NamedValue> v, double rate) {
  const auto center = value_of(v, "Bandpass Center"), width = value_of(v, "Bandpass Width");
  if (!center || !width) return std::nullopt;
  const double k = 1.0 / std::tan(pi * *width / rate);
  const double g = 1.0 / (1.0 + k);
  const Biquad f{g, 0.0, -g, 1.0, -2.0 * std::cos(2.0 * pi * *center / rate) * g * k, g * (k - 1.0)};
  return [f](double w) { return f.at(w); };
}

// Butterworth high-pass s^2 / (s^2 + sqrt2 s + 1), bilinear with the cutoff
// prewarped.
std::optional<Response> high_pass(std::span<const NamedValue> v, double rate) {
  const auto cutoff = value_of(v, "Highpass Cutoff");
  if (!cutoff) return std::nullopt;
  const double k = 1.0 / std::tan(pi * *cutoff / rate);
  return [k](double w) {
    const Complex s = bilinear_s(k, w);
    return s * s / (s * s + std::numbers::sqrt2 * s + 1.0);
  };
}

// Peaking section (s^2/w0^2 + (3 + g) q s/w0 + 1) / (s^2/w0^2 + (3 - g) q s/w0 + 1),
// g = gain * 5/33, by the plain bilinear transform s = 2R (1 - z^-1)/(1 + z^-1).
std::optional<Response> parametric(std::span<const NamedValue> v, double rate) {
  const auto center = value_of(v, "ParmEQ Center"), q = value_of(v, "ParmEQ Q"),
             gain = value_of(v, "ParmEQ Gain");
  if (!center || !q || !gain) return std::nullopt;
  const double w0 = 2.0 * pi * *center, g = *gain * 5.0 / 33.0, width = *q;
  return [=](double w) {
    const Complex u = bilinear_s(2.0 * rate, w) / w0;
    return (u * u + (3.0 + g) * width * u + 1.0) / (u * u + (3.0 - g) * width * u + 1.0);
  };
}

// Two-pole resonator: poles at radius exp(-2 pi width / R) and the centre's
// angle, input gain for unit gain at the peak.
std::optional<Response> resonator(std::span<const NamedValue> v, double rate) {
  const auto center = value_of(v, "Resonator Center"), width = value_of(v, "Resonator Width");
  if (!center || !width) return std::nullopt;
  const double r = std::exp(-2.0 * pi * *width / rate);
  const double a1 = -4.0 * r / (1.0 + r) * std::cos(2.0 * pi * *center / rate);
  const double b0 = (1.0 - r) * std::sqrt(1.0 - a1 * a1 / (4.0 * r));
  const Biquad f{b0, 0.0, 0.0, 1.0, a1, r};
  return [f](double w) { return f.at(w); };
}

// Shelves of slope 1, gain A^2 = 10^(G/20) on the shelf and half of it (in
// dB) at the corner: low shelf A (s^2 + sqrt(2A) s + A) / (A s^2 + sqrt(2A) s + 1),
// high shelf A (A s^2 + sqrt(2A) s + 1) / (s^2 + sqrt(2A) s + A), each bilinear
// with its corner prewarped; the two in series.
std::optional<Response> shelving(std::span<const NamedValue> v, double rate) {
  const auto low_freq = value_of(v, "ShelvingEQ LowFreq"), low_gain = value_of(v, "ShelvingEQ LowGain");
  const auto high_freq = value_of(v, "ShelvingEQ HighFreq"), high_gain = value_of(v, "ShelvingEQ HighGain");
  if (!low_freq || !low_gain || !high_freq || !high_gain) return std::nullopt;
  const double al = std::pow(10.0, *low_gain / 40.0), ah = std::pow(10.0, *high_gain / 40.0);
  const double kl = 1.0 / std::tan(pi * *low_freq / rate), kh = 1.0 / std::tan(pi * *high_freq / rate);
  // A corner at the Nyquist frequency maps every frequency to s = 0: the low
  // shelf is then its shelf gain throughout, the high shelf unity.
  const bool low_flat = *low_freq >= rate / 2.0, high_flat = *high_freq >= rate / 2.0;
  return [=](double w) {
    const Complex sl = bilinear_s(kl, w), sh = bilinear_s(kh, w);
    const double rl = std::sqrt(2.0 * al), rh = std::sqrt(2.0 * ah);
    const Complex low =
        low_flat ? Complex(al * al) : al * (sl * sl + rl * sl + al) / (al * sl * sl + rl * sl + 1.0);
    const Complex high =
        high_flat ? Complex(1.0) : ah * (ah * sh * sh + rh * sh + 1.0) / (sh * sh + rh * sh + ah);
    return low * high;
  };
}

struct Design {
  std::string_view provider;
  std::optional<Response> (*make)(std::span<const NamedValue>, double);
};
constexpr Design kDesigns[] = {
    {"BandPass Filter", band_pass},     {"HighPass Filter", high_pass},  {"Parametric EQ Filter", parametric},
    {"Resonator EQ Filter", resonator}, {"ShelvingEQ Filter", shelving},
};

}  // namespace

bool has_design(std::string_view provider_name) {
  for (const auto &d : kDesigns)
    if (d.provider == provider_name) return true;
  return false;
}

std::optional<std::vector<double>> design_magnitude(std::string_view provider_name,
                                                    std::span<const NamedValue> values, double rate,
                                                    std::span<const double> freqs) {
  for (const auto &d : kDesigns) {
    if (d.provider != provider_name) continue;
    const auto response = d.make(values, rate);
    if (!response) return std::nullopt;
    std::vector<double> out;
    for (double f : freqs) out.push_back(std::abs((*response)(2.0 * pi * f / rate)));
    return out;
  }
  return std::nullopt;
}

}  // namespace kezfx
