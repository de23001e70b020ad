// kezfx's own logic: how typed names find filters and parameters, and the
// equalisers' designs against the figures their descriptions give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kezfx.h"
#include "measure/design.h"
#include "names/matching.h"

namespace kezfx {
namespace {

// The names as the module registers them, in its order.
const std::vector<std::string> kFilters = {
    "Autopan Filter",      "BandPass Filter",       "Capture Filter",       "Chorus Filter",
    "Compressor Filter",   "Flange Filter",         "HighPass Filter",      "Lagrangian Interpolator",
    "Mono Delay Filter",   "Stereo Delay Filter",   "Parametric EQ Filter", "Phaser Filter",
    "Resonator EQ Filter", "Ring Modulator Filter", "ShelvingEQ Filter",    "Dolby Surround Filter"};
// All five names share their first word, so "chorus" alone fits every one of them, and a query
// must reach a later word to pick one.
const std::vector<std::string> kChorus = {"Chorus Mix", "Chorus Depth", "Chorus Rate", "Chorus Feedback",
                                          "Chorus Delay"};
// The first two names differ only in their last letter: "time" fits both, while "timel" and
// "timer" each fit one.
const std::vector<std::string> kStereoDelay = {"Stereo Delay TimeL", "Stereo Delay TimeR",
                                               "Stereo Delay Feedback", "Stereo Delay Mix"};
const std::vector<std::string> kRingMod = {"Ring Mod Freq", "Ring Mod Mode", "Ring Mod Mix"};
// These two share no word, so "delay" can reach "Rear Delay" by its second word without a rival.
const std::vector<std::string> kSurround = {"Rear Delay", "FB Pan"};
const std::vector<std::string> kInterpolator = {"LaGrange Filter Order"};

// Flattens a match into one string, so that a single comparison covers its kind, the name found
// and the candidates in their order. The index and the candidates are positions, so `names` must
// be the same list the query was matched against.
std::string outcome(const NameMatch &m, const std::vector<std::string> &names) {
  if (m.kind == NameMatch::Found) return names[m.index];
  if (m.kind == NameMatch::Ambiguous) return "ambiguous: " + join_names(names, m.candidates);
  return "unknown";
}

TEST(Names, FiltersByTheirNameOrAnyOfItsWords) {
  struct Case {
    const char *query, *expected;
  };
  for (const Case c : {
           // "c" begins three whole names, but "co" leaves only Compressor, since Capture and
           // Chorus go on differently. "eq" does not offer "ShelvingEQ Filter", because there the
           // letters lie inside a word and not at its start. "chorus filters" is longer than the
           // name it resembles, so it is a prefix of nothing, and the empty query is unknown
           // although it would be a prefix of everything.
           Case{"chorus", "Chorus Filter"},
           Case{"CHORUS FILTER", "Chorus Filter"},
           Case{"ring", "Ring Modulator Filter"},
           Case{"Autopan Filter", "Autopan Filter"},
           Case{"c", "ambiguous: Capture Filter, Chorus Filter, Compressor Filter"},
           Case{"co", "Compressor Filter"},
           Case{"", "unknown"},
           Case{"chorus filters", "unknown"},
           // Any word of the name, or the name from a word on.
           Case{"surround", "Dolby Surround Filter"},
           Case{"modulator", "Ring Modulator Filter"},
           Case{"interp", "Lagrangian Interpolator"},
           Case{"delay", "ambiguous: Mono Delay Filter, Stereo Delay Filter"},
           Case{"eq", "ambiguous: Parametric EQ Filter, Resonator EQ Filter"},
           Case{"eq filter", "ambiguous: Parametric EQ Filter, Resonator EQ Filter"},
           Case{"filter",
                "ambiguous: Autopan Filter, BandPass Filter, Capture Filter, Chorus Filter, "
                "Compressor Filter, Flange Filter, HighPass Filter, Mono Delay Filter, Stereo "
                "Delay Filter, Parametric EQ Filter, Phaser Filter, Resonator EQ Filter, Ring "
                "Modulator Filter, ShelvingEQ Filter, Dolby Surround Filter"},
           // A prefix of a whole name wins over the words of the others
           // ("Flange Filter" against every "... Filter").
           Case{"f", "Flange Filter"},
           Case{"hp", "unknown"},
           // The short forms, with '-' or '_' for spaces.
           Case{"mono-delay", "Mono Delay Filter"},
           Case{"stereo_delay", "Stereo Delay Filter"},
           Case{"dolby-surround", "Dolby Surround Filter"},
       }) {
    // The cases share one expectation, so the trace tells which query failed.
    SCOPED_TRACE(c.query);
    EXPECT_EQ(outcome(match_filter_name(c.query, kFilters), kFilters), c.expected);
  }
}

// Every name that a prefix of one provider's whole name fitted alone still
// names that provider, and each short form names its own.
TEST(Names, EveryPrefixOfAWholeNameStillNamesItsFilter) {
  for (size_t i = 0; i < kFilters.size(); ++i) {
    const std::string &name = kFilters[i];
    for (size_t n = 1; n <= name.size(); ++n) {
      const std::string prefix = lower(name.substr(0, n));
      const auto fits = std::count_if(kFilters.begin(), kFilters.end(),
                                      [&](const std::string &f) { return lower(f).starts_with(prefix); });
      if (fits != 1) continue;
      const NameMatch m = match_filter_name(prefix, kFilters);
      ASSERT_EQ(m.kind, NameMatch::Found) << prefix;
      EXPECT_EQ(m.index, i) << prefix;
    }
    const NameMatch m = match_filter_name(short_name(name), kFilters);
    EXPECT_EQ(outcome(m, kFilters), name) << short_name(name);
  }
}

TEST(Names, NearestNamesByEditDistance) {
  // Two letters replaced (k by s, e by i) and a g added make three.
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  // The different case costs nothing here. Counted as two replacements, the swapped r and o would
  // give 2.
  EXPECT_EQ(edit_distance("chrous", "CHORUS"), 1u);  // a swap of neighbours is one edit
  // Against an empty string the distance is the other's length, one insertion per letter.
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  struct Case {
    const char *query, *expected;
  };
  // Keeps the order in which the suggestions come, and turns an empty list into "none" so that a
  // table entry can expect it.
  auto nearest = [](const char *query) {
    std::vector<std::string> out;
    for (size_t i : nearest_names(query, kFilters)) out.push_back(kFilters[i]);
    return out.empty() ? std::string("none") : join_names(out);
  };
  for (const Case c : {
           // A typo is measured against parts of a name too: "surrond" lacks one letter of the
           // second word of "Dolby Surround Filter". "delya" is equally near to both delays, so
           // both are suggested. The last three queries are too far from every name to suggest
           // one.
           Case{"chrous", "Chorus Filter"},
           Case{"flanger", "Flange Filter"},
           Case{"compresor", "Compressor Filter"},
           Case{"hihgpass", "HighPass Filter"},
           Case{"stero-dleay", "Stereo Delay Filter"},
           Case{"delya", "Mono Delay Filter, Stereo Delay Filter"},
           Case{"surrond", "Dolby Surround Filter"},
           Case{"hp", "none"},
           Case{"zzz", "none"},
           Case{"reverb", "none"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(nearest(c.query), c.expected);
  }
}

// An effect's own labels name its parameters exactly, before any prefix.
TEST(Names, ParametersByTheirLabels) {
  // Labels go with the names by position: "frequency" is first here, so it stands for "Ring Mod
  // Freq".
  const std::vector<std::string> ring_labels = {"frequency", "mode", "mix"};
  EXPECT_EQ(outcome(match_param_name("frequency", kRingMod, ring_labels), kRingMod), "Ring Mod Freq");
  // Without the labels the query is longer than the word "Freq" and so is no prefix of it.
  EXPECT_EQ(outcome(match_param_name("frequency", kRingMod), kRingMod), "unknown");
  const std::vector<std::string> delay_labels = {"time_left", "time_right", "feedback", "mix"};
  EXPECT_EQ(outcome(match_param_name("TIME_RIGHT", kStereoDelay, delay_labels), kStereoDelay),
            "Stereo Delay TimeR");
  // "time" is only the start of two labels, not a whole one, so it does not settle the match and
  // both parameters remain.
  EXPECT_EQ(outcome(match_param_name("time", kStereoDelay, delay_labels), kStereoDelay),
            "ambiguous: Stereo Delay TimeL, Stereo Delay TimeR");
  // "mix" is the whole label of the first parameter, which decides it. Without labels the same
  // query on these names is ambiguous.
  const std::vector<std::string> nested = {"Echo Mix", "Echo Mix Level"}, nested_labels = {"mix", "level"};
  EXPECT_EQ(outcome(match_param_name("mix", nested, nested_labels), nested), "Echo Mix");
  // Spaces become underscores and letters are lowered, but the capital L starts no new word:
  // "TimeL" gives "timel", not "time_l".
  EXPECT_EQ(label_of("Stereo Delay TimeL"), "stereo_delay_timel");
}

TEST(Names, ParametersByNameOrNameWithLeadingWordsDropped) {
  struct Case {
    // Each case points to its own list, so one table can cover several effects.
    const std::vector<std::string> *names;
    const char *query, *expected;
  };
  for (const Case c : {
           // "mo" fits the middle word "Mod" of all three ring names, while "mode" fits only the
           // last word of one, since "Mod" is followed by a space. "delay timer" matches once the
           // leading "Stereo" is dropped.
           Case{&kChorus, "depth", "Chorus Depth"},
           Case{&kChorus, "Chorus Depth", "Chorus Depth"},
           Case{&kChorus, "chorus_feedback", "Chorus Feedback"},
           Case{&kChorus, "de", "ambiguous: Chorus Depth, Chorus Delay"},
           Case{&kChorus, "chorus d", "ambiguous: Chorus Depth, Chorus Delay"},
           Case{&kChorus, "chorus",
                "ambiguous: Chorus Mix, Chorus Depth, Chorus Rate, Chorus Feedback, Chorus Delay"},
           Case{&kChorus, "width", "unknown"},
           Case{&kStereoDelay, "timel", "Stereo Delay TimeL"},
           Case{&kStereoDelay, "delay timer", "Stereo Delay TimeR"},
           Case{&kStereoDelay, "time", "ambiguous: Stereo Delay TimeL, Stereo Delay TimeR"},
           Case{&kStereoDelay, "mix", "Stereo Delay Mix"},
           Case{&kRingMod, "freq", "Ring Mod Freq"},
           Case{&kRingMod, "mo", "ambiguous: Ring Mod Freq, Ring Mod Mode, Ring Mod Mix"},
           Case{&kRingMod, "mode", "Ring Mod Mode"},
           Case{&kSurround, "rear", "Rear Delay"},
           Case{&kSurround, "pan", "FB Pan"},
           Case{&kSurround, "delay", "Rear Delay"},
           Case{&kSurround, "", "unknown"},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(outcome(match_param_name(c.query, *c.names), *c.names), c.expected);
  }
  // A full name is taken even where it is also the prefix of another.
  const std::vector<std::string> nested = {"Echo Mix", "Echo Mix Level"};
  EXPECT_EQ(outcome(match_param_name("echo mix", nested), nested), "Echo Mix");
  // Equalling the rest of a name once "Echo" is dropped does not count as a full name, so "Mix"
  // and "Mix Level" tie.
  EXPECT_EQ(outcome(match_param_name("mix", nested), nested), "ambiguous: Echo Mix, Echo Mix Level");
  EXPECT_EQ(outcome(match_param_name("mix l", nested), nested), "Echo Mix Level");
}

// ---- designs

constexpr double kRate = 48000.0;

double db_at(std::string_view provider, const std::vector<NamedValue> &values, double f) {
  const std::vector<double> freqs{f};
  const auto m = design_magnitude(provider, values, kRate, freqs);
  EXPECT_TRUE(m.has_value()) << provider;
  return m ? 20.0 * std::log10((*m)[0]) : 0.0;
}

// The frequency of the largest gain in [lo, hi], on a fine grid.
double peak_at(std::string_view provider, const std::vector<NamedValue> &values, double lo, double hi) {
  std::vector<double> freqs;
  for (double f = lo; f <= hi; f += 0.05) freqs.push_back(f);
  const auto m = *design_magnitude(provider, values, kRate, freqs);
  return freqs[static_cast<size_t>(std::max_element(m.begin(), m.end()) - m.begin())];
}

TEST(Designs, BandPassAndHighPass) {
  const std::vector<NamedValue> bp = {{"Bandpass Center", 2000.0f}, {"Bandpass Width", 400.0f}};
  EXPECT_NEAR(db_at("BandPass Filter", bp, 2000.0), 0.0, 1e-9);
  EXPECT_LT(db_at("BandPass Filter", bp, 1.0), -70.0);
  EXPECT_LT(db_at("BandPass Filter", bp, 23999.0), -70.0);
  // The -3 dB points lie the width apart.
  std::vector<double> freqs;
  for (double f = 1500.0; f < 2600.0; f += 0.01) freqs.push_back(f);
  const auto m = *design_magnitude("BandPass Filter", bp, kRate, freqs);
  double lower = 0, upper = 0;
  for (size_t i = 1; i < freqs.size(); ++i) {
    if (m[i - 1] < std::numbers::sqrt2 / 2 && m[i] >= std::numbers::sqrt2 / 2) lower = freqs[i];
    if (m[i - 1] >= std::numbers::sqrt2 / 2 && m[i] < std::numbers::sqrt2 / 2) upper = freqs[i];
  }
  EXPECT_NEAR(upper - lower, 400.0, 0.05);

  const std::vector<NamedValue> hp = {{"Highpass Cutoff", 2000.0f}};
  EXPECT_NEAR(db_at("HighPass Filter", hp, 2000.0), -10.0 * std::log10(2.0), 1e-9);
  EXPECT_NEAR(db_at("HighPass Filter", hp, 23999.0), 0.0, 1e-6);
  EXPECT_LT(db_at("HighPass Filter", hp, 20.0), -75.0);
}

TEST(Designs, ParametricPeakGains) {
  // Peak gain (3 + g)/(3 - g) with g = gain * 5/33, at (R/pi) atan(pi c / R).
  struct Case {
    float gain;
    double peak_db;
  };
  for (const Case c : {Case{-18.0f, -26.4}, Case{-8.0f, -7.4}, Case{1.0f, 0.9}, Case{6.0f, 5.4},
                       Case{10.0f, 9.7}, Case{18.0f, 26.4}}) {
    SCOPED_TRACE(c.gain);
    const std::vector<NamedValue> v = {
        {"ParmEQ Center", 1000.0f}, {"ParmEQ Q", 1.0f}, {"ParmEQ Gain", c.gain}};
    const double f_peak = kRate / std::numbers::pi * std::atan(std::numbers::pi * 1000.0 / kRate);
    EXPECT_NEAR(db_at("Parametric EQ Filter", v, f_peak), c.peak_db, 0.05);
  }
  const std::vector<NamedValue> flat = {
      {"ParmEQ Center", 1000.0f}, {"ParmEQ Q", 0.5f}, {"ParmEQ Gain", 0.0f}};
  for (double f : {20.0, 1000.0, 20000.0}) EXPECT_NEAR(db_at("Parametric EQ Filter", flat, f), 0.0, 1e-9);
  // Near Nyquist the peak moves below the centre.
  const std::vector<NamedValue> high = {
      {"ParmEQ Center", 16000.0f}, {"ParmEQ Q", 0.1f}, {"ParmEQ Gain", 12.0f}};
  EXPECT_NEAR(peak_at("Parametric EQ Filter", high, 8000, 20000),
              kRate / std::numbers::pi * std::atan(std::numbers::pi * 16000.0 / kRate), 1.0);
}

TEST(Designs, ResonatorPeaksAtUnity) {
  const std::vector<NamedValue> v = {{"Resonator Center", 1000.0f}, {"Resonator Width", 200.0f}};
  const double f = peak_at("Resonator EQ Filter", v, 500.0, 1500.0);
  EXPECT_NEAR(f, 1000.0, 1.0);
  EXPECT_NEAR(db_at("Resonator EQ Filter", v, f), 0.0, 1e-6);
  EXPECT_LT(db_at("Resonator EQ Filter", v, 10.0), -3.0);  // DC passes, attenuated
}

TEST(Designs, ShelvesAtTheirCornersAndEnds) {
  const std::vector<NamedValue> v = {{"ShelvingEQ LowFreq", 500.0f},
                                     {"ShelvingEQ LowGain", -10.0f},
                                     {"ShelvingEQ HighFreq", 4000.0f},
                                     {"ShelvingEQ HighGain", 2.0f}};
  EXPECT_NEAR(db_at("ShelvingEQ Filter", v, 0.5), -10.0, 0.05);
  EXPECT_NEAR(db_at("ShelvingEQ Filter", v, 500.0), -5.0, 0.15);
  EXPECT_NEAR(db_at("ShelvingEQ Filter", v, 4000.0), 1.0, 0.15);
  EXPECT_NEAR(db_at("ShelvingEQ Filter", v, 24000.0), 2.0, 0.05);
  // A corner at Nyquist leaves its section a constant.
  const std::vector<NamedValue> corner = {{"ShelvingEQ LowFreq", 24000.0f},
                                          {"ShelvingEQ LowGain", 6.0f},
                                          {"ShelvingEQ HighFreq", 24000.0f},
                                          {"ShelvingEQ HighGain", -20.0f}};
  for (double f : {20.0, 1000.0, 24000.0}) EXPECT_NEAR(db_at("ShelvingEQ Filter", corner, f), 6.0, 1e-6);
}

TEST(Designs, OnlyForTheEqualisers) {
  EXPECT_TRUE(has_design("ShelvingEQ Filter"));
  EXPECT_FALSE(has_design("Autopan Filter"));
  const std::vector<double> freqs{1000.0};
  EXPECT_FALSE(design_magnitude("Autopan Filter", {}, kRate, freqs));
  // A parameter missing from the values: no curve.
  EXPECT_FALSE(design_magnitude("BandPass Filter", std::vector<NamedValue>{{"Bandpass Center", 100.0f}},
                                kRate, freqs));
}

}  // namespace
}  // namespace kezfx
