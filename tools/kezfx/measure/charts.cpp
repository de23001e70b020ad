#include "measure/charts.h"

#include <algorithm>
#include <cmath>

#include "measure/design.h"
#include "names/listing.h"

namespace kezfx {
namespace {

// The filters whose frequency response is flat, and the chart that shows
// what they do instead, with the parameter that chart varies.
struct OwnChart {
  std::string_view provider;
  ChartKind kind;
  std::string_view param;  // swept by the chart; empty for none
  std::string_view axis;   // what the parameter is, for the chart's axis
};
constexpr OwnChart kOwnCharts[] = {
    {"Compressor Filter", ChartKind::Levels, "", ""},
    {"Dolby Surround Filter", ChartKind::Positions, "FB Pan", "front-to-back position, 0 front, 1 rear"},
    {kInterpolatorName, ChartKind::Orders, "LaGrange Filter Order", "polynomial order"},
};

// Tones an octave in the interpolator's chart of images and aliases.
constexpr double kOrderTonesPerOctave = 12.0;

const OwnChart *own_chart_of(const Provider &provider) {
  for (const OwnChart &c : kOwnCharts)
    if (c.provider == provider.name &&
        (c.param.empty() ||
         std::find(provider.params.begin(), provider.params.end(), c.param) != provider.params.end()))
      return &c;
  return nullptr;
}

// ---- titles: every chart's are made here

std::string chart_title(const Provider &provider, ChartKind kind) {
  const char *what = "";
  switch (kind) {
    case ChartKind::Response:
      what = "frequency response";
      break;
    case ChartKind::Sweep:
      what = "response over time";
      break;
    case ChartKind::Levels:
      what = "output level against input level";
      break;
    case ChartKind::Positions:
      what = "levels over the front-to-back position";
      break;
    case ChartKind::Orders:
      what = "images and aliases of each order";
      break;
  }
  return provider.name + ": " + what;
}

// The parameters as stored, each with its value and unit.
std::string describe_settings(const Provider &provider, const std::vector<NamedValue> &stored) {
  std::string out;
  for (const NamedValue &s : stored) {
    if (!out.empty()) out += ", ";
    out += s.param + " " + value_text(s.value, param_info(provider, s.param));
  }
  return out;
}

// The settings (less the one the chart varies), the output, and how it was measured.
std::string chart_subtitle(const HostStage &stage, const MixerSetup &mixer, std::string_view swept,
                           const std::string &how) {
  std::vector<NamedValue> shown = stored_settings(stage, mixer);
  std::erase_if(shown, [&](const NamedValue &s) { return s.param == swept; });
  const std::string settings = describe_settings(*stage.provider, shown);
  return settings + (settings.empty() ? "" : "; ") + std::to_string(mixer.rate) + " Hz " +
         channels_word(mixer.channels) + ", " + how;
}

std::string level_text(double db) { return format_double(db, 3) + " dBFS"; }

// ---- curves

bool same_curves(const std::vector<Curve> &curves, double tolerance_db) {
  for (const Curve &c : curves)
    for (size_t i = 0; i < c.db.size(); ++i)
      if (std::abs(c.db[i] - curves.front().db[i]) > tolerance_db) return false;
  return true;
}

// The curves, or one of them under `same_label` when they do not differ.
std::vector<Curve> distinct(std::vector<Curve> curves, const std::string &same_label,
                            double tolerance_db = 0.01) {
  if (curves.size() > 1 && same_curves(curves, tolerance_db)) {
    curves.resize(1);
    curves.front().label = same_label;
  }
  return curves;
}

Curve curve_of(std::string label, const std::vector<double> &ratios) {
  Curve c{std::move(label), {}, false};
  for (double r : ratios) c.db.push_back(to_db(r));
  return c;
}

// ---- the charts

MeasuredChart response(const HostStage &stage, const MeasureSetup &setup, Progress &progress) {
  const Response r = measure_response(stage, setup, progress);
  MeasuredChart made;
  Chart &chart = made.chart;
  chart.title = chart_title(*stage.provider, ChartKind::Response);
  chart.subtitle = chart_subtitle(
      stage, setup.mixer, "",
      (setup.method == Method::Impulse
           ? "impulse at " + level_text(setup.level_db) + ", " + std::to_string(r.fft_length) + "-point FFT"
           : "sines at " + level_text(setup.level_db)));
  Panel panel;
  panel.x_hi = setup.mixer.rate / 2.0;
  panel.x_lo = 20.0;
  panel.xs = r.freqs;
  std::vector<Curve> measured;
  const char *names[] = {"measured, left", "measured, right"};
  for (size_t c = 0; c < r.gain.size(); ++c)
    measured.push_back(curve_of(r.gain.size() == 2 ? names[c] : "measured", r.gain[c]));
  panel.curves = distinct(std::move(measured), "measured");
  made.caption = "measured frequency response";
  const auto stored = stored_settings(stage, setup.mixer);
  if (const auto design = design_magnitude(stage.provider->name, stored, setup.mixer.rate, r.freqs)) {
    Curve d = curve_of("design", *design);
    d.reference = true;
    double worst = 0.0;
    for (const auto &gain : r.gain)
      for (size_t i = 0; i < r.freqs.size(); ++i)
        if (d.db[i] > -40.0) worst = std::max(worst, std::abs(to_db(gain[i]) - d.db[i]));
    made.design_deviation = worst;
    made.caption += ", with the design (within " + format_double(worst, 2) + " dB)";
    panel.curves.push_back(std::move(d));
  }
  chart.panels.push_back(std::move(panel));
  return made;
}

MeasuredChart chain_response(const std::vector<HostStage> &stages, const MeasureSetup &setup,
                             Progress &progress) {
  const Response r = measure_response(std::span(stages), setup, progress);
  MeasuredChart made;
  Chart &chart = made.chart;
  std::string names, settings;
  for (const HostStage &stage : stages) {
    const std::string name = short_name(stage.provider->name);
    names += (names.empty() ? "" : ", ") + name;
    const std::string own = describe_settings(*stage.provider, stored_settings(stage, setup.mixer));
    settings += (settings.empty() ? "" : "; ") + name + (own.empty() ? "" : ": " + own);
  }
  chart.title = "The chain " + names + ": frequency response";
  chart.subtitle = settings + "; " + std::to_string(setup.mixer.rate) + " Hz " +
                   channels_word(setup.mixer.channels) + ", " +
                   (setup.method == Method::Impulse ? "impulse at " + level_text(setup.level_db) + ", " +
                                                          std::to_string(r.fft_length) + "-point FFT"
                                                    : "sines at " + level_text(setup.level_db));
  Panel panel;
  panel.x_hi = setup.mixer.rate / 2.0;
  panel.x_lo = 20.0;
  panel.xs = r.freqs;
  std::vector<Curve> measured;
  const char *channel_names[] = {"the chain, left", "the chain, right"};
  for (size_t c = 0; c < r.gain.size(); ++c)
    measured.push_back(curve_of(r.gain.size() == 2 ? channel_names[c] : "the chain", r.gain[c]));
  panel.curves = distinct(std::move(measured), "the chain, measured");
  made.caption = "measured frequency response of the chain";
  size_t designs = 0;
  for (const HostStage &stage : stages)
    if (const auto design = design_magnitude(stage.provider->name, stored_settings(stage, setup.mixer),
                                             setup.mixer.rate, r.freqs)) {
      Curve d = curve_of("design of " + short_name(stage.provider->name), *design);
      d.reference = true;
      panel.curves.push_back(std::move(d));
      ++designs;
    }
  if (designs > 0) made.caption += ", with each equaliser's design";
  chart.panels.push_back(std::move(panel));
  return made;
}

MeasuredChart levels(const HostStage &stage, const MeasureSetup &setup, Progress &progress) {
  const LevelCurve l = measure_levels(stage, setup, progress);
  MeasuredChart made;
  Chart &chart = made.chart;
  chart.title = chart_title(*stage.provider, ChartKind::Levels);
  chart.subtitle = chart_subtitle(stage, setup.mixer, "", "steady values through the filter");
  chart.log_x = false;
  chart.x_step = 12;
  chart.x_label = "Input level (dBFS)";
  chart.y_label = "Output level (dBFS)";
  chart.x_column = "input (dBFS)";
  chart.y_unit = "dBFS";
  chart.y_floor = -120.0;
  Panel panel;
  panel.x_lo = to_db(l.input.front());
  panel.x_hi = 0.0;
  for (double x : l.input) panel.xs.push_back(to_db(x));
  std::vector<Curve> measured;
  const bool stereo = l.positive.size() == 2;
  for (size_t c = 0; c < l.positive.size(); ++c) {
    const std::string channel = stereo ? (c == 0 ? "left, " : "right, ") : "";
    measured.push_back(curve_of(channel + "positive values", l.positive[c]));
    measured.push_back(curve_of(channel + "negative values", l.negative[c]));
  }
  panel.curves = distinct(std::move(measured), "measured");
  panel.curves.push_back({"unchanged", panel.xs, true});
  chart.panels.push_back(std::move(panel));
  made.caption = "output level against input level";
  return made;
}

MeasuredChart positions(const HostStage &stage, const OwnChart &own, const MeasureSetup &setup,
                        Progress &progress) {
  const std::string param(own.param);
  const ParamLevels l = measure_param_levels(stage, setup, param, 0.0, 1.0, 41, progress);
  MeasuredChart made;
  Chart &chart = made.chart;
  chart.title = chart_title(*stage.provider, ChartKind::Positions);
  chart.subtitle = chart_subtitle(stage, setup.mixer, param,
                                  "noise at " + level_text(setup.level_db) + ", the same on both channels");
  chart.log_x = false;
  chart.x_step = 0.1;
  chart.x_label = in_quotes(param) + " (" + std::string(own.axis) + ")";
  chart.y_label = "Level (dB of the input)";
  chart.x_column = in_quotes(param);
  Panel panel;
  panel.x_lo = 0.0;
  panel.x_hi = 1.0;
  panel.xs = l.values;
  if (l.right.empty()) {
    panel.curves.push_back(curve_of("output", l.left));
  } else {
    // Levels of noise: a few hundredths of a dB apart by chance alone.
    panel.curves = distinct({curve_of("left", l.left), curve_of("right", l.right)}, "left and right", 0.05);
    panel.curves.push_back(curve_of("sum, (L + R) / 2", l.sum));
    panel.curves.push_back(curve_of("difference, (L - R) / 2", l.difference));
  }
  chart.panels.push_back(std::move(panel));
  made.caption = "levels of left, right, sum and difference over the front-to-back position";
  return made;
}

MeasuredChart orders(const HostStage &stage, const OwnChart &own, const MeasureSetup &setup,
                     Progress &progress) {
  const std::string param(own.param);
  // The orders to compare: the one given, or all of them.
  std::vector<float> values{0.0f, 1.0f, 2.0f, 3.0f};
  for (const NamedValue &s : stored_settings(stage, setup.mixer))
    if (s.param == param && std::any_of(stage.settings.begin(), stage.settings.end(),
                                        [&](const NamedValue &given) { return given.param == param; }))
      values = {s.value};
  MeasuredChart made;
  Chart &chart = made.chart;
  chart.title = chart_title(*stage.provider, ChartKind::Orders);
  chart.subtitle = chart_subtitle(stage, setup.mixer, values.size() > 1 ? param : "",
                                  "a tone at " + level_text(setup.level_db) + " in the voice");
  chart.x_label = "Tone frequency in the voice (Hz)";
  chart.y_label = "Images and aliases (dB of the tone)";
  chart.x_column = "tone frequency (Hz)";
  chart.y_unit = "dBc";
  const int32_t rate = setup.mixer.rate;
  for (const auto &[voice_rate, what] :
       {std::pair{static_cast<int32_t>(std::lround(rate * 2.0 / 3.0)), "images"},
        std::pair{static_cast<int32_t>(std::lround(rate * 1.5)), "aliases"}}) {
    // Twelve tones an octave (a semitone apart) from 20 Hz to near the
    // voice's Nyquist: no stretch of a curve is a line drawn between
    // measurements far apart.
    const double top = 0.95 * voice_rate / 2.0;
    const auto count = static_cast<size_t>(std::ceil(std::log2(top / 20.0) * kOrderTonesPerOctave)) + 1;
    const SpuriousLevels l = measure_spurious(stage, setup, voice_rate, param, values, count, progress);
    Panel panel;
    panel.label =
        "a voice at " + std::to_string(voice_rate) + " Hz into " + std::to_string(rate) + " Hz: " + what;
    panel.x_lo = 20.0;
    panel.x_hi = voice_rate / 2.0;
    panel.xs = l.freqs;
    std::vector<Curve> curves;
    for (size_t v = 0; v < values.size(); ++v)
      curves.push_back(curve_of("order " + format_float(values[v]), l.ratio[v]));
    panel.curves = distinct(std::move(curves), "every order (the same)");
    chart.panels.push_back(std::move(panel));
  }
  made.caption = "images and aliases of each order, for a voice played slower and faster than the output";
  return made;
}

}  // namespace

ChartKind own_chart(const Provider &provider) {
  const OwnChart *own = own_chart_of(provider);
  return own ? own->kind : ChartKind::Response;
}

std::string_view chart_name(ChartKind kind) {
  switch (kind) {
    case ChartKind::Response:
      return "response";
    case ChartKind::Sweep:
      return "sweep";
    case ChartKind::Levels:
      return "levels";
    case ChartKind::Positions:
      return "positions";
    case ChartKind::Orders:
      return "orders";
  }
  return "chart";
}

MeasuredChart measure_chart(const HostStage &stage, ChartKind kind, const MeasureSetup &setup,
                            Progress &progress) {
  const OwnChart *own = own_chart_of(*stage.provider);
  switch (kind) {
    case ChartKind::Levels:
      return levels(stage, setup, progress);
    case ChartKind::Positions:
      if (own && own->kind == kind) return positions(stage, *own, setup, progress);
      break;
    case ChartKind::Orders:
      if (own && own->kind == kind) return orders(stage, *own, setup, progress);
      break;
    case ChartKind::Response:
    case ChartKind::Sweep:
      break;
  }
  return response(stage, setup, progress);
}

MeasuredChart measure_chain_chart(const std::vector<HostStage> &stages, const MeasureSetup &setup,
                                  Progress &progress) {
  if (stages.size() == 1) return measure_chart(stages.front(), ChartKind::Response, setup, progress);
  return chain_response(stages, setup, progress);
}

SweepChart measure_sweep_chart(const HostStage &stage, const MeasureSetup &setup, double seconds,
                               Progress &progress) {
  constexpr uint32_t kHop = 2048;
  const Sweep s = measure_sweep(stage, setup, seconds, kHop, progress);
  SweepChart chart;
  chart.title = chart_title(*stage.provider, ChartKind::Sweep);
  chart.subtitle =
      chart_subtitle(stage, setup.mixer, "",
                     "an impulse every " + format_double(kHop * 1000.0 / setup.mixer.rate, 3) + " ms");
  chart.nyquist = setup.mixer.rate / 2.0;
  chart.times = s.times;
  chart.freqs = s.freqs;
  bool differ = false;
  if (s.gain.size() == 2)
    for (size_t k = 0; k < s.times.size() && !differ; ++k)
      for (size_t i = 0; i < s.freqs.size(); ++i)
        if (std::abs(to_db(s.gain[0][k][i]) - to_db(s.gain[1][k][i])) > 0.1) differ = true;
  if (differ) {
    chart.panels.push_back({"left", s.gain[0]});
    chart.panels.push_back({"right", s.gain[1]});
  } else {
    chart.panels.push_back({"", s.gain[0]});
  }
  return chart;
}

}  // namespace kezfx
