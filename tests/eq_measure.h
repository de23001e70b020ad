// Measurements on an equaliser's output through the reference host: steady
// gains of a mono voice, and long runs streamed in chunks without keeping
// the whole signal.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "support/harness.h"

namespace kez::test {

inline constexpr double kProbeLevel = 1 << 24;

// Output over input amplitude of a steady sine at `freq` through a mono rig,
// measured over the last half of `seconds`. The rig's memories carry over
// from whatever ran before; the first half lets that settle.
inline double gain_at(Rig &rig, double freq, double seconds = 0.5) {
  const auto frames = static_cast<size_t>(seconds * rig.rate);
  const auto in = sine(freq, rig.rate, frames, kProbeLevel);
  const auto out = rig.run(in);
  const auto x = channel(in, 1, 0), y = channel(out, 1, 0);
  return sine_amplitude(y, frames / 2) / sine_amplitude(x, frames / 2);
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// A value of +level, -level, ... : a cosine at half the rate.
inline std::vector<int32_t> alternating(size_t frames, int32_t level) {
  std::vector<int32_t> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = (i % 2 == 0) ? level : -level;
  return v;
}

// Peaks of a long mono run: `signal_frames` of input(i), then
// `silence_frames` of zeros, streamed through the rig in chunks.
struct RunPeaks {
  double signal = 0;         // over the whole signal
  double first_silence = 0;  // over the first `window` frames of silence
  double last_silence = 0;   // over the last `window` frames of silence
};
inline RunPeaks stream_peaks(Rig &rig, const std::function<int32_t(size_t)> &input, size_t signal_frames,
                             size_t silence_frames, size_t window) {
  constexpr size_t kChunk = 4096;
  std::vector<int32_t> in(kChunk), out(kChunk);
  RunPeaks peaks;
  for (size_t at = 0; at < signal_frames + silence_frames; at += kChunk) {
    const size_t n = std::min(kChunk, signal_frames + silence_frames - at);
    for (size_t i = 0; i < n; ++i) in[i] = at + i < signal_frames ? input(at + i) : 0;
    std::fill(out.begin(), out.begin() + static_cast<long>(n), 0);
    const int32_t *src = in.data();
    int32_t *dest = out.data();
    rig.process(src, in.data() + n, dest, out.data() + n);
    for (size_t i = 0; i < n; ++i) {
      const size_t t = at + i;
      const double v = std::fabs(static_cast<double>(out[i]));
      if (t < signal_frames) {
        peaks.signal = std::max(peaks.signal, v);
      } else {
        if (t < signal_frames + window) peaks.first_silence = std::max(peaks.first_silence, v);
        if (t >= signal_frames + silence_frames - window)
          peaks.last_silence = std::max(peaks.last_silence, v);
      }
    }
  }
  return peaks;
}

}  // namespace kez::test
