// Measuring what a filter does by driving the module with test signals: its
// frequency response from an impulse or from steady sines, whether it changes
// over time, and how its response sweeps.
#pragma once

#include <cstdint>
#include <vector>

#include "render.h"

namespace kezfx {

enum class Method { Impulse, Sine };

struct MeasureSetup {
  MixerSetup mixer;
  Method method = Method::Impulse;
  double level_db = -12.0;  // test signal peak, dB of full scale
  size_t points = 200;      // frequencies, log-spaced from 20 Hz to Nyquist
  size_t impulse_frames = 65536;
};

// n frequencies spaced evenly on a log axis from lo to hi, both included.
std::vector<double> log_frequencies(double lo, double hi, size_t n);

struct Response {
  std::vector<double> freqs;
  std::vector<std::vector<double>> gain;  // per output channel, linear
};
Response measure_response(const Stage &stage, const MeasureSetup &setup, Progress &progress);

// Whether an impulse later on meets a different response than one at the
// start (a modulated, swept or panning effect).
bool is_time_varying(const Stage &stage, const MeasureSetup &setup);

struct Sweep {
  std::vector<double> times;  // seconds, start of each window
  std::vector<double> freqs;
  std::vector<std::vector<std::vector<double>>> gain;  // [channel][window][frequency], linear
};
// The response to an impulse every `hop` frames for `seconds`, one column per
// impulse.
Sweep measure_sweep(const Stage &stage, const MeasureSetup &setup, double seconds, uint32_t hop,
                    Progress &progress);

}  // namespace kezfx
