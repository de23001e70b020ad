// The plug-ins in hosts nobody here wrote: the LV2 bundle validated, listed,
// described, run and timed by the LV2 tools, the LADSPA library analysed and
// run by the LADSPA SDK's hosts and by SoX, on the build tree. Every host's
// output is compared value for value with kezfx's float output on the same
// input: in studio mode (the plug-in's layout named) on input on the
// 16-bit grid and off it (24-bit and float noise), in host mode on the
// grid (where the module's 16-bit voice holds the input exactly); one
// plug-in at a time and chained in one host; and with the engine's chain
// through the C interface. A dual plug-in is the mono one on each channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "host_programs.h"
#include "plugins/catalog.h"

namespace kez::plugins::test {
namespace {

const fs::path kBundle = KEZ_LV2_BUNDLE_DIR;
const fs::path kLadspaDir = KEZ_LADSPA_DIR;
const std::string kKezfx = KEZFX_PATH;
// The LADSPA SDK's own amplifier, at gain 1 the identity: applyplugin
// writes 16-bit files only, and this gives kezfx's values through the same
// writer.
const std::string kIdentity = "/usr/lib/ladspa/amp.so";

// The names hosts and saved sessions know the plug-ins by: they never change.
struct StableName {
  const char *uri;
  const char *label;
  uint32_t id;
};
constexpr StableName kNames[] = {
    {"urn:kezdsp:lv2:bandpass-mono", "bandpass_mono", 0x4B5A00},
    {"urn:kezdsp:lv2:bandpass-stereo", "bandpass_stereo", 0x4B5A01},
    {"urn:kezdsp:lv2:chorus-mono", "chorus_mono", 0x4B5A02},
    {"urn:kezdsp:lv2:chorus-stereo", "chorus_stereo", 0x4B5A03},
    {"urn:kezdsp:lv2:compressor-mono", "compressor_mono", 0x4B5A04},
    {"urn:kezdsp:lv2:compressor-stereo", "compressor_stereo", 0x4B5A05},
    {"urn:kezdsp:lv2:flange-mono", "flange_mono", 0x4B5A06},
    {"urn:kezdsp:lv2:flange-stereo", "flange_stereo", 0x4B5A07},
    {"urn:kezdsp:lv2:highpass-mono", "highpass_mono", 0x4B5A08},
    {"urn:kezdsp:lv2:highpass-stereo", "highpass_stereo", 0x4B5A09},
    {"urn:kezdsp:lv2:mono-delay-mono", "mono_delay_mono", 0x4B5A0A},
    {"urn:kezdsp:lv2:mono-delay-stereo", "mono_delay_stereo", 0x4B5A0B},
    {"urn:kezdsp:lv2:stereo-delay-mono", "stereo_delay_mono", 0x4B5A0C},
    {"urn:kezdsp:lv2:stereo-delay-stereo", "stereo_delay_stereo", 0x4B5A0D},
    {"urn:kezdsp:lv2:parametric-eq-mono", "parametric_eq_mono", 0x4B5A0E},
    {"urn:kezdsp:lv2:parametric-eq-stereo", "parametric_eq_stereo", 0x4B5A0F},
    {"urn:kezdsp:lv2:phaser-mono", "phaser_mono", 0x4B5A10},
    {"urn:kezdsp:lv2:phaser-stereo", "phaser_stereo", 0x4B5A11},
    {"urn:kezdsp:lv2:resonator-eq-mono", "resonator_eq_mono", 0x4B5A12},
    {"urn:kezdsp:lv2:resonator-eq-stereo", "resonator_eq_stereo", 0x4B5A13},
    {"urn:kezdsp:lv2:ring-modulator-mono", "ring_modulator_mono", 0x4B5A14},
    {"urn:kezdsp:lv2:ring-modulator-stereo", "ring_modulator_stereo", 0x4B5A15},
    {"urn:kezdsp:lv2:shelving-eq-mono", "shelving_eq_mono", 0x4B5A16},
    {"urn:kezdsp:lv2:shelving-eq-stereo", "shelving_eq_stereo", 0x4B5A17},
    {"urn:kezdsp:lv2:surround-stereo", "surround_stereo", 0x4B5A19},
    {"urn:kezdsp:lv2:autopan-stereo", "autopan_stereo", 0x4B5A1B},
    {"urn:kezdsp:lv2:chorus-dual", "chorus_dual", 0x4B5A30},
    {"urn:kezdsp:lv2:flange-dual", "flange_dual", 0x4B5A31},
    {"urn:kezdsp:lv2:mono-delay-dual", "mono_delay_dual", 0x4B5A32},
};
constexpr size_t kPluginCount = std::size(kNames);

// A scratch folder, and the environment that makes the hosts find the
// build tree's plug-ins and nothing else: LV2_PATH holds the bundle and the
// LV2 vocabularies it refers to (classes, units, port properties).
class Hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kez-plugins-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "vocabularies");
    for (const char *vocabulary : {"core.lv2", "units.lv2", "port-props.lv2"})
      fs::create_directory_symlink(fs::path("/usr/lib/lv2") / vocabulary, dir_ / "vocabularies" / vocabulary);
    env_ = {"LV2_PATH=" + kBundle.parent_path().string() + ":" + (dir_ / "vocabularies").string(),
            "LADSPA_PATH=" + kLadspaDir.string()};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Outcome run(const std::vector<std::string> &args) const { return run_program(args, dir_, env_); }
  // Runs a program that must succeed.
  void must_run(const std::vector<std::string> &args) const {
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.command << "\n" << o.out;
  }

  fs::path dir_;
  std::vector<std::string> env_;
};

// kezfx's listing: provider -> parameter name -> {default, lowest, highest}.
using Listing = std::map<std::string, std::map<std::string, std::array<double, 3>>>;
Listing kezfx_listing(const Outcome &o) {
  Listing listing;
  std::istringstream lines(o.out);
  std::string line, provider;
  const std::regex header(R"re(^(\S.*?)  \(\S+: per-voice filter.*)re");
  const std::regex param(R"re(^\s+\S+\s+"([^"]+)"\s+default (\S+)\s+range (\S+) to (\S+)(\s.*)?$)re");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, header))
      provider = m[1];
    else if (std::regex_match(line, m, param))
      listing[provider][m[1]] = {std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
  }
  return listing;
}

TEST_F(Hosts, NamesAreStable) {
  ASSERT_EQ(all().size(), kPluginCount);
  for (size_t i = 0; i < kPluginCount; ++i) {
    EXPECT_EQ(all()[i].uri(), kNames[i].uri);
    EXPECT_EQ(all()[i].ladspa_label(), kNames[i].label);
    EXPECT_EQ(all()[i].ladspa_id(), kNames[i].id);
    EXPECT_GE(all()[i].ladspa_id(), kLadspaFirstId);
    EXPECT_LT(all()[i].ladspa_id(), kLadspaFirstId + kLadspaIdCount);
  }
}

// lv2_validate (sord_validate against the installed LV2 vocabularies)
// finds no error and gives no warning; lv2ls lists exactly our plug-ins.
TEST_F(Hosts, BundleValidatesAndLists) {
  std::vector<std::string> args{"lv2_validate"};
  for (const auto &entry : fs::directory_iterator(kBundle))
    if (entry.path().extension() == ".ttl") args.push_back(entry.path().string());
  ASSERT_EQ(args.size(), kPluginCount + 2);  // the manifest and one per plug-in
  const Outcome validate = run(args);
  EXPECT_EQ(validate.status, 0) << validate.out;
  EXPECT_NE(validate.out.find("Found 0 errors"), std::string::npos) << validate.out;
  EXPECT_EQ(validate.out.find("warning"), std::string::npos) << validate.out;

  const Outcome listed = run({"lv2ls"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  std::vector<std::string> sorted;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) sorted.push_back(line);
  std::vector<std::string> wanted;
  for (const StableName &n : kNames) wanted.push_back(n.uri);
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(sorted, wanted);
}

// The controls a host shows on a logarithmic scale: the frequencies.
const std::set<std::string, std::less<>> kLogarithmic = {
    "Bandpass Center", "Bandpass Width",     "Highpass Cutoff",    "ParmEQ Center",
    "Phaser Rate",     "Phaser BaseFreq",    "Resonator Center",   "Resonator Width",
    "Ring Mod Freq",   "ShelvingEQ LowFreq", "ShelvingEQ HighFreq"};

// lv2info shows every plug-in's ports with the names, ranges and defaults
// `kezfx list` shows at the rate the descriptions are written for, the mode
// switches as toggles and the frequencies on a logarithmic scale.
TEST_F(Hosts, Lv2infoShowsWhatKezfxListShows) {
  const Outcome list = run({kKezfx, "list", "-r", "48000"});
  ASSERT_EQ(list.status, 0) << list.out;
  const Listing listing = kezfx_listing(list);
  for (const Plugin &p : all()) {
    SCOPED_TRACE(p.uri());
    const Outcome info = run({"lv2info", p.uri()});
    ASSERT_EQ(info.status, 0) << info.out;
    // One block per port: "Port N:" then indented "Key: value" lines.
    std::vector<std::map<std::string, std::string>> ports;
    std::istringstream lines(info.out);
    const std::regex port_line(R"re(^\tPort (\d+):$)re");
    const std::regex field(R"re(^\t\t(\w+):\s+(.*)$)re");
    const std::regex more(R"re(^\t\t\s+(\S.*)$)re");  // a further value of the last field
    std::smatch m;
    std::string key;
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_match(line, m, port_line)) {
        ports.emplace_back();
      } else if (!ports.empty() && std::regex_match(line, m, field)) {
        key = m[1];
        ports.back()[key] = m[2];
      } else if (!ports.empty() && !key.empty() && std::regex_match(line, m, more)) {
        ports.back()[key] += " " + std::string(m[1]);
      }
    }
    ASSERT_EQ(ports.size(), p.port_count());
    for (uint32_t i = 0; i < p.first_control(); ++i) {
      EXPECT_NE(ports[i]["Type"].find("AudioPort"), std::string::npos);
      EXPECT_NE(ports[i]["Type"].find(i < p.channels() ? "InputPort" : "OutputPort"), std::string::npos);
    }
    const auto &params = listing.at(p.effect().name);
    ASSERT_EQ(params.size(), p.effect().params.size());
    for (size_t k = 0; k < p.effect().params.size(); ++k) {
      auto &port = ports[p.first_control() + k];
      const ParamInfo &described = p.effect().params[k];
      SCOPED_TRACE(described.name);
      EXPECT_EQ(port["Symbol"], described.symbol);
      ASSERT_EQ(params.count(port["Name"]), 1u) << port["Name"];
      const auto &[def, lowest, highest] = params.at(port["Name"]);
      // lv2info prints six decimals.
      EXPECT_NEAR(std::stod(port["Default"]), def, 5e-7);
      EXPECT_NEAR(std::stod(port["Minimum"]), lowest, 5e-7);
      EXPECT_NEAR(std::stod(port["Maximum"]), highest, 5e-7);
      EXPECT_EQ(port["Properties"].find("toggled") != std::string::npos,
                described.control == Control::Toggle);
      EXPECT_EQ(port["Properties"].find("logarithmic") != std::string::npos,
                kLogarithmic.contains(described.name));
    }
  }
}

// lv2bench instantiates and runs every plug-in at block sizes 1, 64, 512 and
// 4096.
TEST_F(Hosts, Lv2benchRunsEveryPlugin) {
  for (const char *block : {"1", "64", "512", "4096"}) {
    SCOPED_TRACE(block);
    const Outcome bench = run({"lv2bench", "-b", block, "-n", "8192"});
    ASSERT_EQ(bench.status, 0) << bench.out;
    for (const StableName &n : kNames) {
      const std::regex timed("(^|\n)[0-9.]+ " + std::string(n.uri) + "\n");
      EXPECT_TRUE(std::regex_search(bench.out, timed)) << n.uri << " missing from\n" << bench.out;
    }
  }
}

// analyseplugin and listplugins find every plug-in with its stable label and
// ID; every control port has the range kezfx lists, toggles are toggles, and
// a default the format can state exactly is the table's.
TEST_F(Hosts, LadspaLibraryAnalyses) {
  const Outcome list = run({kKezfx, "list", "-r", "48000"});
  ASSERT_EQ(list.status, 0) << list.out;
  const Listing listing = kezfx_listing(list);
  const Outcome listed = run({"listplugins"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  const Outcome analysed = run({"analyseplugin", "kezdsp.so"});
  ASSERT_EQ(analysed.status, 0) << analysed.out;
  // One block per plug-in, split at each "Plugin Name:".
  std::vector<std::string> blocks;
  for (size_t at = analysed.out.find("Plugin Name:"); at != std::string::npos;) {
    const size_t next = analysed.out.find("Plugin Name:", at + 1);
    blocks.push_back(analysed.out.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  ASSERT_EQ(blocks.size(), kPluginCount) << analysed.out;
  for (size_t i = 0; i < kPluginCount; ++i) {
    const Plugin &p = all()[i];
    const std::string &b = blocks[i];
    SCOPED_TRACE(kNames[i].label);
    EXPECT_NE(b.find("Plugin Label: \"" + std::string(kNames[i].label) + "\""), std::string::npos) << b;
    EXPECT_NE(b.find("Plugin Unique ID: " + std::to_string(kNames[i].id) + "\n"), std::string::npos) << b;
    EXPECT_NE(b.find("Environment: Normal or Hard Real-Time"), std::string::npos) << b;
    EXPECT_NE(listed.out.find(p.name() + " (" + std::to_string(kNames[i].id) + "/" + kNames[i].label + ")"),
              std::string::npos);
    const auto &params = listing.at(p.effect().name);
    for (const ParamInfo &described : p.effect().params) {
      SCOPED_TRACE(described.name);
      const std::regex port("\"" + std::string(described.name) +
                            R"re(( \([^)]*\))?" input, control, ([^\n]*))re");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(b, m, port)) << b;
      const std::string hints = m[2];
      const auto &[def, lowest, highest] = params.at(described.name);
      if (described.control == Control::Toggle) {
        EXPECT_NE(hints.find("toggle"), std::string::npos) << hints;
      } else {
        std::smatch r;
        ASSERT_TRUE(std::regex_search(hints, r, std::regex(R"re(^(\S+) to (\S+), default (\S+))re")))
            << hints;
        EXPECT_FLOAT_EQ(std::stof(r[1]), static_cast<float>(lowest));
        EXPECT_FLOAT_EQ(std::stof(r[2]), static_cast<float>(highest));
        for (const double exact : {lowest, highest, 0.0, 1.0, 100.0, 440.0})
          if (def == exact) {
            EXPECT_EQ(std::stod(r[3]), def);
          }
      }
    }
  }
}

// The default analyseplugin derives from every control's hint: the point the
// format can state (a bound, 0, 1, 100, 440, or a quarter, half or three
// quarters of the range, logarithmically for a frequency) nearest the
// table's default, on the control's own scale. Where two are equally near
// (Phaser Rate: 2 Hz is an octave from 1 and from 4) the bound is stated.
TEST_F(Hosts, LadspaDefaultOfEveryControl) {
  const std::map<std::string, std::string> expected = {
      {"Autopan Rate (ms)", "20 to 10000, default 2515"},
      {"Autopan Mode", "toggled, default 1"},
      {"Bandpass Center (Hz)", "20 to 23999, default 4077.58, logarithmic"},
      {"Bandpass Width (Hz)", "20 to 23999, default 440, logarithmic"},
      {"Chorus Mix (wet)", "0 to 1, default 0.5"},
      {"Chorus Depth (ms)", "1 to 1000, default 1"},
      {"Chorus Rate (ms/s)", "0.01 to 50, default 12.5075"},
      {"Chorus Feedback", "-0.9 to 0.9, default 0"},
      {"Chorus Delay (ms)", "0 to 200, default 1"},
      {"Compressor Ratio", "1 to 10, default 3.25"},
      {"Compressor Mix (wet)", "0 to 1, default 1"},
      {"Flange Mix (wet)", "0 to 1, default 0.5"},
      {"Flange Depth (ms)", "1 to 1000, default 1"},
      {"Flange SweepRate (ms/s)", "0.01 to 10, default 2.5075"},
      {"Flange Feedback", "-0.9 to 0.9, default 0.9"},
      {"Highpass Cutoff (Hz)", "20 to 23999, default 4077.58, logarithmic"},
      {"Mono Delay Time (ms)", "0.01 to 2000, default 100"},
      {"Mono Delay Feedback", "0 to 1, default 0.5"},
      {"Mono Delay Mix (wet)", "0 to 1, default 0.5"},
      {"Stereo Delay TimeL (ms)", "0.01 to 2000, default 100"},
      {"Stereo Delay TimeR (ms)", "0.01 to 2000, default 100"},
      {"Stereo Delay Feedback", "0 to 1, default 0.5"},
      {"Stereo Delay Mix (wet)", "0 to 1, default 0.5"},
      {"ParmEQ Center (Hz)", "20 to 23999, default 692.806, logarithmic"},
      {"ParmEQ Q", "0.01 to 1, default 1"},
      {"ParmEQ Gain", "-18 to 18, default -9"},
      {"Phaser Feedback", "0 to 1, default 0.75"},
      {"Phaser Rate (Hz)", "0.01 to 4, default 4, logarithmic"},
      {"Phaser Range (oct)", "0.01 to 4, default 4"},
      {"Phaser BaseFreq (Hz)", "20 to 20000, default 112.468, logarithmic"},
      {"Phaser Mix (wet)", "0 to 1, default 0.75"},
      {"Resonator Center (Hz)", "20 to 24000, default 692.82, logarithmic"},
      {"Resonator Width (Hz)", "20 to 24000, default 117.713, logarithmic"},
      {"Ring Mod Freq (Hz)", "1 to 24000, default 1, logarithmic"},
      {"Ring Mod Mode", "toggled, default 1"},
      {"Ring Mod Mix (wet)", "0 to 1, default 0.5"},
      {"ShelvingEQ LowFreq (Hz)", "20 to 24000, default 440, logarithmic"},
      {"ShelvingEQ LowGain (dB)", "-20 to 20, default -10"},
      {"ShelvingEQ HighFreq (Hz)", "20 to 24000, default 4077.71, logarithmic"},
      {"ShelvingEQ HighGain (dB)", "-20 to 20, default 1"},
      {"Rear Delay (frames)", "0 to 32, default 32"},
      {"FB Pan", "0 to 1, default 0"},
  };
  const Outcome analysed = run({"analyseplugin", "kezdsp.so"});
  ASSERT_EQ(analysed.status, 0) << analysed.out;
  std::map<std::string, std::string> seen;
  size_t controls = 0;
  std::istringstream lines(analysed.out);
  const std::regex control(R"re(^\s+"([^"]+)" input, control, (.*)$)re");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, m, control)) continue;
    ++controls;
    const auto at = seen.emplace(m[1], m[2]).first;
    EXPECT_EQ(at->second, m[2].str()) << m[1] << ": the mono and the stereo plug-in differ";
  }
  size_t expected_controls = 0;
  for (const Plugin &p : all()) expected_controls += p.effect().params.size();
  EXPECT_EQ(controls, expected_controls) << analysed.out;
  EXPECT_EQ(seen, expected);
}

// `cmake --install` of the plug-ins' component puts the bundle and the
// library where hosts look, and hosts find them there.
TEST_F(Hosts, InstalledWhereHostsLook) {
  const fs::path prefix = dir_ / "prefix";
  must_run(
      {KEZ_CMAKE_COMMAND, "--install", KEZ_BUILD_DIR, "--prefix", prefix.string(), "--component", "plugins"});
  const fs::path bundle = prefix / "lib/lv2/kezdsp.lv2";
  EXPECT_TRUE(fs::exists(bundle / "manifest.ttl"));
  EXPECT_TRUE(fs::exists(bundle / "kezdsp.so"));
  for (const Plugin &p : all()) {
    const std::string tail = p.uri().substr(std::string(kUriPrefix).size());
    EXPECT_TRUE(fs::exists(bundle / (tail + ".ttl"))) << tail;
  }
  ASSERT_TRUE(fs::exists(prefix / "lib/ladspa/kezdsp.so"));
  const Outcome listed =
      run_program({"lv2ls"}, dir_,
                  {"LV2_PATH=" + (prefix / "lib/lv2").string() + ":" + (dir_ / "vocabularies").string()});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), static_cast<long>(kPluginCount))
      << listed.out;
  const Outcome analysed =
      run_program({"analyseplugin", "-l", (prefix / "lib/ladspa/kezdsp.so").string()}, dir_);
  EXPECT_EQ(analysed.status, 0) << analysed.out;
  EXPECT_EQ(std::count(analysed.out.begin(), analysed.out.end(), '\n'), static_cast<long>(kPluginCount))
      << analysed.out;
}

// ---- results -----------------------------------------------------------------

constexpr int kRate = 44100;  // not the rate the descriptions are written for
constexpr size_t kFrames = 33075;

// Sines, a little noise and an impulse, each channel its own, on the 16-bit
// grid (kezfx plays a float file as a 16-bit voice), well below full scale
// so that no host clips even where an effect rings.
std::vector<float> test_input(int channels) {
  const double freqs[2][2] = {{440.0, 3100.0}, {555.0, 1730.0}};
  uint32_t seed = 0x2545F491u + static_cast<uint32_t>(channels);
  std::vector<float> v;
  for (size_t n = 0; n < kFrames; ++n) {
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double t = static_cast<double>(n) / kRate;
      double x = 0.06 * std::sin(2 * std::numbers::pi * freqs[c][0] * t) +
                 0.03 * std::sin(2 * std::numbers::pi * freqs[c][1] * t) +
                 0.01 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
      if (n == 0) x = c == 0 ? 0.25 : -0.125;
      v.push_back(static_cast<float>(std::nearbyint(x * 32768.0) / 32768.0));
    }
  }
  return v;
}

// A setting of every control: the table's defaults; every range at 30 % (at
// the test's rate); or control k of n at (k + 1) / (n + 1) of its range, so
// that controls of the same range (a centre and a width, two delay times, a
// feedback and a mix) differ and each port is seen to reach its own
// parameter. The toggles are turned over in the last two.
enum class Setting { Defaults, AllAt30Percent, EachItsOwnShare };
std::vector<float> setting(const Plugin &p, Setting which) {
  std::vector<float> values;
  const auto &params = p.effect().params;
  for (size_t k = 0; k < params.size(); ++k) {
    const ParamInfo &described = params[k];
    const float share = which == Setting::AllAt30Percent
                            ? 0.3f
                            : static_cast<float>(k + 1) / static_cast<float>(params.size() + 1);
    if (which == Setting::Defaults)
      values.push_back(described.default_value);
    else if (described.control == Control::Toggle)
      values.push_back(described.default_value != 0.0f ? 0.0f : 1.0f);
    else
      values.push_back(described.lower + (upper_at(described, kRate) - described.lower) * share);
  }
  return values;
}

class HostResults : public Hosts, public ::testing::WithParamInterface<size_t> {};

// For each setting: kezfx's float output, then every host's on the same
// float file, equal value for value. At the defaults the LV2 hosts are given
// no value at all (they take the descriptions' defaults); LADSPA hosts are
// given every value, since the format cannot state most defaults exactly.
// SoX writes a 32-bit integer file: its float writer keeps only 24 bits of
// fixed point, its integer one every bit of its samples.
TEST_P(HostResults, EqualKezfx) {
  const Plugin &p = all()[GetParam()];
  const std::string channels = std::to_string(p.channels());
  write_float_wav(dir_ / "in.wav", kRate, static_cast<int>(p.channels()),
                  test_input(static_cast<int>(p.channels())));
  for (const Setting which : {Setting::Defaults, Setting::AllAt30Percent, Setting::EachItsOwnShare}) {
    const bool defaults = which == Setting::Defaults;
    SCOPED_TRACE(defaults                           ? "defaults"
                 : which == Setting::AllAt30Percent ? "every control at 30 % of its range"
                                                    : "each control at its own share of its range");
    const std::vector<float> values = setting(p, which);
    std::vector<std::string> kezfx{
        kKezfx,  "apply",  "in.wav", "kezfx.wav",     "-e",
        "float", "--tail", "0",      p.effect().name, std::string("layout=") + p.layout_word()};
    std::vector<std::string> host{kKezfx, "apply", "--host", "in.wav", "host.wav",
                                  "-e",   "float", "--tail", "0",      p.effect().name};
    std::vector<std::string> lv2apply{"lv2apply", "-i", "in.wav", "-o", "lv2apply.wav"};
    std::vector<std::string> lv2file{"lv2file", "-i", "in.wav", "-o", "lv2file.wav"};
    std::vector<std::string> lv2proc{"lv2proc", "-i", "in.wav", "-o", "lv2proc.wav"};
    std::vector<std::string> applyplugin{"applyplugin", "in.wav", "applyplugin.wav", "kezdsp.so",
                                         p.ladspa_label()};
    std::vector<std::string> sox{"sox", "-D",      "in.wav", "-e",        "signed-integer", "-b",
                                 "32",  "sox.wav", "ladspa", "kezdsp.so", p.ladspa_label()};
    for (size_t k = 0; k < values.size(); ++k) {
      const ParamInfo &described = p.effect().params[k];
      const std::string text = shortest(values[k]);
      applyplugin.push_back(text);
      sox.push_back(text);
      if (defaults) continue;
      kezfx.push_back(std::string(described.name) + "=" + text);
      host.push_back(std::string(described.name) + "=" + text);
      lv2apply.insert(lv2apply.end(), {"-c", described.symbol, text});
      lv2file.insert(lv2file.end(), {"-p", std::string(described.symbol) + ":" + text});
      lv2proc.insert(lv2proc.end(), {"-c", std::string(described.symbol) + ":" + text});
    }
    for (auto *lv2 : {&lv2apply, &lv2file, &lv2proc}) lv2->push_back(p.uri());
    must_run(kezfx);
    const FloatAudio expected = read_float_audio(dir_ / "kezfx.wav");
    ASSERT_EQ(expected.values.size(), kFrames * p.channels());
    // Host mode plays the module's own layouts: on the 16-bit grid it gives
    // the same values.
    if (!p.dual) {
      must_run(host);
      EXPECT_EQ(first_difference(expected, read_float_audio(dir_ / "host.wav")), "") << "kezfx --host";
    }
    for (const auto *host : {&lv2apply, &lv2file, &lv2proc, &sox}) {
      SCOPED_TRACE(host->front());
      must_run(*host);
      EXPECT_EQ(first_difference(expected, read_float_audio(dir_ / (host->front() + ".wav"))), "");
    }
    // applyplugin writes 16-bit samples: kezfx's values through its writer.
    must_run(applyplugin);
    must_run(
        {"applyplugin", "kezfx.wav", "kezfx16.wav", kIdentity, p.stereo ? "amp_stereo" : "amp_mono", "1"});
    EXPECT_EQ(
        first_difference(read_float_audio(dir_ / "kezfx16.wav"), read_float_audio(dir_ / "applyplugin.wav")),
        "");
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, HostResults, ::testing::Range<size_t>(0, kPluginCount),
                         [](const auto &info) { return std::string(kNames[info.param].label); });

// ---- against the engine, off the 16-bit grid -----------------------------------

const std::string kEngineApply = KEZ_ENGINE_APPLY_PATH;

// Noise and sines at about 0.3 of full scale, each channel its own: on the
// 24-bit grid (`bits` 24), or with every bit a float has (`bits` 0).
std::vector<float> fine_input(int channels, int bits) {
  uint32_t seed = 0x1b873593u + static_cast<uint32_t>(channels * 7 + bits);
  std::vector<float> v;
  for (size_t n = 0; n < kFrames; ++n) {
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double t = static_cast<double>(n) / kRate;
      double x = 0.12 * std::sin(2 * std::numbers::pi * (c == 0 ? 440.0 : 555.0) * t) +
                 0.05 * std::sin(2 * std::numbers::pi * (c == 0 ? 3100.0 : 1730.0) * t) +
                 0.1 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
      if (n == 0) x = c == 0 ? 0.25 : -0.125;
      if (bits > 0) x = std::nearbyint(std::ldexp(x, bits - 1)) / std::ldexp(1.0, bits - 1);
      v.push_back(static_cast<float>(x));
    }
  }
  return v;
}

// One stage of a chain as every host names it.
struct Step {
  const Plugin *plugin;
  std::vector<std::pair<const ParamInfo *, float>> changed;  // the rest at their defaults

  // The engine's words: the layout, the effect, the changed values.
  std::vector<std::string> engine_words() const {
    std::vector<std::string> w = {"--layout", plugin->layout_word(), plugin->effect().name};
    for (const auto &[info, value] : changed) w.push_back(std::string(info->symbol) + "=" + shortest(value));
    return w;
  }
  // kezfx's: the effect, its layout, the changed values.
  std::vector<std::string> kezfx_words() const {
    std::vector<std::string> w = {plugin->effect().name, std::string("layout=") + plugin->layout_word()};
    for (const auto &[info, value] : changed) w.push_back(std::string(info->symbol) + "=" + shortest(value));
    return w;
  }
  // Every control's value in port order, as LADSPA hosts take them.
  std::vector<std::string> ladspa_values() const {
    std::vector<std::string> w;
    for (const ParamInfo &info : plugin->effect().params) {
      float v = info.default_value;
      for (const auto &[changed_info, value] : changed)
        if (changed_info == &info) v = value;
      w.push_back(shortest(v));
    }
    return w;
  }
  std::vector<std::string> lv2apply_controls() const {
    std::vector<std::string> w;
    for (const auto &[info, value] : changed) w.insert(w.end(), {"-c", info->symbol, shortest(value)});
    return w;
  }
};

const Plugin &plugin_named(const std::string &label) {
  for (const Plugin &p : all())
    if (p.ladspa_label() == label) return p;
  throw std::runtime_error("no plug-in " + label);
}

Step step(const std::string &label, std::vector<std::pair<std::string, float>> values = {}) {
  Step s{&plugin_named(label), {}};
  for (const auto &[symbol, value] : values) {
    const auto params = s.plugin->effect().params;
    const auto info =
        std::find_if(params.begin(), params.end(), [&](const ParamInfo &p) { return symbol == p.symbol; });
    if (info == params.end()) throw std::runtime_error(label + " has no control " + symbol);
    s.changed.emplace_back(&*info, value);
  }
  return s;
}

class EngineResults : public Hosts {
 protected:
  // kezfx's float output for a chain on in.wav, in studio mode (as
  // engine.wav), which the engine's chain through the C interface also
  // gives.
  FloatAudio engine(const std::vector<Step> &chain) const {
    std::vector<std::string> args = {kKezfx, "apply", "in.wav", "engine.wav", "-e", "float", "--tail", "0"};
    for (const Step &s : chain)
      for (const std::string &w : s.kezfx_words()) args.push_back(w);
    must_run(args);
    const FloatAudio studio = read_float_audio(dir_ / "engine.wav");
    args = {kEngineApply, "in.wav", "c.wav"};
    for (const Step &s : chain)
      for (const std::string &w : s.engine_words()) args.push_back(w);
    must_run(args);
    EXPECT_EQ(first_difference(studio, read_float_audio(dir_ / "c.wav")), "") << "the C interface";
    return studio;
  }
  // The chain through lv2apply, one plug-in at a time with float files
  // between (the values between plug-ins are floats).
  FloatAudio lv2apply(const std::vector<Step> &chain) const {
    std::string from = "in.wav";
    for (size_t i = 0; i < chain.size(); ++i) {
      const std::string to = "lv2apply" + std::to_string(i) + ".wav";
      std::vector<std::string> args = {"lv2apply", "-i", from, "-o", to};
      for (const std::string &w : chain[i].lv2apply_controls()) args.push_back(w);
      args.push_back(chain[i].plugin->uri());
      must_run(args);
      from = to;
    }
    return read_float_audio(dir_ / from);
  }
  // The plug-in through SoX (a 32-bit integer file: exact for these
  // values, which stay below full scale).
  FloatAudio sox(const std::vector<Step> &chain) const {
    std::vector<std::string> args = {"sox", "-D", "in.wav", "-e", "signed-integer", "-b", "32", "sox.wav"};
    for (const Step &s : chain) {
      args.insert(args.end(), {"ladspa", "kezdsp.so", s.plugin->ladspa_label()});
      for (const std::string &w : s.ladspa_values()) args.push_back(w);
    }
    must_run(args);
    return read_float_audio(dir_ / "sox.wav");
  }
  // The chain in one applyplugin command against the engine's output
  // through the same 16-bit writer.
  void expect_applyplugin_equals_engine(const std::vector<Step> &chain) const {
    std::vector<std::string> args = {"applyplugin", "in.wav", "applyplugin.wav"};
    for (const Step &s : chain) {
      args.insert(args.end(), {"kezdsp.so", s.plugin->ladspa_label()});
      for (const std::string &w : s.ladspa_values()) args.push_back(w);
    }
    must_run(args);
    must_run({"applyplugin", "engine.wav", "engine16.wav", kIdentity,
              chain.back().plugin->stereo ? "amp_stereo" : "amp_mono", "1"});
    EXPECT_EQ(
        first_difference(read_float_audio(dir_ / "engine16.wav"), read_float_audio(dir_ / "applyplugin.wav")),
        "");
  }
};

class EveryPluginAgainstTheEngine : public EngineResults, public ::testing::WithParamInterface<size_t> {};

// Every plug-in (the dual ones included) at its defaults and with every
// control at 30 %, on 24-bit and on float noise: lv2apply and applyplugin
// equal kezfx's studio mode (and the engine's chain) value for value, and so does SoX on the 24-bit noise
// (it hands a plug-in its samples rounded to 24 bits, which hold the 24-bit
// noise exactly but not every float).
TEST_P(EveryPluginAgainstTheEngine, HostsEqualTheEngine) {
  const Plugin &p = all()[GetParam()];
  for (const int bits : {24, 0}) {
    SCOPED_TRACE(bits == 24 ? "24-bit noise" : "float noise");
    write_float_wav(dir_ / "in.wav", kRate, static_cast<int>(p.channels()),
                    fine_input(static_cast<int>(p.channels()), bits));
    for (const bool defaults : {true, false}) {
      SCOPED_TRACE(defaults ? "defaults" : "every control at 30 % of its range");
      Step s{&p, {}};
      const std::vector<float> values = setting(p, defaults ? Setting::Defaults : Setting::AllAt30Percent);
      if (!defaults)
        for (size_t k = 0; k < values.size(); ++k) s.changed.emplace_back(&p.effect().params[k], values[k]);
      const FloatAudio expected = engine({s});
      ASSERT_EQ(expected.values.size(), kFrames * p.channels());
      EXPECT_EQ(first_difference(expected, lv2apply({s})), "") << "lv2apply";
      if (bits == 24) {
        EXPECT_EQ(first_difference(expected, sox({s})), "") << "sox";
      }
      expect_applyplugin_equals_engine({s});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, EveryPluginAgainstTheEngine, ::testing::Range<size_t>(0, kPluginCount),
                         [](const auto &info) { return std::string(kNames[info.param].label); });

// Chains of two and three plug-ins in one host (applyplugin, which takes
// several plug-ins in one command; lv2apply one at a time with float files
// between) equal kezfx's studio chain of the same stages. (SoX chains them
// too, but hands each plug-in its 32-bit samples rounded to 24 bits, as
// (s + 64) & ~127: a plug-in's output on the 2^-26 grid does not reach the
// next one whole.)
TEST_F(EngineResults, ChainsEqualThePluginsChainedInOneHost) {
  const std::vector<std::pair<int, std::vector<Step>>> chains = {
      {1, {step("highpass_mono", {{"cutoff", 300.0f}}), step("chorus_mono", {{"depth", 30.0f}})}},
      {1,
       {step("parametric_eq_mono", {{"gain", 2.0f}}), step("mono_delay_mono", {{"time", 40.0f}}),
        step("compressor_mono")}},
      {2,
       {step("shelving_eq_stereo"), step("flange_dual", {{"mix", 0.4f}}),
        step("autopan_stereo", {{"rate", 700.0f}})}},
      {2,
       {step("chorus_dual", {{"feedback", 0.3f}}), step("ring_modulator_stereo"),
        step("surround_stereo", {{"fb_pan", 0.6f}})}},
  };
  for (const auto &[channels, chain] : chains) {
    std::string words;
    for (const Step &s : chain) words += " " + s.plugin->ladspa_label();
    SCOPED_TRACE(words);
    write_float_wav(dir_ / "in.wav", kRate, channels, fine_input(channels, 24));
    const FloatAudio expected = engine(chain);
    EXPECT_EQ(first_difference(expected, lv2apply(chain)), "") << "lv2apply";
    expect_applyplugin_equals_engine(chain);
  }
}

// A dual plug-in in a real host is the mono plug-in on each channel, so a
// stereo input stays stereo; the stereo plug-in writes the left input's
// result to both outputs.
TEST_F(EngineResults, DualIsTheMonoPluginOnEachChannel) {
  const std::vector<float> stereo = fine_input(2, 0);
  std::vector<float> left, right;
  for (size_t i = 0; i < stereo.size(); i += 2) {
    left.push_back(stereo[i]);
    right.push_back(stereo[i + 1]);
  }
  write_float_wav(dir_ / "stereo.wav", kRate, 2, stereo);
  write_float_wav(dir_ / "left.wav", kRate, 1, left);
  write_float_wav(dir_ / "right.wav", kRate, 1, right);
  for (const char *slug : {"chorus", "flange", "mono-delay"}) {
    SCOPED_TRACE(slug);
    const std::string uri = std::string(kUriPrefix) + slug;
    auto lv2apply = [&](const std::string &in, const std::string &out, const std::string &layout) {
      must_run(
          {"lv2apply", "-i", in, "-o", out, "-c", "mix", "0.7", "-c", "feedback", "0.4", uri + "-" + layout});
      return read_float_audio(dir_ / out);
    };
    const FloatAudio dual = lv2apply("stereo.wav", "dual.wav", "dual");
    const FloatAudio own = lv2apply("stereo.wav", "own.wav", "stereo");
    FloatAudio split[2];
    split[0] = lv2apply("left.wav", "l.wav", "mono");
    split[1] = lv2apply("right.wav", "r.wav", "mono");
    ASSERT_EQ(dual.values.size(), stereo.size());
    for (int c = 0; c < 2; ++c) {
      FloatAudio channel = split[c];
      channel.values.clear();
      for (size_t i = static_cast<size_t>(c); i < dual.values.size(); i += 2)
        channel.values.push_back(dual.values[i]);
      EXPECT_EQ(first_difference(split[c], channel), "") << "channel " << c;
    }
    EXPECT_NE(split[0].values, split[1].values) << "a stereo input stays stereo";
    size_t differing = 0;
    for (size_t i = 0; i < own.values.size(); i += 2) differing += own.values[i] != own.values[i + 1];
    EXPECT_EQ(differing, 0u) << "the stereo plug-in feeds both outputs from the left input";
  }
}

}  // namespace
}  // namespace kez::plugins::test
