// One file through a chain into another, in either mode:
//
// - host: the module through the reference host, as a host engine plays a
//   voice (the streaming chain of engine/host): 16-bit voices, each further
//   stage fed the previous stage's 32-bit mix, the output written as the
//   host's driver plays it (16 bits) or finer;
// - studio: the effects as the studio chain of the engine's core runs them,
//   on the mix grid from floats: the input read as floats, libsoxr before
//   the chain when the rates differ, one conversion at the end (rounded to
//   nearest, dithered when asked).
//
// Both stream (memory does not depend on the file's length), end the output
// by the same rules (output_end.h: the input's duration, then the tail),
// scale it by the gain or put its peak at -0.1 dBFS (two passes, the first to
// find the peak), and let the output appear only when it is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/chain_spec.h"
#include "engine/files/audio_io.h"
#include "engine/files/messages.h"
#include "engine/files/output_end.h"
#include "engine/host/stream_chain.h"

namespace kez::engine {

enum class Mode { Studio, Host };

// The dither seed when none is given: the same command gives the same bytes.
inline constexpr uint64_t kDefaultDitherSeed = 0;

// What a job says of the stages that, run on this many channels (in host
// mode as the module plays them), give their input back as it came, by
// their effects' definitions: "autopan leaves this input unchanged: it works
// on a stereo signal alone, and this one is mono". A job says it once.
std::vector<std::string> unchanged_stages(const ChainSpec &wanted, int32_t rate, uint32_t channels,
                                          Mode mode);

struct FileJob {
  fs::path input, output;
  OutputFormat format;
  ChainSpec chain;  // host mode: the interpolator may lead it
  Mode mode = Mode::Studio;
  std::optional<int32_t> rate;       // default: the input's
  std::optional<uint32_t> channels;  // default: the input's
  double gain_db = 0.0;
  bool normalize = false;  // the peak at -0.1 dBFS; the gain is then its own
  TailOption tail;
  bool allow_short = false;  // an input shorter than its header says is a warning
  // Host mode alone:
  bool host_resampler = false;  // another rate by the host's own resampler, not libsoxr
  uint32_t period_frames = 1024;
  // Studio mode alone, for a 16-bit output:
  bool dither = false;
  uint64_t seed = kDefaultDitherSeed;
  // Studio mode: no output file (kezfx's -n): the chain runs and its
  // results go to `observe` alone, the clipping counted as `format`'s
  // encoding would clip.
  bool null_output = false;
  // Studio mode: every frame of the result as it is written (exact values,
  // full scale 1, the gain applied), with the output's channels.
  std::function<void(std::span<const double> values, uint32_t channels)> observe;
};

struct FileJobResult {
  uint64_t frames = 0;        // of the output
  uint64_t clipped = 0;       // output samples clipped to fit the encoding
  double clipped_peak = 0.0;  // the largest of them before clipping (full scale 1)
  int32_t rate = 0;           // of the output
};

// Runs the job. Out-of-range settings, input clipped on its way to a 16-bit
// voice and a short input allowed are told on the report; the output
// clipping is the result's. Throws UsageError for what does not fit the job
// (an output rate its type cannot hold, a stage studio mode cannot run) and
// Failure when the work fails; nothing is left of the output then.
FileJobResult run_file_job(const FileJob &job, const JobReport &report);

// An output that would replace its own input (the same file by device and
// inode, under any name) is refused: UsageError.
void refuse_own_output(const fs::path &input, const fs::path &output);

// The output's length as far as it is known ahead: the input's declared
// length at the output rate and the tail (a ring-out at its longest, when
// `longest`).
std::optional<uint64_t> planned_frames(std::optional<uint64_t> declared, int32_t rate, int32_t output_rate,
                                       const TailRule &tail, bool longest);

// Host mode's playing of a source through the chain into the sink (and the
// capture), to the length the tail gives: once, or normalized twice (the
// first run finding the peak and the length, the second scaled to put that
// peak at -0.1 dBFS). `source` gives the input from its start at each call.
struct HostPlayed {
  uint64_t frames = 0;          // of the output
  uint64_t captured_bytes = 0;  // what the capture's mixes gave it
};
HostPlayed play_host(const std::function<StreamSource()> &source, const std::vector<HostStage> &stages,
                     const MixerSetup &setup, double gain_db, bool normalize, const TailRule &tail,
                     const JobReport &report, const MixSink &sink, const CaptureTarget *capture = nullptr);

// The values of a host stage's parameters, in its effect's order, for the
// tail rules.
std::vector<StageValues> stage_values(const std::vector<HostStage> &stages, const MixerSetup &setup);

}  // namespace kez::engine
