// "Capture Filter": records what an output driver plays into a WAV file.
// After each mix the post-mix hook converts the driver's whole mix buffer to
// 8-bit or 16-bit PCM into a 1 MiB ring; a writer thread per driver drains
// the ring into the file; the close stops the thread, writes the rest and
// completes the header. Driver level only: no per-sample interface.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "capture/capture_state.h"
#include "framework/sample_provider.h"
#include "module/providers.h"

namespace kez {
namespace {

using capture::CaptureState;

struct Capture {
  static const char *name() { return "Capture Filter"; }
  static constexpr DriverForm driver_form = DriverForm::NoRateNoScratch;
  using Life = Lifecycle<Capture>;

  // The file the next driver open creates, and the name a "Filename" call
  // replaced (returned to the caller, valid until the next call).
  static inline char file_name[256] = "default.wav";
  static inline char previous_name[256] = {};

  static KezWord KEZ_CALL set_provider_preference(KezWord token, const void *value) {
    if (token != 0 || value == nullptr) return -1;
    const char *given = static_cast<const char *>(value);
    size_t length = 0;
    while (length < sizeof file_name && given[length] != '\0') ++length;
    // A longer name is refused rather than cut: a cut name would be a
    // different file from the one the caller asked for.
    if (length == sizeof file_name) return -1;
    // The name may be the one the last call returned, in previous_name:
    // keep it before previous_name is overwritten.
    char new_name[sizeof file_name];
    std::memcpy(new_name, given, length + 1);
    std::memcpy(previous_name, file_name, sizeof file_name);
    std::memcpy(file_name, new_name, length + 1);
    return reinterpret_cast<KezWord>(previous_name);
  }

  static void release(CaptureState *s) {
    if (s->ring != nullptr) PIV_mem_free_lock(s->ring);
    s->ring = nullptr;
    s->~CaptureState();
    PIV_mem_free_lock(s);
  }

  static void *KEZ_CALL open_driver(DriverHandle driver, int32_t *mix_buffer, uint32_t mix_buffer_bytes) {
    if (file_name[0] == '\0') {
      Life::set_error("NULL filename");
      return nullptr;
    }
    void *block = PIV_mem_alloc_lock(sizeof(CaptureState));
    if (block == nullptr) {
      Life::set_error("Out of memory");
      return nullptr;
    }
    std::memset(block, 0, sizeof(CaptureState));
    auto *s = new (block) CaptureState{};
    s->driver = driver;
    s->mix_buffer = mix_buffer;
    s->mix_buffer_bytes = mix_buffer_bytes;
    s->active.store(0, std::memory_order_relaxed);
    s->ring_size = capture::kRingBytes;

    s->ring = static_cast<uint8_t *>(PIV_mem_alloc_lock(s->ring_size));
    if (s->ring == nullptr) {
      Life::set_error("Could not allocate capture buffer");
      release(s);
      return nullptr;
    }
    s->ring_end = s->ring + s->ring_size;
    s->read_pos.store(s->ring, std::memory_order_relaxed);
    s->write_pos.store(s->ring, std::memory_order_relaxed);
    PIV_digital_configuration(driver, &s->rate_hz, &s->format, nullptr);

    if (!platform::event_create(s->stop_event)) {
      Life::set_error("Could not create thread event");
      release(s);
      return nullptr;
    }
    if (!platform::thread_start(s->thread, &capture::writer_thread, s)) {
      Life::set_error("Could not create IO thread");
      platform::event_close(s->stop_event);
      release(s);
      return nullptr;
    }
    if (!platform::file_create(s->file, file_name)) {
      Life::set_error("Could not create file");
      platform::event_signal(s->stop_event);
      platform::thread_wait(s->thread);
      platform::thread_close(s->thread);
      platform::event_close(s->stop_event);
      release(s);
      return nullptr;
    }

    // The writer looks at nothing of this until it sees `active` at 1.
    s->read_pos.store(s->ring, std::memory_order_relaxed);
    s->write_pos.store(s->ring, std::memory_order_relaxed);
    s->data_bytes = 0;
    capture::write_header(*s);  // an empty file: its failure shows at close
    s->active.store(1, std::memory_order_release);
    return s;
  }

  // Converts the whole mix to PCM into the ring; what does not fit is
  // dropped. Touches only memory.
  static void KEZ_CALL postmix(void *state) {
    if (state == nullptr) return;
    CaptureState &s = *static_cast<CaptureState *>(state);
    uint8_t *const ring = s.ring;
    const uint32_t size = s.ring_size;
    const uint32_t read = static_cast<uint32_t>(s.read_pos.load(std::memory_order_acquire) - ring);
    uint32_t write = static_cast<uint32_t>(s.write_pos.load(std::memory_order_relaxed) - ring);
    uint32_t free;
    if (read == write)
      free = size - 2;
    else if (read > write)
      free = read - write >= 2 ? read - write - 2 : 0;
    else
      free = size - (write - read) - 2;

    const uint32_t values = s.mix_buffer_bytes / 4;
    const int32_t *const mix = s.mix_buffer;
    if ((s.format & capture::kFormat16Bit) != 0) {
      // write stays even (the ring's size is even), so a value never
      // straddles the ring's end.
      const uint32_t n = std::min(values, free / 2);
      for (uint32_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(std::clamp(mix[i] >> 11, -32768, 32767));
        ring[write] = static_cast<uint8_t>(v);
        ring[write + 1] = static_cast<uint8_t>(v >> 8);
        write += 2;
        if (write >= size) write -= size;
      }
    } else {
      const uint32_t n = std::min(values, free);
      for (uint32_t i = 0; i < n; ++i) {
        ring[write] = static_cast<uint8_t>(std::clamp(mix[i] >> 19, -128, 127) + 128);
        write += 1;
        if (write >= size) write -= size;
      }
    }
    s.write_pos.store(ring + write, std::memory_order_release);
  }

  static int32_t KEZ_CALL close_driver(void *state) {
    if (state == nullptr) return kStatusOk;
    CaptureState *s = static_cast<CaptureState *>(state);
    platform::event_signal(s->stop_event);
    platform::thread_wait(s->thread);
    platform::event_close(s->stop_event);
    platform::thread_close(s->thread);
    if (s->active.load(std::memory_order_relaxed) == 1) {
      s->active.store(0, std::memory_order_relaxed);
      capture::flush(*s);
      // The close still succeeds; the host reads the message through
      // FLT_error.
      if (!capture::write_header(*s)) Life::set_error("Could not write file");
      platform::file_close(s->file);
    }
    release(s);
    return kStatusOk;
  }
};

}  // namespace

int32_t KEZ_CALL register_capture(ProviderHandle provider, int32_t flag) {
  if (flag != 0) {
    const auto standard = driver_rows<Capture>();
    std::array<InterfaceEntry, standard.size() + 1> rows{};
    std::copy(standard.begin(), standard.end(), rows.begin());
    rows.back() = {KEZ_ENTRY_PREFERENCE, "Filename", 0, KEZ_VALUE_STRING};
    HUX_register_interface(provider, KEZ_DRIVER_INTERFACE, static_cast<int32_t>(rows.size()), rows.data());
  } else {
    HUX_unregister_interface(provider, nullptr, 0, nullptr);
  }
  return 1;
}

}  // namespace kez
