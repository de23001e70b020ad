#include "render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace kezfx {

using kez::host::Mixer;
using kez::host::ProviderRecord;

std::vector<Provider> registered_providers() {
  std::vector<Provider> out;
  for (const ProviderRecord *record : kez::host::providers()) {
    Provider p;
    p.record = record;
    p.name = record->name();
    p.per_sample = record->find(KEZ_SAMPLE_INTERFACE) != nullptr;
    for (const auto &param : kez::host::sample_params(*record)) p.params.push_back(param.name);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> provider_names(const std::vector<Provider> &providers) {
  std::vector<std::string> names;
  for (const auto &p : providers) names.push_back(p.name);
  return names;
}

// The pointer goes into the vector passed in, so it lasts only as long as that vector is neither
// changed nor destroyed.
const Provider *find_exact(std::string_view name, const std::vector<Provider> &providers) {
  for (const auto &p : providers)
    if (p.name == name) return &p;
  return nullptr;
}

bool reads_voice_source(std::string_view provider_name) { return provider_name == kInterpolatorName; }

Source source_for(InputAudio &&input, const std::vector<Stage> &stages, int32_t output_rate) {
  Source s;
  s.channels = input.channels;
  s.rate = input.rate;
  const bool first_takes_mix = stages.empty() || !reads_voice_source(stages.front().provider->name);
  if (input.exact_mix && input.rate == output_rate && first_takes_mix) {
    s.is_mix = true;
    s.mix = std::move(input.mix);
  } else {
    s.pcm16 = std::move(input.pcm16);
  }
  return s;
}

void pad_source(Source &source, double seconds) {
  if (!(seconds > 0.0)) return;
  const auto frames = static_cast<size_t>(std::llround(seconds * source.rate));
  if (source.is_mix)
    source.mix.resize(source.mix.size() + frames * source.channels, 0);
  else
    source.pcm16.resize(source.pcm16.size() + frames * source.channels, 0);
}

namespace {

// Keeps the capture's writer ahead: the post-mix hook drops what does not fit
// into the provider's 1 MiB ring, so no more than half of it may wait for the
// writer. What has been written is what the file holds beyond its header.
class CapturePacer {
 public:
  CapturePacer(fs::path file, uint64_t bytes_per_mix)
      : file_(std::move(file)), bytes_per_mix_(bytes_per_mix) {}

  void after_mix() {
    produced_ += bytes_per_mix_;
    uint64_t last = written();
    auto last_change = std::chrono::steady_clock::now();
    while (produced_ - std::min(produced_, last) > kInFlight) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const uint64_t now = written();
      if (now != last) {
        last = now;
        last_change = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_change > std::chrono::seconds(10)) {
        throw Failure("the capture's writer stopped writing " + file_.string());
      }
    }
  }

 private:
  static constexpr uint64_t kInFlight = 512 * 1024;
  static constexpr uint64_t kHeaderBytes = 44;

  uint64_t written() const {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file_, ec);
    // A file that cannot be read or has no full header yet counts as nothing written, which also
    // keeps the subtraction from wrapping.
    return ec || size < kHeaderBytes ? 0 : size - kHeaderBytes;
  }

  fs::path file_;
  uint64_t bytes_per_mix_;
  uint64_t produced_ = 0;
};

void open_capture(Mixer &mixer, const CaptureTarget &capture) {
  const ProviderRecord &record = *capture.provider->record;
  const auto *iface = record.find(KEZ_DRIVER_INTERFACE);
  const auto *row = iface ? iface->row("Filename") : nullptr;
  if (row == nullptr || row->kind != KEZ_ENTRY_PREFERENCE)
    throw Failure(in_quotes(capture.provider->name) + " has no \"Filename\" preference");
  if (capture.file_name.size() > 255)
    throw Failure("cannot capture to " + capture.file_name + ": the name is longer than 255 characters");
  const auto api = kez::host::filter_api(record);
  api.set_provider_preference(row->token, capture.file_name.c_str());
  const int32_t format = (capture.bits == 16 ? 1 : 0) | (mixer.stereo() ? 2 : 0);
  kez::host::set_driver_format(mixer.driver(), format);
  std::string error;
  if (!mixer.add_driver_filter(record, &error))
    throw Failure("cannot capture to " + capture.file_name + ": " + capture.provider->name + ": " + error);
}

// Needs a voice whose filter is already open. A refused parameter ends the run, while a value that
// the filter stores differently is merely reported, unless quiet is set, and the stored one stays
// in force.
void apply_settings(Mixer &mixer, Mixer::Voice &voice, const Stage &stage, Progress &progress, bool quiet) {
  for (const Setting &s : stage.settings) {
    float stored = 0.0f;
    if (!mixer.set_param(voice, s.param, s.value, &stored))
      throw Failure(in_quotes(stage.provider->name) + " refused " + in_quotes(s.param));
    if (stored != s.value && !quiet)
      progress.message("kezfx: " + stage.provider->name + ": " + in_quotes(s.param) + " = " +
                       format_float(s.value) + " is out of range; stored " + format_float(stored));
  }
}

Mixer::Voice &add_source(Mixer &mixer, Source &source) {
  if (source.is_mix) return mixer.add_mix_voice(std::move(source.mix), source.channels);
  return mixer.add_voice(std::move(source.pcm16), source.channels, source.rate);
}

void open_filter(Mixer &mixer, Mixer::Voice &voice, const Stage &stage) {
  std::string error;
  if (!mixer.set_filter(voice, *stage.provider->record, &error))
    throw Failure(stage.provider->name + ": " + (error.empty() ? "cannot open the voice" : error));
}

size_t expected_frames(const Source &source, int32_t rate) {
  if (source.is_mix) return source.frames();
  return static_cast<size_t>(static_cast<double>(source.frames()) * rate / source.rate);
}

}  // namespace

MixAudio render_stage(Source source, const Stage *stage, const MixerSetup &setup, Progress &progress,
                      const CaptureTarget *capture, bool quiet) {
  Mixer mixer(setup.rate, setup.channels == 2, setup.period_frames);
  std::unique_ptr<CapturePacer> pacer;
  if (capture != nullptr) {
    open_capture(mixer, *capture);
    const uint64_t bytes = uint64_t{setup.period_frames} * setup.channels * (capture->bits / 8);
    pacer = std::make_unique<CapturePacer>(capture->file_name, bytes);
  }
  const size_t expected = expected_frames(source, setup.rate);
  Mixer::Voice &voice = add_source(mixer, source);
  if (stage != nullptr) {
    open_filter(mixer, voice, *stage);
    apply_settings(mixer, voice, *stage, progress, quiet);
  }

  MixAudio out{setup.rate, setup.channels, {}};
  out.values.reserve((expected + setup.period_frames) * setup.channels);
  while (!voice.done()) {
    const void *before = voice.cursor;
    const auto mix = mixer.mix();
    if (pacer) pacer->after_mix();
    // A filter that hands the cursor back on the last frame keeps the voice
    // from ending: once a whole mix leaves it in place, the voice is over.
    if (voice.cursor == before) break;
    const uint32_t frames = mixer.last_mix_frames();
    out.values.insert(out.values.end(), mix.begin(), mix.begin() + size_t{frames} * setup.channels);
    progress.advance(frames);
  }
  mixer.close();
  return out;
}

MixAudio render_chain(Source source, const std::vector<Stage> &stages, const MixerSetup &setup,
                      Progress &progress, const CaptureTarget *capture) {
  const size_t passes = std::max<size_t>(1, stages.size());
  progress.add_total(expected_frames(source, setup.rate) * passes);
  if (stages.empty()) return render_stage(std::move(source), nullptr, setup, progress, capture);
  MixAudio mix;
  for (size_t i = 0; i < stages.size(); ++i) {
    const bool last = i + 1 == stages.size();
    mix = render_stage(std::move(source), &stages[i], setup, progress, last ? capture : nullptr);
    if (last) break;
    source = Source{};
    source.is_mix = true;
    source.channels = mix.channels;
    source.rate = mix.rate;
    source.mix = std::move(mix.values);
  }
  return mix;
}

// ------------------------------------------------------------------ tables

std::vector<ParamFacts> param_facts(const Provider &provider, const MixerSetup &setup) {
  // Finds each parameter's range by asking for plus and minus infinity and noting what the filter
  // stored, so it relies on the filter clamping its values. Providers without the sample interface
  // give an empty list.
  std::vector<ParamFacts> out;
  if (!provider.per_sample) return out;
  Mixer mixer(setup.rate, setup.channels == 2, setup.period_frames);
  auto fresh_voice = [&]() -> Mixer::Voice & {
    Mixer::Voice &v = mixer.add_voice({}, setup.channels, setup.rate);
    open_filter(mixer, v, Stage{&provider, {}});
    return v;
  };
  // This voice is never written to, so it keeps the defaults. Each probe gets a voice of its own,
  // so that one extreme value cannot influence the next reading.
  Mixer::Voice &defaults = fresh_voice();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (const auto &param : kez::host::sample_params(*provider.record)) {
    ParamFacts f;
    f.name = param.name;
    f.token = param.token;
    f.default_value = mixer.get_param(defaults, param.name).value_or(0.0f);
    mixer.set_param(fresh_voice(), param.name, kInf, &f.highest);
    mixer.set_param(fresh_voice(), param.name, -kInf, &f.lowest);
    out.push_back(f);
  }
  mixer.close();
  return out;
}

// Opens the stage on a scratch voice, applies the settings and reads back all of the provider's
// parameters, including those the stage leaves at their defaults. Out-of-range values are not
// reported, but a refused one still throws.
std::vector<Setting> stored_settings(const Stage &stage, const MixerSetup &setup) {
  Mixer mixer(setup.rate, setup.channels == 2, setup.period_frames);
  Mixer::Voice &voice = mixer.add_voice({}, setup.channels, setup.rate);
  open_filter(mixer, voice, stage);
  Progress quiet("", 0, false);
  apply_settings(mixer, voice, stage, quiet, true);
  std::vector<Setting> out;
  for (const std::string &name : stage.provider->params)
    out.push_back({name, mixer.get_param(voice, name).value_or(0.0f)});
  mixer.close();
  return out;
}

std::vector<DriverPreference> driver_preferences(const Provider &provider) {
  std::vector<DriverPreference> out;
  const auto *iface = provider.record->find(KEZ_DRIVER_INTERFACE);
  if (iface == nullptr) return out;
  const auto api = kez::host::filter_api(*provider.record);
  for (const auto &row : iface->rows) {
    if (row.kind != KEZ_ENTRY_PREFERENCE) continue;
    DriverPreference pref{row.name, row.value_kind, {}};
    // A string preference answers with the text it held: read it by setting
    // an empty one, then put the old text back.
    if (row.value_kind == KEZ_VALUE_STRING && api.set_provider_preference != nullptr) {
      const KezWord previous = api.set_provider_preference(row.token, "");
      if (previous != 0 && previous != -1) {
        // The text is copied before the old value is put back, so the restoring call works from a
        // string owned here and not from the provider's pointer. Both 0 and -1 count as no text.
        pref.current = reinterpret_cast<const char *>(previous);
        api.set_provider_preference(row.token, pref.current.c_str());
      }
    }
    out.push_back(std::move(pref));
  }
  return out;
}

// Gives 0 when the provider has no attribute query.
uint32_t provider_version(const Provider &provider) {
  const auto api = kez::host::filter_api(*provider.record);
  return api.query_attribute ? static_cast<uint32_t>(api.query_attribute(KEZ_TOKEN_VERSION)) : 0;
}

}  // namespace kezfx
