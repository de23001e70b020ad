// Measuring what a filter does by driving the module with test signals: its
// frequency response from an impulse (by FFT) or from steady sines, whether it
// changes over time, how its response sweeps, and for effects whose response
// is flat what they do instead: a level curve, levels over a position
// parameter, and a resampler's images and aliases.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cli/progress.h"
#include "engine/host/stream_chain.h"
#include "kezfx.h"

namespace kezfx {

enum class Method { Impulse, Sine };

struct MeasureSetup {
  MixerSetup mixer;
  Method method = Method::Impulse;
  double level_db = -12.0;  // test signal peak, dB of full scale
  size_t points = 200;      // sines (and sweep rows): frequencies, log-spaced from 20 Hz to Nyquist
};

// n frequencies spaced evenly on a log axis from lo to hi, both included.
std::vector<double> log_frequencies(double lo, double hi, size_t n);

struct Response {
  std::vector<double> freqs;
  std::vector<std::vector<double>> gain;  // per output channel, linear
  size_t fft_length = 0;                  // impulse: the transform's length
};
// With an impulse: every bin from 20 Hz to Nyquist of an FFT as long as the
// impulse response takes to die away (at least a second; ten at most). With
// sines: `points` frequencies.
Response measure_response(const HostStage &stage, const MeasureSetup &setup, Progress &progress);
// The same through a chain: the first stage takes the test signal, each
// further one the stage before's mix.
Response measure_response(std::span<const HostStage> stages, const MeasureSetup &setup, Progress &progress);

// Whether an impulse later on meets a different response than one at the
// start (a modulated, swept or panning effect).
bool is_time_varying(const HostStage &stage, const MeasureSetup &setup);

struct Sweep {
  std::vector<double> times;  // seconds, start of each window
  std::vector<double> freqs;
  std::vector<std::vector<std::vector<double>>> gain;  // [channel][window][frequency], linear
};
// The response to an impulse every `hop` frames for `seconds`, one column per
// impulse.
Sweep measure_sweep(const HostStage &stage, const MeasureSetup &setup, double seconds, uint32_t hop,
                    Progress &progress);

// Output level against input level, both in parts of full scale, for steady
// values held one after the other (a static curve: the compressor's), from
// -96 dBFS to full scale in steps of 0.5 dB.
struct LevelCurve {
  std::vector<double> input;
  std::vector<std::vector<double>> positive, negative;  // [channel][level], magnitudes
};
LevelCurve measure_levels(const HostStage &stage, const MeasureSetup &setup, Progress &progress);

// Levels (RMS) of the output channels, of their half sum and of their half
// difference, relative to the input's, with the parameter set to each value
// in turn; the voice is noise, the same on both channels.
struct ParamLevels {
  std::vector<double> values;
  std::vector<double> left, right, sum, difference;  // a mono output: left only
};
ParamLevels measure_param_levels(const HostStage &stage, const MeasureSetup &setup, const std::string &param,
                                 double from, double to, size_t count, Progress &progress);

// For a filter that resamples the voice itself: a tone played at the voice
// rate, at each frequency from 20 Hz to near the voice's Nyquist, and the
// level of its images and aliases in the output (its reflections about the
// multiples of the voice rate, folded into the output's band) relative to the
// tone, once per value of the parameter.
struct SpuriousLevels {
  int32_t voice_rate = 0;
  std::vector<double> freqs;
  std::vector<std::vector<double>> ratio;  // [parameter value][frequency], amplitude ratio
};
SpuriousLevels measure_spurious(const HostStage &stage, const MeasureSetup &setup, int32_t voice_rate,
                                const std::string &param, const std::vector<float> &values, size_t count,
                                Progress &progress);

}  // namespace kezfx
