// The host mode's streaming chain: a voice played through a chain of the
// module's filters with the reference host's mixers, chunk by chunk, as a
// host would: a mixer per stage, each stage's voice streamed from the
// stage before it, the capture on the last one paced so that it drops
// nothing, and a gain as a stage of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/files/audio_io.h"
#include "engine/files/messages.h"
#include "engine/host/providers.h"
#include "kez/refhost.h"

namespace kez::engine {

// What a mixer plays, in memory: a 16-bit voice at its playback rate, or
// 32-bit mix values at the output rate.
struct Source {
  bool is_mix = false;
  uint32_t channels = 1;
  int32_t rate = 0;  // playback rate of a 16-bit voice
  std::vector<int16_t> pcm16;
  std::vector<int32_t> mix;
  size_t frames() const { return (is_mix ? mix.size() : pcm16.size()) / channels; }
};

// What the first stage plays, read as the mixer needs it: a 16-bit voice at
// its rate (read16), or 32-bit mix values at the output rate (read_mix). Each
// fills whole frames at the start of the span and returns how many, 0 at the
// end; `frames` is the length when it is known ahead.
struct StreamSource {
  bool is_mix = false;
  uint32_t channels = 1;
  int32_t rate = 0;
  std::optional<uint64_t> frames;
  kez::host::Mixer::VoiceSource read16;
  kez::host::Mixer::MixSource read_mix;
};
// Reads a source held in memory (which must outlive the stream).
StreamSource stream_of(const Source &source);
// The first stage's source for an input file: its exact mix when it holds one
// at the output rate and the first filter takes a mix (the file is read once
// more to find out), its 16-bit voice otherwise.
StreamSource stream_of(AudioReader &input, const std::vector<HostStage> &stages, int32_t output_rate);
// What the first stage plays of an input at the output rate: when the rates
// differ and the first filter takes the host's mix, the input converted by
// libsoxr (see rate_converter.h), unless `host_resampler` leaves that to the
// host's own resampler as a game's mixer does; otherwise as stream_of gives
// it.
StreamSource first_source(AudioReader &input, const std::vector<HostStage> &stages, int32_t output_rate,
                          bool host_resampler);
StreamSource first_source(const Source &source, const std::vector<HostStage> &stages, int32_t output_rate,
                          bool host_resampler);
// Frames the chain writes for a source of known length.
std::optional<uint64_t> expected_frames(const StreamSource &source, int32_t output_rate);

// A capture on the last mixer: the provider, the file it writes, its sample
// size, and the path the user named (for messages).
struct CaptureTarget {
  const Provider *provider = nullptr;
  std::string file_name;
  int bits = 16;
  std::string shown_name = {};  // the file's name when empty
  const std::string &shown() const { return shown_name.empty() ? file_name : shown_name; }
};

// Receives the last stage's mix as it is made, whole frames at a time.
using MixSink = std::function<void(std::span<const int32_t> values)>;

class OutputEnd;

// How a file's run ends and what the last stage hands on (apply, resample and
// capture). With an end, the source is followed by silence for as long as
// the end asks, and the sink and the capture see the output it decides. A
// gain other than 1 scales the last stage's mix in a stage of its own, a
// mixer without a filter, whose driver the capture then records: each value
// times the gain, rounded to nearest (ties to even) and kept within 32 bits.
struct RunOptions {
  OutputEnd *end = nullptr;
  double gain = 1.0;
};

struct StreamResult {
  uint64_t frames = 0;          // handed to the sink
  uint64_t captured_bytes = 0;  // the capture's share of every mix it saw
};

// Plays the source through the chain, one period at a time, with a mixer per
// stage: the first filter mixes the source, each further one takes the
// previous stage's 32-bit mix as its voice, and no stage holds more than a
// few periods. No filter: the host's own mix of the voice. The capture, if
// any, records the last stage's driver, paced so that its ring never drops a
// mix. Settings out of range are reported with the value stored, unless
// quiet; the report advances by the frames written.
StreamResult stream_chain(StreamSource source, const std::vector<HostStage> &stages, const MixerSetup &setup,
                          const JobReport &report, const MixSink &sink,
                          const CaptureTarget *capture = nullptr, bool quiet = false,
                          const RunOptions &run = {});

// The same in memory: the source through one filter (or none) ...
MixAudio render_stage(Source source, const HostStage *stage, const MixerSetup &setup, const JobReport &report,
                      const CaptureTarget *capture = nullptr, bool quiet = false);
// ... or through the whole chain.
MixAudio render_chain(Source source, const std::vector<HostStage> &stages, const MixerSetup &setup,
                      const JobReport &report, const CaptureTarget *capture = nullptr);

}  // namespace kez::engine
