#include "plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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

std::string terminal(ImageFormat format) {
  if (format == ImageFormat::Svg)
    return "set terminal svg size 1000,620 dynamic noenhanced font 'Sans,13' background rgb 'white'\n";
  return "set terminal pngcairo size 1200,750 noenhanced font 'Sans,12' background rgb 'white'\n";
}

std::string axes(double fmin, double nyquist) {
  std::ostringstream s;
  s << "set logscale x 10\n"
    << "set xrange [" << fmin << ":" << nyquist << "]\n"
    << "set format x '%.0s%c'\n"
    << "set mxtics 10\n"
    << "set xlabel 'Frequency (Hz)'\n";
  return s.str();
}

void write_file(const fs::path &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw Failure("cannot write " + path.string());
}

// Runs gnuplot on the script; its messages go to a file beside it.
void run_gnuplot(const fs::path &script) {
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
    if (rc == ENOENT) throw Failure("plotting needs gnuplot (the Debian package gnuplot-nox)");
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
void draw(const fs::path &path, const std::string &body, const TempDir &work) {
  PendingFile pending(path);
  ::close(pending.release_fd());
  const std::string script =
      terminal(image_format(path)) + "set output " + gp_path(pending.temp_path()) + "\n" + body;
  const fs::path script_path = work.path() / "chart.gp";
  write_file(script_path, script);
  run_gnuplot(script_path);
  std::error_code ec;
  if (fs::file_size(pending.temp_path(), ec) == 0 || ec)
    throw Failure("gnuplot wrote nothing to " + path.string());
  pending.commit();
}

// A dB range around the values, in steps of 6 dB, within [-96, +48].
std::pair<double, double> db_range(double lo, double hi) {
  lo = std::max(-96.0, std::floor((lo - 3.0) / 6.0) * 6.0);
  hi = std::min(48.0, std::ceil((hi + 3.0) / 6.0) * 6.0);
  if (hi - lo < 18.0) lo = hi - 18.0;
  return {lo, hi};
}

}  // namespace

ImageFormat image_format(const fs::path &path) {
  const std::string ext = lower(path.extension().string());
  if (ext == ".svg") return ImageFormat::Svg;
  if (ext == ".png") return ImageFormat::Png;
  throw UsageError("cannot draw '" + path.string() + "': the plot must be a .svg or .png file");
}

std::string_view image_extension(ImageFormat format) { return format == ImageFormat::Svg ? ".svg" : ".png"; }

double to_db(double gain) { return 20.0 * std::log10(std::max(gain, 1e-6)); }

void draw_response(const fs::path &path, const ResponseChart &chart) {
  image_format(path);
  TempDir work;
  const fs::path data = work.path() / "response.tsv";
  write_response_table(data, chart);

  double lo = 1e9, hi = -1e9;
  for (const auto &c : chart.curves)
    for (double g : c.gain) {
      const double db = to_db(g);
      if (db > -100.0) lo = std::min(lo, db);
      hi = std::max(hi, db);
    }
  if (lo > hi) lo = hi = 0.0;
  const auto [ylo, yhi] = db_range(lo, hi);

  std::ostringstream s;
  s << "set title " << gp_text(chart.title + (chart.subtitle.empty() ? "" : "\n" + chart.subtitle)) << "\n"
    << axes(chart.freqs.empty() ? 20.0 : chart.freqs.front(), chart.nyquist) << "set yrange [" << ylo << ":"
    << yhi << "]\n"
    << "set ytics 6\n"
    << "set ylabel 'Magnitude (dB)'\n"
    << "set grid xtics mxtics ytics lc rgb '#d0d0d0'\n"
    << "set key outside right top vertical\n"
    << "set datafile separator '\\t'\n"
    << "plot ";
  const char *colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
  for (size_t i = 0; i < chart.curves.size(); ++i) {
    const Curve &c = chart.curves[i];
    if (i) s << ", ";
    s << gp_path(data) << " using 1:" << i + 2 << " with lines lw " << (c.design ? 2 : 2.5) << " dt "
      << (c.design ? 2 : 1) << " lc rgb '" << (c.design ? "#000000" : colours[i % 4]) << "' title "
      << gp_text(c.label);
  }
  s << "\n";
  draw(path, s.str(), work);
}

void write_response_table(const fs::path &path, const ResponseChart &chart) {
  std::ostringstream s;
  s << "# frequency (Hz)";
  for (const auto &c : chart.curves) s << "\t" << c.label << " (dB)";
  s << "\n";
  for (size_t i = 0; i < chart.freqs.size(); ++i) {
    s << format_double(chart.freqs[i], 8);
    for (const auto &c : chart.curves) s << "\t" << format_double(to_db(c.gain[i]), 8);
    s << "\n";
  }
  write_file(path, s.str());
}

void draw_sweep(const fs::path &path, const SweepChart &chart) {
  image_format(path);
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
    s << "set multiplot layout " << chart.panels.size() << ",1 title "
      << gp_text(chart.title + (chart.subtitle.empty() ? "" : "\n" + chart.subtitle)) << "\n";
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
    if (chart.panels.size() > 1)
      s << "set title " << gp_text(panel.label) << "\n";
    else
      s << "set title " << gp_text(chart.title + (chart.subtitle.empty() ? "" : "\n" + chart.subtitle))
        << "\n";
    s << "plot " << gp_path(data) << " using 1:2:3 with image\n";
  }
  if (chart.panels.size() > 1) s << "unset multiplot\n";
  draw(path, s.str(), work);
}

}  // namespace kezfx
