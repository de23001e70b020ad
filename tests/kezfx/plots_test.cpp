// kezfx's charts and demo, end to end: the numbers each chart is drawn from
// (its --data table), measured through the real module, and the demo's
// folder with and without gnuplot.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

constexpr int kRate = 48000;

size_t lines(const std::string &text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool starts_with_bytes(const fs::path &path, std::string_view magic) {
  std::ifstream in(path, std::ios::binary);
  std::string head(magic.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return head == magic;
}

// One section of a --data table: its label (charts of several panels), the
// column headings and the rows.
struct Section {
  std::string label;
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;

  size_t column(const std::string &heading) const {
    const auto at = std::find(columns.begin(), columns.end(), heading);
    EXPECT_NE(at, columns.end()) << heading;
    return static_cast<size_t>(at - columns.begin());
  }
  // The value in the column at the row whose first value is nearest x.
  double at(double x, const std::string &heading) const {
    const size_t c = column(heading);
    size_t best = 0;
    for (size_t i = 0; i < rows.size(); ++i)
      if (std::abs(rows[i][0] - x) < std::abs(rows[best][0] - x)) best = i;
    return c < rows[best].size() ? rows[best][c] : NAN;
  }
};

std::vector<Section> read_table(const fs::path &path) {
  std::vector<Section> sections;
  std::ifstream in(path);
  std::string label;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line.find('\t') == std::string::npos) {
        label = line.substr(2);
        continue;
      }
      Section s;
      s.label = label;
      std::istringstream words(line.substr(2));
      for (std::string w; std::getline(words, w, '\t');) s.columns.push_back(w);
      sections.push_back(std::move(s));
      continue;
    }
    if (sections.empty()) ADD_FAILURE() << "a row before any heading: " << line;
    std::istringstream values(line);
    std::vector<double> row;
    for (double v = 0; values >> v;) row.push_back(v);
    sections.back().rows.push_back(std::move(row));
  }
  return sections;
}

// The folder on PATH that holds gnuplot, or empty.
fs::path gnuplot_folder() {
  const char *path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((fs::path(folder) / "gnuplot").c_str(), X_OK) == 0) return folder;
  return {};
}

// ------------------------------------------------------------------ plot

TEST_F(ToolTest, PlotMeasuresTheModule) {
  // A mono voice passes autopan unchanged: 0 dB at every bin of the FFT.
  Outcome r = kezfx({"plot", "autopan", "-c", "1", "-o", "flat.svg", "--data", "flat.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // What was made is said on stderr: stdout stays empty.
  EXPECT_EQ(r.err, "kezfx: wrote flat.svg\n");
  EXPECT_EQ(r.out, "");
  const auto table = read_table(file("flat.tsv"));
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].columns, (std::vector<std::string>{"frequency (Hz)", "measured (dB)"}));
  const auto &rows = table[0].rows;
  ASSERT_GT(rows.size(), 20000u);
  for (const auto &row : rows) ASSERT_NEAR(row[1], 0.0, 1e-4) << row[0];
  EXPECT_GE(rows.front()[0], 20.0);
  EXPECT_LT(rows.front()[0], 21.0);
  EXPECT_EQ(rows.back()[0], 24000.0);
  EXPECT_TRUE(starts_with_bytes(file("flat.svg"), "<?xml"));

  ASSERT_EQ((r = kezfx({"plot", "autopan", "-o", "pan.png"})).status, 0) << r.err;
  EXPECT_TRUE(starts_with_bytes(file("pan.png"), "\x89PNG"));
  ASSERT_EQ((r = kezfx({"plot", "autopan", "--sweep", "-o", "sweep.png"})).status, 0) << r.err;
  EXPECT_TRUE(starts_with_bytes(file("sweep.png"), "\x89PNG"));
  // A chart names no temporary file: the same command draws the same bytes.
  ASSERT_EQ((r = kezfx({"plot", "autopan", "--sweep", "-o", "sweep1.svg"})).status, 0) << r.err;
  ASSERT_EQ((r = kezfx({"plot", "autopan", "--sweep", "-o", "sweep2.svg"})).status, 0) << r.err;
  EXPECT_EQ(slurp(file("sweep1.svg")), slurp(file("sweep2.svg")));

  for (const std::vector<std::string> &args : {
           std::vector<std::string>{"plot", "autopan", "chorus", "--sweep", "-o", "x.svg"},  // one filter's
           {"plot", "autopan", "-o", "x.pdf"},
           {"plot", "autopan", "-m", "chirp", "-o", "x.svg"},
           {"plot", "autopan", "-p", "50", "-o", "x.svg"},       // an impulse has its FFT's bins
           {"plot", "compressor", "-m", "sine", "-o", "x.svg"},  // the level chart has its own signal
           {"plot", "autopan", "--sweep", "--response", "-o", "x.svg"},
       }) {
    SCOPED_TRACE(args[2]);
    r = kezfx(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
  }
  EXPECT_FALSE(fs::exists(file("x.svg")));
}

TEST_F(ToolTest, ASilentChannelIsNamedAndNotDrawn) {
  // At its start autopan sends the voice to the left alone.
  const Outcome r = kezfx({"plot", "autopan", "-o", "pan.svg", "--data", "pan.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto table = read_table(file("pan.tsv"));
  ASSERT_EQ(table.size(), 1u);
  EXPECT_NEAR(table[0].at(1000.0, "measured, left (dB)"), 0.0, 1e-4);
  EXPECT_LE(table[0].at(1000.0, "measured, right (dB)"), -100.0);
  const std::string svg = slurp(file("pan.svg"));
  EXPECT_NE(svg.find("measured, right: silent"), std::string::npos);
  EXPECT_NE(svg.find("measured, left<"), std::string::npos);
  // One curve drawn, in the first colour; none in the second, the right's.
  EXPECT_NE(svg.find("stroke='rgb( 31, 119, 180)'"), std::string::npos);
  EXPECT_EQ(svg.find("stroke='rgb(214,  39,  40)'"), std::string::npos);
  // The grid: its lines solid and of a grey that shows on white.
  EXPECT_NE(svg.find("stroke='rgb(180, 180, 180)'"), std::string::npos);
}

// A chain's measured response is the product of its stages' responses: the
// sum in dB of the equalisers' designs, drawn beside it.
TEST_F(ToolTest, APlotOfAChainMeasuresTheWholeChain) {
  for (const char *p : {"HighPass Filter", "Parametric EQ Filter", "Chorus Filter"})
    if (!registered(p)) GTEST_SKIP() << "no " << p << " registered";
  Outcome r = kezfx({"plot", "highpass", "80", "parametric", "1k", "0.3", "6", "--data", "c.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kezfx: wrote highpass-parametric-eq-response.svg\n");
  const auto table = read_table(file("c.tsv"));
  ASSERT_EQ(table.size(), 1u);
  const Section &t = table[0];
  ASSERT_EQ(t.columns, (std::vector<std::string>{"frequency (Hz)", "the chain, measured (dB)",
                                                 "design of highpass (dB)", "design of parametric-eq (dB)"}));
  double worst = 0;
  for (const auto &row : t.rows)
    if (row[0] > 200.0 && row[2] + row[3] > -40.0)
      worst = std::max(worst, std::abs(row[1] - row[2] - row[3]));
  EXPECT_LT(worst, 0.001);
  EXPECT_NEAR(t.at(1000.0, "the chain, measured (dB)"), t.at(1000.0, "design of parametric-eq (dB)"), 0.01);
  // With an effect that has no design: the chain, and the designs it has.
  ASSERT_EQ((r = kezfx({"plot", "highpass", "80", "chorus", "-o", "hc.png", "--data", "hc.tsv"})).status, 0)
      << r.err;
  EXPECT_EQ(
      read_table(file("hc.tsv"))[0].columns,
      (std::vector<std::string>{"frequency (Hz)", "the chain, measured (dB)", "design of highpass (dB)"}));
}

// No date, name or other accident of the run in a chart: the same command
// draws the same bytes, in both formats.
TEST_F(ToolTest, AChartDrawnTwiceIsTheSameBytes) {
  for (const char *format : {"svg", "png"}) {
    const std::vector<std::vector<std::string>> charts = {
        {"plot", "lagrangian"}, {"plot", "autopan"}, {"plot", "highpass", "80", "chorus"}};
    for (const auto &chart : charts) {
      SCOPED_TRACE(chart[1] + std::string(".") + format);
      std::vector<std::string> one = chart, two = chart;
      one.insert(one.end(), {"-o", std::string("one.") + format});
      two.insert(two.end(), {"-o", std::string("two.") + format});
      ASSERT_EQ(kezfx(one).status, 0);
      ASSERT_EQ(kezfx(two).status, 0);
      EXPECT_EQ(slurp(file(std::string("one.") + format)), slurp(file(std::string("two.") + format)));
    }
  }
}

TEST_F(ToolTest, TheEqualisersMatchTheirDesigns) {
  // Measured through the module against the design's transfer function,
  // from the impulse's FFT and from sines.
  struct Case {
    const char *provider;
    std::vector<std::string> settings;
  };
  const std::vector<Case> cases = {
      {"BandPass Filter", {}},
      {"BandPass Filter", {"center=300", "width=50"}},
      {"HighPass Filter", {"cutoff=150"}},
      {"Parametric EQ Filter", {}},
      {"Parametric EQ Filter", {"gain=12", "q=0.2", "center=6000"}},
      {"Resonator EQ Filter", {"center=3000", "width=100"}},
      {"ShelvingEQ Filter", {}},
  };
  size_t measured = 0;
  for (const Case &c : cases) {
    if (!registered(c.provider)) continue;
    for (const std::vector<std::string> &method :
         {std::vector<std::string>{}, std::vector<std::string>{"-m", "sine", "-p", "60"}}) {
      SCOPED_TRACE(std::string(c.provider) + (method.empty() ? " impulse" : " sine"));
      std::vector<std::string> args{"plot", c.provider};
      args.insert(args.end(), c.settings.begin(), c.settings.end());
      args.insert(args.end(), method.begin(), method.end());
      args.insert(args.end(), {"-o", "eq.svg"});
      const Outcome r = kezfx(args);
      ASSERT_EQ(r.status, 0) << r.err;
      double deviation = 1e9;
      const size_t at = r.err.find("measured within ");
      ASSERT_NE(at, std::string::npos) << r.err;
      std::sscanf(r.err.c_str() + at, "measured within %lf dB", &deviation);
      EXPECT_LT(deviation, 0.05) << r.err;
      ++measured;
    }
  }
  if (measured == 0) GTEST_SKIP() << "no equaliser registered";
}

TEST_F(ToolTest, TheDelaysCombsAreResolved) {
  // Dry 0.5, wet 0.5, feedback 0.5: 1.5 (+3.52 dB) at every multiple of
  // 1 / delay, 0.5 - 0.5 / 1.5 = 1/6 (-15.56 dB) halfway between.
  struct Case {
    const char *provider;
    std::vector<std::string> settings;
    std::string column;
    double delay_s;
  };
  const std::vector<Case> cases = {
      {"Mono Delay Filter", {"time=10"}, "measured (dB)", 0.010},
      {"Stereo Delay Filter", {"timel=10", "timer=12.5"}, "measured, left (dB)", 0.010},
      {"Stereo Delay Filter", {"timel=10", "timer=12.5"}, "measured, right (dB)", 0.0125},
  };
  const double peak = 20 * std::log10(1.5), notch = 20 * std::log10(1.0 / 6.0);
  size_t measured = 0;
  for (const Case &c : cases) {
    if (!registered(c.provider)) continue;
    SCOPED_TRACE(std::string(c.provider) + " " + c.column);
    std::vector<std::string> args{"plot", c.provider};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    args.insert(args.end(), {"-o", "comb.svg", "--data", "comb.tsv"});
    const Outcome r = kezfx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto table = read_table(file("comb.tsv"));
    ASSERT_EQ(table.size(), 1u);
    const Section &t = table[0];
    const double spacing = 1.0 / c.delay_s;
    for (double f = spacing; f < 2000.0; f += spacing) {
      EXPECT_NEAR(t.at(f, c.column), peak, 0.05) << f;
      EXPECT_NEAR(t.at(f - spacing / 2, c.column), notch, 0.05) << f - spacing / 2;
    }
    // Nothing deeper or higher anywhere up to Nyquist.
    const size_t col = t.column(c.column);
    for (const auto &row : t.rows) {
      ASSERT_GE(row[col], notch - 0.05) << row[0];
      ASSERT_LE(row[col], peak + 0.05) << row[0];
    }
    ++measured;
  }
  if (measured == 0) GTEST_SKIP() << "no delay registered";
}

TEST_F(ToolTest, TheCompressorsLevelCurve) {
  if (!registered("Compressor Filter")) GTEST_SKIP() << "no Compressor Filter registered";
  // Shaped value of full scale u: ln(1 + (10 - ratio) / 10 u) / ln(1 + ratio);
  // small values by (10 - ratio) / 10 / ln(1 + ratio).
  struct Case {
    const char *ratio;
    double small_gain, full_scale;
  };
  for (const Case c : {Case{"4", 0.6 / std::log(5.0), std::log(1.6) / std::log(5.0)},
                       Case{"1", 0.9 / std::log(2.0), std::log(1.9) / std::log(2.0)}}) {
    SCOPED_TRACE(c.ratio);
    const Outcome r =
        kezfx({"plot", "compressor", std::string("ratio=") + c.ratio, "-o", "c.svg", "--data", "c.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto table = read_table(file("c.tsv"));
    ASSERT_EQ(table.size(), 1u);
    const Section &t = table[0];
    // Positive and negative values alike: one measured curve.
    EXPECT_EQ(t.columns, (std::vector<std::string>{"input (dBFS)", "measured (dBFS)", "unchanged (dBFS)"}));
    const double small = 20 * std::log10(c.small_gain);
    EXPECT_NEAR(t.at(-96, "measured (dBFS)"), -96 + small, 0.05);
    EXPECT_NEAR(t.at(-60, "measured (dBFS)"), -60 + small, 0.05);
    EXPECT_NEAR(t.at(0, "measured (dBFS)"), 20 * std::log10(c.full_scale), 0.05);
    // dB for dB at low levels, less near full scale.
    const double low_slope = (t.at(-60, "measured (dBFS)") - t.at(-84, "measured (dBFS)")) / 24.0;
    const double top_slope = (t.at(0, "measured (dBFS)") - t.at(-6, "measured (dBFS)")) / 6.0;
    EXPECT_NEAR(low_slope, 1.0, 0.002);
    EXPECT_LT(top_slope, 0.92);
  }
  // At ratio 10 the shaped value is 0: a silent curve.
  const Outcome r = kezfx({"plot", "compressor", "ratio=10", "-o", "silent.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(file("silent.svg")).find("measured: silent"), std::string::npos);
}

TEST_F(ToolTest, TheSurroundEncodersLevelsOverItsPosition) {
  if (!registered("Dolby Surround Filter")) GTEST_SKIP() << "no Dolby Surround Filter registered";
  const Outcome r = kezfx({"plot", "dolby", "-o", "s.svg", "--data", "s.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto table = read_table(file("s.tsv"));
  ASSERT_EQ(table.size(), 1u);
  const Section &t = table[0];
  const std::string lr = "left and right (dB)", sum = "sum, (L + R) / 2 (dB)",
                    difference = "difference, (L - R) / 2 (dB)";
  ASSERT_EQ(t.columns, (std::vector<std::string>{"\"FB Pan\"", lr, sum, difference}));
  ASSERT_EQ(t.rows.front()[0], 0.0);
  ASSERT_EQ(t.rows.back()[0], 1.0);
  // Front: the voice as it came, no difference signal.
  EXPECT_NEAR(t.at(0.0, lr), 0.0, 0.01);
  EXPECT_NEAR(t.at(0.0, sum), 0.0, 0.01);
  EXPECT_LE(t.at(0.0, difference), -100.0);
  // Rear: an antiphase pair, nothing in the sum.
  EXPECT_NEAR(t.at(1.0, lr), 0.0, 0.01);
  EXPECT_LE(t.at(1.0, sum), -100.0);
  EXPECT_NEAR(t.at(1.0, difference), 0.0, 0.01);
  // Halfway: half of each, and each channel the power sum of its halves.
  EXPECT_NEAR(t.at(0.5, sum), -6.02, 0.05);
  EXPECT_NEAR(t.at(0.5, difference), -6.02, 0.05);
  EXPECT_NEAR(t.at(0.5, lr), -3.01, 0.1);
}

TEST_F(ToolTest, TheInterpolatorsImagesAndAliases) {
  if (!registered("Lagrangian Interpolator")) GTEST_SKIP() << "no Lagrangian Interpolator registered";
  Outcome r = kezfx({"plot", "lagrangian", "-o", "o.svg", "--data", "o.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto table = read_table(file("o.tsv"));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].label, "a voice at 32000 Hz into 48000 Hz: images");
  EXPECT_EQ(table[1].label, "a voice at 72000 Hz into 48000 Hz: aliases");
  for (const Section &s : table)
    EXPECT_EQ(s.columns, (std::vector<std::string>{"tone frequency (Hz)", "order 0 (dBc)", "order 1 (dBc)",
                                                   "order 2 (dBc)", "order 3 (dBc)"}));
  // Order 0 holds each value of the voice: its images together are those of
  // a sample-and-hold, sqrt(1 - sinc^2(pi f / rate)) of the tone.
  for (const auto &row : table[0].rows) {
    if (row[0] > 1000.0) break;
    const double x = std::numbers::pi * row[0] / 32000.0;
    const double hold = 10 * std::log10(1.0 - std::pow(std::sin(x) / x, 2));
    EXPECT_NEAR(row[1], hold, 1.0) << row[0];
  }
  // Nothing filters the voice before it is read at the output rate: a tone
  // above the output's Nyquist comes back at about its own level, in every order.
  for (const auto &row : table[1].rows) {
    if (row[0] <= 24000.0) continue;
    for (size_t order = 1; order <= 4; ++order)
      EXPECT_GT(row[order], -6.0) << row[0] << " order " << order - 1;
  }

  // A semitone between tones from 20 Hz to near the voice's Nyquist: no
  // line of a curve spans more than that.
  for (const Section &sec : table) {
    EXPECT_EQ(sec.rows.front()[0], 20.0);
    for (size_t i = 1; i < sec.rows.size(); ++i)
      ASSERT_LE(sec.rows[i][0] / sec.rows[i - 1][0], std::pow(2.0, 1.0 / 12.0) * 1.0001) << sec.rows[i][0];
  }
  EXPECT_NEAR(table[0].rows.back()[0], 0.95 * 16000.0, 1.0);

  // One order given: that order alone.
  ASSERT_EQ((r = kezfx({"plot", "lagrangian", "order=1", "-o", "o1.svg", "--data", "o1.tsv"})).status, 0)
      << r.err;
  const auto one = read_table(file("o1.tsv"));
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].columns, (std::vector<std::string>{"tone frequency (Hz)", "order 1 (dBc)"}));
  EXPECT_EQ(one[0].rows[0][1], table[0].rows[0][2]);
}

TEST_F(ToolTest, PlotWithoutGnuplotFailsBeforeMeasuring) {
  const fs::path empty = file("nothing");
  fs::create_directory(empty);
  const Outcome r = kezfx({"plot", "autopan", "-o", "x.svg", "--data", "x.tsv"}, {"PATH=" + empty.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kezfx: cannot draw x.svg: gnuplot is not installed; install gnuplot-nox (apt-get install "
            "gnuplot-nox)\n");
  EXPECT_FALSE(fs::exists(file("x.svg")));
  EXPECT_FALSE(fs::exists(file("x.tsv")));
}

// ------------------------------------------------------------------ demo

TEST_F(ToolTest, DemoRendersEveryEffect) {
  const Outcome r = kezfx({"demo", "-o", "demo", "-s", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path where = fs::canonical(file("demo"));
  EXPECT_EQ(r.err.rfind("kezfx: demo written to " + where.string() + "\n", 0), 0u) << r.err;
  // Nothing but the list of what it wrote: no stage leaves the voice as it
  // is, nothing is clipped or stored otherwise than given.
  for (const char *warning : {"leaves", "clipped", "out of range", "note:"})
    EXPECT_EQ(r.err.find(warning), std::string::npos) << warning << ": " << r.err;
  EXPECT_EQ(r.out, "");
  for (const char *name :
       {"voice.wav", "index.html", "autopan.wav", "autopan-response.svg", "autopan-sweep.svg"})
    EXPECT_TRUE(fs::exists(where / name)) << name;
  // The effects with a flat response get their own charts instead.
  for (const auto &[provider, chart] :
       {std::pair{"Compressor Filter", "compressor-levels.svg"},
        std::pair{"Dolby Surround Filter", "dolby-surround-positions.svg"},
        std::pair{"Lagrangian Interpolator", "lagrangian-interpolator-orders.svg"}})
    if (registered(provider)) {
      EXPECT_TRUE(fs::exists(where / chart)) << chart;
      EXPECT_NE(slurp(where / "index.html").find(chart), std::string::npos) << chart;
    }

  size_t wavs = 0, per_sample = 0;
  for (const auto &p : registered_providers()) per_sample += is_per_sample(p);
  for (const auto &e : fs::directory_iterator(where)) {
    if (e.path().extension() != ".wav") continue;
    ++wavs;
    const Audio a = read_audio(e.path());
    EXPECT_GE(a.frames(), static_cast<size_t>(2 * kRate) - 1024) << e.path();
    EXPECT_TRUE(std::any_of(a.values.begin(), a.values.end(), [](double v) { return v != 0.0; })) << e.path();
  }
  EXPECT_GE(wavs, 1 + per_sample);
  EXPECT_EQ(fs::exists(where / "capture.wav"), registered("Capture Filter"));
  // Only the demo's folder is left, nothing made on the way.
  EXPECT_EQ(listing(), (std::vector<std::string>{"demo"}));
}

TEST_F(ToolTest, DemoWithoutGnuplotWritesTheAudioAndThePage) {
  const fs::path empty = file("nothing");
  fs::create_directory(empty);
  const Outcome r = kezfx({"demo", "-o", "demo", "-s", "1"}, {"PATH=" + empty.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string note =
      "kezfx: no charts: gnuplot is not installed; for them, install gnuplot-nox (apt-get install "
      "gnuplot-nox) and run kezfx demo again\n";
  EXPECT_TRUE(r.err.ends_with(note)) << r.err;
  size_t wavs = 0;
  for (const auto &e : fs::directory_iterator(file("demo"))) {
    EXPECT_NE(e.path().extension(), ".svg") << e.path();
    wavs += e.path().extension() == ".wav";
  }
  EXPECT_GE(wavs, 2u);
  EXPECT_TRUE(fs::exists(file("demo/autopan.wav")));
  const std::string page = slurp(file("demo/index.html"));
  EXPECT_NE(page.find("gnuplot-nox"), std::string::npos);
  EXPECT_NE(page.find("autopan.wav"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(listing(), (std::vector<std::string>{"demo", "nothing"}));
}

TEST_F(ToolTest, AFailedDemoLeavesNoFolder) {
  const fs::path real = gnuplot_folder();
  if (real.empty()) GTEST_SKIP() << "no gnuplot";
  if (!registered("Compressor Filter")) GTEST_SKIP() << "no Compressor Filter registered";
  // A gnuplot that draws, but fails on the compressor's chart: the demo
  // stops part of the way through.
  const fs::path bin = file("bin");
  fs::create_directory(bin);
  {
    std::ofstream script(bin / "gnuplot");
    script << "#!/bin/sh\n"
           << "PATH=/usr/bin:/bin\n"
           << "if grep -q 'Compressor Filter' \"$1\"; then echo 'cannot draw this' >&2; exit 1; fi\n"
           << "exec '" << (real / "gnuplot").string() << "' \"$@\"\n";
  }
  fs::permissions(bin / "gnuplot", fs::perms::owner_all);
  const std::vector<std::string> env{"PATH=" + bin.string()};

  Outcome r = kezfx({"demo", "-o", "demo", "-s", "1"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kezfx: gnuplot failed: cannot draw this\n");
  EXPECT_EQ(listing(), (std::vector<std::string>{"bin"})) << "a folder was left behind";

  // An existing folder keeps what it held, and nothing else.
  fs::create_directory(file("mine"));
  std::ofstream(file("mine/notes.txt")) << "mine\n";
  r = kezfx({"demo", "-o", "mine", "-s", "1"}, env);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(file("mine"))) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(slurp(file("mine/notes.txt")), "mine\n");
}

}  // namespace
}  // namespace kezfx::test
