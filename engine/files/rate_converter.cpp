#include "engine/files/rate_converter.h"

#include <dlfcn.h>

#include <algorithm>

#include "engine/files/messages.h"
#include "engine/files/output_end.h"

namespace kez::engine {
namespace {

constexpr size_t kBlockFrames = 4096;

// libsoxr, loaded at the first conversion: a run at the input's rate (most
// of them) never maps it, nor the OpenMP runtime it brings, which were a
// tenth of a short run's start. Its functions by their own types.
struct Soxr {
  decltype(&soxr_io_spec) io_spec;
  decltype(&soxr_quality_spec) quality_spec;
  decltype(&soxr_runtime_spec) runtime_spec;
  decltype(&soxr_create) create;
  decltype(&soxr_process) process;
  decltype(&soxr_delete) destroy;
};

template <class F>
void bind(void *library, const char *name, F &to) {
  void *found = dlsym(library, name);
  if (found == nullptr) throw Failure(std::string("cannot use " KEZ_SOXR_LIBRARY ": it has no ") + name);
  to = reinterpret_cast<F>(found);
}

const Soxr &soxr() {
  static const Soxr loaded = [] {
    void *library = dlopen(KEZ_SOXR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw Failure(std::string("cannot convert the rate: ") + dlerror());
    Soxr s{};
    bind(library, "soxr_io_spec", s.io_spec);
    bind(library, "soxr_quality_spec", s.quality_spec);
    bind(library, "soxr_runtime_spec", s.runtime_spec);
    bind(library, "soxr_create", s.create);
    bind(library, "soxr_process", s.process);
    bind(library, "soxr_delete", s.destroy);
    return s;
  }();
  return loaded;
}

}  // namespace

RateConverter::RateConverter(ValueReader input, uint32_t channels, int32_t rate, int32_t output_rate)
    : input_(std::move(input)), channels_(channels), rate_(rate), output_rate_(output_rate) {
  const Soxr &lib = soxr();
  const soxr_io_spec_t io = lib.io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = lib.quality_spec(SOXR_VHQ, 0);
  // One thread: the same values on every run.
  const soxr_runtime_spec_t runtime = lib.runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_ = lib.create(rate, output_rate, channels, &error, &io, &quality, &runtime);
  if (error != nullptr)
    throw Failure("cannot convert " + std::to_string(rate) + " Hz to " + std::to_string(output_rate) +
                  " Hz: " + error);
  in_.resize(kBlockFrames * channels);
  const double ratio = static_cast<double>(output_rate) / rate;
  out_.resize((static_cast<size_t>(kBlockFrames * ratio) + 64) * channels);
}

RateConverter::~RateConverter() { soxr().destroy(soxr_); }

size_t RateConverter::read(std::span<double> values) {
  const size_t want = values.size() / channels_;
  size_t filled = 0;
  while (filled < want) {
    if (ready_ == used_ && !refill()) break;
    size_t n = std::min(want - filled, ready_ - used_);
    if (ended_) n = static_cast<size_t>(std::min<uint64_t>(n, target_ - made_));
    if (n == 0) break;
    std::copy_n(out_.begin() + static_cast<ptrdiff_t>(used_ * channels_), n * channels_,
                values.begin() + static_cast<ptrdiff_t>(filled * channels_));
    used_ += n;
    made_ += n;
    filled += n;
  }
  // What libsoxr gives short of the input's duration is silence.
  if (ended_ && filled < want && made_ < target_) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want - filled, target_ - made_));
    std::fill_n(values.begin() + static_cast<ptrdiff_t>(filled * channels_), n * channels_, 0.0);
    made_ += n;
    filled += n;
  }
  return filled;
}

bool RateConverter::refill() {
  used_ = ready_ = 0;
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
      soxr().process(soxr_, in_.data() + offset_ * channels_, pending_, &taken, out_.data(),
                     out_.size() / channels_, &done);
      offset_ += taken;
      pending_ -= taken;
    } else {
      // The end: what libsoxr still holds.
      soxr().process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size() / channels_, &done);
      flushed_ = done == 0 || made_ + done >= target_;
    }
    ready_ = done;
    if (ended_ && made_ >= target_) return false;
  }
  return true;
}

}  // namespace kez::engine
