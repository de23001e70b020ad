#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kezfx {

using Clock = std::chrono::steady_clock;

Progress::Progress(std::string label, uint64_t total, bool enabled, std::string unit)
    : label_(std::move(label)),
      unit_(std::move(unit)),
      total_(total),
      terminal_(enabled && ::isatty(STDERR_FILENO) == 1),
      start_(Clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::advance(uint64_t units) {
  done_ += units;
  if (!terminal_) return;
  const auto now = Clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  if (shown_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  draw();
}

void Progress::draw() {
  constexpr int kWidth = 30;
  const double part = total_ ? std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_)) : 0.0;
  const int filled = static_cast<int>(part * kWidth);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  const std::string count =
      unit_.empty() ? "" : " " + std::to_string(done_) + "/" + std::to_string(total_) + " " + unit_;
  std::fprintf(stderr, "\r%s [%s] %3d%% %lld:%02lld%s", label_.c_str(), bar.c_str(),
               static_cast<int>(part * 100), static_cast<long long>(seconds / 60),
               static_cast<long long>(seconds % 60), count.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

void Progress::message(const std::string &line) {
  finish();
  std::fprintf(stderr, "%s\n", line.c_str());
}

kez::engine::JobReport Progress::report() {
  return {[this](const std::string &line) { message("kezfx: " + line); },
          [this](uint64_t frames) { add_total(frames); }, [this](uint64_t frames) { advance(frames); }};
}

}  // namespace kezfx
