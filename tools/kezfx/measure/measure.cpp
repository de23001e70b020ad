#include "measure/measure.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>

namespace kezfx {
namespace {

using Complex = std::complex<double>;
using std::numbers::pi;

// A test signal (in parts of full scale, the same on every channel) as the
// stage takes it: 32-bit mix values, or a 16-bit voice (played at `rate`, the
// output rate unless given) for a filter that reads the voice itself.
Source make_source(const HostStage &stage, const MixerSetup &m, const std::vector<double> &signal,
                   int32_t rate = 0) {
  Source s;
  s.channels = m.channels;
  s.rate = rate ? rate : m.rate;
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
double mix_scale(const HostStage &stage, double x) {
  if (!reads_voice_source(stage.provider->name)) return std::nearbyint(x * kMixFullScale);
  return std::clamp(std::nearbyint(x * 32768.0), -32768.0, 32767.0) * 2048.0;
}

MixAudio run(const HostStage &stage, const MixerSetup &m, const std::vector<double> &signal,
             Progress &progress, int32_t rate = 0) {
  return render_stage(make_source(stage, m, signal, rate), &stage, m, progress.report(), nullptr, true);
}

// The signal through every stage in turn; the settings' clamps are said
// once, by the command, not again by each run.
MixAudio run(std::span<const HostStage> stages, const MixerSetup &m, const std::vector<double> &signal,
             Progress &progress) {
  if (stages.size() == 1) return run(stages.front(), m, signal, progress);
  JobReport report = progress.report();
  report.message = nullptr;
  return render_chain(make_source(stages.front(), m, signal), {stages.begin(), stages.end()}, m, report);
}

// A real-to-complex transform of one length, planned once (FFTW): fill
// input(), run(), read bin(k) for k = 0 .. n / 2.
class RealFft {
 public:
  explicit RealFft(size_t n) : n_(n), in_(fftw_alloc_real(n)), out_(fftw_alloc_complex(n / 2 + 1)) {
    if (in_ == nullptr || out_ == nullptr)
      throw Failure("out of memory for a transform of " + std::to_string(n));
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), in_, out_, FFTW_ESTIMATE);
    if (plan_ == nullptr) throw Failure("cannot plan a transform of " + std::to_string(n));
  }
  ~RealFft() {
    if (plan_ != nullptr) fftw_destroy_plan(plan_);
    fftw_free(in_);
    fftw_free(out_);
  }
  RealFft(const RealFft &) = delete;
  RealFft &operator=(const RealFft &) = delete;

  size_t size() const { return n_; }
  double *input() { return in_; }
  void run() { fftw_execute(plan_); }
  double magnitude(size_t k) const { return std::hypot(out_[k][0], out_[k][1]); }
  double power(size_t k) const { return out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1]; }

 private:
  size_t n_;
  double *in_;
  fftw_complex *out_;
  fftw_plan plan_ = nullptr;
};

// Uniform noise in [-level, level], the same sequence every time.
std::vector<double> noise(size_t frames, double level) {
  std::vector<double> out(frames);
  uint32_t state = 0x2545f491u;
  for (double &x : out) {
    state = state * 1664525u + 1013904223u;
    x = level * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
  }
  return out;
}

// The stage with the parameter set to the value, in place of any setting of it.
HostStage with_setting(const HostStage &stage, const std::string &param, float value) {
  HostStage s = stage;
  std::erase_if(s.settings, [&](const NamedValue &x) { return x.param == param; });
  s.settings.push_back({param, value});
  return s;
}

double rms_ratio(double sum_of_squares, size_t n, double reference) {
  return std::sqrt(sum_of_squares / static_cast<double>(std::max<size_t>(n, 1))) / reference;
}

// |sum of x[n] e^{-j w n}| over one channel of [start, start + length) for
// each angular frequency w, by the Goertzel recurrence, four at a time.
std::vector<double> dft_magnitudes(const MixAudio &audio, uint32_t channel, size_t start, size_t length,
                                   const std::vector<double> &ws) {
  const size_t end = std::min(start + length, audio.frames());
  std::vector<double> out(ws.size());
  constexpr size_t kLanes = 4;
  for (size_t first = 0; first < ws.size(); first += kLanes) {
    double coefficient[kLanes] = {}, s1[kLanes] = {}, s2[kLanes] = {};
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
  out.back() = hi;
  return out;
}

Response measure_response(const HostStage &stage, const MeasureSetup &setup, Progress &progress) {
  return measure_response(std::span(&stage, 1), setup, progress);
}

Response measure_response(std::span<const HostStage> stages, const MeasureSetup &setup, Progress &progress) {
  const HostStage &stage = stages.front();  // the one that takes the voice
  const MixerSetup &m = setup.mixer;
  const double rate = m.rate;
  const double level = amplitude(setup.level_db);
  Response r;
  r.gain.assign(m.channels, {});
  if (setup.method == Method::Impulse) {
    // Long enough for a long echo with feedback to die away; the transform
    // then covers as much of it as holds more than 2^-20 of the impulse.
    const size_t rendered = std::bit_ceil(static_cast<size_t>(10.0 * rate));
    const size_t shortest = std::bit_ceil(static_cast<size_t>(rate));
    progress.add_total(rendered);
    const MixAudio out = run(stages, m, impulse_at(0, rendered, level), progress);
    const double scale = mix_scale(stage, level);
    const double threshold = std::ldexp(scale, -20);
    size_t last = 0;
    for (size_t i = 0; i < out.values.size(); ++i)
      if (std::abs(static_cast<double>(out.values[i])) > threshold) last = i / out.channels;
    const size_t n = std::clamp(std::bit_ceil(last + 1), shortest, rendered);
    RealFft fft(n);
    const auto first_bin = static_cast<size_t>(std::ceil(20.0 * static_cast<double>(n) / rate));
    for (size_t k = first_bin; k <= n / 2; ++k)
      r.freqs.push_back(static_cast<double>(k) * rate / static_cast<double>(n));
    for (uint32_t c = 0; c < m.channels; ++c) {
      for (size_t i = 0; i < n; ++i)
        fft.input()[i] = i < out.frames() ? static_cast<double>(out.values[i * out.channels + c]) : 0.0;
      fft.run();
      for (size_t k = first_bin; k <= n / 2; ++k) r.gain[c].push_back(fft.magnitude(k) / scale);
    }
    r.fft_length = n;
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
    const MixAudio out = run(stages, m, signal, quiet);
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

bool is_time_varying(const HostStage &stage, const MeasureSetup &setup) {
  const MixerSetup &m = setup.mixer;
  constexpr size_t kLength = 8192;
  const double level = amplitude(setup.level_db);
  Progress quiet("", 0, false);
  const MixAudio first = run(stage, m, impulse_at(0, kLength, level), quiet);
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
    if (difference > 1e-4 * std::max(reference, 1.0)) return true;
  }
  return false;
}

Sweep measure_sweep(const HostStage &stage, const MeasureSetup &setup, double seconds, uint32_t hop,
                    Progress &progress) {
  const MixerSetup &m = setup.mixer;
  const double rate = m.rate;
  const double level = amplitude(setup.level_db);
  const auto windows = static_cast<size_t>(seconds * rate / hop);
  std::vector<double> signal(windows * hop, 0.0);
  for (size_t k = 0; k < windows; ++k) signal[k * hop] = level;
  progress.add_total(signal.size());
  const MixAudio out = run(stage, m, signal, progress);

  Sweep s;
  s.freqs =
      log_frequencies(std::max(20.0, 2.0 * rate / hop), rate / 2.0, std::min<size_t>(setup.points, 120));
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

LevelCurve measure_levels(const HostStage &stage, const MeasureSetup &setup, Progress &progress) {
  // Each level held for a while, positive then negative: the value at the
  // end of each hold is the curve's.
  constexpr size_t kHold = 64;
  constexpr double kLowest = -96.0, kStep = 0.5;
  const MixerSetup &m = setup.mixer;
  LevelCurve curve;
  std::vector<double> signal;
  for (double db = kLowest; db <= 1e-9; db += kStep) {
    curve.input.push_back(amplitude(db));
    signal.insert(signal.end(), kHold, amplitude(db));
    signal.insert(signal.end(), kHold, -amplitude(db));
  }
  progress.add_total(signal.size());
  const MixAudio out = run(stage, m, signal, progress);
  curve.positive.assign(m.channels, {});
  curve.negative.assign(m.channels, {});
  auto level_at = [&](size_t frame, uint32_t c) {
    const double y = frame < out.frames() ? static_cast<double>(out.values[frame * out.channels + c]) : 0.0;
    return std::abs(y) / kMixFullScale;
  };
  for (size_t i = 0; i < curve.input.size(); ++i)
    for (uint32_t c = 0; c < m.channels; ++c) {
      curve.positive[c].push_back(level_at((2 * i + 1) * kHold - 1, c));
      curve.negative[c].push_back(level_at((2 * i + 2) * kHold - 1, c));
    }
  return curve;
}

ParamLevels measure_param_levels(const HostStage &stage, const MeasureSetup &setup, const std::string &param,
                                 double from, double to, size_t count, Progress &progress) {
  const MixerSetup &m = setup.mixer;
  const auto frames = static_cast<size_t>(0.5 * m.rate);
  const size_t skip = std::min<size_t>(1024, frames / 4);  // past the start of any short delay line
  const std::vector<double> signal = noise(frames, amplitude(setup.level_db));
  double input = 0;
  for (size_t n = skip; n < frames; ++n) input += std::pow(mix_scale(stage, signal[n]), 2);
  const double reference = std::sqrt(input / static_cast<double>(frames - skip));

  ParamLevels levels;
  progress.add_total(count);
  for (size_t i = 0; i < count; ++i) {
    const double value =
        count > 1 ? from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1) : from;
    Progress quiet("", 0, false);
    const MixAudio out = run(with_setting(stage, param, static_cast<float>(value)), m, signal, quiet);
    double left = 0, right = 0, sum = 0, difference = 0;
    size_t n = 0;
    for (size_t f = skip; f < std::min(frames, out.frames()); ++f, ++n) {
      const double l = out.values[f * out.channels];
      const double r = out.channels == 2 ? out.values[f * out.channels + 1] : l;
      left += l * l;
      right += r * r;
      sum += (l + r) * (l + r) / 4.0;
      difference += (l - r) * (l - r) / 4.0;
    }
    levels.values.push_back(value);
    levels.left.push_back(rms_ratio(left, n, reference));
    if (out.channels == 2) {
      levels.right.push_back(rms_ratio(right, n, reference));
      levels.sum.push_back(rms_ratio(sum, n, reference));
      levels.difference.push_back(rms_ratio(difference, n, reference));
    }
    progress.advance(1);
  }
  return levels;
}

SpuriousLevels measure_spurious(const HostStage &stage, const MeasureSetup &setup, int32_t voice_rate,
                                const std::string &param, const std::vector<float> &values, size_t count,
                                Progress &progress) {
  const MixerSetup &m = setup.mixer;
  const double rate = m.rate;
  // A 7-term Blackman-Harris window: its side lobes lie below the 16-bit
  // noise, its main lobe within 7 bins of the tone.
  constexpr double kWindow[] = {0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
                                0.01081174209837, -0.00077658482522, 0.00001388721735};
  constexpr size_t kLobe = 8;
  const size_t n = std::bit_ceil(static_cast<size_t>(rate / 3.0));
  const size_t settle = n / 8;
  std::vector<double> window(n);
  double window_power = 0;
  for (size_t i = 0; i < n; ++i) {
    double w = 0;
    for (size_t t = 0; t < std::size(kWindow); ++t)
      w += kWindow[t] * std::cos(2.0 * pi * static_cast<double>(t * i) / static_cast<double>(n));
    window[i] = w;
    window_power += w * w;
  }
  const double a = amplitude(setup.level_db);
  const double tone_power = static_cast<double>(n) * std::pow(a * kMixFullScale, 2) * window_power / 4.0;
  const auto source_frames = static_cast<size_t>(std::ceil(
                                 static_cast<double>(settle + n + 2 * m.period_frames) * voice_rate / rate)) +
                             8;

  SpuriousLevels levels;
  levels.voice_rate = voice_rate;
  levels.freqs = log_frequencies(20.0, 0.95 * voice_rate / 2.0, count);
  levels.ratio.assign(values.size(), {});
  progress.add_total(values.size() * count);
  RealFft fft(n);
  for (size_t v = 0; v < values.size(); ++v) {
    const HostStage s = with_setting(stage, param, values[v]);
    for (double f : levels.freqs) {
      std::vector<double> signal(source_frames);
      for (size_t i = 0; i < source_frames; ++i)
        signal[i] = a * std::sin(2.0 * pi * f * static_cast<double>(i) / voice_rate);
      Progress quiet("", 0, false);
      const MixAudio out = run(s, m, signal, quiet, voice_rate);
      for (size_t i = 0; i < n; ++i) {
        const size_t frame = settle + i;
        fft.input()[i] =
            frame < out.frames() ? window[i] * static_cast<double>(out.values[frame * out.channels]) : 0.0;
      }
      fft.run();
      // The voice as played: its rate is what the output's length shows
      // (the tone and its images move with it).
      const double played =
          rate * static_cast<double>(source_frames) / static_cast<double>(std::max<size_t>(out.frames(), 1));
      const double tone = f * played / voice_rate;
      // The tone's images and aliases: its reflections about every multiple
      // of the voice rate, and the tone itself when it lies above the
      // output's Nyquist, each folded into the output's band; the tone's own
      // lobe is not among them.
      std::vector<bool> counted(n / 2 + 1, false);
      auto mark = [&](double g, bool on) {
        double folded = std::fmod(g, rate);
        if (folded > rate / 2.0) folded = rate - folded;
        const double centre = folded / rate * static_cast<double>(n);
        const auto lo = static_cast<size_t>(std::max(0.0, std::ceil(centre - kLobe)));
        const auto hi = static_cast<size_t>(std::min(static_cast<double>(n / 2), std::floor(centre + kLobe)));
        for (size_t k = lo; k <= hi; ++k) counted[k] = on;
      };
      if (tone > rate / 2.0) mark(tone, true);
      for (int k = 1; k * voice_rate <= 32 * rate; ++k) {
        mark(k * played - tone, true);
        mark(k * played + tone, true);
      }
      if (tone < rate / 2.0) mark(tone, false);
      double rest = 0;
      for (size_t k = 0; k <= n / 2; ++k)
        if (counted[k]) rest += (k == 0 || k == n / 2 ? 0.5 : 1.0) * fft.power(k);
      levels.ratio[v].push_back(std::sqrt(rest / tone_power));
      progress.advance(1);
    }
  }
  return levels;
}

}  // namespace kezfx
