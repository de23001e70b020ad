// The module's providers as the broker lists them, chains of filters named on
// the command line, and the streaming engine that plays a voice through them
// with the reference host's mixers, chunk by chunk, as a host would.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_io.h"
#include "filters/effects.h"
#include "kez/refhost.h"
#include "progress.h"

namespace kezfx {

// One registered provider.
struct Provider {
  const kez::host::ProviderRecord *record = nullptr;
  std::string name;
  bool per_sample = false;
  std::vector<std::string> params;  // per-sample parameter names, in table order
  // Their short labels in the same order ("depth"): the effect's own, or,
  // for an effect kezfx does not know, the name in lower case, '_' for spaces.
  std::vector<std::string> labels;
  const kez::Effect *effect = nullptr;  // the effect's description, where kezfx knows it
};

// Every provider the broker holds, in handle order.
std::vector<Provider> registered_providers();
std::vector<std::string> provider_names(const std::vector<Provider> &providers);
// The provider the query names (see match_filter_name); UsageError that
// lists the candidates, or the nearest names, otherwise.
const Provider &find_filter(std::string_view query, const std::vector<Provider> &providers);
// The registered provider of exactly this name, or null.
const Provider *find_exact(std::string_view name, const std::vector<Provider> &providers);
// The full name of the provider's parameter the query names (its name, its
// label or a prefix, see match_param_name); UsageError that lists the
// candidates, or the nearest names, otherwise.
const std::string &find_param(std::string_view query, const Provider &provider);

// Providers that read the voice's 16-bit source data themselves instead of
// the host's mix of it: they take a 16-bit voice, so only as the first filter.
bool reads_voice_source(std::string_view provider_name);

inline constexpr std::string_view kInterpolatorName = "Lagrangian Interpolator";
inline constexpr std::string_view kCaptureName = "Capture Filter";

struct Stage {
  const Provider *provider = nullptr;
  std::vector<Setting> settings;
};

// FILTER [NAME=VALUE ...] [FILTER [NAME=VALUE ...] ...]: a word without '='
// starts the next filter. Only per-sample filters; a filter that reads the
// 16-bit voice itself only first. Throws UsageError.
std::vector<Stage> parse_chain(std::span<const std::string> words, const std::vector<Provider> &providers);
// NAME=VALUE settings for one provider.
std::vector<Setting> parse_settings(std::span<const std::string> words, const Provider &provider);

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
StreamSource stream_of(AudioReader &input, const std::vector<Stage> &stages, int32_t output_rate);
// What the first stage plays of an input at the output rate: when the rates
// differ and the first filter takes the host's mix, the input converted by
// libsoxr (see rate_converter.h), unless `host_resampler` leaves that to the
// host's own resampler as a game's mixer does; otherwise as stream_of gives
// it.
StreamSource first_source(AudioReader &input, const std::vector<Stage> &stages, int32_t output_rate,
                          bool host_resampler);
StreamSource first_source(const Source &source, const std::vector<Stage> &stages, int32_t output_rate,
                          bool host_resampler);
// Frames the chain writes for a source of known length.
std::optional<uint64_t> expected_frames(const StreamSource &source, int32_t output_rate);

struct MixerSetup {
  int32_t rate = 48000;
  uint32_t channels = 2;
  uint32_t period_frames = 1024;
};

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
// mix. Settings out of range are reported on `progress` with the value
// stored, unless quiet; the progress advances by the frames written.
StreamResult stream_chain(StreamSource source, const std::vector<Stage> &stages, const MixerSetup &setup,
                          Progress &progress, const MixSink &sink, const CaptureTarget *capture = nullptr,
                          bool quiet = false, const RunOptions &run = {});

// The same in memory: the source through one filter (or none) ...
MixAudio render_stage(Source source, const Stage *stage, const MixerSetup &setup, Progress &progress,
                      const CaptureTarget *capture = nullptr, bool quiet = false);
// ... or through the whole chain.
MixAudio render_chain(Source source, const std::vector<Stage> &stages, const MixerSetup &setup,
                      Progress &progress, const CaptureTarget *capture = nullptr);

// ---- what a provider registers, read from its tables and a fresh voice
struct ParamFacts {
  std::string name;
  KezWord token = 0;
  float default_value = 0.0f;
  float lowest = 0.0f;   // what is stored for -infinity
  float highest = 0.0f;  // what is stored for +infinity
};
std::vector<ParamFacts> param_facts(const Provider &provider, const MixerSetup &setup);
// The stored values of a stage's parameters after its settings (defaults for
// the rest), read from a voice opened for the purpose.
std::vector<Setting> stored_settings(const Stage &stage, const MixerSetup &setup);

struct DriverPreference {
  std::string name;
  int32_t value_kind = 0;
  std::string current;  // for a string preference, the value held now
};
std::vector<DriverPreference> driver_preferences(const Provider &provider);
uint32_t provider_version(const Provider &provider);

}  // namespace kezfx
