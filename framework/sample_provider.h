// The per-sample side every filter shares: sample open and close, the frame
// around the filter's processing loop, the parameter protocol, and the
// registration of both interfaces.
//
// A filter P declares, beside what Lifecycle<P> needs:
//   using State = ...;                 // standard layout, SampleHeader first
//   static constexpr Param<State> params[] = {...};   // in table row order
//   static constexpr Recompute recompute = ...;
//   static void process(State &, const int32_t *in, int32_t *out,
//                       uint32_t count, bool stereo);
// and optionally:
//   static void derive(State &);       // fields that follow from the parameters:
//                                      // at open, and as the recompute
//   static bool open(State &);         // after defaults; false: out of memory
//   static void close(State &);        // releases blocks the state owns
//   static void recompute_fields(State &, KezWord token);
//   static int32_t sample_process(State &, const ProcessCall &);  // own frame
#pragma once

#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "framework/lifecycle.h"
#include "framework/numeric.h"
#include "framework/params.h"

namespace kez {

// The arguments of one processing call, as the host passed them.
struct ProcessCall {
  const void **source_cursor;
  KezWord source_fraction;
  const void *source_end;
  int32_t **dest_cursor;
  const void *dest_end;
  KezWord pass_through[5];
  const MixerTable *mixer;
  uint32_t operation;

  bool stereo_dest() const { return (operation & KEZ_OP_STEREO_DEST) != 0; }
  bool stereo_source() const { return (operation & KEZ_OP_STEREO_SOURCE) != 0; }
};

template <class P>
struct SampleProvider {
  using State = typename P::State;
  using Life = Lifecycle<P>;
  static_assert(std::is_standard_layout_v<State>);

  static constexpr std::span<const Param<State>> params() { return P::params; }

  // Lets the host's merge produce this voice's contribution into the scratch
  // buffer, runs the filter over it and advances the destination cursor.
  static int32_t run_frame(State &s, const ProcessCall &c) {
    uint8_t *const scratch = Life::scratch_buffer;
    int32_t *const d = *c.dest_cursor;
    if (scratch == nullptr) return 0;  // no driver open: nothing to mix into
    std::memset(scratch, 0, Life::scratch_bytes);
    // At most as many values as the destination holds, and never past the
    // scratch buffer's end whatever range the host hands in.
    uintptr_t room = reinterpret_cast<uintptr_t>(c.dest_end) > reinterpret_cast<uintptr_t>(d)
                         ? reinterpret_cast<uintptr_t>(c.dest_end) - reinterpret_cast<uintptr_t>(d)
                         : 0;
    if (room > kScratchBytes) room = kScratchBytes;
    int32_t *cursor = reinterpret_cast<int32_t *>(scratch);
    const void *scratch_end = scratch + room;
    const int32_t mmx = PIV_MMX_available();
    c.mixer->merge(c.source_cursor, c.source_fraction, c.source_end, &cursor, scratch_end, c.pass_through[0],
                   c.pass_through[1], c.pass_through[2], c.pass_through[3], c.pass_through[4], c.operation,
                   mmx);
    uintptr_t produced = reinterpret_cast<uintptr_t>(cursor) - reinterpret_cast<uintptr_t>(scratch);
    if (produced > room) produced = room;  // a misbehaving merge cannot widen the range
    Life::scratch_bytes = static_cast<uint32_t>(produced);
    const uint32_t count = static_cast<uint32_t>(produced / 4);
    P::process(s, reinterpret_cast<const int32_t *>(scratch), d, count, c.stereo_dest());
    *c.dest_cursor = d + count;
    return 0;
  }

  static void *KEZ_CALL open_sample(void *driver_state, SampleHandle sample) {
    auto *s = static_cast<State *>(PIV_mem_alloc_lock(sizeof(State)));
    if (s == nullptr) {
      Life::set_error("Out of memory");
      return nullptr;
    }
    std::memset(static_cast<void *>(s), 0, sizeof(State));
    s->header.sample = sample;
    s->header.driver_state = static_cast<typename Life::Driver *>(driver_state);
    for (const auto &p : params()) s->*p.field = p.default_value;
    if constexpr (requires { P::derive(*s); }) P::derive(*s);
    if constexpr (requires { P::open(*s); }) {
      if (!P::open(*s)) {
        PIV_mem_free_lock(s);
        Life::set_error("Out of memory");
        return nullptr;
      }
    }
    return s;
  }

  static int32_t KEZ_CALL close_sample(void *state) {
    if constexpr (requires(State & st) { P::close(st); }) P::close(*static_cast<State *>(state));
    PIV_mem_free_lock(state);
    return 0;
  }

  static int32_t KEZ_CALL sample_process(void *state, const void **source_cursor, KezWord source_fraction,
                                         const void *source_end, int32_t **dest_cursor, const void *dest_end,
                                         KezWord p1, KezWord p2, KezWord p3, KezWord p4, KezWord p5,
                                         const MixerTable *mixer, uint32_t operation) {
    const ProcessCall call{source_cursor, source_fraction,      source_end, dest_cursor,
                           dest_end,      {p1, p2, p3, p4, p5}, mixer,      operation};
    State &s = *static_cast<State *>(state);
    if constexpr (requires { P::sample_process(s, call); })
      return P::sample_process(s, call);
    else
      return run_frame(s, call);
  }

  static KezWord KEZ_CALL sample_attribute(void *state, KezWord token) {
    const Param<State> *p = find_param(params(), token);
    if (p == nullptr) return -1;
    return float_bits(static_cast<State *>(state)->*p->field);
  }

  static KezWord KEZ_CALL set_sample_preference(void *state, KezWord token, const void *value) {
    State &s = *static_cast<State *>(state);
    const Param<State> *p = find_param(params(), token);
    KezWord previous = -1;
    if (p != nullptr) {
      previous = float_bits(s.*p->field);
      // A NaN is never stored: it would poison every later value.
      const float v = value != nullptr ? load_float(value) : std::nanf("");
      if (!std::isnan(v)) {
        if (p->store_rule != nullptr)
          s.*p->field = p->store_rule(v);
        else
          s.*p->field = clamp_param(v, p->lower, p->upper_of ? p->upper_of(s) : p->upper);
      }
    }
    if constexpr (P::recompute != Recompute::Never) {
      if (p != nullptr || P::recompute == Recompute::AnyToken) {
        if constexpr (requires { P::recompute_fields(s, token); })
          P::recompute_fields(s, token);
        else
          P::derive(s);
      }
    }
    return previous;
  }

  // Rows of the per-sample interface: five functions, then an attribute and a
  // preference row per parameter.
  static constexpr size_t row_count = 5 + 2 * std::size(P::params);
  static std::array<InterfaceEntry, row_count> sample_rows() {
    std::array<InterfaceEntry, row_count> rows{};
    auto fn = [](const char *name, auto f) {
      return InterfaceEntry{KEZ_ENTRY_FUNCTION, name, reinterpret_cast<KezWord>(f), KEZ_VALUE_FUNCTION};
    };
    rows[0] = fn("FLTSMP_open_sample", &open_sample);
    rows[1] = fn("FLTSMP_close_sample", &close_sample);
    rows[2] = fn("FLTSMP_sample_process", &sample_process);
    rows[3] = fn("FLTSMP_sample_attribute", &sample_attribute);
    rows[4] = fn("FLTSMP_set_sample_preference", &set_sample_preference);
    size_t i = 5;
    for (const auto &p : params()) {
      rows[i++] = {KEZ_ENTRY_ATTRIBUTE, p.name, p.token, KEZ_VALUE_FLOAT};
      rows[i++] = {KEZ_ENTRY_PREFERENCE, p.name, p.token, KEZ_VALUE_FLOAT};
    }
    return rows;
  }
};

// The eleven rows of the driver-level interface. A provider that deviates
// from the standard lifecycle declares its own open_driver, close_driver,
// postmix or set_provider_preference; the rest come from Lifecycle<P>.
template <class P>
std::array<InterfaceEntry, 11> driver_rows() {
  using L = Lifecycle<P>;
  auto fn = [](const char *name, auto f) {
    return InterfaceEntry{KEZ_ENTRY_FUNCTION, name, reinterpret_cast<KezWord>(f), KEZ_VALUE_FUNCTION};
  };
  auto pick = [](auto own, auto standard) {
    if constexpr (std::is_same_v<decltype(own), std::nullptr_t>)
      return standard;
    else
      return own;
  };
  auto open = [] {
    if constexpr (requires { &P::open_driver; })
      return &P::open_driver;
    else
      return nullptr;
  }();
  auto close = [] {
    if constexpr (requires { &P::close_driver; })
      return &P::close_driver;
    else
      return nullptr;
  }();
  auto post = [] {
    if constexpr (requires { &P::postmix; })
      return &P::postmix;
    else
      return nullptr;
  }();
  auto pref = [] {
    if constexpr (requires { &P::set_provider_preference; })
      return &P::set_provider_preference;
    else
      return nullptr;
  }();
  return {{
      {KEZ_ENTRY_ATTRIBUTE, "Name", KEZ_TOKEN_NAME, KEZ_VALUE_STRING},
      {KEZ_ENTRY_ATTRIBUTE, "Version", KEZ_TOKEN_VERSION, KEZ_VALUE_HEX},
      fn("PROVIDER_query_attribute", &L::query_attribute),
      fn("FLT_startup", &L::startup),
      fn("FLT_error", &L::error),
      fn("FLT_shutdown", &L::shutdown),
      fn("FLT_open_driver", pick(open, &L::open_driver)),
      fn("FLT_close_driver", pick(close, &L::close_driver)),
      fn("FLT_premix_process", &L::premix),
      fn("FLT_postmix_process", pick(post, &L::postmix)),
      fn("FLT_set_provider_preference", pick(pref, &L::set_provider_preference)),
  }};
}

// Registers (flag non-zero) or withdraws (flag 0) a per-sample filter.
template <class P>
int32_t KEZ_CALL register_sample_provider(ProviderHandle provider, int32_t flag) {
  if (flag != 0) {
    const auto driver = driver_rows<P>();
    HUX_register_interface(provider, KEZ_DRIVER_INTERFACE, static_cast<int32_t>(driver.size()),
                           driver.data());
    const auto sample = SampleProvider<P>::sample_rows();
    HUX_register_interface(provider, KEZ_SAMPLE_INTERFACE, static_cast<int32_t>(sample.size()),
                           sample.data());
  } else {
    HUX_unregister_interface(provider, nullptr, 0, nullptr);
  }
  return 1;
}

// The per-value loop of filters whose channels run independently: a mono
// destination takes every value through channel 0; a stereo one takes
// count / 2 pairs, left (channel 0) then right (channel 1), and leaves a
// trailing odd value alone. step(channel, x) gives the result for x.
template <class Step>
inline void for_each_channel_value(const int32_t *in, int32_t *out, uint32_t count, bool stereo,
                                   Step &&step) {
  if (!stereo) {
    for (uint32_t i = 0; i < count; ++i) add_mix(out[i], step(0, in[i]));
    return;
  }
  for (uint32_t j = 0; j < count / 2; ++j) {
    add_mix(out[2 * j], step(0, in[2 * j]));
    add_mix(out[2 * j + 1], step(1, in[2 * j + 1]));
  }
}

// The output rate of the driver a voice was opened on.
template <class State>
float output_rate_of(const State &s) {
  return s.header.driver_state->output_rate;
}

}  // namespace kez
