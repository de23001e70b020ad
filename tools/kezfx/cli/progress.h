// A progress bar on stderr, shown only when stderr is a terminal and the work
// has already taken more than a second; quiet otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/files/messages.h"

namespace kezfx {

class Progress {
 public:
  // A disabled bar never draws. With a unit ("files") the bar also shows the
  // count done of the total.
  Progress(std::string label, uint64_t total, bool enabled = true, std::string unit = {});
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void advance(uint64_t units);
  void add_total(uint64_t units) { total_ += units; }
  // Clears the bar (at the end, or before other output; it returns with the
  // next advance).
  void finish();
  // One line on stderr, with the bar out of its way.
  void message(const std::string &line);
  // What an engine job tells it goes here: its warnings as "kezfx: " lines,
  // its frames as the bar's total and progress.
  kez::engine::JobReport report();

 private:
  void draw();

  std::string label_;
  std::string unit_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace kezfx
