// The C interface's readers, run ends and output extensions (kez_reader_*,
// kez_run_end_*, kez_type_extension in include/kez/engine.h): AudioReader,
// OutputEnd and the output types behind plain handles, every error turned
// into a status and a message.
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/files/audio_io.h"
#include "engine/files/messages.h"
#include "engine/files/output_end.h"
#include "filters/effects.h"
#include "kez/engine.h"

namespace {

using namespace kez::engine;

constexpr uint32_t kReaderMagic = 0x6b657a72;  // "kezr"
constexpr uint32_t kRunEndMagic = 0x6b657a65;  // "keze"

void copy_text(char *into, size_t capacity, const char *text) {
  if (into != nullptr && capacity > 0) std::snprintf(into, capacity, "%s", text);
}

}  // namespace

struct kez_reader {
  uint32_t magic = kReaderMagic;
  std::optional<AudioReader> file;
  bool ended = false;
  std::string error;
};

struct kez_run_end {
  uint32_t magic = kRunEndMagic;
  uint32_t channels = 1;
  int32_t rate = 0;
  std::optional<OutputEnd> end;
};

namespace {

kez_reader *reader_of(const kez_reader *handle) {
  return handle != nullptr && handle->magic == kReaderMagic ? const_cast<kez_reader *>(handle) : nullptr;
}
kez_run_end *run_end_of(const kez_run_end *handle) {
  return handle != nullptr && handle->magic == kRunEndMagic ? const_cast<kez_run_end *>(handle) : nullptr;
}

// Whether an edit stage ends the signal (a fade-out, a trim's length):
// whatever rang before it is cut there.
bool closes_signal(const kez_chain *chain, uint32_t stage) {
  kez_edit edit;
  kez_edit_init(&edit, KEZ_EDIT_GAIN);
  if (kez_chain_get_edit(chain, stage, &edit) != KEZ_OK) return false;
  return (edit.kind == KEZ_EDIT_FADE && edit.times[1].value > 0.0) ||
         (edit.kind == KEZ_EDIT_TRIM && edit.times[1].value >= 0.0);
}

// The effects' stages the tail rules judge, with their stored values,
// through the chain's own functions (a studio or a host-mode chain alike):
// those after the last edit stage that ends the signal.
std::optional<std::vector<StageValues>> stage_values_of(const kez_chain *chain) {
  std::vector<StageValues> stages;
  for (uint32_t s = 0; s < kez_chain_stage_count(chain); ++s) {
    kez_stage_info info{};
    if (kez_chain_stage_info(chain, s, &info) != KEZ_OK) return std::nullopt;
    if (info.effect == KEZ_EDIT_STAGE) {
      if (closes_signal(chain, s)) stages.clear();
      continue;
    }
    StageValues values{kez::effects::all()[info.effect], {}};
    for (uint32_t p = 0; p < kez_effect_at(info.effect)->param_count; ++p) {
      float value = 0.0f;
      if (kez_chain_get_param(chain, s, kez_effect_param(info.effect, p)->name, &value) != KEZ_OK)
        return std::nullopt;
      values.stored.push_back(value);
    }
    stages.push_back(std::move(values));
  }
  return stages;
}

}  // namespace

extern "C" {

kez_status kez_reader_open(const char *path, kez_reader **reader, char *error, size_t capacity) {
  copy_text(error, capacity, "");
  if (reader == nullptr || path == nullptr) {
    copy_text(error, capacity, "a null path or reader");
    return KEZ_E_BAD_ARGUMENT;
  }
  *reader = nullptr;
  try {
    auto made = std::make_unique<kez_reader>();
    made->file.emplace(path);
    *reader = made.release();
    return KEZ_OK;
  } catch (const std::bad_alloc &) {
    copy_text(error, capacity, "out of memory");
    return KEZ_E_NO_MEMORY;
  } catch (const std::exception &e) {
    copy_text(error, capacity, e.what());
    return KEZ_E_FILE;
  }
}

kez_status kez_reader_info_of(const kez_reader *handle, kez_reader_info *info) {
  const kez_reader *r = reader_of(handle);
  if (r == nullptr) return KEZ_E_BAD_HANDLE;
  if (info == nullptr || info->size < sizeof(kez_reader_info)) return KEZ_E_BAD_ARGUMENT;
  info->rate = r->file->rate();
  info->channels = r->file->channels();
  info->frames_known = r->file->declared_frames().has_value() ? 1 : 0;
  info->frames = r->file->declared_frames().value_or(0);
  return KEZ_OK;
}

kez_status kez_reader_read(kez_reader *handle, float *out, size_t frames, size_t *read) {
  kez_reader *r = reader_of(handle);
  if (r == nullptr) return KEZ_E_BAD_HANDLE;
  if (read == nullptr || (out == nullptr && frames > 0)) {
    r->error = "a null buffer or count";
    return KEZ_E_BAD_ARGUMENT;
  }
  *read = 0;
  if (r->ended || frames == 0) return KEZ_OK;
  try {
    *read = r->file->read_float(std::span(out, frames * r->file->channels()));
    if (*read == 0) {
      r->ended = true;
      r->file->check_complete(false, JobReport{});
    }
    return KEZ_OK;
  } catch (const std::bad_alloc &) {
    r->error = "out of memory";
    return KEZ_E_NO_MEMORY;
  } catch (const std::exception &e) {
    r->error = e.what();
    return KEZ_E_FILE;
  }
}

const char *kez_reader_last_error(const kez_reader *handle) {
  const kez_reader *r = reader_of(handle);
  return r != nullptr ? r->error.c_str() : "not a reader";
}

void kez_reader_close(kez_reader *handle) {
  kez_reader *r = reader_of(handle);
  if (r == nullptr) return;
  r->magic = 0;
  delete r;
}

kez_status kez_run_end_create(const kez_chain *chain, double rate, uint32_t channels, const char *tail,
                              kez_run_end **end) {
  if (end == nullptr) return KEZ_E_BAD_ARGUMENT;
  *end = nullptr;
  uint32_t latency = 0;
  if (kez_chain_latency(chain, &latency) != KEZ_OK) return KEZ_E_BAD_HANDLE;
  if (!(rate >= 1 && rate <= KEZ_HIGHEST_RATE) || rate != static_cast<double>(static_cast<int32_t>(rate)))
    return KEZ_E_BAD_RATE;
  if (channels != 1 && channels != 2) return KEZ_E_BAD_CHANNELS;
  try {
    const TailOption option = parse_tail(tail != nullptr ? tail : "");
    const auto stages = stage_values_of(chain);
    if (!stages) return KEZ_E_BAD_HANDLE;
    auto made = std::make_unique<kez_run_end>();
    made->channels = channels;
    made->rate = static_cast<int32_t>(rate);
    made->end.emplace(channels, made->rate, tail_rule(option, *stages, made->rate));
    *end = made.release();
    return KEZ_OK;
  } catch (const UsageError &) {
    return KEZ_E_BAD_ARGUMENT;
  } catch (const std::bad_alloc &) {
    return KEZ_E_NO_MEMORY;
  } catch (...) {
    return KEZ_E_INTERNAL;
  }
}

kez_status kez_run_end_input_ended(kez_run_end *handle, uint64_t frames) {
  kez_run_end *e = run_end_of(handle);
  if (e == nullptr) return KEZ_E_BAD_HANDLE;
  e->end->input_ended(frames, e->rate);  // frames at the output's own rate
  return KEZ_OK;
}

kez_status kez_run_end_take(kez_run_end *handle, const double *values, size_t frames, size_t *taken) {
  kez_run_end *e = run_end_of(handle);
  if (e == nullptr) return KEZ_E_BAD_HANDLE;
  if (taken == nullptr || (values == nullptr && frames > 0)) return KEZ_E_BAD_ARGUMENT;
  *taken = e->end->reached() ? 0 : e->end->take(std::span(values, frames * e->channels));
  return KEZ_OK;
}

int kez_run_end_reached(const kez_run_end *handle) {
  const kez_run_end *e = run_end_of(handle);
  return e != nullptr && e->end->reached() ? 1 : 0;
}

void kez_run_end_destroy(kez_run_end *handle) {
  kez_run_end *e = run_end_of(handle);
  if (e == nullptr) return;
  e->magic = 0;
  delete e;
}

const char *kez_type_extension(const char *type) {
  if (type == nullptr) return nullptr;
  try {
    return type_extension(type).data();
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
