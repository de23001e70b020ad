#include "engine/files/output_end.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "engine/files/messages.h"

namespace kez::engine {
namespace {

// -96 dBFS and -0.1 dBFS on the full scale 1.
const double kQuietLevel = std::pow(10.0, -96.0 / 20.0);
const double kNormalPeak = std::pow(10.0, -0.1 / 20.0);

constexpr double kQuietSeconds = 0.1;
constexpr double kLongestRingOut = 60.0;
// The chorus and the flange delay by at most their ring of 4096 values.
constexpr double kSweptRingFrames = 4096.0;

// Effects that go on sounding after their input ends, and the parameters (in
// ms) that set the silence between one echo and the next.
struct Ringing {
  std::string_view provider;
  std::array<std::string_view, 2> gaps;
  bool swept_ring = false;
};
constexpr Ringing kRinging[] = {
    {"Mono Delay Filter", {"Mono Delay Time"}},
    {"Stereo Delay Filter", {"Stereo Delay TimeL", "Stereo Delay TimeR"}},
    {"Chorus Filter", {}, true},
    {"Flange Filter", {}, true},
    {"Phaser Filter", {}},
    {"BandPass Filter", {}},
    {"Resonator EQ Filter", {}},
};

const Ringing *ringing(const Effect &effect) {
  for (const Ringing &r : kRinging)
    if (effect.name == r.provider) return &r;
  return nullptr;
}
const Ringing *ringing(const StageValues &stage) { return ringing(*stage.effect); }

// The longest silence, in seconds, between one echo and the next that the
// stage's delay line can leave, as its parameters are stored.
double echo_gap(const StageValues &stage, const Ringing &r, int32_t rate) {
  if (r.swept_ring) return kSweptRingFrames / rate;
  double gap = 0.0;
  const auto &params = stage.effect->params;
  for (size_t i = 0; i < params.size() && i < stage.stored.size(); ++i)
    for (std::string_view name : r.gaps)
      if (!name.empty() && params[i].name == name)
        gap = std::max(gap, static_cast<double>(stage.stored[i]) / 1000.0);
  return gap;
}

uint64_t seconds_to_frames(double seconds, int32_t rate) {
  return static_cast<uint64_t>(std::llround(seconds * rate));
}

// A value on the full scale 1: a mix value times 2^-26 (exact), an exact
// value as it is.
double full_scale(int32_t mix) { return static_cast<double>(mix) * 0x1p-26; }
double full_scale(double value) { return value; }

}  // namespace

bool rings(const Effect &effect) { return ringing(effect) != nullptr; }

TailOption parse_tail(std::string_view text) {
  if (text.empty()) return {};
  if (text == "auto") return {TailOption::Auto, 0.0};
  double seconds = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0 && seconds <= 600))
    throw UsageError("--tail takes auto or 0 to 600 seconds, not '" + std::string(text) + "'");
  return {TailOption::Seconds, seconds};
}

TailRule tail_rule(const TailOption &option, std::span<const StageValues> stages, int32_t rate) {
  TailRule rule;
  bool any_rings = false;
  for (const StageValues &s : stages) any_rings = any_rings || ringing(s) != nullptr;
  if (option.kind == TailOption::Auto || (option.kind == TailOption::Default && any_rings)) {
    // Quiet for 100 ms, and for as long as the chain's delays may stay silent
    // before an echo comes back.
    double quiet = kQuietSeconds;
    for (const StageValues &s : stages)
      if (const Ringing *r = ringing(s)) quiet += echo_gap(s, *r, rate);
    rule.ring_out = true;
    rule.quiet_frames = seconds_to_frames(quiet, rate);
    rule.longest_frames = seconds_to_frames(kLongestRingOut, rate);
    return rule;
  }
  if (option.kind == TailOption::Seconds) rule.fixed_frames = seconds_to_frames(option.seconds, rate);
  return rule;
}

uint64_t frames_at_rate(uint64_t frames, int32_t rate, int32_t output_rate) {
  if (rate == output_rate) return frames;
  // frames = whole * rate + part: whole * output_rate frames exactly, and
  // part * output_rate / rate, whose product stays far below 2^64.
  const auto in = static_cast<uint64_t>(rate), out = static_cast<uint64_t>(output_rate);
  const uint64_t part = (frames % in) * out;
  uint64_t q = frames / in * out + part / in;
  const uint64_t twice_rest = part % in * 2;
  if (twice_rest > in || (twice_rest == in && (q & 1) != 0)) ++q;
  return q;
}

OutputEnd::OutputEnd(uint32_t channels, int32_t output_rate, TailRule tail, Level level)
    : channels_(channels), output_rate_(output_rate), tail_(tail), level_(level) {}

void OutputEnd::input_ended(uint64_t frames, int32_t rate) {
  if (input_known_) return;
  input_known_ = true;
  input_frames_ = frames_at_rate(frames, rate, output_rate_);
  reached_ = ends_here();
}

bool OutputEnd::quiet(double magnitude) const {
  // Judged as --norm will scale it: by the gain the peak so far gives.
  if (level_ == Level::Normalized && peak_ > 0) return magnitude * kNormalPeak < kQuietLevel * peak_;
  return magnitude < kQuietLevel;
}

bool OutputEnd::ends_here() const {
  if (!input_known_ || taken_ < input_frames_) return false;
  const uint64_t after = taken_ - input_frames_;
  if (tail_.ring_out) return quiet_run_ >= tail_.quiet_frames || after >= tail_.longest_frames;
  return after >= tail_.fixed_frames;
}

// The largest magnitude, in eight lanes that the compiler keeps in vector
// registers.
template <class T>
void OutputEnd::take_peak(std::span<const T> values) {
  std::array<double, 8> lanes{};
  size_t i = 0;
  for (; values.size() - i >= lanes.size(); i += lanes.size())
    for (size_t k = 0; k < lanes.size(); ++k)
      lanes[k] = std::max(lanes[k], std::abs(full_scale(values[i + k])));
  for (; i < values.size(); ++i) lanes[0] = std::max(lanes[0], std::abs(full_scale(values[i])));
  peak_ = std::max(peak_, *std::max_element(lanes.begin(), lanes.end()));
}

template <class T>
void OutputEnd::take_before_end(std::span<const T> values) {
  if (level_ == Level::Normalized) take_peak(values);
  const size_t frames = values.size() / channels_;
  if (tail_.ring_out) {
    // The quiet run goes on through the span, or is the span's last frames.
    size_t run = 0;
    for (; run < frames; ++run) {
      const std::span<const T> frame = values.subspan((frames - 1 - run) * channels_, channels_);
      if (!std::all_of(frame.begin(), frame.end(), [this](T v) { return quiet(std::abs(full_scale(v))); }))
        break;
    }
    quiet_run_ = run == frames ? quiet_run_ + run : run;
  }
  taken_ += frames;
}

size_t OutputEnd::take(std::span<const int32_t> mix) { return take_values(mix); }
size_t OutputEnd::take(std::span<const double> values) { return take_values(values); }

template <class T>
size_t OutputEnd::take_values(std::span<const T> values) {
  const size_t frames = values.size() / channels_;
  if (!tail_.ring_out) {
    // A fixed tail: the output's last frame is known once the input's end is.
    const uint64_t last = input_frames_ + tail_.fixed_frames;
    const size_t n = !input_known_ ? frames : std::min<uint64_t>(frames, last - std::min(last, taken_));
    take_before_end(values.first(n * channels_));
    reached_ = ends_here();
    return n;
  }
  size_t n = 0;
  // The frames that cannot end the output (those before the input's end) at
  // once: only the peak and the quiet run at their end matter. A level judged
  // by the peak so far is judged frame by frame below.
  if (level_ == Level::AsItIs) {
    n = !input_known_            ? frames
        : input_frames_ > taken_ ? std::min<uint64_t>(frames, input_frames_ - taken_ - 1)
                                 : 0;
    take_before_end(values.first(n * channels_));
  }
  for (; n < frames && !reached_; ++n) {
    const std::span<const T> frame = values.subspan(n * channels_, channels_);
    if (level_ == Level::Normalized)
      for (T v : frame) peak_ = std::max(peak_, std::abs(full_scale(v)));
    bool all_quiet = true;
    for (T v : frame) all_quiet = all_quiet && quiet(std::abs(full_scale(v)));
    quiet_run_ = all_quiet ? quiet_run_ + 1 : 0;
    ++taken_;
    reached_ = ends_here();
  }
  return n;
}

double OutputEnd::normalizing_gain() const { return peak_ > 0 ? kNormalPeak / peak_ : 1.0; }

}  // namespace kez::engine
