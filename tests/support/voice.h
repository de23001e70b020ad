// A voice of a per-sample provider driven as the host's mixing loop drives
// it, chunk after chunk, from 16-bit source frames supplied as it goes: the
// host's own 16-bit merge (or the provider's own reading of the source), the
// source cursor and fraction kept between calls, a declined chunk mixed by
// the host itself. Needs no test framework, so that programs other than the
// test suite can use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kez/refhost.h"

namespace kez::test {

// Appends `values` 16-bit source values (frames interleaved when the voice
// is stereo).
using SourceFeed = std::function<void(std::vector<int16_t> &source, size_t values)>;

// A source of silence.
inline void silence(std::vector<int16_t> &source, size_t values) { source.resize(source.size() + values, 0); }

class StreamVoice {
 public:
  // Opens a voice on `driver_state` of the provider; `ok()` tells whether it
  // could. `gain` is the host's volume (1: a 16-bit value v mixes as v << 11).
  StreamVoice(const host::FilterApi &api, void *driver_state, int32_t output_rate, int32_t playback_rate,
              bool stereo_source, float gain = 1.0f)
      : api_(api),
        sample_(host::create_sample_handle(playback_rate)),
        stereo_source_(stereo_source),
        ratio_(static_cast<double>(playback_rate) / output_rate),
        step_(static_cast<KezWord>(std::llround(ratio_ * 65536.0))),
        gain_(static_cast<KezWord>(std::lround(std::clamp(gain, 0.0f, 4.0f) * 65536.0f))) {
    state_ = api_.open_sample(driver_state, sample_);
  }
  ~StreamVoice() {
    if (state_ != nullptr) api_.close_sample(state_);
    host::destroy_sample_handle(sample_);
  }
  StreamVoice(const StreamVoice &) = delete;
  StreamVoice &operator=(const StreamVoice &) = delete;

  bool ok() const { return state_ != nullptr; }
  void *state() const { return state_; }
  uint32_t source_channels() const { return stereo_source_ ? 2 : 1; }

  // Sets a parameter by token; returns the previous bits.
  KezWord set(KezWord token, float value) { return api_.set_sample_preference(state_, token, &value); }
  float get(KezWord token) const { return host::bits_to_float(api_.sample_attribute(state_, token)); }

  // The host hands the voice new source data: what was buffered of the old
  // is dropped (the position within a frame is kept).
  void restart_source() {
    source_.clear();
    read_frame_ = 0;
  }

  // One processing call for `out` (interleaved pairs when `stereo_dest`):
  // adds the voice into it and returns the number of values the call
  // advanced over. The source is topped up from `feed` first.
  size_t process(std::span<int32_t> out, bool stereo_dest, const SourceFeed &feed) {
    const uint32_t channels = source_channels();
    const size_t frames = out.size() / (stereo_dest ? 2 : 1);
    const size_t wanted = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 8;
    const size_t held = source_.size() / channels - read_frame_;
    if (held < wanted) {
      source_.erase(source_.begin(), source_.begin() + static_cast<ptrdiff_t>(read_frame_ * channels));
      read_frame_ = 0;
      feed(source_, (wanted - held) * channels);
    }
    const int16_t *start = source_.data() + read_frame_ * channels;
    const void *cursor = start;
    const void *end = source_.data() + source_.size();
    int32_t *dest = out.data();
    const uint32_t operation =
        (stereo_dest ? KEZ_OP_STEREO_DEST : 0u) | (stereo_source_ ? KEZ_OP_STEREO_SOURCE : 0u);
    const KezWord flags = stereo_source_ ? host::kSourceStereo : 0u;
    const KezWord fraction = reinterpret_cast<KezWord>(&fraction_);
    const int32_t r = api_.sample_process(state_, &cursor, fraction, end, &dest, out.data() + out.size(),
                                          step_, gain_, gain_, flags, 0, &host::mixer_table, operation);
    if (r != 0) {
      // Declined: the host mixes the voice itself.
      std::vector<int32_t> own(out.size());
      int32_t *c = own.data();
      host::merge(&cursor, fraction, end, &c, own.data() + own.size(), step_, gain_, gain_, flags, 0,
                  operation, 1);
      for (size_t i = 0; i < static_cast<size_t>(c - own.data()); ++i)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) + static_cast<uint32_t>(own[i]));
      dest = c - own.data() + out.data();
    }
    read_frame_ += static_cast<size_t>(static_cast<const int16_t *>(cursor) - start) / channels;
    return static_cast<size_t>(dest - out.data());
  }

  // Renders `out` completely in calls of at most `chunk_frames` frames.
  void render(std::span<int32_t> out, bool stereo_dest, const SourceFeed &feed, size_t chunk_frames = 1024) {
    const size_t unit = stereo_dest ? 2 : 1;
    size_t done = 0;
    while (done < out.size()) {
      const size_t n = std::min(chunk_frames * unit, out.size() - done);
      const size_t advanced = process(out.subspan(done, n), stereo_dest, feed);
      if (advanced == 0) break;  // stalled: the caller sees the short output
      done += advanced;
    }
  }

 private:
  host::FilterApi api_;
  SampleHandle sample_;
  void *state_ = nullptr;
  bool stereo_source_;
  double ratio_;
  KezWord step_;
  KezWord gain_;
  uint32_t fraction_ = 0;
  std::vector<int16_t> source_;
  size_t read_frame_ = 0;
};

// A provider started and opened on a driver of its own.
class ProviderDriver {
 public:
  ProviderDriver(const host::ProviderRecord &record, int32_t rate, bool stereo)
      : api(host::filter_api(record)), rate(rate), driver(host::create_driver(rate, 1 | (stereo ? 2 : 0))) {
    api.startup();
    state = api.open_driver(driver, mix.data(), static_cast<uint32_t>(mix.size() * sizeof(int32_t)));
  }
  ~ProviderDriver() {
    if (state != nullptr) api.close_driver(state);
    api.shutdown();
    host::destroy_driver(driver);
  }
  ProviderDriver(const ProviderDriver &) = delete;
  ProviderDriver &operator=(const ProviderDriver &) = delete;

  host::FilterApi api;
  int32_t rate;
  DriverHandle driver;
  std::vector<int32_t> mix = std::vector<int32_t>(2048);
  void *state = nullptr;
};

// Deterministic broadband noise, the same for a given seed everywhere.
class NoiseSource {
 public:
  explicit NoiseSource(uint64_t seed, int16_t amplitude)
      : state_(seed * 0x9e3779b97f4a7c15ull | 1), amplitude_(amplitude) {}
  int16_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const auto r = static_cast<int32_t>((state_ >> 33) % (2 * static_cast<uint32_t>(amplitude_) + 1));
    return static_cast<int16_t>(r - amplitude_);
  }
  SourceFeed feed() {
    return [this](std::vector<int16_t> &source, size_t values) {
      source.reserve(source.size() + values);
      for (size_t i = 0; i < values; ++i) source.push_back(next());
    };
  }

 private:
  uint64_t state_;
  int16_t amplitude_;
};

}  // namespace kez::test
