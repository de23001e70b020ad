#include "engine/chain.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/names.h"
#include "filters/effects.h"

namespace kez::engine {
namespace {

constexpr kez_allocator kHeap{
    [](void *, size_t bytes) { return std::malloc(bytes); },
    [](void *, void *block) { std::free(block); },
    nullptr,
};

// The effects take their blocks through the chain's allocator.
void *allocate_for_effect(void *context, uint32_t bytes) {
  const auto *a = static_cast<const kez_allocator *>(context);
  return a->allocate(a->context, bytes);
}
void release_for_effect(void *context, void *block) {
  const auto *a = static_cast<const kez_allocator *>(context);
  a->release(a->context, block);
}

const char *layout_word(kez_layout layout) {
  switch (layout) {
    case KEZ_LAYOUT_MONO:
      return "mono";
    case KEZ_LAYOUT_STEREO:
      return "stereo";
    case KEZ_LAYOUT_DUAL:
      return "dual";
    case KEZ_LAYOUT_DEFAULT:
    case KEZ_LAYOUT_MAX_ENUM:
      break;
  }
  return "default";
}

float float_of(KezWord bits) {
  const auto word = static_cast<uint32_t>(bits);
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

}  // namespace

Chain::Chain(float rate, uint32_t channels, const kez_allocator &allocator)
    : kez_chain{kChainMagic},
      allocator_(allocator),
      effect_allocator_{allocate_for_effect, release_for_effect, &allocator_},
      rate_(rate),
      channels_(channels),
      out_channels_(channels),
      conversions_(&sample_conversions()) {
  error_[0] = '\0';
}

Chain::~Chain() {
  for (uint32_t i = 0; i < stage_count_; ++i) close_instances(stages_[i], stages_[i].instances);
  if (stages_ != nullptr) release(stages_);
  magic = 0;
}

kez_status Chain::create(double rate, uint32_t channels, const kez_allocator *allocator, Chain **out) {
  *out = nullptr;
  if (!(rate >= kLowestRate && rate <= kHighestRate)) return KEZ_E_BAD_RATE;
  if (channels != 1 && channels != 2) return KEZ_E_BAD_CHANNELS;
  const kez_allocator &a = allocator != nullptr ? *allocator : kHeap;
  if (a.allocate == nullptr || a.release == nullptr) return KEZ_E_BAD_ARGUMENT;
  void *block = a.allocate(a.context, sizeof(Chain));
  if (block == nullptr) return KEZ_E_NO_MEMORY;
  *out = new (block) Chain(static_cast<float>(rate), channels, a);
  return KEZ_OK;
}

void Chain::destroy(Chain *chain) {
  if (chain == nullptr) return;
  const kez_allocator allocator = chain->allocator_;
  chain->~Chain();
  allocator.release(allocator.context, chain);
}

kez_status Chain::fail(kez_status status, const char *format, ...) const {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
  return status;
}

kez_status Chain::check_stage(uint32_t stage) const {
  if (stage < stage_count_) return KEZ_OK;
  return fail(KEZ_E_BAD_STAGE, "no stage %u: the chain has %u", stage, stage_count_);
}

bool Chain::open_instances(const Stage &stage, void *into[2]) {
  into[0] = into[1] = nullptr;
  for (uint32_t i = 0; i < stage.instance_count; ++i) {
    into[i] = create_instance(*stage.effect, rate_, effect_allocator_);
    if (into[i] == nullptr) {
      close_instances(stage, into);
      return false;
    }
  }
  return true;
}

void Chain::close_instances(const Stage &stage, void *const instances[2]) {
  for (uint32_t i = 0; i < 2; ++i)
    if (instances[i] != nullptr) destroy_instance(*stage.effect, instances[i]);
}

kez_status Chain::make_stage(uint32_t effect_index, kez_layout layout, uint32_t channels,
                             Stage &stage) const {
  const Effect &effect = *effects::all()[effect_index];
  const char *name = short_name_of(effect_index).c_str();
  if (effect.process == nullptr)
    return fail(KEZ_E_NOT_A_STAGE, "%s does not run on a chain's values (it reads a voice's source itself)",
                name);
  if (effect.instance_align > alignof(std::max_align_t))
    return fail(KEZ_E_INTERNAL, "%s needs blocks aligned beyond an allocator's", name);
  if (layout != KEZ_LAYOUT_DEFAULT && layout != KEZ_LAYOUT_MONO && layout != KEZ_LAYOUT_STEREO &&
      layout != KEZ_LAYOUT_DUAL)
    return fail(KEZ_E_BAD_LAYOUT, "%d is not a layout", static_cast<int>(layout));

  stage = Stage{};
  stage.effect = &effect;
  stage.effect_index = effect_index;
  stage.asked = layout;
  if (channels == 1) {
    if (layout == KEZ_LAYOUT_STEREO || layout == KEZ_LAYOUT_DUAL)
      return fail(KEZ_E_BAD_LAYOUT, "a mono chain has no %s stage", layout_word(layout));
    stage.layout = KEZ_LAYOUT_MONO;
    stage.passes_unchanged = !effect.layouts.mono;
  } else {
    if (layout == KEZ_LAYOUT_MONO) return fail(KEZ_E_BAD_LAYOUT, "a stereo chain has no mono stage");
    if (layout == KEZ_LAYOUT_DUAL && !effect.layouts.stereo_from_left)
      return fail(KEZ_E_BAD_LAYOUT,
                  "%s has no dual form: its stereo form uses both channels (dual is for the effects whose "
                  "stereo form takes the left channel alone)",
                  name);
    if (layout == KEZ_LAYOUT_DEFAULT)
      layout = effect.layouts.stereo_from_left ? KEZ_LAYOUT_DUAL : KEZ_LAYOUT_STEREO;
    stage.layout = layout;
    stage.passes_unchanged = layout == KEZ_LAYOUT_STEREO && !effect.layouts.stereo;
  }
  stage.instance_count = stage.layout == KEZ_LAYOUT_DUAL ? 2 : 1;
  return KEZ_OK;
}

std::string unchanged_reason(const Stage &stage) {
  if (stage.passes_unchanged)
    return stage.layout == KEZ_LAYOUT_MONO && stage.effect->layouts.stereo
               ? "it works on a stereo signal alone, and this one is mono"
               : "it does not run on the engine's values";
  const char *why = stage.effect->unchanged(stage.instances[0], stage.layout == KEZ_LAYOUT_STEREO);
  return why != nullptr ? why : "";
}

kez_status Chain::add_effect(uint32_t effect_index, kez_layout layout, uint32_t *stage_index) {
  Stage stage;
  if (const kez_status s = make_stage(effect_index, layout, out_channels_, stage); s != KEZ_OK) return s;
  const char *name = short_name_of(effect_index).c_str();
  if (stage_count_ == stage_capacity_) {
    const uint32_t capacity = std::max<uint32_t>(4, 2 * stage_capacity_);
    auto *grown = static_cast<Stage *>(allocate(sizeof(Stage) * capacity));
    if (grown == nullptr) return fail(KEZ_E_NO_MEMORY, "no memory for a stage of %s", name);
    if (stage_count_ > 0) std::memcpy(grown, stages_, sizeof(Stage) * stage_count_);
    if (stages_ != nullptr) release(stages_);
    stages_ = grown;
    stage_capacity_ = capacity;
  }
  if (!open_instances(stage, stage.instances)) return fail(KEZ_E_NO_MEMORY, "no memory for %s", name);
  stages_[stage_count_] = stage;
  if (stage_index != nullptr) *stage_index = stage_count_;
  ++stage_count_;
  if (!changes_input_ && !stage.passes_unchanged) entry_form_ = form_of(stage);
  changes_input_ = changes_input_ || !stage.passes_unchanged;
  return KEZ_OK;
}

kez_status Chain::make_edit_stage(const kez_edit &record, uint32_t channels, Stage &stage) const {
  stage = Stage{};
  stage.is_edit = true;
  stage.effect_index = KEZ_EDIT_STAGE;
  const char *why = "";
  if (!make_edit(record, rate_, channels, stage.edit, &why)) return fail(KEZ_E_BAD_ARGUMENT, "%s", why);
  stage.passes_unchanged = !edit_changes_values(stage.edit) && !edit_moves_frames(stage.edit);
  return KEZ_OK;
}

kez_status Chain::add_edit(const kez_edit &record, uint32_t *stage_index) {
  Stage stage;
  if (const kez_status s = make_edit_stage(record, out_channels_, stage); s != KEZ_OK) return s;
  if (stage_count_ == stage_capacity_) {
    const uint32_t capacity = std::max<uint32_t>(4, 2 * stage_capacity_);
    auto *grown = static_cast<Stage *>(allocate(sizeof(Stage) * capacity));
    if (grown == nullptr) return fail(KEZ_E_NO_MEMORY, "no memory for an edit stage");
    if (stage_count_ > 0) std::memcpy(grown, stages_, sizeof(Stage) * stage_count_);
    if (stages_ != nullptr) release(stages_);
    stages_ = grown;
    stage_capacity_ = capacity;
  }
  stages_[stage_count_] = stage;
  if (stage_index != nullptr) *stage_index = stage_count_;
  ++stage_count_;
  out_channels_ = stage.edit.out_channels;
  update_edits();
  return KEZ_OK;
}

kez_status Chain::set_edit(uint32_t stage_index, const kez_edit &record) {
  Stage &stage = stages_[stage_index];
  if (record.kind != stage.edit.given.kind) return fail(KEZ_E_BAD_ARGUMENT, "an edit stage keeps its kind");
  Edit made;
  const char *why = "";
  if (!make_edit(record, rate_, stage.edit.in_channels, made, &why))
    return fail(KEZ_E_BAD_ARGUMENT, "%s", why);
  if (made.out_channels != stage.edit.out_channels)
    return fail(KEZ_E_BAD_ARGUMENT, "a remix keeps its output channels (%u)", stage.edit.out_channels);
  made.taken = stage.edit.taken;
  made.given_silence = stage.edit.given_silence;
  made.found_peak = stage.edit.found_peak;
  stage.edit = made;
  stage.passes_unchanged = !edit_changes_values(made) && !edit_moves_frames(made);
  update_edits();
  return KEZ_OK;
}

kez_status Chain::check_effect_stage(uint32_t stage) const {
  if (!stages_[stage].is_edit) return KEZ_OK;
  return fail(KEZ_E_NOT_A_STAGE, "stage %u is an edit stage, not an effect's: it has no parameters", stage);
}

uint32_t Chain::stage_out_channels(uint32_t stage) const {
  for (uint32_t s = stage + 1; s-- > 0;)
    if (stages_[s].is_edit) return stages_[s].edit.out_channels;
  return channels_;
}

void Chain::set_length(uint64_t frames) {
  declared_length_ = frames;
  update_edits();
}

// The lengths each edit's input has, and what the chain's output has.
void Chain::update_edits() {
  has_edits_ = moves_frames_ = false;
  uint64_t length = declared_length_;
  for (uint32_t s = 0; s < stage_count_; ++s) {
    if (!stages_[s].is_edit) continue;
    Edit &e = stages_[s].edit;
    has_edits_ = true;
    moves_frames_ = moves_frames_ || edit_moves_frames(e);
    e.signal_in = length;
    length = edit_output_length(e, length);
  }
  output_length_ = length;
}

float Chain::set_param(uint32_t stage_index, uint32_t param, float value) {
  Stage &stage = stages_[stage_index];
  const int32_t token = stage.effect->params[param].token;
  for (uint32_t i = 0; i < stage.instance_count; ++i)
    stage.effect->set_param(stage.instances[i], token, &value);

  // The settings: this parameter's entry moves to the end; a NaN keeps the
  // value given before (the effect stored nothing), if there was one.
  Setting entry{token, value};
  for (uint32_t i = 0; i < stage.setting_count; ++i) {
    if (stage.settings[i].token != token) continue;
    if (std::isnan(value)) entry.value = stage.settings[i].value;
    std::memmove(&stage.settings[i], &stage.settings[i + 1], sizeof(Setting) * (stage.setting_count - i - 1));
    --stage.setting_count;
    break;
  }
  stage.settings[stage.setting_count++] = entry;
  return get_param(stage_index, param);
}

float Chain::get_param(uint32_t stage_index, uint32_t param) const {
  const Stage &stage = stages_[stage_index];
  return float_of(stage.effect->get_param(stage.instances[0], stage.effect->params[param].token));
}

void Chain::replay_settings(const Stage &stage, void *const instances[2]) const {
  for (uint32_t s = 0; s < stage.setting_count; ++s)
    for (uint32_t i = 0; i < stage.instance_count; ++i)
      stage.effect->set_param(instances[i], stage.settings[s].token, &stage.settings[s].value);
}

kez_status Chain::reset() {
  for (uint32_t s = 0; s < stage_count_; ++s) {
    if (open_instances(stages_[s], stages_[s].fresh)) continue;
    for (uint32_t k = 0; k < s; ++k) close_instances(stages_[k], stages_[k].fresh);
    return fail(KEZ_E_NO_MEMORY, "no memory to start %s afresh",
                short_name_of(stages_[s].effect_index).c_str());
  }
  for (uint32_t s = 0; s < stage_count_; ++s) {
    Stage &stage = stages_[s];
    if (stage.is_edit) restart_edit(stage.edit);
    close_instances(stage, stage.instances);
    std::copy_n(stage.fresh, 2, stage.instances);
    stage.fresh[0] = stage.fresh[1] = nullptr;
    replay_settings(stage, stage.instances);
  }
  return KEZ_OK;
}

void Chain::to_form(Form &form, Form wanted, size_t frames, uint32_t channels) {
  if (form == wanted || channels == 1) return;
  int32_t *left = lanes_;
  int32_t *right = lanes_ + frames;
  size_t i = 0;
  if (wanted == Form::Split) {
#if defined(__SSE2__)
    // Two frames at a time: L0 R0 L1 R1 as L0 L1 R0 R1.
    for (; i + 2 <= frames; i += 2) {
      const __m128i pair = _mm_shuffle_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(values_ + 2 * i)), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(left + i), pair);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(right + i), _mm_unpackhi_epi64(pair, pair));
    }
#endif
    for (; i < frames; ++i) {
      left[i] = values_[2 * i];
      right[i] = values_[2 * i + 1];
    }
  } else {
#if defined(__SSE2__)
    for (; i + 2 <= frames; i += 2) {
      const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(left + i));
      const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(right + i));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(values_ + 2 * i), _mm_unpacklo_epi32(l, r));
    }
#endif
    for (; i < frames; ++i) {
      values_[2 * i] = left[i];
      values_[2 * i + 1] = right[i];
    }
  }
  form = wanted;
}

void Chain::run_stages(Form &form, size_t frames, uint32_t from, uint32_t to, uint32_t channels,
                       bool &on_floats) {
  const auto n = static_cast<uint32_t>(frames);
  for (uint32_t s = from; s < to; ++s) {
    const Stage &stage = stages_[s];
    if (stage.passes_unchanged) continue;
    // Between stages the values are floats.
    if (!on_floats) conversions_->requantize(values_in(form), frames * channels);
    on_floats = false;
    to_form(form, form_of(stage), frames, channels);
    const Effect &effect = *stage.effect;
    switch (stage.layout) {
      case KEZ_LAYOUT_MONO:
        effect.process(stage.instances[0], values_, values_, n, false, Output::Store);
        break;
      case KEZ_LAYOUT_STEREO:
        effect.process(stage.instances[0], values_, values_, 2 * n, true, Output::Store);
        break;
      case KEZ_LAYOUT_DUAL:
        effect.process(stage.instances[0], lanes_, lanes_, n, false, Output::Store);
        effect.process(stage.instances[1], lanes_ + n, lanes_ + n, n, false, Output::Store);
        break;
      case KEZ_LAYOUT_DEFAULT:
      case KEZ_LAYOUT_MAX_ENUM:
        break;
    }
  }
}

// One chunk of interleaved floats onto the mix grid and through every
// stage, its results left interleaved in values_.
void Chain::run_interleaved_chunk(const float *in, size_t frames) {
  conversions_->mix_from_floats(in, values_, frames * channels_);
  Form form = Form::Interleaved;
  bool on_floats = true;
  run_stages(form, frames, 0, stage_count_, channels_, on_floats);
  to_form(form, Form::Interleaved, frames, channels_);
}

void Chain::process_interleaved(const float *in, float *out, size_t frames) {
  if (has_edits_) return process_edited(in, out, nullptr, frames);
  const size_t count = frames * channels_;
  if (!changes_input_) {
    if (out != in && count > 0) std::memmove(out, in, count * sizeof(float));
    return;
  }
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(frames - done, kChunkFrames);
    // The whole chunk is read before any of it is written: out may be in.
    run_interleaved_chunk(in + done * channels_, n);
    conversions_->floats_from_mix(values_, out + done * channels_, n * channels_);
    done += n;
  }
}

void Chain::process_planar(const float *const *in, float *const *out, size_t frames) {
  if (has_edits_) {
    // A chunk at a time through the interleaved form.
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min<size_t>(frames - done, kChunkFrames);
      for (size_t f = 0; f < n; ++f)
        for (uint32_t c = 0; c < channels_; ++c) staging_[f * channels_ + c] = in[c][done + f];
      process_edited(staging_, staged_out_, nullptr, n);
      for (size_t f = 0; f < n; ++f)
        for (uint32_t c = 0; c < out_channels_; ++c) out[c][done + f] = staged_out_[f * out_channels_ + c];
      done += n;
    }
    return;
  }
  if (channels_ == 1) {
    process_interleaved(in[0], out[0], frames);
    return;
  }
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(frames - done, kChunkFrames);
    // Both channels of the chunk are read before either is written: an
    // output may be either input.
    if (!changes_input_) {
      std::memcpy(values_, in[0] + done, n * sizeof(float));
      std::memcpy(values_ + n, in[1] + done, n * sizeof(float));
      std::memcpy(out[0] + done, values_, n * sizeof(float));
      std::memcpy(out[1] + done, values_ + n, n * sizeof(float));
      done += n;
      continue;
    }
    // The channels go where the first stage takes them, and come back from
    // where the last one left them.
    Form form = entry_form_;
    if (form == Form::Split) {
      conversions_->mix_from_floats(in[0] + done, lanes_, n);
      conversions_->mix_from_floats(in[1] + done, lanes_ + n, n);
    } else {
      conversions_->mix_from_float_pair(in[0] + done, in[1] + done, values_, n);
    }
    bool on_floats = true;
    run_stages(form, n, 0, stage_count_, channels_, on_floats);
    if (form == Form::Split) {
      conversions_->floats_from_mix(lanes_, out[0] + done, n);
      conversions_->floats_from_mix(lanes_ + n, out[1] + done, n);
    } else {
      conversions_->float_pair_from_mix(values_, out[0] + done, out[1] + done, n);
    }
    done += n;
  }
}

void Chain::process_exact(const float *in, double *out, size_t frames) {
  if (has_edits_) return process_edited(in, nullptr, out, frames);
  const size_t count = frames * channels_;
  if (!changes_input_) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(in[i]);
    return;
  }
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(frames - done, kChunkFrames);
    run_interleaved_chunk(in + done * channels_, n);
    doubles_from_mix(values_, out + done * channels_, n * channels_);
    done += n;
  }
}

// ---------------------------------------------------------------- with edits

size_t Chain::pull(uint32_t end, size_t want) {
  if (end == 0) {
    const size_t n = std::min(want, source_left_);
    if (n == 0) return 0;
    conversions_->mix_from_floats(source_, values_, n * channels_);
    source_ += n * channels_;
    source_left_ -= n;
    on_floats_ = true;
    return n;
  }
  if (stages_[end - 1].is_edit) return pull_edit(end - 1, want);
  // The effects' stages before `end` run as a plain chain does.
  uint32_t from = end - 1;
  while (from > 0 && !stages_[from - 1].is_edit) --from;
  const size_t n = pull(from, want);
  if (n == 0) return 0;
  const uint32_t channels = channels_after(from);
  Form form = Form::Interleaved;
  run_stages(form, n, from, end, channels, on_floats_);
  to_form(form, Form::Interleaved, n, channels);
  return n;
}

size_t Chain::pull_edit(uint32_t stage, size_t want) {
  Edit &e = stages_[stage].edit;
  const uint32_t channels = e.in_channels;
  switch (e.given.kind) {
    case KEZ_EDIT_TRIM:
      for (;;) {
        const size_t n = pull(stage, want);
        if (n == 0) return 0;
        if (const size_t kept = run_trim(e, values_, n); kept > 0) return kept;
      }
    case KEZ_EDIT_PAD: {
      // START's silence, the input's signal, END's silence, the tail.
      const bool known = e.signal_in != kUnknownLength;
      const bool before = e.given_silence < e.first;
      const bool after = known && e.taken == e.signal_in && e.given_silence < e.first + e.second;
      if (before || after) {
        const uint64_t left = before ? e.first - e.given_silence : e.first + e.second - e.given_silence;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want, left));
        std::fill_n(values_, n * channels, 0);
        e.given_silence += n;
        on_floats_ = true;
        return n;
      }
      const size_t limit = known && e.taken < e.signal_in
                               ? static_cast<size_t>(std::min<uint64_t>(want, e.signal_in - e.taken))
                               : want;
      const size_t n = pull(stage, limit);
      e.taken += n;
      return n;
    }
    default: {
      const size_t n = pull(stage, want);
      if (n == 0) return 0;
      if (stages_[stage].passes_unchanged) {
        e.taken += n;
        return n;
      }
      if (!on_floats_) conversions_->requantize(values_, n * channels);
      run_value_edit(e, values_, n);
      // A norm finding its peak, or a remix that copies a channel, keeps the values as they were.
      const bool kept = (e.given.kind == KEZ_EDIT_NORM && e.given.peak == 0.0) ||
                        (e.given.kind == KEZ_EDIT_REMIX && e.in_channels == 1);
      on_floats_ = kept;
      return n;
    }
  }
}

kez_status Chain::check_length() const {
  for (uint32_t s = 0; s < stage_count_; ++s)
    if (stages_[s].is_edit && edit_needs_length(stages_[s].edit) &&
        stages_[s].edit.signal_in == kUnknownLength)
      return fail(KEZ_E_UNSUPPORTED,
                  "stage %u (a fade-out or a pad's end) needs the input's length: declare it first", s);
  return KEZ_OK;
}

kez_status Chain::check_processing() const {
  if (moves_frames_)
    return fail(KEZ_E_UNSUPPORTED,
                "a trim or a pad changes the number of frames: run the chain with kez_chain_run");
  return check_length();
}

template <class T, class Write>
kez_status Chain::run_with(const float *in, size_t frames, size_t *used, T *out, size_t capacity,
                           size_t *made, Write write) {
  if (const kez_status s = check_length(); s != KEZ_OK) return s;
  source_ = in;
  source_left_ = frames;
  size_t given = 0;
  const uint32_t channels = out_channels_;
  while (given < capacity) {
    const size_t n = pull(stage_count_, std::min<size_t>(capacity - given, kChunkFrames));
    if (n == 0) break;
    write(values_, out + given * channels, n * channels);
    given += n;
  }
  *used = frames - source_left_;
  *made = given;
  source_ = nullptr;
  source_left_ = 0;
  return KEZ_OK;
}

kez_status Chain::run(const float *in, size_t frames, size_t *used, float *out, size_t capacity,
                      size_t *made) {
  return run_with(in, frames, used, out, capacity, made, [this](const int32_t *v, float *o, size_t count) {
    conversions_->floats_from_mix(v, o, count);
  });
}

kez_status Chain::run_exact(const float *in, size_t frames, size_t *used, double *out, size_t capacity,
                            size_t *made) {
  return run_with(in, frames, used, out, capacity, made,
                  [](const int32_t *v, double *o, size_t count) { doubles_from_mix(v, o, count); });
}

void Chain::process_edited(const float *in, float *out, double *exact, size_t frames) {
  // No frames move (the C interface refuses those chains here): each chunk
  // in gives a chunk out.
  size_t used = 0;
  size_t made = 0;
  if (exact != nullptr)
    run_exact(in, frames, &used, exact, frames, &made);
  else
    run(in, frames, &used, out, frames, &made);
}

}  // namespace kez::engine
