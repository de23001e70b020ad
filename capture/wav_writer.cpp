// The capture file: a canonical 44-byte RIFF/WAVE PCM header, then the PCM
// data as the post-mix hook stored it in the ring. The writer thread moves
// the ring's contents into the file; all capture drivers' flushes take
// turns under one process-wide lock.
#include <algorithm>
#include <cstring>

#include "capture/capture_state.h"

namespace kez::capture {
namespace {

// Held by at most one flush of the whole process. A counter changed only by
// atomic increment and decrement: whoever raises it from 0 holds it; anyone
// else takes its increment back, sleeps 1 ms and tries again.
platform::Counter flush_lock = 0;

void take_flush_lock() {
  while (platform::atomic_increment(flush_lock) != 1) {
    platform::atomic_decrement(flush_lock);
    platform::sleep_ms(1);
  }
}
void release_flush_lock() { platform::atomic_decrement(flush_lock); }

void put16(uint8_t *at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *at, uint32_t v) {
  put16(at, v);
  put16(at + 2, v >> 16);
}

}  // namespace

bool write_header(CaptureState &s) {
  const uint32_t channels = (s.format & kFormatStereo) != 0 ? 2 : 1;
  const uint32_t bits = (s.format & kFormat16Bit) != 0 ? 16 : 8;
  // Signed 32-bit products (wrapping, never overflowing), divided exactly.
  const int32_t bytes_per_second =
      static_cast<int32_t>(channels * bits * static_cast<uint32_t>(s.rate_hz)) / 8;
  const int32_t bytes_per_frame = static_cast<int32_t>(channels * bits) / 8;

  uint8_t h[kHeaderBytes];
  std::memcpy(h + 0, "RIFF", 4);
  put32(h + 4, s.data_bytes + 36);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put32(h + 16, 16);
  put16(h + 20, 1);  // integer PCM
  put16(h + 22, channels);
  put32(h + 24, static_cast<uint32_t>(s.rate_hz));
  put32(h + 28, static_cast<uint32_t>(bytes_per_second));
  put16(h + 32, static_cast<uint32_t>(bytes_per_frame));
  put16(h + 34, bits);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, s.data_bytes);

  const bool moved = platform::file_seek(s.file, 0);
  const bool written = platform::file_write(s.file, h, kHeaderBytes) == kHeaderBytes;
  // After a short write the data would land inside the header's place and
  // the header written at close would cover it: the data starts at byte 44
  // all the same.
  if (!written) platform::file_seek(s.file, kHeaderBytes);
  return moved && written;
}

// A failed or short write is not retried: read_pos passes the whole piece,
// and data_bytes counts only what the system reports written, so that the
// header describes what the file holds.
void flush(CaptureState &s) {
  take_flush_lock();
  uint8_t *read = s.read_pos.load(std::memory_order_relaxed);
  if (read != s.write_pos.load(std::memory_order_acquire)) {
    for (;;) {
      uint8_t *const write = s.write_pos.load(std::memory_order_acquire);
      read = s.read_pos.load(std::memory_order_relaxed);
      // Up to the ring's end when the data wraps; the rest comes next round.
      uint32_t n = static_cast<uint32_t>(write < read ? s.ring_end - read : write - read);
      n = std::min(n, kPieceBytes);
      const uint32_t allowed = std::min(n, kMaxDataBytes - s.data_bytes);
      const uint32_t written =
          allowed > 0 ? std::min(platform::file_write(s.file, read, allowed), allowed) : 0;
      platform::sleep_ms(1);
      read += n;
      if (read >= s.ring_end) read -= s.ring_size;
      s.read_pos.store(read, std::memory_order_release);
      s.data_bytes += written;
      // The hook may have added data meanwhile: this flush writes it too.
      if (s.write_pos.load(std::memory_order_acquire) == read) break;
    }
  }
  release_flush_lock();
}

uint32_t writer_thread(void *state) {
  CaptureState &s = *static_cast<CaptureState *>(state);
  // A signalled event or a failed wait ends the thread; the close flushes
  // what is left itself.
  while (platform::event_wait(s.stop_event, kFlushPeriodMs) == platform::WaitResult::TimedOut)
    if (s.active.load(std::memory_order_acquire) == 1) flush(s);
  return 0;
}

}  // namespace kez::capture
