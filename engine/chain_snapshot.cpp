// A chain's snapshot: its rate, channels and stages, each effect with its
// layout, settings and its instances' whole state in the effects' own saved
// form (framework/saved_state.h), each edit stage with its record and its
// place in the stream. Little-endian numbers at fixed widths:
//
//   "KEZS"  u32 version  f32 rate  u32 channels  u32 stages
//   version 2 only: u64 the declared input length (all ones for none)
//   per stage, version 2: u32 kind, 0 an effect's (as below), 1 an edit's
//   an effect's stage:
//     u32 name bytes, the effect's short name
//     u32 layout (mono, stereo or dual)
//     u32 settings, then per setting: i32 token, f32 value
//     per instance (two for dual): u64 bytes, then the instance's saved form
//   an edit's stage (kez_edit's fields, then where the stream is):
//     u32 kind  f64 db  f64 time  u32 frames  f64 time  u32 frames
//     u32 shape  u32 channels  u32 source  u32 source  f64 peak
//     u64 frames taken  u64 frames of silence given  u32 peak found
//   u64 the 64-bit FNV-1a of every byte before it
//
// A chain without edit stages or a declared length is written as version 1,
// which every earlier build reads; both versions are read.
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
constexpr uint32_t kEffectsVersion = 1;  // effects alone
constexpr uint32_t kEditsVersion = KEZ_SNAPSHOT_VERSION;
static_assert(kEditsVersion == 2);
constexpr size_t kHeadBytes = 4 + 4 + 4 + 4 + 4;
constexpr size_t kLengthBytes = 8;  // version 2's declared length
constexpr uint32_t kEffectStage = 0;
constexpr uint32_t kEditStage = 1;
constexpr size_t kEditBytes = 4 + 8 + 8 + 4 + 8 + 4 + 4 + 4 + 4 + 4 + 8 + 8 + 8 + 4;
// The largest word of the C interface's enumerations (their MAX_ENUM).
constexpr uint32_t kLargestEnumWord = 0x7fffffff;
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
  const uint32_t version = saved::get32(version_at);
  if (version != kEffectsVersion && version != kEditsVersion)
    return "a chain snapshot of another version of the form";
  if (version == kEditsVersion && size < kHeadBytes + kLengthBytes + kSumBytes)
    return "a chain snapshot cut short in its head";
  return nullptr;
}

}  // namespace

bool Chain::saves_edits() const { return has_edits_ || declared_length_ != kUnknownLength; }

size_t Chain::saved_size() const {
  const bool edits = saves_edits();
  size_t n = kHeadBytes + (edits ? kLengthBytes : 0) + kSumBytes;
  for (uint32_t s = 0; s < stage_count_; ++s) {
    const Stage &stage = stages_[s];
    if (edits) n += 4;
    if (stage.is_edit) {
      n += kEditBytes;
      continue;
    }
    n += 4 + short_name_of(stage.effect_index).size() + 4 + 4 + 8 * size_t{stage.setting_count};
    for (uint32_t i = 0; i < stage.instance_count; ++i) n += 8 + stage.effect->saved_size(stage.instances[i]);
  }
  return n;
}

namespace {

void put_double(uint8_t *&out, double v) { saved::put64(out, std::bit_cast<uint64_t>(v)); }

void save_edit(const Edit &e, uint8_t *&out) {
  const kez_edit &r = e.given;
  saved::put32(out, static_cast<uint32_t>(r.kind));
  put_double(out, r.db);
  for (const kez_time &t : r.times) {
    put_double(out, t.value);
    saved::put32(out, static_cast<uint32_t>(t.frames));
  }
  saved::put32(out, static_cast<uint32_t>(r.shape));
  saved::put32(out, r.channels);
  saved::put32(out, static_cast<uint32_t>(r.sources[0]));
  saved::put32(out, static_cast<uint32_t>(r.sources[1]));
  put_double(out, r.peak);
  saved::put64(out, e.taken);
  saved::put64(out, e.given_silence);
  saved::put32(out, e.found_peak);
}

}  // namespace

void Chain::save(uint8_t *out) const {
  uint8_t *const start = out;
  const bool edits = saves_edits();
  std::memcpy(out, kMagic, 4);
  out += 4;
  saved::put32(out, edits ? kEditsVersion : kEffectsVersion);
  saved::put32(out, std::bit_cast<uint32_t>(rate_));
  saved::put32(out, channels_);
  saved::put32(out, stage_count_);
  if (edits) saved::put64(out, declared_length_);
  for (uint32_t s = 0; s < stage_count_; ++s) {
    const Stage &stage = stages_[s];
    if (edits) saved::put32(out, stage.is_edit ? kEditStage : kEffectStage);
    if (stage.is_edit) {
      save_edit(stage.edit, out);
      continue;
    }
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
kez_status Chain::restore_stage(const uint8_t *&at, const uint8_t *end, uint32_t index, uint32_t version,
                                uint32_t &channels, Stage &stage) {
  Reader in{at, end};
  if (version == kEditsVersion) {
    if (!in.has(4)) return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot is cut short at its stage %u", index);
    const uint32_t kind = in.u32();
    if (kind == kEditStage) {
      const kez_status s = restore_edit(in.at, end, index, channels, stage);
      if (s == KEZ_OK) {
        at = in.at;
        channels = stage.edit.out_channels;
      }
      return s;
    }
    if (kind != kEffectStage)
      return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot's stage %u is of no kind of stage (%u)", index, kind);
  }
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
  if (make_stage(*effect_index, layout, channels, stage) != KEZ_OK) {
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

// An edit stage from the reader: its record checked as kez_chain_add_edit
// checks it, its place in the stream as one the stage can reach.
kez_status Chain::restore_edit(const uint8_t *&at, const uint8_t *end, uint32_t index, uint32_t channels,
                               Stage &stage) {
  Reader in{at, end};
  if (!in.has(kEditBytes))
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot is cut short at its stage %u", index);
  // The enumerations' words are checked as numbers first: a word beyond an
  // enumeration's range is no value of it.
  bool words_fit = true;
  auto enum_word = [&] {
    const uint32_t word = in.u32();
    words_fit = words_fit && word <= kLargestEnumWord;
    return static_cast<int32_t>(word & kLargestEnumWord);
  };
  auto get_double = [&] { return std::bit_cast<double>(in.u64()); };
  kez_edit record;
  kez_edit_init(&record, KEZ_EDIT_GAIN);
  const int32_t kind = enum_word();
  record.db = get_double();
  for (kez_time &t : record.times) {
    t.value = get_double();
    t.frames = static_cast<int32_t>(in.u32());
  }
  const int32_t shape = enum_word();
  record.channels = in.u32();
  const int32_t sources[2] = {enum_word(), enum_word()};
  record.peak = get_double();
  const uint64_t taken = in.u64();
  const uint64_t given_silence = in.u64();
  const uint32_t found = in.u32();
  if (!words_fit)
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot's stage %u is an edit with a word no enumeration has",
                index);
  record.kind = static_cast<kez_edit_kind>(kind);
  record.shape = static_cast<kez_fade_shape>(shape);
  record.sources[0] = static_cast<kez_remix_source>(sources[0]);
  record.sources[1] = static_cast<kez_remix_source>(sources[1]);
  if (make_edit_stage(record, channels, stage) != KEZ_OK) {
    char why[sizeof error_];
    std::snprintf(why, sizeof why, "%s", error_);
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot's stage %u (%s) does not fit this chain: %s", index,
                edit_word(record.kind), why);
  }
  Edit &e = stage.edit;
  const bool pads = record.kind == KEZ_EDIT_PAD;
  // The largest |m| of a mix value is 2^31.
  if ((pads ? given_silence > e.first + e.second : given_silence != 0) ||
      (record.kind == KEZ_EDIT_NORM ? found > 0x80000000u : found != 0))
    return fail(KEZ_E_BAD_SNAPSHOT,
                "the snapshot's stage %u (%s) is at a place in the stream it cannot reach", index,
                edit_word(record.kind));
  e.taken = taken;
  e.given_silence = given_silence;
  e.found_peak = found;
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
  const uint8_t *version_at = bytes + 4;
  const uint32_t version = saved::get32(version_at);
  const uint8_t *count_at = bytes + 16;
  const uint32_t count = saved::get32(count_at);
  const uint64_t declared_length = version == kEditsVersion ? saved::get64(count_at) : kUnknownLength;
  const uint8_t *at = bytes + kHeadBytes + (version == kEditsVersion ? kLengthBytes : 0);
  const uint8_t *const end = bytes + size - kSumBytes;
  // Every stage takes more than 16 bytes: a count beyond that is not one.
  if (count > static_cast<size_t>(end - at) / 16)
    return fail(KEZ_E_BAD_SNAPSHOT, "the snapshot is cut short: it counts %u stages", count);

  const uint32_t capacity = std::max<uint32_t>(4, count);
  auto *stages = static_cast<Stage *>(allocate(sizeof(Stage) * capacity));
  if (stages == nullptr) return fail(KEZ_E_NO_MEMORY, "no memory for the snapshot's %u stages", count);
  kez_status status = KEZ_OK;
  uint32_t made = 0;
  uint32_t stage_channels = channels_;
  for (; made < count && status == KEZ_OK; ++made) {
    status = restore_stage(at, end, made, version, stage_channels, stages[made]);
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
  install_stages(stages, count, capacity, declared_length);
  return KEZ_OK;
}

void Chain::install_stages(Stage *stages, uint32_t count, uint32_t capacity, uint64_t declared_length) {
  for (uint32_t s = 0; s < stage_count_; ++s) close_instances(stages_[s], stages_[s].instances);
  if (stages_ != nullptr) release(stages_);
  stages_ = stages;
  stage_count_ = count;
  stage_capacity_ = capacity;
  changes_input_ = false;
  entry_form_ = Form::Interleaved;
  out_channels_ = channels_;
  for (uint32_t s = 0; s < count; ++s) {
    if (stages[s].is_edit) {
      out_channels_ = stages[s].edit.out_channels;
      continue;
    }
    if (!changes_input_ && !stages[s].passes_unchanged) entry_form_ = form_of(stages[s]);
    changes_input_ = changes_input_ || !stages[s].passes_unchanged;
  }
  declared_length_ = declared_length;
  update_edits();
}

}  // namespace kez::engine
