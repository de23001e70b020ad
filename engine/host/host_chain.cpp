#include "engine/host/host_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/files/audio_io.h"
#include "engine/host/module.h"
#include "engine/host_mode_hook.h"
#include "engine/names.h"
#include "filters/effects.h"
#include "framework/float_samples.h"

namespace kez::engine {
namespace {

using kez::host::Mixer;

constexpr uint32_t kHostChainMagic = 0x6b657a68;  // "kezh"
// The frames each mixer mixes at a time: any gives the same values (only
// the interpolator, which is no stage here, depends on it); a shorter one
// holds less ahead.
constexpr uint32_t kPeriodFrames = 256;

// Values waiting for the next stage (or the caller), in order.
template <class T>
struct Queue {
  std::vector<T> values;
  size_t at = 0;

  size_t size() const { return values.size() - at; }
  void push(std::span<const T> more) {
    if (at > 0 && at >= values.size() / 2) {
      values.erase(values.begin(), values.begin() + static_cast<ptrdiff_t>(at));
      at = 0;
    }
    values.insert(values.end(), more.begin(), more.end());
  }
  // Up to into.size() values; how many.
  size_t pop(std::span<T> into) {
    const size_t n = std::min(into.size(), size());
    std::copy_n(values.begin() + static_cast<ptrdiff_t>(at), n, into.begin());
    at += n;
    return n;
  }
};

struct HostChain : kez_chain {
  int32_t rate = 0;
  uint32_t channels = 1;
  ChainSpec stages;                         // each stage's effect and settings, as given
  std::vector<const Provider *> providers;  // a stage's
  // The running mixers: one per stage (one without a filter when there is
  // none), each with its voice and what waits for that voice.
  struct Run {
    std::unique_ptr<Mixer> mixer;
    Mixer::Voice *voice = nullptr;
    Queue<int16_t> voice16;  // the first stage's
    Queue<int32_t> mix;      // a further stage's
    uint64_t given = 0;      // frames handed to the voice
    size_t ahead = 0;        // frames the mixer wants beyond its voice's position before it mixes
  };
  std::vector<std::unique_ptr<Run>> runs;
  Queue<int32_t> out;
  uint32_t latency = 0;
  bool started = false;
  std::string error;
};

HostChain *host_chain(kez_chain *handle) {
  return handle != nullptr && handle->magic == kHostChainMagic ? static_cast<HostChain *>(handle) : nullptr;
}
const HostChain *host_chain(const kez_chain *handle) {
  return handle != nullptr && handle->magic == kHostChainMagic ? static_cast<const HostChain *>(handle)
                                                               : nullptr;
}

kez_status fail(const HostChain &c, kez_status status, std::string message) {
  const_cast<HostChain &>(c).error = std::move(message);
  return status;
}

// What Mixer::refill asks a voice's source to hold beyond its position
// before a mix (its frames_ahead at a voice of the output's own rate).
size_t frames_ahead(bool mix, uint32_t period) {
  if (mix) return size_t{period} + 8;
  return static_cast<size_t>(std::ceil(period * (1.0 + 1.0 / 65536) * (1.0 + 1.0 / 512))) + 8;
}

// Opens every stage afresh, its settings given again in order; the output
// starts with the latency's silence.
void open_runs(HostChain &c) {
  c.runs.clear();
  const size_t count = std::max<size_t>(1, c.stages.size());
  c.latency = 0;
  for (size_t i = 0; i < count; ++i) {
    auto run = std::make_unique<HostChain::Run>();
    HostChain::Run *r = run.get();
    r->mixer = std::make_unique<Mixer>(c.rate, c.channels == 2, kPeriodFrames);
    const size_t ch = c.channels;
    if (i == 0)
      r->voice = &r->mixer->add_stream_voice(
          [r, ch](std::span<int16_t> values) {
            const size_t n = r->voice16.pop(values.first(values.size() / ch * ch)) / ch;
            r->given += n;
            return n;
          },
          c.channels, c.rate);
    else
      r->voice = &r->mixer->add_stream_mix_voice(
          [r, ch](std::span<int32_t> values) {
            const size_t n = r->mix.pop(values.first(values.size() / ch * ch)) / ch;
            r->given += n;
            return n;
          },
          c.channels);
    r->ahead = frames_ahead(i > 0, kPeriodFrames);
    c.latency += static_cast<uint32_t>(r->ahead - 1);
    if (i < c.stages.size()) {
      const Effect &effect = *effects::all()[c.stages[i].effect];
      HostStage stage{c.providers[i], {}};
      for (const StageSpec::Value &v : c.stages[i].values)
        stage.settings.push_back({effect.params[v.param].name, v.value});
      open_filter(*r->mixer, *r->voice, stage);
      apply_settings(*r->mixer, *r->voice, stage, JobReport{}, true);
    }
    c.runs.push_back(std::move(run));
  }
  c.out = {};
  c.out.values.assign(size_t{c.latency} * c.channels, 0);
  c.started = false;
}

template <class F>
kez_status guarded(const HostChain *c, F &&f) noexcept {
  try {
    const std::lock_guard<std::mutex> hold(host_lock());
    return f();
  } catch (const std::bad_alloc &) {
    if (c != nullptr) fail(*c, KEZ_E_NO_MEMORY, "out of memory");
    return KEZ_E_NO_MEMORY;
  } catch (const std::exception &e) {
    if (c != nullptr) fail(*c, KEZ_E_INTERNAL, e.what());
    return KEZ_E_INTERNAL;
  } catch (...) {
    return KEZ_E_INTERNAL;
  }
}

// Mixes every stage for as long as its voice has what its mixer wants
// ahead; the last stage's mixes go to the output.
void run_stages(HostChain &c) {
  for (size_t i = 0; i < c.runs.size(); ++i) {
    HostChain::Run &r = *c.runs[i];
    for (;;) {
      const size_t waiting = (i == 0 ? r.voice16.size() : r.mix.size()) / c.channels;
      if (r.given - r.voice->position() + waiting < r.ahead) break;
      const std::span<const int32_t> made = r.mixer->mix();
      if (i + 1 < c.runs.size())
        c.runs[i + 1]->mix.push(made);
      else
        c.out.push(made);
    }
  }
}

// The caller's frames in, as many out: the chain's result `latency` frames
// later.
void process(HostChain &c, const float *in, size_t frames, const std::function<void(const int32_t *)> &out) {
  c.started = true;
  std::vector<int16_t> voice(frames * c.channels);
  uint64_t clipped = 0;
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = voice_value(static_cast<double>(in[i]), clipped);
  c.runs[0]->voice16.push(voice);
  run_stages(c);
  std::vector<int32_t> mix(frames * c.channels);
  c.out.pop(mix);
  out(mix.data());
}

kez_status check_stage(const HostChain &c, uint32_t stage) {
  if (stage < c.stages.size()) return KEZ_OK;
  return fail(c, KEZ_E_BAD_STAGE,
              "no stage " + std::to_string(stage) + ": the chain has " + std::to_string(c.stages.size()));
}

// ---- the C functions

kez_status create(const kez_chain_config &config, kez_chain **out) {
  *out = nullptr;
  if (config.allocator != nullptr) return KEZ_E_UNSUPPORTED;
  if (!(config.rate >= KEZ_LOWEST_RATE && config.rate <= KEZ_HIGHEST_RATE) ||
      config.rate != std::floor(config.rate))
    return KEZ_E_BAD_RATE;
  if (config.channels != 1 && config.channels != 2) return KEZ_E_BAD_CHANNELS;
  try {
    const std::lock_guard<std::mutex> hold(host_lock());
    loaded_providers();
    auto c = std::make_unique<HostChain>();
    c->magic = kHostChainMagic;
    c->rate = static_cast<int32_t>(config.rate);
    c->channels = config.channels;
    open_runs(*c);
    *out = c.release();
    return KEZ_OK;
  } catch (const ModuleMissing &) {
    return KEZ_E_NO_MODULE;
  } catch (const std::bad_alloc &) {
    return KEZ_E_NO_MEMORY;
  } catch (...) {
    return KEZ_E_INTERNAL;
  }
}

bool is_chain(const kez_chain *handle) { return host_chain(handle) != nullptr; }

void destroy(kez_chain *handle) {
  HostChain *c = host_chain(handle);
  const std::lock_guard<std::mutex> hold(host_lock());
  c->runs.clear();
  c->magic = 0;
  delete c;
}

const char *last_error(const kez_chain *handle) { return host_chain(handle)->error.c_str(); }

kez_status add_effect(kez_chain *handle, const char *name, kez_layout layout, uint32_t *stage) {
  HostChain &c = *host_chain(handle);
  if (name == nullptr) return fail(c, KEZ_E_BAD_ARGUMENT, "no effect named (a null name)");
  return guarded(&c, [&] {
    const auto found = find_effect(name);
    if (!found) return fail(c, KEZ_E_UNKNOWN_EFFECT, std::string("no effect is named '") + name + "'");
    const Effect &effect = *effects::all()[*found];
    const std::string &shown = short_name_of(*found);
    if (effect.process == nullptr)
      return fail(c, KEZ_E_NOT_A_STAGE, shown + " reads a voice at its own rate: it is no stage of a chain");
    const kez_layout own = c.channels == 2 ? KEZ_LAYOUT_STEREO : KEZ_LAYOUT_MONO;
    if (layout != KEZ_LAYOUT_DEFAULT && layout != own)
      return fail(c, KEZ_E_BAD_LAYOUT,
                  "a " + channels_word(c.channels) + " host-mode chain plays the module's " +
                      channels_word(c.channels) + " form alone");
    if (c.started)
      return fail(c, KEZ_E_UNSUPPORTED, "stages are added before the first block (or after a reset)");
    const Provider *provider = find_exact(effect.name, loaded_providers());
    if (provider == nullptr || !provider->per_sample)
      return fail(c, KEZ_E_UNKNOWN_EFFECT, "the module has no per-voice filter " + in_quotes(effect.name));
    c.stages.push_back({*found, KEZ_LAYOUT_DEFAULT, {}, std::nullopt});
    c.providers.push_back(provider);
    try {
      open_runs(c);
    } catch (...) {
      c.stages.pop_back();
      c.providers.pop_back();
      open_runs(c);
      throw;
    }
    if (stage != nullptr) *stage = static_cast<uint32_t>(c.stages.size() - 1);
    return KEZ_OK;
  });
}

uint32_t stage_count(const kez_chain *handle) {
  return static_cast<uint32_t>(host_chain(handle)->stages.size());
}

kez_status stage_info(const kez_chain *handle, uint32_t stage, kez_stage_info *info) {
  const HostChain &c = *host_chain(handle);
  if (info == nullptr) return fail(c, KEZ_E_BAD_ARGUMENT, "no record to fill (a null info)");
  if (const kez_status s = check_stage(c, stage); s != KEZ_OK) return s;
  const Effect &effect = *effects::all()[c.stages[stage].effect];
  const bool stereo = c.channels == 2;
  *info = {c.stages[stage].effect, stereo ? KEZ_LAYOUT_STEREO : KEZ_LAYOUT_MONO,
           (stereo ? !effect.layouts.stereo : !effect.layouts.mono) ? 1 : 0};
  return KEZ_OK;
}

kez_status set_at(HostChain &c, uint32_t stage, uint32_t param, float value, float *stored) {
  const Effect &effect = *effects::all()[c.stages[stage].effect];
  const std::string name = effect.params[param].name;
  return guarded(&c, [&] {
    HostChain::Run &r = *c.runs[stage];
    float held = 0.0f;
    if (!r.mixer->set_param(*r.voice, name, value, &held))
      return fail(c, KEZ_E_UNKNOWN_PARAMETER, in_quotes(effect.name) + " refused " + in_quotes(name));
    // Each parameter's last value, at the place of its last call.
    auto &values = c.stages[stage].values;
    std::erase_if(values, [param](const StageSpec::Value &v) { return v.param == param; });
    values.push_back({param, value});
    if (stored != nullptr) *stored = held;
    return KEZ_OK;
  });
}

kez_status set_param(kez_chain *handle, uint32_t stage, const char *param, float value, float *stored) {
  HostChain &c = *host_chain(handle);
  if (param == nullptr) return fail(c, KEZ_E_BAD_ARGUMENT, "no parameter named (a null name)");
  if (const kez_status s = check_stage(c, stage); s != KEZ_OK) return s;
  const Effect &effect = *effects::all()[c.stages[stage].effect];
  const auto found = find_param(effect, std::string_view(param));
  if (!found)
    return fail(c, KEZ_E_UNKNOWN_PARAMETER, std::string(effect.name) + " has no parameter '" + param + "'");
  return set_at(c, stage, *found, value, stored);
}

kez_status set_param_token(kez_chain *handle, uint32_t stage, int32_t token, float value, float *stored) {
  HostChain &c = *host_chain(handle);
  if (const kez_status s = check_stage(c, stage); s != KEZ_OK) return s;
  const Effect &effect = *effects::all()[c.stages[stage].effect];
  const auto found = find_param(effect, token);
  if (!found)
    return fail(c, KEZ_E_UNKNOWN_PARAMETER,
                std::string(effect.name) + " has no parameter of token " + std::to_string(token));
  return set_at(c, stage, *found, value, stored);
}

kez_status get_param(const kez_chain *handle, uint32_t stage, const char *param, float *value) {
  const HostChain &c = *host_chain(handle);
  if (param == nullptr || value == nullptr)
    return fail(c, KEZ_E_BAD_ARGUMENT, "a null parameter name or value");
  if (const kez_status s = check_stage(c, stage); s != KEZ_OK) return s;
  const Effect &effect = *effects::all()[c.stages[stage].effect];
  const auto found = find_param(effect, std::string_view(param));
  if (!found)
    return fail(c, KEZ_E_UNKNOWN_PARAMETER, std::string(effect.name) + " has no parameter '" + param + "'");
  return guarded(&c, [&] {
    *value =
        c.runs[stage]->mixer->get_param(*c.runs[stage]->voice, effect.params[*found].name).value_or(0.0f);
    return KEZ_OK;
  });
}

kez_status process_interleaved(kez_chain *handle, const float *in, float *out, size_t frames) {
  HostChain &c = *host_chain(handle);
  if (frames > 0 && (in == nullptr || out == nullptr)) return fail(c, KEZ_E_BAD_ARGUMENT, "a null buffer");
  return guarded(&c, [&] {
    process(c, in, frames, [&](const int32_t *mix) {
      for (size_t i = 0; i < frames * c.channels; ++i) out[i] = float_from_mix(mix[i]);
    });
    return KEZ_OK;
  });
}

kez_status process_planar(kez_chain *handle, const float *const *in, float *const *out, size_t frames) {
  HostChain &c = *host_chain(handle);
  if (frames > 0) {
    if (in == nullptr || out == nullptr) return fail(c, KEZ_E_BAD_ARGUMENT, "a null buffer list");
    for (uint32_t ch = 0; ch < c.channels; ++ch)
      if (in[ch] == nullptr || out[ch] == nullptr)
        return fail(c, KEZ_E_BAD_ARGUMENT, "a null buffer for channel " + std::to_string(ch));
  }
  return guarded(&c, [&] {
    std::vector<float> interleaved(frames * c.channels);
    for (size_t f = 0; f < frames; ++f)
      for (uint32_t ch = 0; ch < c.channels; ++ch) interleaved[f * c.channels + ch] = in[ch][f];
    process(c, interleaved.data(), frames, [&](const int32_t *mix) {
      for (size_t f = 0; f < frames; ++f)
        for (uint32_t ch = 0; ch < c.channels; ++ch) out[ch][f] = float_from_mix(mix[f * c.channels + ch]);
    });
    return KEZ_OK;
  });
}

kez_status process_exact(kez_chain *handle, const float *in, double *out, size_t frames) {
  HostChain &c = *host_chain(handle);
  if (frames > 0 && (in == nullptr || out == nullptr)) return fail(c, KEZ_E_BAD_ARGUMENT, "a null buffer");
  return guarded(&c, [&] {
    process(c, in, frames, [&](const int32_t *mix) {
      for (size_t i = 0; i < frames * c.channels; ++i) out[i] = static_cast<double>(mix[i]) * 0x1p-26;
    });
    return KEZ_OK;
  });
}

kez_status reset(kez_chain *handle) {
  HostChain &c = *host_chain(handle);
  return guarded(&c, [&] {
    open_runs(c);
    return KEZ_OK;
  });
}

kez_status latency(const kez_chain *handle, uint32_t *frames) {
  if (frames == nullptr) return KEZ_E_BAD_ARGUMENT;
  *frames = host_chain(handle)->latency;
  return KEZ_OK;
}

constexpr HostModeFunctions kFunctions = {
    create,        is_chain,  destroy,         last_error, add_effect,          stage_count,
    stage_info,    set_param, set_param_token, get_param,  process_interleaved, process_planar,
    process_exact, reset,     latency,
};

// The core's C interface finds host mode through this, set as the library
// is loaded.
const bool kRegistered = (set_host_mode(&kFunctions), true);

}  // namespace

std::optional<ChainSpec> host_chain_spec(const kez_chain *handle) {
  const HostChain *c = host_chain(handle);
  if (c == nullptr) return std::nullopt;
  return c->stages;
}

}  // namespace kez::engine

// What links this object into every program that links host mode (the
// library's link option names it).
extern "C" {
extern const int kez_engine_host_mode;
const int kez_engine_host_mode = 1;
}
