// The input converted to the output rate by libsoxr, at its very high
// quality, before the chain: the effects then run at the output rate on
// input without images or aliases, where the host's own resampler (what a
// game's mixer does, kept as --host-resampler) leaves both. The converted
// values last the input's duration at the output rate, rounded to the
// nearest frame (silence where libsoxr gives less). Host mode plays them as
// 32-bit mix values rounded to nearest, studio mode as floats rounded once.
#pragma once

#include <soxr.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kez::engine {

// Reads up to values.size() / channels frames of the input's values (full
// scale 1); the number of frames, 0 at the end.
using ValueReader = std::function<size_t(std::span<double> values)>;

class RateConverter {
 public:
  // Throws Failure when libsoxr refuses the rates.
  RateConverter(ValueReader input, uint32_t channels, int32_t rate, int32_t output_rate);
  ~RateConverter();
  RateConverter(const RateConverter &) = delete;
  RateConverter &operator=(const RateConverter &) = delete;

  // Up to values.size() / channels frames of the input at the output rate
  // (full scale 1); the number of frames, 0 at the end.
  size_t read(std::span<double> values);

 private:
  // More of libsoxr's output into out_; false when it has no more.
  bool refill();

  ValueReader input_;
  uint32_t channels_;
  int32_t rate_, output_rate_;
  soxr_t soxr_ = nullptr;
  std::vector<double> in_, out_;
  size_t pending_ = 0, offset_ = 0;  // input frames read, not yet given to libsoxr
  size_t ready_ = 0, used_ = 0;      // output frames in out_, and those handed on
  uint64_t read_ = 0, made_ = 0;
  uint64_t target_ = 0;  // the output's length, once the input has ended
  bool ended_ = false, flushed_ = false;
};

}  // namespace kez::engine
