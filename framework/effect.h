// The per-instance form every effect is written in, and the one table that
// the module's frame, the tool and the plug-ins all drive an effect through.
//
// An instance owns its state and the blocks that state needs. It is opened
// with an output rate and an allocator, takes parameter calls (the clamping,
// snapping and recompute rules of its table) and processes blocks of 32-bit
// mix values; it is closed with the allocator it was opened with. Processing
// and parameter calls allocate nothing, take no lock and call no function of
// a host or of the system, so different instances may run on different
// threads at once; calls into one instance must not overlap.
//
// An effect E declares:
//   static constexpr const char *name;  // the provider's name
//   struct State;                       // trivially copyable; zero at open
//   static constexpr Param<State> params[] = {...};   // in table row order
//   static constexpr Recompute recompute = ...;
//   template <Output O>
//   static void process(State &, const int32_t *in, int32_t *out, uint32_t count, bool stereo);
// and optionally:
//   static constexpr Layouts layouts;   // where a layout is not worth offering
//   static constexpr const char *note;  // one line on what a setting does that a
//                                       // user would not expect
//   static void derive(State &, float rate);  // fields that follow from the
//                                             // parameters: at open, and as the recompute
//   static bool open(State &, float rate, const Allocator &);  // after defaults;
//                                             // false: out of memory, nothing kept
//   static void close(State &, const Allocator &);             // releases its blocks
//   static void recompute_fields(State &, float rate, KezWord token);
//   static bool accepts(const State &, bool stereo);  // false: leaves the block alone
//   static const char *unchanged(const State &, bool stereo);  // why every block of
//                          // this layout comes out as it went in (a mix of 0), by the
//                          // effect's definition; null when the effect changes it
//   static constexpr OwnedBlock<State> blocks[];       // the blocks it owns, one per
//                                                      // pointer in State (saved_state.h)
//   static bool restorable(const State &, float rate);  // whether restored fields are
//                          // safe to run (positions within their blocks, the rate's copy)
//   static constexpr uint32_t state_revision;  // raised when a field's meaning changes
// `describe<E>()` makes its table, with the saving and restoring of an
// instance's whole state (saved_state.h).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/saved_state.h"

namespace kez {

// Where an instance gets its blocks. Blocks are aligned as malloc's are; a
// null block is a failure the open reports.
struct Allocator {
  void *(*allocate_block)(void *context, uint32_t bytes);
  void (*release_block)(void *context, void *block);
  void *context;

  void *allocate(uint32_t bytes) const { return allocate_block(context, bytes); }
  void release(void *block) const { release_block(context, block); }
};

// The C library's heap, for programs that have no allocator of their own.
inline constexpr Allocator heap_allocator{
    [](void *, uint32_t bytes) { return std::malloc(bytes); },
    [](void *, void *block) { std::free(block); },
    nullptr,
};

// What a processing call does with the effect's result for each value.
enum class Output : uint8_t {
  Add,    // adds it into `out` with wrap-around, as the module mixes
  Store,  // writes it into `out`; `in` may be `out`
};

template <Output O>
inline void emit(int32_t &dest, double y) {
  if constexpr (O == Output::Add)
    add_mix(dest, y);
  else
    dest = static_cast<int32_t>(mix_word(y));
}
template <Output O>
inline void emit_word(int32_t &dest, int32_t word) {
  if constexpr (O == Output::Add)
    add_mix_int(dest, word);
  else
    dest = word;
}

// The per-value loop of effects whose channels run independently: a mono
// block takes every value through channel 0; a stereo one takes count / 2
// pairs, left (channel 0) then right (channel 1), and leaves a trailing odd
// value alone. step(channel, x) gives the result for x.
template <Output O, class Step>
inline void for_each_channel_value(const int32_t *in, int32_t *out, uint32_t count, bool stereo,
                                   Step &&step) {
  if (!stereo) {
    for (uint32_t i = 0; i < count; ++i) emit<O>(out[i], step(0, in[i]));
    return;
  }
  for (uint32_t j = 0; j < count / 2; ++j) {
    emit<O>(out[2 * j], step(0, in[2 * j]));
    emit<O>(out[2 * j + 1], step(1, in[2 * j + 1]));
  }
}

// The layouts in which an effect changes its input. A block of the other
// layout passes unchanged (the autopan's mono blocks) or is declined (the
// surround encoder's); an effect without `process` has none.
struct Layouts {
  bool mono = true;
  bool stereo = true;
  bool stereo_from_left = false;  // a stereo block's result comes from its left values alone
};

// What every instance begins with.
struct InstanceHeader {
  Allocator allocator;  // the blocks' owner, kept for the close
  // The output rate in Hz that parameter bounds and derived fields follow:
  // the rate of the open. (The module's frame sets it to its driver record's
  // before every parameter call.)
  float rate;
};

// The table of one effect: its description and its per-instance functions.
// An instance is a block of at least `instance_bytes` bytes aligned to
// `instance_align`, between a successful `open` and its `close`; it begins
// with its InstanceHeader.
struct Effect {
  const char *name;  // the provider's name
  std::span<const ParamInfo> params;
  Layouts layouts;
  // One line for people on what a setting does that they would not expect
  // (a channel it drops, a value that silences it), or null.
  const char *note;
  uint32_t instance_bytes;
  uint32_t instance_align;

  // Zeroes the block, stores the defaults and derives what follows from
  // them; false when a block cannot be had (nothing is then kept).
  bool (*open)(void *instance, float rate, const Allocator &allocator);
  void (*close)(void *instance);
  // For a token of the effect: returns the previous value's bits and stores
  // *value as the table's rule says (nothing for a null value or a NaN). For
  // another token: stores nothing and returns -1. Recomputes as the effect's
  // rule says.
  KezWord (*set_param)(void *instance, KezWord token, const float *value);
  // The value's bits, or -1 for a token the effect does not have.
  KezWord (*get_param)(const void *instance, KezWord token);
  // Whether the next block of this layout is processed at all.
  bool (*accepts)(const void *instance, bool stereo);
  // Why, with its settings, the instance gives every block of this layout
  // back as it came ("its mix is 0: the dry input alone"), or null.
  const char *(*unchanged)(const void *instance, bool stereo);
  // Runs count values. With Output::Add a block the effect does not accept
  // is left alone; with Output::Store it is passed through unchanged, and a
  // trailing odd value of a stereo block becomes 0 (the effect adds nothing
  // for it). Returns whether the effect accepted the block. Null for an
  // effect that does not run on mix values.
  bool (*process)(void *instance, const int32_t *in, int32_t *out, uint32_t count, bool stereo,
                  Output output);

  // The instance's whole state (its fields and its blocks' contents) in the
  // form of saved_state.h, which means the same on every platform.
  // `state_format` is the tag that form begins with: another build's
  // instances of the effect can be restored here when their tags agree.
  uint64_t state_format;
  size_t (*saved_size)(const void *instance);
  // Writes saved_size(instance) bytes.
  void (*save)(const void *instance, uint8_t *out);
  // Takes the state saved from an instance of this effect opened at the same
  // rate; on any error the instance is left as it was.
  RestoreError (*restore)(void *instance, const uint8_t *bytes, size_t size);
};

inline InstanceHeader &header_of(void *instance) { return *static_cast<InstanceHeader *>(instance); }

// An instance in a block of its own from `allocator`, or null.
inline void *create_instance(const Effect &effect, float rate, const Allocator &allocator) {
  void *instance = allocator.allocate(effect.instance_bytes);
  if (instance == nullptr) return nullptr;
  if (!effect.open(instance, rate, allocator)) {
    allocator.release(instance);
    return nullptr;
  }
  return instance;
}
inline void destroy_instance(const Effect &effect, void *instance) {
  const Allocator allocator = header_of(instance).allocator;
  effect.close(instance);
  allocator.release(instance);
}

// ---- what `describe` builds an effect's table from ----

template <class E>
struct EffectInstance {
  InstanceHeader header;
  typename E::State state;
};

template <class E>
inline constexpr auto param_infos = [] {
  std::array<ParamInfo, std::size(E::params)> infos{};
  for (size_t i = 0; i < infos.size(); ++i) infos[i] = E::params[i].info();
  return infos;
}();

template <class E>
struct InstanceFunctions {
  using State = typename E::State;
  using Instance = EffectInstance<E>;
  static_assert(std::is_trivially_copyable_v<State>);

  static Instance &of(void *instance) { return *static_cast<Instance *>(instance); }
  static const Instance &of(const void *instance) { return *static_cast<const Instance *>(instance); }

  static bool open(void *instance, float rate, const Allocator &allocator) {
    std::memset(instance, 0, sizeof(Instance));
    Instance &i = of(instance);
    i.header.allocator = allocator;
    i.header.rate = rate;
    State &s = i.state;
    for (const auto &p : E::params) s.*p.field = p.default_value;
    if constexpr (requires { E::derive(s, rate); }) E::derive(s, rate);
    if constexpr (requires { E::open(s, rate, allocator); }) return E::open(s, rate, allocator);
    return true;
  }

  static void close(void *instance) {
    if constexpr (requires(State & s, const Allocator &a) { E::close(s, a); })
      E::close(of(instance).state, of(instance).header.allocator);
  }

  static KezWord set_param(void *instance, KezWord token, const float *value) {
    Instance &i = of(instance);
    State &s = i.state;
    const auto *p = find_param(std::span(E::params), token);
    KezWord previous = -1;
    if (p != nullptr) {
      previous = float_bits(s.*p->field);
      // A NaN is never stored: it would poison every later value.
      const float v = value != nullptr ? load_float(value) : std::nanf("");
      if (!std::isnan(v)) s.*p->field = stored_value(p->info(), v, i.header.rate);
    }
    if constexpr (E::recompute != Recompute::Never) {
      if (p != nullptr || E::recompute == Recompute::AnyToken) {
        if constexpr (requires { E::recompute_fields(s, i.header.rate, token); })
          E::recompute_fields(s, i.header.rate, token);
        else
          E::derive(s, i.header.rate);
      }
    }
    return previous;
  }

  static KezWord get_param(const void *instance, KezWord token) {
    const auto *p = find_param(std::span(E::params), token);
    return p != nullptr ? float_bits(of(instance).state.*p->field) : -1;
  }

  static bool accepts(const void *instance, bool stereo) {
    if constexpr (requires(const State &s) { E::accepts(s, true); })
      return E::accepts(of(instance).state, stereo);
    else
      return true;
  }

  static const char *unchanged(const void *instance, bool stereo) {
    if constexpr (requires(const State &s) { E::unchanged(s, true); })
      return E::unchanged(of(instance).state, stereo);
    else
      return nullptr;
  }

  static bool process(void *instance, const int32_t *in, int32_t *out, uint32_t count, bool stereo,
                      Output output) {
    State &s = of(instance).state;
    if (!accepts(instance, stereo)) {
      if (output == Output::Store && in != out) std::memmove(out, in, size_t{count} * sizeof(int32_t));
      return false;
    }
    if (output == Output::Add) {
      E::template process<Output::Add>(s, in, out, count, stereo);
    } else {
      E::template process<Output::Store>(s, in, out, count, stereo);
      if (stereo && count % 2 != 0) out[count - 1] = 0;
    }
    return true;
  }

  static constexpr std::span<const OwnedBlock<State>> blocks() {
    if constexpr (requires { E::blocks; })
      return E::blocks;
    else
      return {};
  }
  static constexpr bool blocks_distinct() {
    for (size_t i = 0; i < blocks().size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (blocks()[i].field == blocks()[j].field) return false;
    return true;
  }
  static_assert(saved::Layout<State>::pointers == blocks().size() && blocks_distinct(),
                "every pointer of a State is a block the effect declares in `blocks`");
  static constexpr uint32_t state_revision() {
    if constexpr (requires { E::state_revision; })
      return E::state_revision;
    else
      return 0;
  }
  static constexpr uint64_t kStateFormat =
      saved::format_tag<State>(E::name, blocks().size(), state_revision());
  // The tag, the rate and the number leaves.
  static constexpr size_t kFixedBytes = 8 + 4 + saved::Layout<State>::saved_bytes;

  static size_t saved_size(const void *instance) {
    size_t n = kFixedBytes;
    for (const auto &b : blocks()) n += 4 + size_t{b.bytes(of(instance).state)};
    return n;
  }

  static void save(const void *instance, uint8_t *out) {
    const Instance &i = of(instance);
    saved::put64(out, kStateFormat);
    saved::put32(out, std::bit_cast<uint32_t>(i.header.rate));
    saved::put_leaves(out, i.state);
    for (const auto &b : blocks()) {
      const uint32_t bytes = b.bytes(i.state);
      saved::put32(out, bytes);
      saved::put_floats(out, i.state.*b.field, bytes / sizeof(float));
    }
  }

  static RestoreError restore(void *instance, const uint8_t *bytes, size_t size) {
    Instance &i = of(instance);
    const uint8_t *in = bytes;
    if (size < 8) return RestoreError::Truncated;
    if (saved::get64(in) != kStateFormat) return RestoreError::Format;
    if (size < kFixedBytes) return RestoreError::Truncated;
    if (saved::get32(in) != std::bit_cast<uint32_t>(i.header.rate)) return RestoreError::Rate;
    // Every check passes before anything is changed. The decoded state
    // keeps this instance's own blocks.
    State decoded = i.state;
    saved::get_leaves(in, decoded);
    size_t left = size - kFixedBytes;
    for (const auto &b : blocks()) {
      if (left < 4) return RestoreError::Truncated;
      const uint32_t n = saved::get32(in);
      left -= 4;
      if (n != b.bytes(decoded) || n != b.bytes(i.state)) return RestoreError::BlockSize;
      if (left < n) return RestoreError::Truncated;
      in += n;
      left -= n;
    }
    if (left != 0) return RestoreError::TrailingBytes;
    // Every parameter holds its default or a value its rule keeps: the
    // processing may rest on the ranges (the compressor's logarithm does).
    for (const auto &p : E::params) {
      const float v = decoded.*p.field;
      if (float_bits(v) != float_bits(p.default_value) &&
          (std::isnan(v) || float_bits(stored_value(p.info(), v, i.header.rate)) != float_bits(v)))
        return RestoreError::OutOfRange;
    }
    if constexpr (requires { E::restorable(decoded, i.header.rate); })
      if (!E::restorable(decoded, i.header.rate)) return RestoreError::OutOfRange;
    i.state = decoded;
    in = bytes + kFixedBytes;
    for (const auto &b : blocks()) {
      const uint32_t n = saved::get32(in);
      saved::get_floats(in, i.state.*b.field, n / sizeof(float));
    }
    return RestoreError::None;
  }
};

// The most parameters an effect may have (the module's rows are built in a
// fixed array).
inline constexpr size_t kMostParams = 8;

template <class E>
constexpr Effect describe() {
  static_assert(std::size(E::params) <= kMostParams);
  using F = InstanceFunctions<E>;
  Layouts layouts{};
  if constexpr (requires { E::layouts; }) layouts = E::layouts;
  const char *note = nullptr;
  if constexpr (requires { E::note; }) note = E::note;
  bool (*process)(void *, const int32_t *, int32_t *, uint32_t, bool, Output) = nullptr;
  if constexpr (requires { &E::template process<Output::Add>; })
    process = &F::process;
  else
    layouts = {false, false, false};
  return {E::name,
          param_infos<E>,
          layouts,
          note,
          sizeof(EffectInstance<E>),
          alignof(EffectInstance<E>),
          &F::open,
          &F::close,
          &F::set_param,
          &F::get_param,
          &F::accepts,
          &F::unchanged,
          process,
          F::kStateFormat,
          &F::saved_size,
          &F::save,
          &F::restore};
}

}  // namespace kez
