// The subcommands, each from its parsed options; each returns the exit status
// or throws UsageError / Failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kezfx {

struct ListOptions {
  std::vector<std::string> filters;  // empty: all
  int32_t rate = 48000;
  uint32_t channels = 2;
  bool json = false;
};
int run_list(const ListOptions &options);

// What apply, resample and capture share: how the output's rate is reached,
// its level and its tail.
struct OutputOptions {
  bool host_resampler = false;  // the host's resampler, not libsoxr, for another rate
  double gain_db = 0.0;         // -g
  bool normalize = false;       // --norm
  std::string tail;             // "auto", seconds, or empty for the chain's default
};

// The file's type and encoding (apply and resample).
struct FormatOptions {
  std::string type;               // -t; empty: by the output's extension
  std::string encoding;           // -e; empty: 16 bits (or the lossy types' own)
  std::optional<double> quality;  // -q, OGG Vorbis and Opus
};

struct ApplyOptions {
  std::string input;
  std::string output;
  std::vector<std::string> chain;  // FILTER [NAME=VALUE ...] ...
  bool dry = false;                // no filter: the input as it is
  bool host = false;               // the module through the reference host, not the studio chain
  bool dither = false;             // studio mode, 16-bit output
  std::optional<uint64_t> seed;    // the dither's
  std::optional<int32_t> rate;     // default: the input's
  std::optional<int32_t> channels;
  FormatOptions format;
  OutputOptions out;
  std::optional<uint32_t> period_frames;  // host mode; default 1024
  bool allow_short = false;               // an input shorter than its header says is a warning
  bool null_output = false;               // -n: no output file, the chain run all the same
  bool stats = false;                     // --stats: the result's figures on stderr
  // A batch: every input's result in this folder under its own name, `jobs`
  // files at a time (default: the processors).
  std::string output_dir;
  std::vector<std::string> inputs;
  std::optional<unsigned> jobs;
};
int run_apply(const ApplyOptions &options);

struct ResampleOptions {
  std::string input;
  std::string output;
  int32_t rate = 0;
  std::string order;  // empty: the interpolator's default
  std::optional<int32_t> channels;
  FormatOptions format;
  OutputOptions out;
  uint32_t period_frames = 1024;
  bool allow_short = false;
};
int run_resample(const ResampleOptions &options);

struct CaptureOptions {
  std::string output;
  std::string input;               // empty: the built-in voice
  std::vector<std::string> chain;  // filters on the way, optional
  std::optional<int32_t> rate;     // default: the input's (48000 for the built-in voice)
  std::optional<int32_t> channels;
  std::string bits = "16";
  double seconds = 4.0;  // of the built-in voice
  uint32_t period_frames = 1024;
  OutputOptions out;
  bool allow_short = false;
};
int run_capture(const CaptureOptions &options);

struct PlotOptions {
  std::vector<std::string> filter;  // FILTER [NAME=VALUE ...]
  std::string output;               // empty: <filter>-response.svg (or -sweep.svg)
  int32_t rate = 48000;
  uint32_t channels = 2;
  std::string method;  // empty: an impulse
  double level_db = -12.0;
  size_t points = 0;  // 0: 200 sines, or every bin of the impulse's FFT
  bool sweep = false;
  bool response = false;  // the frequency response even where the filter has a chart of its own
  double sweep_seconds = 6.0;
  std::string data;  // also write the numbers here
};
int run_plot(const PlotOptions &options);

struct DemoOptions {
  std::string output = "kezfx-demo";
  std::string format = "svg";
  double seconds = 4.0;
};
int run_demo(const DemoOptions &options);

}  // namespace kezfx
