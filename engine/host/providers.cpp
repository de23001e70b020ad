#include "engine/host/providers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/files/messages.h"
#include "engine/names.h"
#include "filters/effects.h"

namespace kez::engine {

using kez::host::Mixer;
using kez::host::ProviderRecord;

std::string label_of(std::string_view param_name) {
  std::string label = lower(param_name);
  for (char &c : label)
    if (c == ' ') c = '_';
  return label;
}

std::vector<Provider> registered_providers() {
  std::vector<Provider> out;
  for (const ProviderRecord *record : kez::host::providers()) {
    Provider p;
    p.record = record;
    p.name = record->name();
    p.per_sample = record->find(KEZ_SAMPLE_INTERFACE) != nullptr;
    p.effect = kez::effects::find(p.name);
    for (const auto &param : kez::host::sample_params(*record)) {
      p.params.push_back(param.name);
      const ParamInfo *info = p.effect ? find_param(p.effect->params, param.token) : nullptr;
      p.labels.push_back(info ? info->symbol : label_of(param.name));
    }
    out.push_back(std::move(p));
  }
  return out;
}

const Provider *find_exact(std::string_view name, const std::vector<Provider> &providers) {
  for (const auto &p : providers)
    if (p.name == name) return &p;
  return nullptr;
}

bool reads_voice_source(std::string_view provider_name) { return provider_name == kInterpolatorName; }

std::vector<HostStage> host_stages(const ChainSpec &chain, const std::vector<Provider> &providers) {
  std::vector<HostStage> stages;
  for (const StageSpec &wanted : chain) {
    const Effect &effect = *effects::all()[wanted.effect];
    const Provider *provider = find_exact(effect.name, providers);
    if (provider == nullptr || !provider->per_sample)
      throw Failure("the module has no per-voice filter " + in_quotes(effect.name));
    if (wanted.layout == KEZ_LAYOUT_DUAL)
      throw UsageError(in_quotes(effect.name) +
                       " in dual mono (one instance per channel) is the studio engine's: the host plays "
                       "the module's own stereo form");
    HostStage stage{provider, {}};
    for (const StageSpec::Value &v : wanted.values)
      stage.settings.push_back({effect.params[v.param].name, v.value});
    stages.push_back(std::move(stage));
  }
  return stages;
}

void open_filter(Mixer &mixer, Mixer::Voice &voice, const HostStage &stage) {
  std::string error;
  if (!mixer.set_filter(voice, *stage.provider->record, &error))
    throw Failure(stage.provider->name + ": " + (error.empty() ? "cannot open the voice" : error));
}

std::string stored_otherwise(const Provider &provider, std::string_view param, float given, float stored) {
  const auto at = std::find(provider.params.begin(), provider.params.end(), param);
  const std::string label =
      at != provider.params.end() ? provider.labels[at - provider.params.begin()] : label_of(param);
  return stored_otherwise(short_name(provider.name), label, given, stored);
}

void apply_settings(Mixer &mixer, Mixer::Voice &voice, const HostStage &stage, const JobReport &report,
                    bool quiet) {
  for (const NamedValue &s : stage.settings) {
    float stored = 0.0f;
    if (!mixer.set_param(voice, s.param, s.value, &stored))
      throw Failure(in_quotes(stage.provider->name) + " refused " + in_quotes(s.param));
    if (stored != s.value && !std::isnan(s.value) && !quiet)
      report.say(stored_otherwise(*stage.provider, s.param, s.value, stored));
  }
}

std::vector<ParamFacts> param_facts(const Provider &provider, const MixerSetup &setup) {
  std::vector<ParamFacts> out;
  if (!provider.per_sample) return out;
  Mixer mixer(setup.rate, setup.channels == 2, setup.period_frames);
  auto fresh_voice = [&]() -> Mixer::Voice & {
    Mixer::Voice &v = mixer.add_voice({}, setup.channels, setup.rate);
    open_filter(mixer, v, HostStage{&provider, {}});
    return v;
  };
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

std::vector<NamedValue> stored_settings(const HostStage &stage, const MixerSetup &setup) {
  Mixer mixer(setup.rate, setup.channels == 2, setup.period_frames);
  Mixer::Voice &voice = mixer.add_voice({}, setup.channels, setup.rate);
  open_filter(mixer, voice, stage);
  apply_settings(mixer, voice, stage, JobReport{}, true);
  std::vector<NamedValue> out;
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
        pref.current = reinterpret_cast<const char *>(previous);
        api.set_provider_preference(row.token, pref.current.c_str());
      }
    }
    out.push_back(std::move(pref));
  }
  return out;
}

uint32_t provider_version(const Provider &provider) {
  const auto api = kez::host::filter_api(*provider.record);
  return api.query_attribute ? static_cast<uint32_t>(api.query_attribute(KEZ_TOKEN_VERSION)) : 0;
}

}  // namespace kez::engine
