// The figures of a result, as `sox ... -n stats` prints them for its
// samples: per channel and overall, the DC offset (the mean), the lowest and
// highest values, the peak and RMS levels in dB of full scale, and the
// samples the output's encoding clips; then the length. Taken from the exact
// values the output is converted from (full scale 1), summed with
// compensation (Neumaier) so that a long file loses nothing to rounding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/files/audio_io.h"
#include "kez/engine.h"

namespace kezfx {

class ResultStats {
 public:
  // Clipping is counted as `encoding` converts (16 and 24 bits; floats and
  // mix values clip nothing).
  explicit ResultStats(kez::engine::Encoding encoding);
  // Whole frames of `channels` interleaved values.
  void add(std::span<const double> values, uint32_t channels);
  // The table, at `rate` for the length.
  std::string table(int32_t rate) const;

 private:
  struct Sum {
    double sum = 0.0;
    double compensation = 0.0;
    void add(double v);
    double value() const { return sum + compensation; }
  };
  struct Channel {
    Sum sum, squares;
    double lowest = 0.0, highest = 0.0;
    uint64_t count = 0;
    kez_converter converter{};
  };
  bool counts_clipping_;
  kez_sample_format format_;
  uint32_t channels_ = 0;
  std::vector<Channel> channel_;
};

}  // namespace kezfx
