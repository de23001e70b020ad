// The module's providers as the reference host's broker lists them, what
// each registers (read from its tables and from a voice opened for the
// purpose), and a chain's stages as the host plays them: each a provider
// with the values given to its parameters by their registered names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chain_spec.h"
#include "framework/effect.h"
#include "kez/refhost.h"

namespace kez::engine {

// One registered provider.
struct Provider {
  const kez::host::ProviderRecord *record = nullptr;
  std::string name;
  bool per_sample = false;
  std::vector<std::string> params;  // per-sample parameter names, in table order
  // Their short labels in the same order ("depth"): the effect's own, or,
  // for an effect the engine does not know, the name in lower case, '_' for
  // spaces.
  std::vector<std::string> labels;
  const Effect *effect = nullptr;  // the effect's description, where the engine knows it
};

// A value the provider stored otherwise than given, in the words a chain is
// typed with ("chorus: depth=5000 is out of range; stored 1000").
std::string stored_otherwise(const Provider &provider, std::string_view param, float given, float stored);

// A label for a parameter whose effect gives it none: its name in lower case,
// '_' for spaces ("chorus_depth").
std::string label_of(std::string_view param_name);

// Every provider the broker holds, in handle order (the module must be
// loaded).
std::vector<Provider> registered_providers();
// The registered provider of exactly this name, or null.
const Provider *find_exact(std::string_view name, const std::vector<Provider> &providers);

// Providers that read the voice's 16-bit source data themselves instead of
// the host's mix of it: they take a 16-bit voice, so only as the first filter.
bool reads_voice_source(std::string_view provider_name);

inline constexpr std::string_view kInterpolatorName = "Lagrangian Interpolator";
inline constexpr std::string_view kCaptureName = "Capture Filter";

// A parameter by its registered name and a value for it.
struct NamedValue {
  std::string param;
  float value = 0.0f;
};

// A stage as the host plays it.
struct HostStage {
  const Provider *provider = nullptr;
  std::vector<NamedValue> settings;
};

// The chain's stages on the registered providers. Throws Failure when the
// module has no provider of a stage's effect, UsageError for a layout the
// host cannot play (dual: the module's stereo forms are its own).
std::vector<HostStage> host_stages(const ChainSpec &chain, const std::vector<Provider> &providers);

struct MixerSetup {
  int32_t rate = 48000;
  uint32_t channels = 2;
  uint32_t period_frames = 1024;
};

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
std::vector<NamedValue> stored_settings(const HostStage &stage, const MixerSetup &setup);

struct DriverPreference {
  std::string name;
  int32_t value_kind = 0;
  std::string current;  // for a string preference, the value held now
};
std::vector<DriverPreference> driver_preferences(const Provider &provider);
uint32_t provider_version(const Provider &provider);

}  // namespace kez::engine

namespace kez::engine {

struct JobReport;

// Routes the voice through the stage's provider; throws Failure with the
// provider's error.
void open_filter(kez::host::Mixer &mixer, kez::host::Mixer::Voice &voice, const HostStage &stage);
// Gives the voice's filter the stage's settings in order. A value stored
// otherwise than given is reported (unless `quiet`) with the value stored;
// a setting the provider refuses throws Failure.
void apply_settings(kez::host::Mixer &mixer, kez::host::Mixer::Voice &voice, const HostStage &stage,
                    const JobReport &report, bool quiet);

}  // namespace kez::engine
