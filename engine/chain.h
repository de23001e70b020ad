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

  // ---- saving and restoring (chain_snapshot.cpp) ----
  // A snapshot: the chain's rate and channels, and each stage's effect,
  // layout, settings and instances' whole state, in a form that means the
  // same on every platform.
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

  // A stage of the effect in the layout (resolved for the chain's
  // channels), its instances not yet opened; or the refusal, with its message.
  kez_status make_stage(uint32_t effect_index, kez_layout layout, Stage &stage) const;
  kez_status restore_stage(const uint8_t *&in, const uint8_t *end, uint32_t index, Stage &stage);
  void install_stages(Stage *stages, uint32_t count, uint32_t capacity);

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
  void to_form(Form &form, Form wanted, size_t frames);
  // Runs every stage over a chunk of `frames` frames, from `form`; leaves
  // `form` where the last stage left the values.
  void run_stages(Form &form, size_t frames);

  kez_allocator allocator_;
  Allocator effect_allocator_;  // the same, in the effects' form
  float rate_;
  uint32_t channels_;
  Stage *stages_ = nullptr;
  uint32_t stage_count_ = 0;
  uint32_t stage_capacity_ = 0;
  bool changes_input_ = false;
  Form entry_form_ = Form::Interleaved;  // the first stage that runs takes its values so
  const SampleConversions *conversions_;
  int32_t values_[2 * kChunkFrames];
  int32_t lanes_[2 * kChunkFrames];  // a dual stage's two channels, one after the other
  mutable char error_[256];
};

}  // namespace kez::engine
