// A chain's snapshot: its rate, channels and stages, each with its effect,
// layout, settings and its instances' whole state in the effects' own saved
// form (framework/saved_state.h). Little-endian numbers at fixed widths:
//
//   "KEZS"  u32 version  f32 rate  u32 channels  u32 stages
//   per stage:
//     u32 name bytes, the effect's short name
//     u32 layout (mono, stereo or dual)
//     u32 settings, then per setting: i32 token, f32 value
//     per instance (two for dual): u64 bytes, then the instance's saved form
//   u64 the 64-bit FNV-1a of every byte before it
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/chain.h"
#include "engine/names.h"
#include "filters/effects.h"

namespace kez::engine {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'E', 'Z', 'S'};
constexpr size_t kHeadBytes = 4 + 4 + 4 + 4 + 4;
constexpr size_t kSumBytes = 8;
// Longer than any short name: a length beyond it is not a snapshot's.
constexpr uint32_t kLongestName = 64;

const char *restore_error_text(RestoreError error) {
  switch (error) {
    case RestoreError::None:
      break;
    case RestoreError::Truncated:
      return "its state is cut short";
    case RestoreError::Format:
      return "its state comes from a build whose effect keeps another state";
    case RestoreError::Rate:
      return "its state was saved at another rate";
    case RestoreError::BlockSize:
      return "a block of its state has another size than this build's";
    case RestoreError::TrailingBytes:
      return "its state has bytes beyond its end";
    case RestoreError::OutOfRange:
      return "its state holds a value out of its range (a setting, a position in a block)";
  }
  return "";
}

const char *layout_name(kez_layout layout) {
  return layout == KEZ_LAYOUT_MONO ? "mono" : layout == KEZ_LAYOUT_STEREO ? "stereo" : "dual";
}

// Reading with the bytes left checked at every step.
struct Reader {
  const uint8_t *at;
  const uint8_t *end;
  bool has(size_t n) const { return static_cast<size_t>(end - at) >= n; }
  uint32_t u32() { return saved::get32(at); }
  uint64_t u64() { return saved::get64(at); }
};

// Why a snapshot's frame (its magic, check sum and version) is refused, or null.
const char *frame_refusal(const uint8_t *bytes, size_t size) {
  if (size < kHeadBytes + kSumBytes || std::memcmp(bytes, kMagic, 4) != 0) return "not a chain snapshot";
  const uint8_t *sum_at = bytes + size - kSumBytes;
  if (saved::get64(sum_at) != saved::fnv1a(saved::kFnvOffset, std::span(bytes, size - kSumBytes)))
    return "a damaged chain snapshot: its check sum does not match its bytes";
  const uint8_t *version_at = bytes + 4;
  if (saved::get32(version_at) != KEZ_SNAPSHOT_VERSION)
    return "a chain snapshot of another version of the form";
  return nullptr;
}

}  // namespace

size_t Chain::saved_size() const {
  size_t n = kHeadBytes + kSumBytes;
  for (uint32_t s = 0; s < stage_count_; ++s) {
    const Stage &stage = stages_[s];
    n += 4 + short_name_of(stage.effect_index).size() + 4 + 4 + 8 * size_t{stage.setting_count};
    for (uint32_t i = 0; i < stage.instance_count; ++i) n += 8 + stage.effect->saved_size(stage.instances[i]);
  }
  return n;
}

void Chain::save(uint8_t *out) const {
  uint8_t *const start = out;
  std::memcpy(out, kMagic, 4);
  out += 4;
  saved::put32(out, KEZ_SNAPSHOT_VERSION);
  saved::put32(out, std::bit_cast<uint32_t>(rate_));
  saved::put32(out, channels_);
  saved::put32(out, stage_count_);
  for (uint32_t s = 0; s < stage_count_; ++s) {
    const Stage &stage = stages_[s];
    const std::string &name = short_name_of(stage.effect_index);
    saved::put32(out, static_cast<uint32_t>(name.size()));
    std::memcpy(out, name.data(), name.size());
    out += name.size();
    saved::put32(out, static_cast<uint32_t>(stage.layout));
    saved::put32(out, stage.setting_count);
    for (uint32_t k = 0; k < stage.setting_count; ++k) {
      saved::put32(out, static_cast<uint32_t>(stage.settings[k].token));
      saved::put32(out, std::bit_cast<uint32_t>(stage.settings[k].value));
    }
    for (uint32_t i = 0; i < stage.instance_count; ++i) {
      const size_t bytes = stage.effect->saved_size(stage.instances[i]);
      saved::put64(out, bytes);
      stage.effect->save(stage.instances[i], out);
      out += bytes;
    }
  }
  saved::put64(out, saved::fnv1a(saved::kFnvOffset, std::span<const uint8_t>(start, out)));
}

kez_status Chain::snapshot_shape(const uint8_t *bytes, size_t size, float *rate, uint32_t *channels,
                                 const char **why) {
  if (const char *refusal = frame_refusal(bytes, size)) {
    *why = refusal;
    return KEZ_E_BAD_SNAPSHOT;
  }
  const uint8_t *at = bytes + 8;
  *rate = std::bit_cast<float>(saved::get32(at));
  *channels = saved::get32(at);
  if (!(*rate >= kLowestRate && *rate <= kHighestRate) || (*channels != 1 && *channels != 2)) {
    *why = "a chain snapshot of a rate or channels no chain has";
    return KEZ_E_BAD_SNAPSHOT;
  }
  *why = "";
  return KEZ_OK;
}

// One stage from the reader, its instances opened and restored; on failure
// nothing of it is kept.
kez_status Chain::restore_stage(const uint8_t *&at, const uint8_t *end, uint32_t index, Stage &stage) {
  Reader in{at, end};
  if (!in.has(4)) return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot is cut short at its stage %u", index);
  const uint32_t name_bytes = in.u32();
  if (name_bytes > kLongestName || !in.has(name_bytes + 8))
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot is cut short at its stage %u", index);
  const std::string_view name(reinterpret_cast<const char *>(in.at), name_bytes);
  in.at += name_bytes;
  const auto effect_index = find_effect(name);
  if (!effect_index)
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot's stage %u is '%.*s', an effect this library does not have",
                index, static_cast<int>(name.size()), name.data());
  // Checked as a number first: a word beyond the enumeration's range is no
  // value of it.
  const uint32_t layout_word = in.u32();
  if (layout_word != KEZ_LAYOUT_MONO && layout_word != KEZ_LAYOUT_STEREO && layout_word != KEZ_LAYOUT_DUAL)
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot's stage %u has no layout (%u)", index, layout_word);
  const auto layout = static_cast<kez_layout>(layout_word);
  if (make_stage(*effect_index, layout, stage) != KEZ_OK) {
    char why[sizeof error_];
    std::snprintf(why, sizeof why, "%s", error_);
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot's stage %u (%s, %s) does not fit this chain: %s", index,
                short_name_of(*effect_index).c_str(), layout_name(layout), why);
  }
  const Effect &effect = *stage.effect;
  const char *effect_name = short_name_of(*effect_index).c_str();

  const uint32_t settings = in.u32();
  if (settings > effect.params.size() || !in.has(8 * size_t{settings}))
    return fail(KEZ_E_BAD_SNAPSHOT,
                "the snapshot's stage %u (%s) has %u settings, more than it has parameters", index,
                effect_name, settings);
  for (uint32_t k = 0; k < settings; ++k) {
    const auto token = static_cast<int32_t>(in.u32());
    const float value = std::bit_cast<float>(in.u32());
    const bool repeated = std::any_of(stage.settings, stage.settings + k,
                                      [&](const Setting &earlier) { return earlier.token == token; });
    if (!find_param(effect, token) || repeated)
      return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot's stage %u (%s) has a setting of token %d, which %s",
                  index, effect_name, token, repeated ? "it repeats" : "the effect does not have");
    stage.settings[k] = {token, value};
  }
  stage.setting_count = settings;

  if (!open_instances(stage, stage.instances)) return fail(KEZ_E_NO_MEMORY, "no memory for %s", effect_name);
  for (uint32_t i = 0; i < stage.instance_count; ++i) {
    const uint64_t bytes = in.has(8) ? in.u64() : UINT64_MAX;
    RestoreError error = RestoreError::Truncated;
    if (bytes <= static_cast<uint64_t>(in.end - in.at)) {
      error = effect.restore(stage.instances[i], in.at, static_cast<size_t>(bytes));
      in.at += bytes;
    }
    if (error != RestoreError::None) {
      close_instances(stage, stage.instances);
      return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot's stage %u (%s): %s", index, effect_name,
                  restore_error_text(error));
    }
  }
  at = in.at;
  return KEZ_OK;
}

kez_status Chain::restore(const uint8_t *bytes, size_t size) {
  float rate = 0.0f;
  uint32_t channels = 0;
  const char *why = "";
  if (snapshot_shape(bytes, size, &rate, &channels, &why) != KEZ_OK)
    return fail(KEZ_E_BAD_SNAPSHOT, "%s", why);
  if (std::bit_cast<uint32_t>(rate) != std::bit_cast<uint32_t>(rate_) || channels != channels_)
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot is of a %s chain at %g Hz; this one is %s at %g Hz",
                channels == 1 ? "mono" : "stereo", static_cast<double>(rate),
                channels_ == 1 ? "mono" : "stereo", static_cast<double>(rate_));
  const uint8_t *at = bytes + kHeadBytes;
  const uint8_t *const end = bytes + size - kSumBytes;
  const uint8_t *count_at = bytes + 16;
  const uint32_t count = saved::get32(count_at);
  // Every stage takes more than 16 bytes: a count beyond that is not one.
  if (count > static_cast<size_t>(end - at) / 16)
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot is cut short: it counts %u stages", count);

  const uint32_t capacity = std::max<uint32_t>(4, count);
  auto *stages = static_cast<Stage *>(allocate(sizeof(Stage) * capacity));
  if (stages == nullptr) return fail(KEZ_E_NO_MEMORY, "no memory for the snapshot's %u stages", count);
  kez_status status = KEZ_OK;
  uint32_t made = 0;
  for (; made < count && status == KEZ_OK; ++made) {
    status = restore_stage(at, end, made, stages[made]);
    if (status != KEZ_OK) break;
  }
  if (status == KEZ_OK && at != end)
    status = fail(KEZ_E_BAD_SNAPSHOT, "the snapshot has %s bytes beyond its last stage",
                  std::to_string(end - at).c_str());
  if (status != KEZ_OK) {
    for (uint32_t s = 0; s < made; ++s) close_instances(stages[s], stages[s].instances);
    release(stages);
    return status;
  }
  install_stages(stages, count, capacity);
  return KEZ_OK;
}

void Chain::install_stages(Stage *stages, uint32_t count, uint32_t capacity) {
  for (uint32_t s = 0; s < stage_count_; ++s) close_instances(stages_[s], stages_[s].instances);
  if (stages_ != nullptr) release(stages_);
  stages_ = stages;
  stage_count_ = count;
  stage_capacity_ = capacity;
  changes_input_ = false;
  entry_form_ = Form::Interleaved;
  for (uint32_t s = 0; s < count; ++s) {
    if (!changes_input_ && !stages[s].passes_unchanged) entry_form_ = form_of(stages[s]);
    changes_input_ = changes_input_ || !stages[s].passes_unchanged;
  }
}

}  // namespace kez::engine
