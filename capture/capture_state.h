// The capture provider's driver record and its WAV writer: the ring that the
// post-mix hook fills and the writer thread drains into the file.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/platform.h"
#include "host/kez_host.h"

namespace kez::capture {

inline constexpr uint32_t kRingBytes = 1048576;
inline constexpr uint32_t kHeaderBytes = 44;
inline constexpr uint32_t kPieceBytes = 32768;  // largest single write of a flush
inline constexpr uint32_t kFlushPeriodMs = 300;
// The most data a header can describe: its RIFF size, data size + 36, is a
// 32-bit number. Beyond it data is dropped, so the header stays true.
inline constexpr uint32_t kMaxDataBytes = UINT32_MAX - 36;

// Driver format bits.
inline constexpr int32_t kFormat16Bit = 1;
inline constexpr int32_t kFormatStereo = 2;

struct CaptureState {
  DriverHandle driver;
  int32_t *mix_buffer;
  uint32_t mix_buffer_bytes;
  uint8_t *ring;
  uint8_t *ring_end;
  uint32_t ring_size;
  // The ring has one producer, the post-mix hook, which alone moves
  // write_pos, and one consumer, the flush, which alone moves read_pos. Each
  // stores (or takes) the ring bytes before it publishes its position past
  // them with a release store, and reads the other's position afresh with
  // an acquire load. read_pos = write_pos: empty; the hook keeps write_pos at
  // least 2 bytes behind read_pos.
  std::atomic<uint8_t *> read_pos;
  std::atomic<uint8_t *> write_pos;
  // 1 from the end of a successful open until the close has stopped the
  // writer; while it is 1 the file is open and the writer may write.
  std::atomic<int32_t> active;
  int32_t rate_hz;
  int32_t format;
  platform::File file;
  platform::Thread thread;
  platform::Event stop_event;  // manual reset; signalled to stop the writer
  uint32_t data_bytes;         // bytes of the data chunk in the file so far
};

// Writes the 44-byte header for the record's format, rate and data_bytes at
// the start of the file, leaving the position at byte 44. False when the
// move or the write failed.
bool write_header(CaptureState &s);
// Writes everything between read_pos and write_pos to the file, in pieces
// of at most kPieceBytes, under the process-wide flush lock.
void flush(CaptureState &s);
// The writer thread's routine: flushes every kFlushPeriodMs while the record
// is active, until the stop event is signalled. Calls no host function.
uint32_t writer_thread(void *state);

}  // namespace kez::capture
