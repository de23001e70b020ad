#include "measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace kezfx {
namespace {

using Complex = std::complex<double>;
using std::numbers::pi;

// A test signal (in parts of full scale, the same on every channel) as the
// stage takes it: 32-bit mix values, or a 16-bit voice for a filter that reads
// the voice itself. `amplitude` receives the signal's scale in mix units.
Source make_source(const Stage &stage, const MixerSetup &m, const std::vector<double> &signal) {
  Source s;
  s.channels = m.channels;
  s.rate = m.rate;
  s.is_mix = !reads_voice_source(stage.provider->name);
  for (double x : signal)
    for (uint32_t c = 0; c < m.channels; ++c) {
      if (s.is_mix)
        s.mix.push_back(static_cast<int32_t>(std::nearbyint(x * kMixFullScale)));
      else
        s.pcm16.push_back(static_cast<int16_t>(std::clamp(std::nearbyint(x * 32768.0), -32768.0, 32767.0)));
    }
  return s;
}

// The scale of a signal value after make_source, in mix units.
double mix_scale(const Stage &stage, double x) {
  // Has to round and clamp exactly as make_source does, or the gains divided by it drift at low
  // levels. For a 16-bit voice x = 0.0001 becomes 3, not 3.2768, so this gives 3 * 2048 = 6144;
  // the unrounded value would make a gain of 1 read about 8% low.
  if (!reads_voice_source(stage.provider->name)) return std::nearbyint(x * kMixFullScale);
  return std::clamp(std::nearbyint(x * 32768.0), -32768.0, 32767.0) * 2048.0;
}

MixAudio run(const Stage &stage, const MixerSetup &m, const std::vector<double> &signal, Progress &progress) {
  return render_stage(make_source(stage, m, signal), &stage, m, progress, nullptr, true);
}

// |sum of x[n] e^{-j w n}| over one channel of [start, start + length) for
// each angular frequency w, by the Goertzel recurrence, four at a time.
std::vector<double> dft_magnitudes(const MixAudio &audio, uint32_t channel, size_t start, size_t length,
                                   const std::vector<double> &ws) {
  // Audio that ends early counts as silence from there on, and a start past its end gives
  // magnitudes of 0.
  const size_t end = std::min(start + length, audio.frames());
  std::vector<double> out(ws.size());
  constexpr size_t kLanes = 4;
  for (size_t first = 0; first < ws.size(); first += kLanes) {
    double coefficient[kLanes] = {}, s1[kLanes] = {}, s2[kLanes] = {};
    // The last group may be short: five frequencies leave one lane in use in the second pass. The
    // other lanes run along with a zero coefficient and are not read.
    const size_t lanes = std::min(kLanes, ws.size() - first);
    for (size_t l = 0; l < lanes; ++l) coefficient[l] = 2.0 * std::cos(ws[first + l]);
    for (size_t n = start; n < end; ++n) {
      const double x = static_cast<double>(audio.values[n * audio.channels + channel]);
      for (size_t l = 0; l < kLanes; ++l) {
        const double s0 = x + coefficient[l] * s1[l] - s2[l];
        s2[l] = s1[l];
        s1[l] = s0;
      }
    }
    // The squared magnitude follows from the last two states alone. Rounding can push it slightly
    // below zero, where the square root would give NaN, hence the max.
    for (size_t l = 0; l < lanes; ++l)
      out[first + l] =
          std::sqrt(std::max(0.0, s1[l] * s1[l] + s2[l] * s2[l] - coefficient[l] * s1[l] * s2[l]));
  }
  return out;
}

std::vector<double> angular(const std::vector<double> &freqs, double rate) {
  std::vector<double> ws;
  for (double f : freqs) ws.push_back(2.0 * pi * f / rate);
  return ws;
}

double amplitude(double level_db) { return std::pow(10.0, level_db / 20.0); }

std::vector<double> impulse_at(size_t position, size_t frames, double level) {
  std::vector<double> signal(frames, 0.0);
  if (position < frames) signal[position] = level;
  return signal;
}

}  // namespace

std::vector<double> log_frequencies(double lo, double hi, size_t n) {
  std::vector<double> out;
  if (n == 0) return out;
  if (n == 1) return {lo};
  for (size_t i = 0; i < n; ++i)
    out.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / static_cast<double>(n - 1)));
  // The power may miss hi by a rounding error, so the end point is set exactly.
  out.back() = hi;
  return out;
}

Response measure_response(const Stage &stage, const MeasureSetup &setup, Progress &progress) {
  const MixerSetup &m = setup.mixer;
  const double rate = m.rate;
  const double level = amplitude(setup.level_db);
  Response r;
  r.gain.assign(m.channels, {});
  if (setup.method == Method::Impulse) {
    r.freqs = log_frequencies(20.0, rate / 2.0, setup.points);
    progress.add_total(setup.impulse_frames);
    const MixAudio out = run(stage, m, impulse_at(0, setup.impulse_frames, level), progress);
    const double scale = mix_scale(stage, level);
    const auto ws = angular(r.freqs, rate);
    for (uint32_t c = 0; c < m.channels; ++c)
      for (double g : dft_magnitudes(out, c, 0, setup.impulse_frames, ws)) r.gain[c].push_back(g / scale);
    return r;
  }
  // Steady sines: each on a fresh voice, measured after it has settled over a
  // whole number of its periods.
  r.freqs = log_frequencies(20.0, rate / 2.0 * 0.98, setup.points);
  progress.add_total(r.freqs.size());
  for (double f : r.freqs) {
    const auto settle = static_cast<size_t>(std::max(0.2, 10.0 / f) * rate);
    const double cycles = std::max(std::ceil(0.1 * f), 4.0);
    const auto window = static_cast<size_t>(std::llround(cycles * rate / f));
    const double w = 2.0 * pi * f / rate;
    std::vector<double> signal(settle + window);
    for (size_t n = 0; n < signal.size(); ++n) signal[n] = level * std::sin(w * static_cast<double>(n));
    Progress quiet("", 0, false);
    const MixAudio out = run(stage, m, signal, quiet);
    // The input as fed, for the same window.
    double in_re = 0, in_im = 0;
    for (size_t n = settle; n < settle + window; ++n) {
      const double x = mix_scale(stage, signal[n]);
      in_re += x * std::cos(w * static_cast<double>(n));
      in_im -= x * std::sin(w * static_cast<double>(n));
    }
    const double in_mag = std::hypot(in_re, in_im);
    for (uint32_t c = 0; c < m.channels; ++c) {
      Complex sum = 0.0;
      for (size_t n = settle; n < settle + window && n < out.frames(); ++n)
        sum += static_cast<double>(out.values[n * out.channels + c]) *
               std::polar(1.0, -w * static_cast<double>(n));
      r.gain[c].push_back(in_mag > 0 ? std::abs(sum) / in_mag : 0.0);
    }
    progress.advance(1);
  }
  return r;
}

bool is_time_varying(const Stage &stage, const MeasureSetup &setup) {
  const MixerSetup &m = setup.mixer;
  constexpr size_t kLength = 8192;
  const double level = amplitude(setup.level_db);
  Progress quiet("", 0, false);
  // The response to an impulse at frame 0 is the pattern for the later ones. The comparison covers
  // the 8192 frames from each impulse on, about 0.17 s at 48000 Hz.
  const MixAudio first = run(stage, m, impulse_at(0, kLength, level), quiet);
  // Two delays, because a modulation that completes whole cycles in one of them looks unchanged
  // there: a period of 0.77 s shows up at 1.13 s.
  for (double seconds : {0.77, 1.13}) {
    const auto offset = static_cast<size_t>(seconds * m.rate);
    const MixAudio later = run(stage, m, impulse_at(offset, offset + kLength, level), quiet);
    double reference = 0, difference = 0;
    for (size_t i = 0; i < kLength * m.channels; ++i) {
      const double a = i < first.values.size() ? first.values[i] : 0.0;
      const size_t j = offset * m.channels + i;
      const double b = j < later.values.size() ? later.values[j] : 0.0;
      reference += a * a;
      difference += (a - b) * (a - b);
    }
    // The limit is 1e-4 of the energy, a difference of about 1% in amplitude. The floor of 1.0
    // keeps a limit above zero when the first response is silent.
    if (difference > 1e-4 * std::max(reference, 1.0)) return true;
  }
  return false;
}

Sweep measure_sweep(const Stage &stage, const MeasureSetup &setup, double seconds, uint32_t hop,
                    Progress &progress) {
  const MixerSetup &m = setup.mixer;
  const double rate = m.rate;
  const double level = amplitude(setup.level_db);
  const auto windows = static_cast<size_t>(seconds * rate / hop);
  std::vector<double> signal(windows * hop, 0.0);
  // One impulse opens each window. A response longer than `hop` runs on into the next window and
  // is measured there as well, so `hop` has to suit the stage.
  for (size_t k = 0; k < windows; ++k) signal[k * hop] = level;
  progress.add_total(signal.size());
  const MixAudio out = run(stage, m, signal, progress);

  Sweep s;
  // The lowest frequency has two periods in a window: 93.75 Hz for a hop of 1024 at 48000 Hz.
  s.freqs =
      log_frequencies(std::max(20.0, 2.0 * rate / hop), rate / 2.0, std::min<size_t>(setup.points, 120));
  // Indexed by channel, then window, then frequency, in the order of `freqs`.
  s.gain.assign(m.channels, std::vector<std::vector<double>>(windows));
  const double scale = mix_scale(stage, level);
  const auto ws = angular(s.freqs, rate);
  for (size_t k = 0; k < windows; ++k) {
    s.times.push_back(static_cast<double>(k * hop) / rate);
    for (uint32_t c = 0; c < m.channels; ++c)
      for (double g : dft_magnitudes(out, c, k * hop, hop, ws)) s.gain[c][k].push_back(g / scale);
  }
  return s;
}

}  // namespace kezfx
