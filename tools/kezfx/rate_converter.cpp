/*
 * Pulls frames of doubles from a reader, passes them through a libsoxr stream and hands them out
 * as 32-bit mix values. read_mix drains the output buffer and calls refill when it is empty;
 * refill feeds input until libsoxr gives something back. When the input runs dry its length fixes
 * the output's, and the tail is cut or filled with silence to match. The converter keeps its place
 * between calls, so one instance serves one pass over one input.
 */
#include "rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "framework/numeric.h"
#include "output_end.h"

namespace kezfx {
namespace {

constexpr size_t kBlockFrames = 4096;

class RateConverter {
 public:
  RateConverter(ValueReader input, uint32_t channels, int32_t rate, int32_t output_rate)
      : input_(std::move(input)), channels_(channels), rate_(rate), output_rate_(output_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread: the same values on every run.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(rate, output_rate, channels, &error, &io, &quality, &runtime);
    if (error != nullptr)
      throw Failure("cannot convert " + std::to_string(rate) + " Hz to " + std::to_string(output_rate) +
                    " Hz: " + error);
    in_.resize(kBlockFrames * channels);
    const double ratio = static_cast<double>(output_rate) / rate;
    // Room for what one input block yields, with 64 frames to spare: 44100 to 48000 Hz gives 4458
    // + 64 = 4522 frames.
    out_.resize((static_cast<size_t>(kBlockFrames * ratio) + 64) * channels);
  }
  ~RateConverter() { soxr_delete(soxr_); }
  RateConverter(const RateConverter &) = delete;
  RateConverter &operator=(const RateConverter &) = delete;

  size_t read_mix(std::span<int32_t> values) {
    const size_t want = values.size() / channels_;
    size_t filled = 0;
    while (filled < want) {
      if (ready_ == used_ && !refill()) break;
      size_t n = std::min(want - filled, ready_ - used_);
      // The output's length is known once the input has ended; frames that libsoxr gives beyond it
      // are dropped.
      if (ended_) n = static_cast<size_t>(std::min<uint64_t>(n, target_ - made_));
      if (n == 0) break;
      // Peaks past full scale saturate instead of wrapping, since a resampling filter can
      // overshoot the range of its input.
      for (size_t i = 0; i < n * channels_; ++i)
        values[filled * channels_ + i] =
            kez::round_clamped(out_[used_ * channels_ + i] * kMixFullScale,
                               std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      used_ += n;
      made_ += n;
      filled += n;
    }
    // What libsoxr gives short of the input's duration is silence.
    if (ended_ && filled < want && made_ < target_) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(want - filled, target_ - made_));
      std::fill_n(values.begin() + static_cast<ptrdiff_t>(filled * channels_), n * channels_, 0);
      made_ += n;
      filled += n;
    }
    return filled;
  }

 private:
  // More of libsoxr's output into out_; false when it has no more.
  bool refill() {
    used_ = ready_ = 0;
    // libsoxr may take input and give nothing yet, so this goes on until there is output or
    // nothing left to flush.
    while (ready_ == 0) {
      if (flushed_) return false;
      size_t done = 0;
      if (!ended_ && pending_ == 0) {
        pending_ = input_(std::span(in_));
        offset_ = 0;
        read_ += pending_;
        if (pending_ == 0) {
          ended_ = true;
          target_ = frames_at_rate(read_, rate_, output_rate_);
        }
      }
      if (!ended_) {
        size_t taken = 0;
        soxr_process(soxr_, in_.data() + offset_ * channels_, pending_, &taken, out_.data(),
                     out_.size() / channels_, &done);
        // Part of a block may be taken; the rest stays in in_ and is offered again before the
        // reader is asked for more.
        offset_ += taken;
        pending_ -= taken;
      } else {
        // The end: what libsoxr still holds.
        soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size() / channels_, &done);
        // The last flush is the one that gives nothing or brings the total to the target.
        flushed_ = done == 0 || made_ + done >= target_;
      }
      ready_ = done;
      if (ended_ && made_ >= target_) return false;
    }
    return true;
  }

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

}  // namespace

StreamSource converted(ValueReader input, uint32_t channels, int32_t rate, int32_t output_rate) {
  // A std::function must be copyable and the converter is not, so copies of the reader share one
  // converter and its position. No length is set here: the end shows as a read of 0 frames.
  auto converter = std::make_shared<RateConverter>(std::move(input), channels, rate, output_rate);
  StreamSource s;
  s.is_mix = true;
  s.channels = channels;
  s.rate = output_rate;
  s.read_mix = [converter](std::span<int32_t> values) { return converter->read_mix(values); };
  return s;
}

}  // namespace kezfx
