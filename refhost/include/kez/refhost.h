// The reference host: a small, real implementation of the host engine's
// exports, with the pieces a program needs to load the filter module and
// drive it (broker, accounted allocator, drivers, voices, mixing loop).
//
// The host is process-wide, as the exports are: one broker, one allocator.
// Its C++ API is not thread-safe except where stated; the allocator is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// kez32.dll exports what is marked KEZ_REFHOST_API, the host's exports among
// it, and nothing else: none of the C++ runtime linked into it, whichever
// way the build hands it its objects. (A shared object on Linux shows every
// symbol of its own.)
#if defined(_WIN32) && defined(KEZ_BUILDING_REFHOST)
#define KEZ_REFHOST_API __declspec(dllexport)
#else
#define KEZ_REFHOST_API
#endif
#ifndef KEZ_HOST_API
#define KEZ_HOST_API KEZ_REFHOST_API
#endif
#include "host/kez_host.h"

namespace kez::host {

// ---------------------------------------------------------------- allocator
struct AllocStats {
  uint64_t live_blocks = 0;
  uint64_t live_bytes = 0;
  uint64_t alloc_calls = 0;   // every call, failed ones included
  uint64_t failed_calls = 0;  // refused by fault injection
  uint64_t free_calls = 0;
};
KEZ_REFHOST_API AllocStats alloc_stats();
// Fails the n-th allocation from now (1: the next one); 0 disarms.
KEZ_REFHOST_API void fail_nth_allocation(uint64_t n);
// Fails every allocation of exactly this size; 0 disarms.
KEZ_REFHOST_API void fail_allocations_of_size(uint32_t bytes);
// The size asked for by the last allocation that fault injection refused.
KEZ_REFHOST_API uint32_t last_failed_allocation_bytes();
KEZ_REFHOST_API void clear_fault_injection();
// Fresh blocks are filled with this byte (never zero), so that a missing
// zero-fill shows. Default 0xA5.
KEZ_REFHOST_API void set_alloc_fill(uint8_t pattern);

// ------------------------------------------------------------------- broker
struct Row {
  int32_t kind;
  std::string name;
  KezWord token;
  int32_t value_kind;
};
struct KEZ_REFHOST_API Interface {
  std::string name;
  std::vector<Row> rows;
  const Row *row(std::string_view row_name) const;
};
struct KEZ_REFHOST_API ProviderRecord {
  ProviderHandle handle = 0;
  std::vector<Interface> interfaces;
  const Interface *find(std::string_view interface_name) const;
  // The function registered under row_name in either interface, or null.
  void *function(std::string_view row_name) const;
  // The provider's "Name", read through its PROVIDER_query_attribute.
  std::string name() const;
};
// Providers that currently hold at least one interface, in handle order.
KEZ_REFHOST_API std::vector<const ProviderRecord *> providers();
KEZ_REFHOST_API const ProviderRecord *provider(ProviderHandle handle);
KEZ_REFHOST_API const ProviderRecord *find_provider(std::string_view name);
// Every handle made so far, in order.
KEZ_REFHOST_API std::vector<ProviderHandle> handles_made();

// One broker call, as the module made it (for tests of registration).
struct BrokerCall {
  enum Kind { Alloc, Register, Unregister } kind;
  ProviderHandle provider;
  std::string interface_name;  // empty for a null name
  int32_t entry_count;
};
KEZ_REFHOST_API const std::vector<BrokerCall> &broker_log();
KEZ_REFHOST_API void clear_broker_log();

// ------------------------------------------------------------------ drivers
// Format bits: 1 = 16-bit samples, 2 = stereo.
KEZ_REFHOST_API DriverHandle create_driver(int32_t rate, int32_t format);
KEZ_REFHOST_API void set_driver_rate(DriverHandle driver, int32_t rate);
// Changes the format a driver reports (a capture opened afterwards records it).
KEZ_REFHOST_API void set_driver_format(DriverHandle driver, int32_t format);
KEZ_REFHOST_API void destroy_driver(DriverHandle driver);

// ------------------------------------------------------------------- voices
KEZ_REFHOST_API SampleHandle create_sample_handle(int32_t playback_rate);
KEZ_REFHOST_API void set_playback_rate(SampleHandle sample, int32_t playback_rate);
KEZ_REFHOST_API void destroy_sample_handle(SampleHandle sample);

// The host's mixer: resamples 16-bit sources linearly at playback / output
// rate with a 16.16 position, applies volume and pan (unity at full volume
// and centre: a 16-bit value v becomes v << 11), or copies a 32-bit mix
// source through unchanged. Its pass-through words:
//   p1: step, 16.16 fixed point     p2, p3: left, right gain, 16.16
//   p4: source flags (kSource...)   p5: unused
// and source_fraction is the address of the voice's uint32_t fraction.
enum : uint32_t { kSourceStereo = 1, kSourceMix32 = 2 };
KEZ_REFHOST_API extern const MixerTable mixer_table;
KEZ_REFHOST_API int32_t KEZ_CALL merge(const void **source_cursor, KezWord source_fraction,
                                       const void *source_end, int32_t **scratch_cursor,
                                       const void *scratch_end, KezWord p1, KezWord p2, KezWord p3,
                                       KezWord p4, KezWord p5, uint32_t operation, int32_t mmx_flag);

// ------------------------------------------------------------------- module
// The errors below are thrown from inline code, in the calling program
// itself: on Windows each program and kez32.dll carry their own C++ runtime,
// and an exception cannot pass from one into the other.

// Loads a module by path and calls its entry point with a handle of its own.
// Throws std::runtime_error when the module cannot be loaded.
class KEZ_REFHOST_API Module {
 public:
  explicit Module(const std::string &path) {
    std::string error;
    if (!load(path, &error)) throw std::runtime_error(error);
  }
  ~Module();
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;
  ProviderHandle main_handle() const { return main_handle_; }
  HUX_Main_fn entry() const { return entry_; }

 private:
  bool load(const std::string &path, std::string *error);

  void *library_ = nullptr;
  HUX_Main_fn entry_ = nullptr;
  ProviderHandle main_handle_ = 0;
};

// The module to load: $KEZ_MODULE when set; otherwise the first kezdsp.flt
// found beside the running program, in the module folder of the
// installation this library belongs to (found from the library's own
// location), or in the folder it was installed to. Fills *path, or *error
// naming every place it looked when none holds it.
KEZ_REFHOST_API bool find_module(std::string *path, std::string *error);
// The module find_module() finds; throws std::runtime_error with its error.
inline std::string default_module_path() {
  std::string path, error;
  if (!find_module(&path, &error)) throw std::runtime_error(error);
  return path;
}

// The functions of one provider, looked up by row name.
struct FilterApi {
  PROVIDER_query_attribute_fn query_attribute = nullptr;
  FLT_startup_fn startup = nullptr;
  FLT_error_fn error = nullptr;
  FLT_shutdown_fn shutdown = nullptr;
  FLT_open_driver_fn open_driver = nullptr;
  FLT_close_driver_fn close_driver = nullptr;
  FLT_premix_process_fn premix = nullptr;
  FLT_postmix_process_fn postmix = nullptr;
  FLT_set_provider_preference_fn set_provider_preference = nullptr;
  FLTSMP_open_sample_fn open_sample = nullptr;
  FLTSMP_close_sample_fn close_sample = nullptr;
  FLTSMP_sample_process_fn sample_process = nullptr;
  FLTSMP_sample_attribute_fn sample_attribute = nullptr;
  FLTSMP_set_sample_preference_fn set_sample_preference = nullptr;
  bool per_sample() const { return open_sample != nullptr; }
};
KEZ_REFHOST_API FilterApi filter_api(const ProviderRecord &provider);

// Parameters a provider registers in its per-sample table, in row order.
struct ParamInfo {
  std::string name;
  KezWord token;
};
KEZ_REFHOST_API std::vector<ParamInfo> sample_params(const ProviderRecord &provider);

KEZ_REFHOST_API float bits_to_float(KezWord bits);

// -------------------------------------------------------------------- mixer
// One output driver with its voices and filters: the mixing loop.
class KEZ_REFHOST_API Mixer {
 public:
  struct Voice;

  Mixer(int32_t rate, bool stereo, uint32_t period_frames = 1024);
  ~Mixer();
  Mixer(const Mixer &) = delete;
  Mixer &operator=(const Mixer &) = delete;

  int32_t rate() const { return rate_; }
  bool stereo() const { return stereo_; }
  uint32_t period_frames() const { return period_frames_; }
  DriverHandle driver() const { return driver_; }
  uint32_t channels() const { return stereo_ ? 2 : 1; }

  // A voice of 16-bit values (channels 1 or 2) at its playback rate.
  Voice &add_voice(std::vector<int16_t> data, uint32_t channels, int32_t playback_rate, float volume = 1.0f,
                   float pan = 0.0f);
  // A voice of 32-bit mix values at the output rate, copied through.
  Voice &add_mix_voice(std::vector<int32_t> data, uint32_t channels);

  // Streamed voices, for sources longer than memory (a file, a decoder, a
  // generator): the mixer asks the source for values as it needs them,
  // between periods and on the thread that calls mix(), and keeps only a few
  // periods of them. The source writes whole interleaved frames at the start
  // of the span it is given and returns how many frames it wrote; 0 ends the
  // voice. A streamed voice mixes exactly as the same values given whole.
  using VoiceSource = std::function<size_t(std::span<int16_t> values)>;
  using MixSource = std::function<size_t(std::span<int32_t> values)>;
  Voice &add_stream_voice(VoiceSource source, uint32_t channels, int32_t playback_rate, float volume = 1.0f,
                          float pan = 0.0f);
  Voice &add_stream_mix_voice(MixSource source, uint32_t channels);
  // Tops up every streamed voice (mix() does it first): afterwards a voice's
  // done() tells whether its source has anything left.
  void refill();

  // Routes a voice through a per-sample filter, opening the provider on this
  // driver when needed. Returns false with the provider's error when it fails.
  bool set_filter(Voice &voice, const ProviderRecord &provider, std::string *error = nullptr);
  // Opens a driver-level provider (a capture) on this driver.
  bool add_driver_filter(const ProviderRecord &provider, std::string *error = nullptr);

  // Sets a voice filter parameter by registered name; returns the previous
  // bits, or nullopt for an unknown name. `stored` receives the value held.
  std::optional<KezWord> set_param(Voice &voice, std::string_view name, float value, float *stored = nullptr);
  std::optional<float> get_param(Voice &voice, std::string_view name);

  // One mix period: clear the mix buffer, pre-mix hooks, each voice through
  // its filter (or the host's own mix), post-mix hooks. Returns the mix.
  std::span<const int32_t> mix();
  // Frames of the last mix that some voice reached (the rest is silence).
  uint32_t last_mix_frames() const { return last_mix_frames_; }
  bool voices_done() const;
  // Closes every voice, driver and provider session (also on destruction).
  void close();

 private:
  struct Session;
  Session &session_for(const ProviderRecord &provider, std::string *error);
  void mix_voice(Voice &voice);
  void refill(Voice &voice);
  Voice &add(std::unique_ptr<Voice> voice);

  int32_t rate_;
  bool stereo_;
  uint32_t period_frames_;
  DriverHandle driver_;
  std::vector<int32_t> buffer_;
  uint32_t last_mix_frames_ = 0;
  std::vector<int32_t> own_;  // the host's own mix of one voice, kept between periods
  std::vector<std::unique_ptr<Voice>> voices_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

struct KEZ_REFHOST_API Mixer::Voice {
  SampleHandle handle = 0;
  // The values (a streamed voice: the window of them the mixer holds, from
  // frame `window_first` of the source on, `window_values` of them).
  std::vector<int16_t> data16;
  std::vector<int32_t> data32;
  bool is_mix = false;  // 32-bit mix values at the output rate
  uint32_t channels = 1;
  int32_t playback_rate = 0;
  float volume = 1.0f;
  float pan = 0.0f;
  const void *cursor = nullptr;
  uint32_t fraction = 0;
  // Filter routing.
  Session *session = nullptr;
  void *sample_state = nullptr;
  // Streaming.
  VoiceSource source16;
  MixSource source32;
  bool streamed = false;
  bool exhausted = false;  // the source has ended: the window holds the rest
  uint64_t window_first = 0;
  size_t window_values = 0;

  const void *begin() const;
  const void *end() const;
  bool done() const { return cursor >= end() && (!streamed || exhausted); }
  // Source frames the voice has moved past.
  uint64_t position() const;
};

}  // namespace kez::host
