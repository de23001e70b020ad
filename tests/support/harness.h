// Test harness: the real module loaded once through the reference host, and a
// rig that drives one provider's voice directly, chunk by chunk.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kez/refhost.h"

namespace kez::test {

// The module, loaded at the first call and kept for the whole test program.
host::Module &module();
const host::ProviderRecord &provider(std::string_view name);
host::FilterApi api(std::string_view name);

// Fails the test if the allocator's live counters moved since construction.
class LeakCheck {
 public:
  LeakCheck() : before_(host::alloc_stats()) {}
  ~LeakCheck() {
    const auto now = host::alloc_stats();
    EXPECT_EQ(now.live_blocks, before_.live_blocks) << "blocks leaked";
    EXPECT_EQ(now.live_bytes, before_.live_bytes) << "bytes leaked";
  }

 private:
  host::AllocStats before_;
};

// One provider started and opened on a driver of its own, with one voice.
// Input is handed to the filter as 32-bit mix values through the host's real
// merge (copied unchanged), so that what the filter sees is exactly `input`;
// the destination starts at zero, so the result is exactly what it added.
class Rig {
 public:
  Rig(std::string_view provider_name, int32_t rate = 48000, bool stereo = true);
  ~Rig();
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // Sets a parameter by registered name; returns the previous bits.
  KezWord set(std::string_view param, float value);
  float get(std::string_view param);
  KezWord token(std::string_view param) const;

  // Runs interleaved values (stereo when the rig is) in chunks of
  // `chunk_frames` frames; returns the values the filter added.
  std::vector<int32_t> run(std::span<const int32_t> input, uint32_t chunk_frames = 1024);
  // One processing call on the given ranges with the rig's operation word.
  int32_t process(const int32_t *&source, const int32_t *source_end, int32_t *&dest, int32_t *dest_end);
  // Same with the destination layout chosen per call (mono/stereo alternation).
  int32_t process_as(bool stereo_dest, const int32_t *&source, const int32_t *source_end, int32_t *&dest,
                     int32_t *dest_end);
  // One processing call on 16-bit source data with the operation word given
  // (bit 0 stereo destination, bit 3 stereo source); the host's merge
  // arguments follow the voice's playback rate, at unity gain.
  int32_t process16(const int16_t *&source, const int16_t *source_end, int32_t *&dest, int32_t *dest_end,
                    uint32_t operation);

  const host::ProviderRecord &record;
  host::FilterApi api;
  int32_t rate;
  bool stereo;
  DriverHandle driver = 0;
  SampleHandle sample = 0;
  void *driver_state = nullptr;
  void *state = nullptr;
  std::vector<int32_t> mix_buffer;
  uint32_t source_fraction = 0;  // the voice's fractional position for merge (16.16)
};

// ---- signals ----
// A sine of `amplitude` (mix units) at `freq` Hz, `frames` frames, in
// `channels` interleaved identical channels, rounded to integers.
std::vector<int32_t> sine(double freq, int32_t rate, size_t frames, double amplitude, uint32_t channels = 1);
// Values of one channel of an interleaved buffer.
std::vector<double> channel(std::span<const int32_t> values, uint32_t channels, uint32_t which);
// Peak absolute value over [from, to) of a series.
double peak(std::span<const double> values, size_t from = 0, size_t to = SIZE_MAX);
// Amplitude of a steady sine: sqrt(2) times the RMS over [from, to).
double sine_amplitude(std::span<const double> values, size_t from, size_t to = SIZE_MAX);

}  // namespace kez::test
