// A studio chain: effect instances on the mix grid, fed floats block by
// block. What the C interface (include/kez/engine.h) hands out as a
// kez_chain, and what the plug-ins run their one effect in.
//
// Per chunk of at most kChunkFrames frames, the input floats become mix
// values (mix_from_float); each stage that changes its input runs its
// effect over them in place (Output::Store), and the stage after it sees
// what a float carries of them (requantize: float_from_mix, then
// mix_from_float). The last stage's mix values are the chain's result:
// as floats (float_from_mix) or as exact doubles. A chain none of whose
// stages changes its input hands its input floats on unchanged.
//
// A stage is one effect in one layout: mono (one channel, one instance),
// stereo (the effect's own stereo form: interleaved pairs, one instance) or
// dual (two mono instances, the left values through one, the right through
// the other). A stage whose effect does nothing in the chain's layout (a
// stereo-only effect on a mono chain) passes its input unchanged, as the
// module leaves such a voice.
//
// Every block the chain and its instances hold comes from the chain's
// allocator; processing and parameter calls allocate nothing. Calls into
// one chain must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/edits.h"
#include "engine/sample_conversion.h"
#include "framework/effect.h"
#include "kez/engine.h"

// The C interface's handle: the first part of every chain, marked so that a
// pointer to something else is refused.
struct kez_chain {
  uint32_t magic;
};

namespace kez::engine {

inline constexpr double kLowestRate = KEZ_LOWEST_RATE;
inline constexpr double kHighestRate = KEZ_HIGHEST_RATE;
inline constexpr uint32_t kChunkFrames = 512;
inline constexpr uint32_t kChainMagic = 0x6b657a63;  // "kezc"

// The settings a stage was given: each parameter's last value, in the
// order of each parameter's last call. Replaying them on fresh instances
// gives the state the whole history gave: every effect's parameter rules
// depend only on the values held and on which parameter was called last
// among those a recompute reads.
struct Setting {
  int32_t token;
  float value;  // a NaN where the call stored nothing and nothing was given before
};

struct Stage {
  bool is_edit;  // an edit stage (edits.h): no effect, no instances
  Edit edit;
  const Effect *effect;
  uint32_t effect_index;
  kez_layout layout;      // resolved: mono, stereo or dual
  kez_layout asked;       // as add_effect was given it (a chain's description keeps it)
  bool passes_unchanged;  // the effect does nothing in this layout: not run
  uint32_t instance_count;
  void *instances[2];
  void *fresh[2];  // a reset's new instances, until every stage has its own
  uint32_t setting_count;
  Setting settings[kMostParams];
};

// Why the stage gives every input back as it came, by its effect's own
// definition and its settings ("its mix is 0: the dry input alone", "it
// works on a stereo signal alone, and this one is mono"), or "" when it
// changes its input. Nothing is run to find it.
std::string unchanged_reason(const Stage &stage);

class Chain : public kez_chain {
 public:
  // A chain with no stages, in a block of its own from `allocator` (the C
  // heap when null). On failure *out is null and nothing is kept.
  static kez_status create(double rate, uint32_t channels, const kez_allocator *allocator, Chain **out);
  static void destroy(Chain *chain);
  // Whether `handle` is a chain (null is not).
  static bool is_chain(const kez_chain *handle) { return handle != nullptr && handle->magic == kChainMagic; }

  kez_status add_effect(uint32_t effect_index, kez_layout layout, uint32_t *stage);
  // An edit stage at the end (KEZ_E_BAD_ARGUMENT with the message for a
  // record it cannot take); set_edit replaces one's record.
  kez_status add_edit(const kez_edit &record, uint32_t *stage);
  kez_status set_edit(uint32_t stage, const kez_edit &record);
  // KEZ_OK for an effect's stage, KEZ_E_NOT_A_STAGE with the message for an
  // edit (the stage index valid).
  kez_status check_effect_stage(uint32_t stage) const;
  // The input frames to come, or kUnknownLength; what the output's signal
  // then holds.
  void set_length(uint64_t frames);
  uint64_t output_length() const { return output_length_; }
  uint32_t output_channels() const { return out_channels_; }
  bool has_edits() const { return has_edits_; }
  bool moves_frames() const { return moves_frames_; }
  // Whether the process_ functions can run the chain (KEZ_OK), or why not:
  // a trim or pad, or a stage that needs the undeclared length.
  kez_status check_processing() const;
  uint32_t stage_count() const { return stage_count_; }
  const Stage *stage(uint32_t index) const { return index < stage_count_ ? &stages_[index] : nullptr; }

  // By the parameter's place in the effect's table, both indices valid:
  // gives the call to every instance of the stage, records it, and returns
  // the value stored.
  float set_param(uint32_t stage, uint32_t param, float value);
  float get_param(uint32_t stage, uint32_t param) const;
  // KEZ_OK, or KEZ_E_BAD_STAGE with the message set.
  kez_status check_stage(uint32_t stage) const;
  // Fresh instances for every stage with their settings replayed; on
  // KEZ_E_NO_MEMORY the chain is as it was.
  kez_status reset();

  uint32_t channels() const { return channels_; }
  float rate() const { return rate_; }
  bool changes_input() const { return changes_input_; }

  // `frames` frames; in and out as the C interface says. No checks.
  void process_interleaved(const float *in, float *out, size_t frames);
  void process_planar(const float *const *in, float *const *out, size_t frames);
  void process_exact(const float *in, double *out, size_t frames);
  // Up to `frames` frames of input into at most `capacity` frames of output,
  // as the C interface's kez_chain_run says; KEZ_E_UNSUPPORTED (with the
  // message) when a stage needs the length and none was declared.
  kez_status run(const float *in, size_t frames, size_t *used, float *out, size_t capacity, size_t *made);
  kez_status run_exact(const float *in, size_t frames, size_t *used, double *out, size_t capacity,
                       size_t *made);

  // ---- saving and restoring (chain_snapshot.cpp) ----
  // A snapshot: the chain's rate and channels, each effect stage's effect,
  // layout, settings and instances' whole state, and each edit stage's
  // record and place in the stream, in a form that means the same on every
  // platform.
  size_t saved_size() const;
  // Writes saved_size() bytes.
  void save(uint8_t *out) const;
  // Takes a snapshot's stages in place of the chain's own, with their
  // settings and running state; the snapshot must be of a chain at this
  // rate with these channels. On any error the chain is as it was
  // (KEZ_E_BAD_SNAPSHOT, KEZ_E_NO_MEMORY).
  kez_status restore(const uint8_t *bytes, size_t size);
  // The rate and channels of the chain a snapshot was saved from, or
  // KEZ_E_BAD_SNAPSHOT with why it is not one this library reads.
  static kez_status snapshot_shape(const uint8_t *bytes, size_t size, float *rate, uint32_t *channels,
                                   const char **why);

  // The message of the last failure ("" before any).
  const char *last_error() const { return error_; }
  // Leaves a message and returns `status` (a const chain keeps its message too).
  kez_status fail(kez_status status, const char *format, ...) const __attribute__((format(printf, 3, 4)));

 private:
  Chain(float rate, uint32_t channels, const kez_allocator &allocator);
  ~Chain();

  // A stage of the effect in the layout (resolved for the `channels` it
  // takes), its instances not yet opened; or the refusal, with its message.
  kez_status make_stage(uint32_t effect_index, kez_layout layout, uint32_t channels, Stage &stage) const;
  // An edit stage from its record, on `channels` input channels; the
  // refusal's message in `why`.
  kez_status make_edit_stage(const kez_edit &record, uint32_t channels, Stage &stage) const;
  // One stage of a snapshot; `channels` is what the stages before it give,
  // and becomes what this one gives.
  kez_status restore_stage(const uint8_t *&in, const uint8_t *end, uint32_t index, uint32_t version,
                           uint32_t &channels, Stage &stage);
  // Whether the snapshot needs the form that holds edit stages.
  bool saves_edits() const;
  kez_status restore_edit(const uint8_t *&in, const uint8_t *end, uint32_t index, uint32_t channels,
                          Stage &stage);
  void install_stages(Stage *stages, uint32_t count, uint32_t capacity, uint64_t declared_length);

  void *allocate(size_t bytes) { return allocator_.allocate(allocator_.context, bytes); }
  void release(void *block) { allocator_.release(allocator_.context, block); }
  // Opens the stage's instances into `into`; false (nothing kept) when a
  // block is refused.
  bool open_instances(const Stage &stage, void *into[2]);
  void close_instances(const Stage &stage, void *const instances[2]);
  void replay_settings(const Stage &stage, void *const instances[2]) const;

  // Where a chunk's mix values are: interleaved in values_, or each channel
  // apart in lanes_ (left, then right), as a dual stage runs them. A mono
  // chain's are in values_.
  enum class Form : uint8_t { Interleaved, Split };
  static Form form_of(const Stage &stage) {
    return stage.layout == KEZ_LAYOUT_DUAL ? Form::Split : Form::Interleaved;
  }
  int32_t *values_in(Form form) { return form == Form::Split ? lanes_ : values_; }
  void to_form(Form &form, Form wanted, size_t frames, uint32_t channels);
  // Runs the effect stages [from, to) over a chunk of `frames` frames of
  // `channels` channels, from `form`; leaves `form` where the last stage
  // left the values. `on_floats`: the values are those of floats (no
  // requantizing before the first stage); false once a stage ran.
  void run_stages(Form &form, size_t frames, uint32_t from, uint32_t to, uint32_t channels, bool &on_floats);
  void run_interleaved_chunk(const float *in, size_t frames);

  // ---- a chain with edit stages: pulled through, a chunk at a time ----
  // The output of stages [0, end) for up to `want` (<= kChunkFrames) frames,
  // interleaved in values_; 0 once this call's input is used up.
  size_t pull(uint32_t end, size_t want);
  size_t pull_edit(uint32_t stage, size_t want);
  uint32_t channels_after(uint32_t end) const { return end == 0 ? channels_ : stage_out_channels(end - 1); }
  uint32_t stage_out_channels(uint32_t stage) const;
  void update_edits();
  template <class T, class Write>
  kez_status run_with(const float *in, size_t frames, size_t *used, T *out, size_t capacity, size_t *made,
                      Write write);
  kez_status check_length() const;
  // The process_ functions on a chain with edits (no frames moved).
  void process_edited(const float *in, float *out, double *exact, size_t frames);
  kez_allocator allocator_;
  Allocator effect_allocator_;  // the same, in the effects' form
  float rate_;
  uint32_t channels_;
  Stage *stages_ = nullptr;
  uint32_t stage_count_ = 0;
  uint32_t stage_capacity_ = 0;
  bool changes_input_ = false;
  uint32_t out_channels_;  // after the last remix
  bool has_edits_ = false;
  bool moves_frames_ = false;
  uint64_t declared_length_ = kUnknownLength;
  uint64_t output_length_ = kUnknownLength;
  const float *source_ = nullptr;  // this call's input, for pull()
  size_t source_left_ = 0;
  bool on_floats_ = true;                // values_ holds values of floats
  Form entry_form_ = Form::Interleaved;  // the first stage that runs takes its values so
  const SampleConversions *conversions_;
  int32_t values_[2 * kChunkFrames];
  int32_t lanes_[2 * kChunkFrames];  // a dual stage's two channels, one after the other
  float staging_[2 * kChunkFrames];  // planar input interleaved, for a chain with edits
  float staged_out_[2 * kChunkFrames];
  mutable char error_[256];
};

}  // namespace kez::engine
