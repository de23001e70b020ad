// Charts drawn by gnuplot into SVG or PNG files: a magnitude response over a
// log frequency axis, and a sweep (response over time) as a colour map.
#pragma once

#include <string>
#include <vector>

#include "common.h"

namespace kezfx {

enum class ImageFormat { Svg, Png };
// By the file's extension (.svg or .png); UsageError otherwise.
ImageFormat image_format(const fs::path &path);
std::string_view image_extension(ImageFormat format);

double to_db(double gain);

struct Curve {
  std::string label;
  std::vector<double> gain;  // linear, one per frequency
  bool design = false;       // drawn dashed
};
struct ResponseChart {
  std::string title;
  std::string subtitle;
  double nyquist = 24000.0;
  std::vector<double> freqs;
  std::vector<Curve> curves;
};
void draw_response(const fs::path &path, const ResponseChart &chart);
// The chart's numbers as tab-separated text: frequency, then dB per curve.
void write_response_table(const fs::path &path, const ResponseChart &chart);

struct SweepPanel {
  std::string label;
  std::vector<std::vector<double>> gain;  // [window][frequency], linear
};
struct SweepChart {
  std::string title;
  std::string subtitle;
  double nyquist = 24000.0;
  std::vector<double> times;
  std::vector<double> freqs;
  std::vector<SweepPanel> panels;
};
void draw_sweep(const fs::path &path, const SweepChart &chart);

}  // namespace kezfx
