// Where an output of apply, resample and capture ends: at the input's
// duration at the output rate, rounded to the nearest frame, and then after
// its tail: a fixed time, or a ring-out that runs until the output has stayed
// below -96 dBFS for a while (100 ms, and the longest gap between one echo
// and the next that the chain's delays leave), at most a minute.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "render.h"

namespace kezfx {

struct TailRule {
  uint64_t fixed_frames = 0;    // a fixed tail (the rest is a ring-out)
  bool ring_out = false;        // until the output has been quiet for `quiet_frames`
  uint64_t quiet_frames = 0;    // how long
  uint64_t longest_frames = 0;  // a ring-out's cap
};

// The chain's tail by --tail: "auto" a ring-out, a number of seconds (0 to
// 600) a fixed tail, empty the default: a ring-out for a chain with an effect
// that goes on sounding after its input (a delay, the chorus, the flange, the
// phaser, a resonant equaliser), none otherwise. Throws UsageError.
TailRule tail_rule(std::string_view option, const std::vector<Stage> &stages, const MixerSetup &setup);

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
  // Of a mix (whole frames), how many frames belong to the output; all of
  // them until the end is known.
  size_t take(std::span<const int32_t> mix);
  bool reached() const { return reached_; }
  bool input_known() const { return input_known_; }

  uint64_t frames() const { return taken_; }
  // The input's length at the output rate, once it has ended.
  uint64_t input_frames() const { return input_frames_; }
  // The gain that puts the peak at -0.1 dBFS (1 for silence).
  double normalizing_gain() const;

 private:
  bool ends_here() const;
  // Frames taken at once, none of them judged on its own (with a ring-out,
  // none of them can be the output's last).
  void take_before_end(std::span<const int32_t> mix);
  void take_peak(std::span<const int32_t> mix);
  bool quiet(int32_t value) const;

  uint32_t channels_;
  int32_t output_rate_;
  TailRule tail_;
  Level level_;
  bool input_known_ = false;
  uint64_t input_frames_ = 0;
  uint64_t taken_ = 0;
  uint64_t quiet_run_ = 0;  // frames in a row, up to the last taken, that were quiet
  int64_t peak_ = 0;        // the largest magnitude taken (kept up for Level::Normalized)
  bool reached_ = false;
};

}  // namespace kezfx
