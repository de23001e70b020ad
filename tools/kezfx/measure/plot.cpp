#include "measure/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace kezfx {
namespace {

// A gnuplot string in double quotes.
std::string gp_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A file name in single quotes (nothing is escaped there but the quote).
std::string gp_path(const fs::path &path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The canvas, taller for charts of several panels.
std::string terminal(ImageFormat format, size_t panels = 1) {
  const size_t extra = panels > 1 ? panels - 1 : 0;
  std::ostringstream s;
  if (format == ImageFormat::Svg)
    s << "set terminal svg size 1000," << 620 + 330 * extra
      << " dynamic noenhanced font 'Sans,13' background rgb 'white'\n";
  else
    s << "set terminal pngcairo size 1200," << 750 + 400 * extra
      << " noenhanced font 'Sans,12' background rgb 'white'\n";
  return s.str();
}

// Characters of title text a line holds: the title is centred over the
// graph, which the legend on the right pushes left, so a line may reach
// about as far to the right of that centre as the canvas reaches to its left.
size_t title_width(ImageFormat format) { return format == ImageFormat::Svg ? 100 : 120; }

// The text broken into lines of at most `width` characters: after a comma
// or semicolon where one lies in the second half of the line, otherwise at a
// space; a single longer word stays whole.
std::string wrap(std::string_view text, size_t width) {
  std::string out;
  size_t line_start = 0;
  while (text.size() - line_start > width) {
    const std::string_view rest = text.substr(line_start, width + 1);
    size_t cut = rest.find_last_of(' ');
    const size_t clause = rest.substr(0, width).find_last_of(",;");
    if (clause != std::string_view::npos && clause >= width / 2 && rest[clause + 1] == ' ') cut = clause + 1;
    if (cut == std::string_view::npos || cut == 0) {
      cut = text.find(' ', line_start + width);
      if (cut == std::string_view::npos) break;
      cut -= line_start;
    }
    out += text.substr(line_start, cut);
    out += '\n';
    line_start += cut + 1;
  }
  return out + std::string(text.substr(line_start));
}

std::string title_text(const std::string &title, const std::string &subtitle, ImageFormat format) {
  const size_t width = title_width(format);
  return wrap(title, width) + (subtitle.empty() ? "" : "\n" + wrap(subtitle, width));
}

std::string frequency_axis(double lo, double hi) {
  std::ostringstream s;
  s << "set logscale x 10\n"
    << "set xrange [" << lo << ":" << hi << "]\n"
    << "set format x '%.0s%c'\n"
    << "set mxtics 10\n";
  return s.str();
}

void write_file(const fs::path &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw Failure("cannot write " + path.string());
}

// Whether an executable of this name is on PATH. Looked up before the
// spawn, since where the spawn's own failure to find it shows (its result,
// or only the child's exit status) differs between systems and emulators.
bool on_path(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return true;
  }
  return false;
}

// Runs gnuplot on the script; its messages go to a file beside it.
void run_gnuplot(const fs::path &script) {
  if (!on_path("gnuplot")) throw Failure("gnuplot is not installed");
  const fs::path log = script.string() + ".log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = "gnuplot", arg = script.string();
  char *argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (rc == ENOENT) throw Failure("gnuplot is not installed");
    throw Failure(std::string("cannot run gnuplot: ") + std::strerror(rc));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::string line, first;
    while (std::getline(in, line))
      if (line.find_first_not_of(" \t^") != std::string::npos) first = line;
    throw Failure("gnuplot failed" + (first.empty() ? std::string() : ": " + first));
  }
}

// Draws with the script into the destination through a temporary file.
void draw(const fs::path &path, const std::string &body, const TempDir &work, size_t panels = 1) {
  PendingFile pending(path);
  ::close(pending.release_fd());
  const std::string script =
      terminal(image_format(path), panels) + "set output " + gp_path(pending.temp_path()) + "\n" + body;
  const fs::path script_path = work.path() / "chart.gp";
  write_file(script_path, script);
  run_gnuplot(script_path);
  std::error_code ec;
  if (fs::file_size(pending.temp_path(), ec) == 0 || ec)
    throw Failure("gnuplot wrote nothing to " + path.string());
  pending.commit();
}

// A dB range around the values, in steps of 6 dB, within [floor, +48].
std::pair<double, double> db_range(double lo, double hi, double floor) {
  lo = std::max(floor, std::floor((lo - 3.0) / 6.0) * 6.0);
  hi = std::min(48.0, std::ceil((hi + 3.0) / 6.0) * 6.0);
  if (hi - lo < 18.0) lo = hi - 18.0;
  return {lo, hi};
}

bool is_silent(const Curve &curve) {
  return std::all_of(curve.db.begin(), curve.db.end(), [](double v) { return v <= kSilentDb; });
}

// One row of what is drawn: an x and, per curve, the lowest, highest and
// mean value among the points that fall into its column of the chart.
struct DrawnRow {
  double x = 0;
  std::vector<double> lo, hi, mean;
};

// A curve that spreads more than this within a column is drawn as a band.
constexpr double kBandDb = 1.0;

// Columns across the plot: more than its width in pixels would not show.
constexpr size_t kColumns = 1200;

std::vector<DrawnRow> drawn_rows(const Panel &panel, bool log_x, bool &reduced) {
  std::vector<DrawnRow> rows;
  reduced = log_x && panel.xs.size() > 2 * kColumns && panel.x_hi > panel.x_lo && panel.x_lo > 0;
  const double l0 = reduced ? std::log(panel.x_lo) : 0.0;
  const double span = reduced ? std::log(panel.x_hi) - l0 : 1.0;
  auto column_of = [&](double x) {
    const double c = std::floor((std::log(x) - l0) / span * static_cast<double>(kColumns));
    return static_cast<long>(std::clamp(c, 0.0, static_cast<double>(kColumns - 1)));
  };
  size_t i = 0;
  while (i < panel.xs.size()) {
    size_t end = i + 1;
    if (reduced)
      while (end < panel.xs.size() && column_of(panel.xs[end]) == column_of(panel.xs[i])) ++end;
    DrawnRow row;
    row.x = std::sqrt(panel.xs[i] * panel.xs[end - 1]);
    if (!reduced || end == i + 1) row.x = panel.xs[i];
    for (const Curve &c : panel.curves) {
      double lo = c.db[i], hi = c.db[i], sum = 0;
      for (size_t k = i; k < end; ++k) {
        lo = std::min(lo, c.db[k]);
        hi = std::max(hi, c.db[k]);
        sum += c.db[k];
      }
      row.lo.push_back(lo);
      row.hi.push_back(hi);
      row.mean.push_back(sum / static_cast<double>(end - i));
    }
    rows.push_back(std::move(row));
    i = end;
  }
  return rows;
}

constexpr const char *kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};

}  // namespace

ImageFormat image_format(const fs::path &path) {
  const std::string ext = lower(path.extension().string());
  if (ext == ".svg") return ImageFormat::Svg;
  if (ext == ".png") return ImageFormat::Png;
  throw UsageError("cannot draw '" + path.string() + "': the plot must be a .svg or .png file");
}

std::string_view image_extension(ImageFormat format) { return format == ImageFormat::Svg ? ".svg" : ".png"; }

std::optional<std::string> charts_unavailable(ImageFormat format) {
  try {
    TempDir work;
    draw(work.path() / ("probe" + std::string(image_extension(format))), "unset key\nplot x\n", work);
  } catch (const std::exception &e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

double to_db(double gain) { return 20.0 * std::log10(std::max(gain, 1e-6)); }

void draw_chart(const fs::path &path, const Chart &chart) {
  const ImageFormat format = image_format(path);
  TempDir work;

  double lo = 1e9, hi = -1e9;
  for (const Panel &panel : chart.panels)
    for (const Curve &c : panel.curves)
      for (double v : c.db) {
        if (v > kSilentDb) lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  if (lo > hi) lo = hi = 0.0;
  const auto [ylo, yhi] = db_range(lo, hi, chart.y_floor);
  // The floor sits a little above the frame, so that what is drawn there shows.
  const double pad = (yhi - ylo) * 0.015;

  std::ostringstream s;
  const bool several = chart.panels.size() > 1;
  s << "set yrange [" << ylo - pad << ":" << yhi << "]\n"
    << "set ytics " << (yhi - ylo <= 60 ? 6 : 12) << "\n"
    << "set xlabel " << gp_text(chart.x_label) << "\n"
    << "set ylabel " << gp_text(chart.y_label)
    << "\n"
    // Solid lines, the decades and the dB tics darker than the minor tics:
    // visible at a PNG's and an SVG's sizes both.
    << "set grid xtics mxtics ytics back lt 1 lw 1 lc rgb '#b4b4b4', lt 1 lw 0.6 lc rgb '#e0e0e0'\n"
    << "set key outside right top vertical\n"
    << "set datafile separator '\\t'\n";
  if (!chart.log_x && chart.x_step > 0) s << "set xtics " << chart.x_step << "\n";
  if (several)
    s << "set multiplot layout " << chart.panels.size() << ",1 title "
      << gp_text(title_text(chart.title, chart.subtitle, format)) << "\n";
  else
    s << "set title " << gp_text(title_text(chart.title, chart.subtitle, format)) << "\n";

  for (size_t p = 0; p < chart.panels.size(); ++p) {
    const Panel &panel = chart.panels[p];
    bool reduced = false;
    const auto rows = drawn_rows(panel, chart.log_x, reduced);
    // Each curve as a line through its means, or, where it spreads within
    // its columns (a comb), as the band between its lows and highs.
    std::vector<bool> banded(panel.curves.size(), false);
    for (size_t c = 0; c < panel.curves.size(); ++c)
      for (const DrawnRow &row : rows)
        if (!panel.curves[c].reference && row.hi[c] - row.lo[c] > kBandDb) banded[c] = true;
    std::ostringstream d;
    for (const DrawnRow &row : rows) {
      d << format_double(row.x, 10);
      for (size_t c = 0; c < panel.curves.size(); ++c)
        for (double v : {row.lo[c], row.hi[c], row.mean[c]}) d << "\t" << format_double(std::max(v, ylo), 8);
      d << "\n";
    }
    const fs::path data = work.path() / ("panel" + std::to_string(p) + ".tsv");
    write_file(data, d.str());

    if (several) s << "set title " << gp_text(panel.label) << "\n";
    if (chart.log_x)
      s << frequency_axis(panel.x_lo, panel.x_hi);
    else
      s << "set xrange [" << panel.x_lo << ":" << panel.x_hi << "]\n";
    s << "plot ";
    size_t colour = 0, references = 0;
    for (size_t c = 0; c < panel.curves.size(); ++c) {
      const Curve &curve = panel.curves[c];
      const size_t lo_col = 2 + 3 * c, hi_col = 3 + 3 * c, mean_col = 4 + 3 * c;
      if (c) s << ", ";
      if (is_silent(curve)) {
        // Named in the legend, drawn nowhere: silence is no level.
        s << "keyentry with lines lw 0 lc rgb '#ffffff' title " << gp_text(curve.label + ": silent");
        if (!curve.reference) ++colour;
        continue;
      }
      const std::string label = gp_text(curve.label);
      if (curve.reference) {
        // Each reference its own dashes (the designs of a chain's stages).
        s << gp_path(data) << " using 1:" << mean_col << " with lines lw 2 dt " << 2 + references++ % 4
          << " lc rgb '#000000' title " << label;
        continue;
      }
      const std::string rgb = std::string("rgb '") + kColours[colour++ % std::size(kColours)] + "'";
      if (!banded[c]) {
        s << gp_path(data) << " using 1:" << mean_col << " with lines lw 2.5 lc " << rgb << " title "
          << label;
        continue;
      }
      s << gp_path(data) << " using 1:" << lo_col << ":" << hi_col << " with filledcurves fc " << rgb
        << " fs transparent solid 0.3 noborder notitle, " << gp_path(data) << " using 1:" << lo_col
        << " with lines lw 1.2 lc " << rgb << " title " << label << ", " << gp_path(data)
        << " using 1:" << hi_col << " with lines lw 1.2 lc " << rgb << " notitle";
    }
    s << "\n";
  }
  if (several) s << "unset multiplot\n";
  draw(path, s.str(), work, chart.panels.size());
}

std::string chart_table(const Chart &chart) {
  std::ostringstream s;
  for (const Panel &panel : chart.panels) {
    if (chart.panels.size() > 1)
      s << (&panel == &chart.panels.front() ? "" : "\n") << "# " << panel.label << "\n";
    s << "# " << chart.x_column;
    for (const auto &c : panel.curves) s << "\t" << c.label << " (" << chart.y_unit << ")";
    s << "\n";
    for (size_t i = 0; i < panel.xs.size(); ++i) {
      s << format_double(panel.xs[i], 10);
      for (const auto &c : panel.curves) s << "\t" << format_double(c.db[i], 8);
      s << "\n";
    }
  }
  return s.str();
}

void draw_sweep(const fs::path &path, const SweepChart &chart) {
  const ImageFormat format = image_format(path);
  TempDir work;
  double hi = -1e9;
  for (const auto &panel : chart.panels)
    for (const auto &column : panel.gain)
      for (double g : column) hi = std::max(hi, to_db(g));
  const double top = std::ceil(std::max(hi, 0.0) / 6.0) * 6.0;
  const double bottom = top - 48.0;
  const double end =
      chart.times.empty()
          ? 1.0
          : chart.times.back() + (chart.times.size() > 1 ? chart.times[1] - chart.times[0] : 0.1);

  // The frequencies are log-spaced, so on a log10 axis the cells form a
  // regular grid: drawn as an image, with the axis labelled in Hz.
  const double step_t = chart.times.size() > 1 ? chart.times[1] - chart.times[0] : 0.1;
  const double lf0 = std::log10(chart.freqs.front()), lf1 = std::log10(chart.freqs.back());
  const double step_f =
      chart.freqs.size() > 1 ? (lf1 - lf0) / static_cast<double>(chart.freqs.size() - 1) : 0.1;
  std::ostringstream tics;
  for (double decade = 10.0; decade <= chart.nyquist; decade *= 10.0)
    for (double m : {1.0, 2.0, 5.0}) {
      const double f = m * decade;
      if (f < chart.freqs.front() || f > chart.nyquist) continue;
      tics << (tics.tellp() > 0 ? ", " : "") << "'"
           << (f >= 1000.0 ? format_double(f / 1000.0) + "k" : format_double(f)) << "' " << std::log10(f);
    }
  const std::string title = title_text(chart.title, chart.subtitle, format);
  std::ostringstream s;
  s << "set palette defined (0 '#000004', 1 '#3b0f70', 2 '#8c2981', 3 '#de4968', 4 '#fe9f6d', 5 '#fcfdbf')\n"
    << "set cbrange [" << bottom << ":" << top << "]\n"
    << "set cblabel 'dB'\n"
    << "set ytics (" << tics.str() << ")\n"
    << "set yrange [" << lf0 - step_f / 2 << ":" << lf1 + step_f / 2 << "]\n"
    << "set xrange [" << -step_t / 2 << ":" << end - step_t / 2 << "]\n"
    << "set ylabel 'Frequency (Hz)'\n"
    << "set xlabel 'Time (s)'\n"
    << "unset key\n";
  if (chart.panels.size() > 1)
    s << "set multiplot layout " << chart.panels.size() << ",1 title " << gp_text(title) << "\n";
  for (size_t p = 0; p < chart.panels.size(); ++p) {
    const SweepPanel &panel = chart.panels[p];
    std::ostringstream d;
    for (size_t k = 0; k < chart.times.size(); ++k) {
      for (size_t i = 0; i < chart.freqs.size(); ++i)
        d << chart.times[k] << " " << lf0 + step_f * static_cast<double>(i) << " "
          << std::max(bottom, to_db(panel.gain[k][i])) << "\n";
      d << "\n";
    }
    const fs::path data = work.path() / ("sweep" + std::to_string(p) + ".dat");
    write_file(data, d.str());
    s << "set title " << gp_text(chart.panels.size() > 1 ? panel.label : title) << "\n";
    s << "plot " << gp_path(data) << " using 1:2:3 with image notitle\n";
  }
  if (chart.panels.size() > 1) s << "unset multiplot\n";
  draw(path, s.str(), work);
}

}  // namespace kezfx
