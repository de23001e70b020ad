// The driver-level behaviour every provider shares: start-up count, last
// error, driver records and the shared scratch buffer. One template,
// instantiated per provider, so that each provider keeps its own statics.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/kez_host.h"

namespace kez {

inline constexpr uint32_t kScratchBytes = 512000;
inline constexpr int32_t kVersion = 256;

inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusAlreadyStarted = 2;
inline constexpr int32_t kStatusNotInitialized = 8;

// Driver record with the output rate (most providers).
struct DriverState {
  DriverHandle driver;
  int32_t *mix_buffer;
  uint32_t mix_buffer_bytes;
  float output_rate;
};

// Three-field driver record (compressor, surround encoder, interpolator).
struct DriverStateNoRate {
  DriverHandle driver;
  int32_t *mix_buffer;
  uint32_t mix_buffer_bytes;
};

enum class DriverForm {
  WithRate,        // four fields, scratch buffer
  NoRate,          // three fields, scratch buffer
  NoRateNoScratch  // three fields, no scratch buffer
};

template <DriverForm F>
using DriverRecord = std::conditional_t<F == DriverForm::WithRate, DriverState, DriverStateNoRate>;

// The sample state's header; the filter's own fields follow it.
template <class Driver>
struct SampleHeader {
  SampleHandle sample;
  Driver *driver_state;
};

inline float query_output_rate(DriverHandle driver) {
  int32_t rate = 0;
  PIV_digital_configuration(driver, &rate, nullptr, nullptr);
  return static_cast<float>(rate);
}

// P provides: `static const char *name()` and
// `static constexpr DriverForm driver_form`.
template <class P>
struct Lifecycle {
  using Driver = DriverRecord<P::driver_form>;
  static constexpr bool has_scratch = P::driver_form != DriverForm::NoRateNoScratch;

  static inline uint32_t start_count = 0;  // wraps rather than overflows
  static inline char error_text[256] = {};
  static inline uint8_t *scratch_buffer = nullptr;
  static inline uint32_t scratch_bytes = 0;
  // Open drivers sharing the scratch buffer; it is released with the last.
  static inline uint32_t open_drivers = 0;

  static void set_error(const char *message) { std::memcpy(error_text, message, std::strlen(message) + 1); }

  static KezWord KEZ_CALL query_attribute(KezWord token) {
    if (token == KEZ_TOKEN_NAME) return reinterpret_cast<KezWord>(P::name());
    if (token == KEZ_TOKEN_VERSION) return kVersion;
    return 0;
  }

  static int32_t KEZ_CALL startup() {
    if (start_count++ == 0) {
      error_text[0] = '\0';
      return kStatusOk;
    }
    set_error("Already started");
    return kStatusAlreadyStarted;
  }

  static const char *KEZ_CALL error() { return error_text[0] ? error_text : nullptr; }

  static int32_t KEZ_CALL shutdown() {
    if (start_count == 0) {
      set_error("Not initialized");
      return kStatusNotInitialized;
    }
    --start_count;
    return kStatusOk;
  }

  static void *KEZ_CALL open_driver(DriverHandle driver, int32_t *mix_buffer, uint32_t mix_buffer_bytes) {
    if constexpr (has_scratch) {
      if (scratch_buffer == nullptr) {
        scratch_buffer = static_cast<uint8_t *>(PIV_mem_alloc_lock(kScratchBytes));
        if (scratch_buffer == nullptr) return nullptr;
        scratch_bytes = kScratchBytes;
      }
    }
    auto *record = static_cast<Driver *>(PIV_mem_alloc_lock(sizeof(Driver)));
    if (record == nullptr) {
      set_error("Out of memory");
      release_scratch_if_unused();
      return nullptr;
    }
    std::memset(record, 0, sizeof(Driver));
    record->driver = driver;
    record->mix_buffer = mix_buffer;
    record->mix_buffer_bytes = mix_buffer_bytes;
    if constexpr (P::driver_form == DriverForm::WithRate) record->output_rate = query_output_rate(driver);
    ++open_drivers;
    return record;
  }

  static int32_t KEZ_CALL close_driver(void *driver_state) {
    PIV_mem_free_lock(driver_state);
    if (open_drivers > 0) --open_drivers;
    release_scratch_if_unused();
    return kStatusOk;
  }

  static void KEZ_CALL premix(void *) {}
  static void KEZ_CALL postmix(void *) {}
  static KezWord KEZ_CALL set_provider_preference(KezWord, const void *) { return -1; }

 private:
  // With no driver open the buffer has no user; a failed record allocation on
  // the first open therefore leaves nothing allocated behind it.
  static void release_scratch_if_unused() {
    if constexpr (has_scratch) {
      if (open_drivers == 0 && scratch_buffer != nullptr) {
        PIV_mem_free_lock(scratch_buffer);
        scratch_buffer = nullptr;
      }
    }
  }
};

}  // namespace kez
