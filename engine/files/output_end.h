// Where an output ends: at the input's duration at the output rate, rounded
// to the nearest frame, and then after its tail: a fixed time, or a
// ring-out that runs until the output has stayed below -96 dBFS for a while
// (100 ms, and the longest gap between one echo and the next that the
// chain's delays leave), at most a minute. The same rules judge a host
// mode's 32-bit mix values and a studio chain's exact values: both are
// taken on the full scale 1 (a mix value m is m * 2^-26, exactly).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "framework/effect.h"

namespace kez::engine {

struct TailRule {
  uint64_t fixed_frames = 0;    // a fixed tail (the rest is a ring-out)
  bool ring_out = false;        // until the output has been quiet for `quiet_frames`
  uint64_t quiet_frames = 0;    // how long
  uint64_t longest_frames = 0;  // a ring-out's cap
};

// The tail asked for: the chain's default, a ring-out, or a fixed time.
struct TailOption {
  enum Kind { Default, Auto, Seconds };
  Kind kind = Default;
  double seconds = 0.0;
};
// "" (the default), "auto", or a number of seconds from 0 to 600; throws
// UsageError otherwise.
TailOption parse_tail(std::string_view text);

// A stage as the tail rules see it: its effect and the values its
// parameters hold, in the order of the effect's table.
struct StageValues {
  const Effect *effect = nullptr;
  std::vector<float> stored;
};

// Whether the effect goes on sounding after its input ends (the tail rules
// read its stored values only then).
bool rings(const Effect &effect);

// The chain's tail: the default is a ring-out for a chain with an effect
// that goes on sounding after its input (a delay, the chorus, the flange, the
// phaser, a resonant equaliser), none otherwise.
TailRule tail_rule(const TailOption &option, std::span<const StageValues> stages, int32_t rate);

// The input's frames at the output rate, rounded to the nearest frame (ties
// to even).
uint64_t frames_at_rate(uint64_t frames, int32_t rate, int32_t output_rate);

// The output's length decided as it is made.
class OutputEnd {
 public:
  // How a ring-out judges the output's level: as it stands, or as --norm will
  // scale it (by the peak so far, the largest value met up to each frame:
  // see normalizing_gain).
  enum class Level { AsItIs, Normalized };

  OutputEnd(uint32_t channels, int32_t output_rate, TailRule tail, Level level = Level::AsItIs);

  // The input has ended after `frames` frames at `rate`.
  void input_ended(uint64_t frames, int32_t rate);
  // Of a block (whole frames: 32-bit mix values, or exact values on the full
  // scale 1), how many frames belong to the output; all of them until the
  // end is known.
  size_t take(std::span<const int32_t> mix);
  size_t take(std::span<const double> values);
  bool reached() const { return reached_; }
  bool input_known() const { return input_known_; }

  uint64_t frames() const { return taken_; }
  // The input's length at the output rate, once it has ended.
  uint64_t input_frames() const { return input_frames_; }
  // The gain that puts the peak at -0.1 dBFS (1 for silence).
  double normalizing_gain() const;

 private:
  template <class T>
  size_t take_values(std::span<const T> values);
  bool ends_here() const;
  // Frames taken at once, none of them judged on its own (with a ring-out,
  // none of them can be the output's last).
  template <class T>
  void take_before_end(std::span<const T> values);
  template <class T>
  void take_peak(std::span<const T> values);
  bool quiet(double magnitude) const;

  uint32_t channels_;
  int32_t output_rate_;
  TailRule tail_;
  Level level_;
  bool input_known_ = false;
  uint64_t input_frames_ = 0;
  uint64_t taken_ = 0;
  uint64_t quiet_run_ = 0;  // frames in a row, up to the last taken, that were quiet
  double peak_ = 0.0;       // the largest magnitude taken (kept up for Level::Normalized)
  bool reached_ = false;
};

}  // namespace kez::engine
