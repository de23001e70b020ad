// The C interface (include/kez/engine.h) over the chain and the effects'
// tables: arguments checked, messages left in the chain, and no exception
// let out (the catalogue's first use allocates its table).
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/final_conversion.h"
#include "engine/host_mode_hook.h"
#include "engine/names.h"
#include "filters/effects.h"
#include "kez/engine.h"

using kez::engine::Chain;

namespace {

template <class F>
kez_status guarded(F &&f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return KEZ_E_NO_MEMORY;
  } catch (...) {
    return KEZ_E_INTERNAL;
  }
}

// The effects' and parameters' records, made from their tables once.
struct Catalogue {
  std::vector<kez_effect_info> effects;
  std::vector<std::vector<kez_param_info>> params;
};

kez_upper_bound upper_bound_of(kez::UpperBound b) {
  switch (b) {
    case kez::UpperBound::HalfRate:
      return KEZ_UPPER_HALF_RATE;
    case kez::UpperBound::HalfRateLessOne:
      return KEZ_UPPER_HALF_RATE_LESS_ONE;
    case kez::UpperBound::Fixed:
      break;
  }
  return KEZ_UPPER_FIXED;
}

const Catalogue &catalogue() {
  static const Catalogue c = [] {
    Catalogue made;
    const auto all = kez::effects::all();
    for (uint32_t i = 0; i < all.size(); ++i) {
      const kez::Effect &e = *all[i];
      uint32_t layouts = 0;
      if (e.process != nullptr) {
        if (e.layouts.mono) layouts |= KEZ_LAYOUT_BIT(KEZ_LAYOUT_MONO);
        if (e.layouts.stereo) layouts |= KEZ_LAYOUT_BIT(KEZ_LAYOUT_STEREO);
        if (e.layouts.stereo_from_left) layouts |= KEZ_LAYOUT_BIT(KEZ_LAYOUT_DUAL);
      }
      made.effects.push_back({e.name, kez::engine::short_name_of(i).c_str(), e.note, layouts,
                              static_cast<uint32_t>(e.params.size())});
      std::vector<kez_param_info> params;
      for (const kez::ParamInfo &p : e.params)
        params.push_back({p.name, p.symbol, p.token, p.default_value, p.lower, p.upper,
                          upper_bound_of(p.upper_bound), kez::unit_symbol(p.unit), kez::unit_words(p.unit),
                          p.control == kez::Control::Toggle ? KEZ_CONTROL_TOGGLE : KEZ_CONTROL_RANGE});
      made.params.push_back(std::move(params));
    }
    return made;
  }();
  return c;
}

Chain *chain_of(kez_chain *handle) {
  return Chain::is_chain(handle) ? static_cast<Chain *>(handle) : nullptr;
}
const Chain *chain_of(const kez_chain *handle) {
  return Chain::is_chain(handle) ? static_cast<const Chain *>(handle) : nullptr;
}

// Host mode, when its library is linked in.
const kez::engine::HostModeFunctions *host_functions = nullptr;

// The host-mode functions, when `handle` is a host-mode chain.
const kez::engine::HostModeFunctions *host_of(const kez_chain *handle) {
  return host_functions != nullptr && handle != nullptr && host_functions->is_chain(handle) ? host_functions
                                                                                            : nullptr;
}

bool valid_rate(double rate) { return rate >= KEZ_LOWEST_RATE && rate <= KEZ_HIGHEST_RATE; }

kez_status set_param_at(Chain &c, uint32_t stage, uint32_t param, float value, float *stored) {
  const float held = c.set_param(stage, param, value);
  if (stored != nullptr) *stored = held;
  return KEZ_OK;
}

}  // namespace

namespace kez::engine {
void set_host_mode(const HostModeFunctions *functions) { host_functions = functions; }
const HostModeFunctions *host_mode() { return host_functions; }
}  // namespace kez::engine

extern "C" {

uint32_t kez_engine_version(void) { return KEZ_ENGINE_VERSION; }

const char *kez_status_text(kez_status status) {
  switch (status) {
    case KEZ_OK:
      return "success";
    case KEZ_E_BAD_HANDLE:
      return "not a chain";
    case KEZ_E_BAD_ARGUMENT:
      return "bad argument";
    case KEZ_E_BAD_RATE:
      return "rate outside 1 Hz to 1,536,000 Hz";
    case KEZ_E_BAD_CHANNELS:
      return "channels other than 1 or 2";
    case KEZ_E_UNKNOWN_EFFECT:
      return "unknown effect";
    case KEZ_E_NOT_A_STAGE:
      return "effect that is not a chain stage";
    case KEZ_E_BAD_LAYOUT:
      return "layout the effect or the chain does not have";
    case KEZ_E_UNKNOWN_PARAMETER:
      return "unknown parameter";
    case KEZ_E_BAD_STAGE:
      return "no such stage";
    case KEZ_E_NO_MEMORY:
      return "out of memory";
    case KEZ_E_UNSUPPORTED:
      return "not supported by this version";
    case KEZ_E_INTERNAL:
      return "internal error";
    case KEZ_E_BAD_SNAPSHOT:
      return "snapshot refused";
    case KEZ_E_NO_MODULE:
      return "the module could not be found or loaded";
    case KEZ_E_FILE:
      return "a file could not be read or written";
    case KEZ_STATUS_MAX_ENUM:
      break;
  }
  return "unknown status";
}

// ---- the catalogue ----

uint32_t kez_effect_count(void) { return static_cast<uint32_t>(kez::effects::all().size()); }

const kez_effect_info *kez_effect_at(uint32_t index) {
  const kez_effect_info *info = nullptr;
  guarded([&] {
    if (index < catalogue().effects.size()) info = &catalogue().effects[index];
    return KEZ_OK;
  });
  return info;
}

kez_status kez_effect_find(const char *name, uint32_t *index) {
  if (name == nullptr || index == nullptr) return KEZ_E_BAD_ARGUMENT;
  return guarded([&] {
    const auto found = kez::engine::find_effect(name);
    if (!found) return KEZ_E_UNKNOWN_EFFECT;
    *index = *found;
    return KEZ_OK;
  });
}

const kez_param_info *kez_effect_param(uint32_t effect, uint32_t param) {
  const kez_param_info *info = nullptr;
  guarded([&] {
    if (effect < catalogue().params.size() && param < catalogue().params[effect].size())
      info = &catalogue().params[effect][param];
    return KEZ_OK;
  });
  return info;
}

kez_status kez_param_upper_at(uint32_t effect, uint32_t param, double rate, float *upper) {
  if (upper == nullptr) return KEZ_E_BAD_ARGUMENT;
  if (effect >= kez::effects::all().size()) return KEZ_E_UNKNOWN_EFFECT;
  const kez::Effect &e = *kez::effects::all()[effect];
  if (param >= e.params.size()) return KEZ_E_UNKNOWN_PARAMETER;
  if (!valid_rate(rate)) return KEZ_E_BAD_RATE;
  *upper = kez::upper_at(e.params[param], static_cast<float>(rate));
  return KEZ_OK;
}

kez_status kez_param_value_from_text(uint32_t effect, uint32_t param, const char *text, float *value,
                                     const char **forms) {
  if (text == nullptr || value == nullptr) return KEZ_E_BAD_ARGUMENT;
  if (effect >= kez::effects::all().size()) return KEZ_E_UNKNOWN_EFFECT;
  const kez::Effect &e = *kez::effects::all()[effect];
  if (param >= e.params.size()) return KEZ_E_UNKNOWN_PARAMETER;
  return guarded([&] {
    const kez::engine::ValueReading read = kez::engine::read_value(e.params[param], text);
    if (read.ok) {
      *value = read.value;
      return KEZ_OK;
    }
    if (forms != nullptr) *forms = kez::engine::value_forms(e.params[param]);
    return KEZ_E_BAD_ARGUMENT;
  });
}

// ---- chains ----

kez_status kez_chain_create(const kez_chain_config *config, kez_chain **chain) {
  if (chain == nullptr) return KEZ_E_BAD_ARGUMENT;
  *chain = nullptr;
  if (config == nullptr || config->size < sizeof(kez_chain_config)) return KEZ_E_BAD_ARGUMENT;
  if (config->mode == KEZ_MODE_HOST)
    return host_functions != nullptr ? host_functions->create(*config, chain) : KEZ_E_UNSUPPORTED;
  if (config->mode != KEZ_MODE_STUDIO) return KEZ_E_BAD_ARGUMENT;
  return guarded([&] {
    Chain *made = nullptr;
    const kez_status status = Chain::create(config->rate, config->channels, config->allocator, &made);
    *chain = made;
    return status;
  });
}

void kez_chain_destroy(kez_chain *chain) {
  if (const auto *h = host_of(chain)) return h->destroy(chain);
  Chain::destroy(chain_of(chain));
}

const char *kez_chain_last_error(const kez_chain *chain) {
  if (const auto *h = host_of(chain)) return h->last_error(chain);
  const Chain *c = chain_of(chain);
  return c != nullptr ? c->last_error() : "not a chain";
}

kez_status kez_chain_add_effect(kez_chain *chain, const char *effect, kez_layout layout, uint32_t *stage) {
  if (const auto *h = host_of(chain)) return h->add_effect(chain, effect, layout, stage);
  Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (effect == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "no effect named (a null name)");
  return guarded([&] {
    const auto found = kez::engine::find_effect(effect);
    if (!found) return c->fail(KEZ_E_UNKNOWN_EFFECT, "no effect is named '%s'", effect);
    return c->add_effect(*found, layout, stage);
  });
}

uint32_t kez_chain_stage_count(const kez_chain *chain) {
  if (const auto *h = host_of(chain)) return h->stage_count(chain);
  const Chain *c = chain_of(chain);
  return c != nullptr ? c->stage_count() : 0;
}

kez_status kez_chain_stage_info(const kez_chain *chain, uint32_t stage, kez_stage_info *info) {
  if (const auto *h = host_of(chain)) return h->stage_info(chain, stage, info);
  const Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (info == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "no record to fill (a null info)");
  if (const kez_status s = c->check_stage(stage); s != KEZ_OK) return s;
  const kez::engine::Stage &st = *c->stage(stage);
  *info = {st.effect_index, st.layout, st.passes_unchanged ? 1 : 0};
  return KEZ_OK;
}

kez_status kez_chain_set_param(kez_chain *chain, uint32_t stage, const char *param, float value,
                               float *stored) {
  if (const auto *h = host_of(chain)) return h->set_param(chain, stage, param, value, stored);
  Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (param == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "no parameter named (a null name)");
  if (const kez_status s = c->check_stage(stage); s != KEZ_OK) return s;
  if (const kez_status s = c->check_effect_stage(stage); s != KEZ_OK) return s;
  const kez::Effect &e = *c->stage(stage)->effect;
  const auto found = kez::engine::find_param(e, std::string_view(param));
  if (!found) return c->fail(KEZ_E_UNKNOWN_PARAMETER, "%s has no parameter '%s'", e.name, param);
  return set_param_at(*c, stage, *found, value, stored);
}

kez_status kez_chain_set_param_token(kez_chain *chain, uint32_t stage, int32_t token, float value,
                                     float *stored) {
  if (const auto *h = host_of(chain)) return h->set_param_token(chain, stage, token, value, stored);
  Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (const kez_status s = c->check_stage(stage); s != KEZ_OK) return s;
  if (const kez_status s = c->check_effect_stage(stage); s != KEZ_OK) return s;
  const kez::Effect &e = *c->stage(stage)->effect;
  const auto found = kez::engine::find_param(e, token);
  if (!found) return c->fail(KEZ_E_UNKNOWN_PARAMETER, "%s has no parameter of token %d", e.name, token);
  return set_param_at(*c, stage, *found, value, stored);
}

kez_status kez_chain_get_param(const kez_chain *chain, uint32_t stage, const char *param, float *value) {
  if (const auto *h = host_of(chain)) return h->get_param(chain, stage, param, value);
  const Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (param == nullptr || value == nullptr)
    return c->fail(KEZ_E_BAD_ARGUMENT, "a null parameter name or value");
  if (const kez_status s = c->check_stage(stage); s != KEZ_OK) return s;
  if (const kez_status s = c->check_effect_stage(stage); s != KEZ_OK) return s;
  const kez::Effect &e = *c->stage(stage)->effect;
  const auto found = kez::engine::find_param(e, std::string_view(param));
  if (!found) return c->fail(KEZ_E_UNKNOWN_PARAMETER, "%s has no parameter '%s'", e.name, param);
  *value = c->get_param(stage, *found);
  return KEZ_OK;
}

kez_status kez_chain_process_interleaved(kez_chain *chain, const float *in, float *out, size_t frames) {
  if (const auto *h = host_of(chain)) return h->process_interleaved(chain, in, out, frames);
  Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (frames > 0 && (in == nullptr || out == nullptr)) return c->fail(KEZ_E_BAD_ARGUMENT, "a null buffer");
  if (c->has_edits())
    if (const kez_status s = c->check_processing(); s != KEZ_OK) return s;
  c->process_interleaved(in, out, frames);
  return KEZ_OK;
}

kez_status kez_chain_process_planar(kez_chain *chain, const float *const *in, float *const *out,
                                    size_t frames) {
  if (const auto *h = host_of(chain)) return h->process_planar(chain, in, out, frames);
  Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (frames > 0) {
    if (in == nullptr || out == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "a null buffer list");
    for (uint32_t ch = 0; ch < c->channels(); ++ch)
      if (in[ch] == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "a null input buffer for channel %u", ch);
    for (uint32_t ch = 0; ch < c->output_channels(); ++ch)
      if (out[ch] == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "a null output buffer for channel %u", ch);
  }
  if (c->has_edits())
    if (const kez_status s = c->check_processing(); s != KEZ_OK) return s;
  c->process_planar(in, out, frames);
  return KEZ_OK;
}

kez_status kez_chain_process_exact(kez_chain *chain, const float *in, double *out, size_t frames) {
  if (const auto *h = host_of(chain)) return h->process_exact(chain, in, out, frames);
  Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (frames > 0 && (in == nullptr || out == nullptr)) return c->fail(KEZ_E_BAD_ARGUMENT, "a null buffer");
  if (c->has_edits())
    if (const kez_status s = c->check_processing(); s != KEZ_OK) return s;
  c->process_exact(in, out, frames);
  return KEZ_OK;
}

kez_status kez_chain_reset(kez_chain *chain) {
  if (const auto *h = host_of(chain)) return h->reset(chain);
  Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  return c->reset();
}

kez_status kez_chain_latency(const kez_chain *chain, uint32_t *frames) {
  if (const auto *h = host_of(chain)) return h->latency(chain, frames);
  if (chain_of(chain) == nullptr) return KEZ_E_BAD_HANDLE;
  if (frames == nullptr) return KEZ_E_BAD_ARGUMENT;
  *frames = 0;
  return KEZ_OK;
}

// ---- saving and restoring a chain ----

kez_status kez_chain_save_size(const kez_chain *chain, size_t *size) {
  const Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (size == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "nowhere to put the size (a null size)");
  *size = c->saved_size();
  return KEZ_OK;
}

kez_status kez_chain_save(const kez_chain *chain, void *snapshot, size_t capacity, size_t *written) {
  const Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (snapshot == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "nowhere to save the chain (a null snapshot)");
  const size_t size = c->saved_size();
  if (capacity < size)
    return c->fail(KEZ_E_BAD_ARGUMENT, "the snapshot takes %s bytes; the buffer holds %s",
                   std::to_string(size).c_str(), std::to_string(capacity).c_str());
  c->save(static_cast<uint8_t *>(snapshot));
  if (written != nullptr) *written = size;
  return KEZ_OK;
}

kez_status kez_chain_restore(kez_chain *chain, const void *snapshot, size_t size) {
  Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (snapshot == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "no snapshot (a null pointer)");
  return guarded([&] { return c->restore(static_cast<const uint8_t *>(snapshot), size); });
}

kez_status kez_snapshot_config(const void *snapshot, size_t size, kez_chain_config *config,
                               const char **reason) {
  const char *why = "a null snapshot or config";
  kez_status status = KEZ_E_BAD_ARGUMENT;
  if (snapshot != nullptr && config != nullptr) {
    float rate = 0.0f;
    uint32_t channels = 0;
    status = Chain::snapshot_shape(static_cast<const uint8_t *>(snapshot), size, &rate, &channels, &why);
    if (status == KEZ_OK) {
      config->mode = KEZ_MODE_STUDIO;
      config->rate = static_cast<double>(rate);
      config->channels = channels;
    }
  }
  if (reason != nullptr) *reason = why;
  return status;
}

kez_status kez_chain_settings(const kez_chain *chain, uint32_t stage, kez_setting *settings,
                              uint32_t capacity, uint32_t *count) {
  const Chain *c = chain_of(chain);
  if (c == nullptr) return KEZ_E_BAD_HANDLE;
  if (count == nullptr || (settings == nullptr && capacity > 0))
    return c->fail(KEZ_E_BAD_ARGUMENT, "a null count, or null settings with room for some");
  if (const kez_status s = c->check_stage(stage); s != KEZ_OK) return s;
  const kez::engine::Stage &st = *c->stage(stage);
  *count = st.setting_count;  // none for an edit stage
  for (uint32_t i = 0; i < std::min(capacity, st.setting_count); ++i)
    settings[i] = {st.settings[i].token, st.settings[i].value};
  return KEZ_OK;
}

// ---- edit stages ----

}  // extern "C"

namespace {

// The chain, when `handle` is a studio chain; host mode's are told they have
// no edits.
kez_status studio_chain(kez_chain *handle, Chain *&c) {
  if (host_of(handle) != nullptr) return KEZ_E_UNSUPPORTED;
  c = chain_of(handle);
  return c != nullptr ? KEZ_OK : KEZ_E_BAD_HANDLE;
}

kez_status edit_stage(const Chain &c, uint32_t stage) {
  if (const kez_status s = c.check_stage(stage); s != KEZ_OK) return s;
  if (!c.stage(stage)->is_edit)
    return c.fail(KEZ_E_NOT_A_STAGE, "stage %u is an effect's, not an edit", stage);
  return KEZ_OK;
}

bool edit_record_ok(const kez_edit *edit) { return edit != nullptr && edit->size >= sizeof(kez_edit); }

template <class T, class Run>
kez_status run_checked(kez_chain *chain, const float *in, size_t frames, size_t *used, T *out,
                       size_t capacity, size_t *made, Run run) {
  Chain *c = nullptr;
  if (const kez_status s = studio_chain(chain, c); s != KEZ_OK) return s;
  if (used == nullptr || made == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "a null used or made");
  if ((frames > 0 && in == nullptr) || (capacity > 0 && out == nullptr))
    return c->fail(KEZ_E_BAD_ARGUMENT, "a null buffer");
  return run(*c);
}

}  // namespace

extern "C" {

kez_status kez_chain_add_edit(kez_chain *chain, const kez_edit *edit, uint32_t *stage) {
  Chain *c = nullptr;
  if (const kez_status s = studio_chain(chain, c); s != KEZ_OK) return s;
  if (!edit_record_ok(edit)) return c->fail(KEZ_E_BAD_ARGUMENT, "no edit record, or one of an unknown size");
  return c->add_edit(*edit, stage);
}

kez_status kez_chain_set_edit(kez_chain *chain, uint32_t stage, const kez_edit *edit) {
  Chain *c = nullptr;
  if (const kez_status s = studio_chain(chain, c); s != KEZ_OK) return s;
  if (const kez_status s = edit_stage(*c, stage); s != KEZ_OK) return s;
  if (!edit_record_ok(edit)) return c->fail(KEZ_E_BAD_ARGUMENT, "no edit record, or one of an unknown size");
  return c->set_edit(stage, *edit);
}

const char *kez_edit_name(kez_edit_kind kind) {
  const char *word = kez::engine::edit_word(kind);
  return std::string_view(word) == "edit" ? nullptr : word;  // "edit": a kind it does not know
}

kez_status kez_chain_get_edit(const kez_chain *chain, uint32_t stage, kez_edit *edit) {
  Chain *c = nullptr;
  if (const kez_status s = studio_chain(const_cast<kez_chain *>(chain), c); s != KEZ_OK) return s;
  if (const kez_status s = edit_stage(*c, stage); s != KEZ_OK) return s;
  if (edit == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "no record to fill (a null edit)");
  *edit = c->stage(stage)->edit.given;
  return KEZ_OK;
}

kez_status kez_chain_found_peak(const kez_chain *chain, uint32_t stage, double *peak) {
  Chain *c = nullptr;
  if (const kez_status s = studio_chain(const_cast<kez_chain *>(chain), c); s != KEZ_OK) return s;
  if (const kez_status s = edit_stage(*c, stage); s != KEZ_OK) return s;
  if (c->stage(stage)->edit.given.kind != KEZ_EDIT_NORM)
    return c->fail(KEZ_E_NOT_A_STAGE, "stage %u is not a norm", stage);
  if (peak == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "nowhere to put the peak (a null peak)");
  *peak = kez::engine::found_peak(c->stage(stage)->edit);
  return KEZ_OK;
}

kez_status kez_chain_set_length(kez_chain *chain, uint64_t frames) {
  Chain *c = nullptr;
  if (const kez_status s = studio_chain(chain, c); s != KEZ_OK) return s;
  c->set_length(frames);
  return KEZ_OK;
}

kez_status kez_chain_output_length(const kez_chain *chain, uint64_t *frames) {
  Chain *c = nullptr;
  if (const kez_status s = studio_chain(const_cast<kez_chain *>(chain), c); s != KEZ_OK) return s;
  if (frames == nullptr) return c->fail(KEZ_E_BAD_ARGUMENT, "a null frames");
  *frames = c->output_length();
  return KEZ_OK;
}

uint32_t kez_chain_output_channels(const kez_chain *chain) {
  const Chain *c = chain_of(chain);
  return c != nullptr ? c->output_channels() : 0;
}

kez_status kez_chain_run(kez_chain *chain, const float *in, size_t frames, size_t *used, float *out,
                         size_t capacity, size_t *made) {
  return run_checked(chain, in, frames, used, out, capacity, made,
                     [&](Chain &c) { return c.run(in, frames, used, out, capacity, made); });
}

kez_status kez_chain_run_exact(kez_chain *chain, const float *in, size_t frames, size_t *used, double *out,
                               size_t capacity, size_t *made) {
  return run_checked(chain, in, frames, used, out, capacity, made,
                     [&](Chain &c) { return c.run_exact(in, frames, used, out, capacity, made); });
}

// ---- the final conversion ----

kez_status kez_converter_init(kez_converter *converter, kez_sample_format format, int dither, uint64_t seed) {
  if (converter == nullptr) return KEZ_E_BAD_ARGUMENT;
  if (format != KEZ_FORMAT_PCM16 && format != KEZ_FORMAT_PCM24 && format != KEZ_FORMAT_PCM32 &&
      format != KEZ_FORMAT_FLOAT32)
    return KEZ_E_BAD_ARGUMENT;
  kez::engine::init_converter(*converter, format, dither != 0, seed);
  return KEZ_OK;
}

kez_status kez_converter_run(kez_converter *converter, const double *in, void *out, size_t count) {
  if (converter == nullptr || !kez::engine::is_converter(*converter)) return KEZ_E_BAD_ARGUMENT;
  if (count > 0 && (in == nullptr || out == nullptr)) return KEZ_E_BAD_ARGUMENT;
  kez::engine::run_converter(*converter, in, out, count);
  return KEZ_OK;
}

}  // extern "C"
