#include "measure/voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kezfx {

std::vector<int16_t> builtin_voice(int32_t rate, double seconds) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<double> v(frames, 0.0);
  // An arpeggio of plucked notes: harmonics that fall off and die away faster
  // the higher they are.
  constexpr double kNotes[] = {220.0, 261.63, 329.63, 440.0, 329.63, 261.63, 196.0, 246.94};
  constexpr double kSpacing = 0.36;
  const double last_start = std::max(0.0, seconds - 1.0 - 0.8);
  for (size_t k = 0; k * kSpacing <= last_start; ++k) {
    const double f0 = kNotes[k % std::size(kNotes)];
    const auto start = static_cast<size_t>(k * kSpacing * rate);
    for (size_t i = start; i < frames && i < start + static_cast<size_t>(1.2 * rate); ++i) {
      const double t = static_cast<double>(i - start) / rate;
      const double attack = std::min(1.0, t * 400.0);
      double s = 0.0;
      for (int h = 1; h <= 10 && h * f0 < rate / 2.0; ++h)
        s += std::sin(2.0 * std::numbers::pi * h * f0 * t) / h * std::exp(-t * (2.5 + 1.5 * h));
      v[i] += 0.35 * attack * s;
    }
  }
  // A soft noise hit on every other note, for the treble.
  uint32_t noise = 0x12345678u;
  for (size_t k = 0; 2 * k * kSpacing <= last_start; ++k) {
    const auto start = static_cast<size_t>((2 * k + 1) * kSpacing * rate);
    for (size_t i = start; i < frames && i < start + static_cast<size_t>(0.25 * rate); ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
      v[i] += 0.12 * white * std::exp(-static_cast<double>(i - start) / rate * 18.0);
    }
  }
  double peak = 0.0;
  for (double x : v) peak = std::max(peak, std::abs(x));
  const double gain = peak > 0 ? 0.5 / peak : 0.0;  // peak at -6 dB of full scale
  std::vector<int16_t> out(2 * frames);
  for (size_t i = 0; i < frames; ++i)
    out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(v[i] * gain * 32767.0));
  return out;
}

}  // namespace kezfx
