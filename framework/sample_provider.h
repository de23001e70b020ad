// The module's per-sample side, on top of an effect's per-instance form
// (framework/effect.h): sample open and close, the frame around the effect's
// processing, the parameter protocol, and the registration of both
// interfaces. A voice's state is the sample header followed by the effect's
// instance, in one block from the host's allocator.
//
// A provider P declares, beside what Lifecycle<P> needs:
//   static constexpr const Effect &effect;
// and optionally:
//   static float rate_at_open(const Driver &);  // the instance's rate; by
//                                               // default the driver record's (0 without one)
//   static int32_t sample_process(SampleHandle, void *instance, const ProcessCall &);  // own frame
#pragma once

#include <array>
#include <cstring>

#include "framework/effect.h"
#include "framework/lifecycle.h"
#include "framework/numeric.h"
#include "framework/params.h"

namespace kez {

// The host's locked memory, for every block a voice's instance owns.
inline constexpr Allocator host_allocator{
    [](void *, uint32_t bytes) { return PIV_mem_alloc_lock(bytes); },
    [](void *, void *block) { PIV_mem_free_lock(block); },
    nullptr,
};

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

// A provider made of an effect and the form of its driver record.
template <const Effect &E, DriverForm F>
struct EffectProvider {
  static constexpr const Effect &effect = E;
  static constexpr DriverForm driver_form = F;
  static const char *name() { return E.name; }
};

template <class P>
struct SampleProvider {
  using Life = Lifecycle<P>;
  using Driver = typename Life::Driver;
  using Header = SampleHeader<Driver>;
  static constexpr const Effect &effect = P::effect;

  static uint32_t instance_offset() {
    const uint32_t align = effect.instance_align;
    return (static_cast<uint32_t>(sizeof(Header)) + align - 1) / align * align;
  }
  static Header &header(void *state) { return *static_cast<Header *>(state); }
  static void *instance(void *state) { return static_cast<uint8_t *>(state) + instance_offset(); }

  static float rate_at_open(const Driver &driver) {
    if constexpr (requires { P::rate_at_open(driver); })
      return P::rate_at_open(driver);
    else if constexpr (P::driver_form == DriverForm::WithRate)
      return driver.output_rate;
    else
      return 0.0f;
  }

  // Lets the host's merge produce this voice's contribution into the scratch
  // buffer, runs the effect over it, adding into the destination, and
  // advances the destination cursor. A chunk the effect does not take is
  // left to the host, untouched (result 1).
  static int32_t run_frame(void *state, const ProcessCall &c) {
    void *const inst = instance(state);
    if (!effect.accepts(inst, c.stereo_dest())) return 1;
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
    effect.process(inst, reinterpret_cast<const int32_t *>(scratch), d, count, c.stereo_dest(), Output::Add);
    *c.dest_cursor = d + count;
    return 0;
  }

  static void *KEZ_CALL open_sample(void *driver_state, SampleHandle sample) {
    void *s = PIV_mem_alloc_lock(instance_offset() + effect.instance_bytes);
    if (s == nullptr) {
      Life::set_error("Out of memory");
      return nullptr;
    }
    std::memset(s, 0, instance_offset());
    auto *driver = static_cast<Driver *>(driver_state);
    header(s) = {sample, driver};
    if (!effect.open(instance(s), rate_at_open(*driver), host_allocator)) {
      PIV_mem_free_lock(s);
      Life::set_error("Out of memory");
      return nullptr;
    }
    return s;
  }

  static int32_t KEZ_CALL close_sample(void *state) {
    effect.close(instance(state));
    PIV_mem_free_lock(state);
    return 0;
  }

  static int32_t KEZ_CALL sample_process(void *state, const void **source_cursor, KezWord source_fraction,
                                         const void *source_end, int32_t **dest_cursor, const void *dest_end,
                                         KezWord p1, KezWord p2, KezWord p3, KezWord p4, KezWord p5,
                                         const MixerTable *mixer, uint32_t operation) {
    const ProcessCall call{source_cursor, source_fraction,      source_end, dest_cursor,
                           dest_end,      {p1, p2, p3, p4, p5}, mixer,      operation};
    if constexpr (requires { P::sample_process(SampleHandle{}, state, call); })
      return P::sample_process(header(state).sample, instance(state), call);
    else
      return run_frame(state, call);
  }

  static KezWord KEZ_CALL sample_attribute(void *state, KezWord token) {
    return effect.get_param(instance(state), token);
  }

  // The bounds and derived fields follow the driver record's rate as it
  // stands at this call.
  static KezWord KEZ_CALL set_sample_preference(void *state, KezWord token, const void *value) {
    void *const inst = instance(state);
    if constexpr (P::driver_form == DriverForm::WithRate)
      header_of(inst).rate = header(state).driver_state->output_rate;
    return effect.set_param(inst, token, static_cast<const float *>(value));
  }

  // Rows of the per-sample interface: five functions, then an attribute and a
  // preference row per parameter.
  static constexpr size_t kMostRows = 5 + 2 * kMostParams;
  static std::array<InterfaceEntry, kMostRows> sample_rows(int32_t &count) {
    std::array<InterfaceEntry, kMostRows> rows{};
    auto fn = [](const char *name, auto f) {
      return InterfaceEntry{KEZ_ENTRY_FUNCTION, name, reinterpret_cast<KezWord>(f), KEZ_VALUE_FUNCTION};
    };
    rows[0] = fn("FLTSMP_open_sample", &open_sample);
    rows[1] = fn("FLTSMP_close_sample", &close_sample);
    rows[2] = fn("FLTSMP_sample_process", &sample_process);
    rows[3] = fn("FLTSMP_sample_attribute", &sample_attribute);
    rows[4] = fn("FLTSMP_set_sample_preference", &set_sample_preference);
    size_t i = 5;
    for (const ParamInfo &p : effect.params) {
      rows[i++] = {KEZ_ENTRY_ATTRIBUTE, p.name, p.token, KEZ_VALUE_FLOAT};
      rows[i++] = {KEZ_ENTRY_PREFERENCE, p.name, p.token, KEZ_VALUE_FLOAT};
    }
    count = static_cast<int32_t>(i);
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
    int32_t count = 0;
    const auto sample = SampleProvider<P>::sample_rows(count);
    HUX_register_interface(provider, KEZ_SAMPLE_INTERFACE, count, sample.data());
  } else {
    HUX_unregister_interface(provider, nullptr, 0, nullptr);
  }
  return 1;
}

}  // namespace kez
