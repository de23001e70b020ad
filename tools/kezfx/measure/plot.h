// Charts drawn by gnuplot into SVG or PNG files: curves in dB over a log
// frequency axis or a linear one, in one or more panels, and a sweep
// (response over time) as a colour map.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kezfx.h"

namespace kezfx {

enum class ImageFormat { Svg, Png };
// By the file's extension (.svg or .png); UsageError otherwise.
ImageFormat image_format(const fs::path &path);
std::string_view image_extension(ImageFormat format);

// Why charts cannot be drawn in this format here (gnuplot missing, or unable
// to draw it), or nothing when they can. Draws a small chart to find out.
std::optional<std::string> charts_unavailable(ImageFormat format);
// What to tell a user who has no gnuplot.
inline constexpr std::string_view kGnuplotHint = "install gnuplot-nox (apt-get install gnuplot-nox)";

// Gains in dB, with silence (0) shown as -120 dB.
double to_db(double gain);
// A curve at or below this everywhere is silent: named in the legend as
// silent and not drawn (its table keeps its values).
inline constexpr double kSilentDb = -100.0;

struct Curve {
  std::string label;
  std::vector<double> db;  // one per x of its panel
  bool reference = false;  // a design or reference line: black, dashed
};
struct Panel {
  std::string label;  // above the panel when a chart has several
  double x_lo = 20.0, x_hi = 24000.0;
  std::vector<double> xs;
  std::vector<Curve> curves;
};
struct Chart {
  std::string title;
  std::string subtitle;
  bool log_x = true;  // a frequency axis in Hz; otherwise linear
  double x_step = 0;  // linear axis: distance between tics (0: gnuplot's choice)
  std::string x_label = "Frequency (Hz)";
  std::string y_label = "Magnitude (dB)";
  std::string x_column = "frequency (Hz)";  // the table's first heading
  std::string y_unit = "dB";                // in the table's headings
  double y_floor = -96.0;                   // the axis reaches no lower
  std::vector<Panel> panels;
};
// Curves denser than the chart's width are drawn as the band between their
// lowest and highest value in each column (a comb shows its peaks and notches).
void draw_chart(const fs::path &path, const Chart &chart);
// The chart's numbers as tab-separated text: x, then one column per curve; a
// chart of several panels has a section for each.
std::string chart_table(const Chart &chart);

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
