#include "measure/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/final_conversion.h"

namespace kezfx {

namespace {

std::string cell(const char *format, double v) {
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

double decibels(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -INFINITY; }

}  // namespace

void ResultStats::Sum::add(double v) {
  const double t = sum + v;
  compensation += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
  sum = t;
}

ResultStats::ResultStats(kez::engine::Encoding encoding)
    : counts_clipping_(encoding == kez::engine::Encoding::Pcm16 || encoding == kez::engine::Encoding::Pcm24),
      format_(encoding == kez::engine::Encoding::Pcm16 ? KEZ_FORMAT_PCM16 : KEZ_FORMAT_PCM24) {}

void ResultStats::add(std::span<const double> values, uint32_t channels) {
  if (channel_.empty()) {
    channels_ = channels;
    channel_.resize(channels);
    for (Channel &c : channel_) kez::engine::init_converter(c.converter, format_, false, 0);
  }
  int32_t scratch = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    Channel &c = channel_[i % channels_];
    const double v = values[i];
    c.sum.add(v);
    c.squares.add(v * v);
    c.lowest = c.count == 0 ? v : std::min(c.lowest, v);
    c.highest = c.count == 0 ? v : std::max(c.highest, v);
    ++c.count;
    if (counts_clipping_) kez::engine::run_converter(c.converter, &v, &scratch, 1);
  }
}

std::string ResultStats::table(int32_t rate) const {
  if (channel_.empty()) return "Length s       0.000000\n";
  // Overall, then each channel: sox's columns.
  struct Column {
    double dc, lowest, highest, peak, rms;
    uint64_t clipped;
  };
  std::vector<Column> columns;
  Sum all_sum, all_squares;
  uint64_t all_count = 0, all_clipped = 0;
  double lowest = channel_[0].lowest, highest = channel_[0].highest;
  for (const Channel &c : channel_) {
    const double n = static_cast<double>(c.count);
    columns.push_back({c.sum.value() / n, c.lowest, c.highest, std::max(-c.lowest, c.highest),
                       std::sqrt(c.squares.value() / n), c.converter.clipped});
    all_sum.add(c.sum.value());
    all_squares.add(c.squares.value());
    all_count += c.count;
    all_clipped += c.converter.clipped;
    lowest = std::min(lowest, c.lowest);
    highest = std::max(highest, c.highest);
  }
  const double n = static_cast<double>(all_count);
  if (channel_.size() > 1)
    columns.insert(columns.begin(), {all_sum.value() / n, lowest, highest, std::max(-lowest, highest),
                                     std::sqrt(all_squares.value() / n), all_clipped});
  std::string out;
  auto row = [&](const char *label, auto value) {
    char head[32];
    std::snprintf(head, sizeof head, "%-15s", label);
    out += head;
    for (const Column &c : columns) {
      char text[40];
      std::snprintf(text, sizeof text, "%11s", value(c).c_str());
      out += text;
    }
    out += "\n";
  };
  if (channel_.size() > 1) out += "                   Overall       Left      Right\n";
  row("DC offset", [](const Column &c) { return cell("%.6f", c.dc); });
  row("Min level", [](const Column &c) { return cell("%.6f", c.lowest); });
  row("Max level", [](const Column &c) { return cell("%.6f", c.highest); });
  row("Pk lev dB", [](const Column &c) { return cell("%.2f", decibels(c.peak)); });
  row("RMS lev dB", [](const Column &c) { return cell("%.2f", decibels(c.rms)); });
  row("Clipped", [](const Column &c) { return std::to_string(c.clipped); });
  const uint64_t frames = channel_[0].count;
  out += cell("Num samples %14.0f\n", static_cast<double>(frames));
  out += cell("Length s    %14.6f\n", static_cast<double>(frames) / rate);
  return out;
}

}  // namespace kezfx
