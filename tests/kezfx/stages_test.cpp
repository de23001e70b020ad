// The edit stages of a chain against sox, where the two mean the same
// thing: a gain's level, the frames a trim and a pad keep and add, a fade's
// curve for each of sox's shapes, a remix's channels; and -n --stats against
// sox's stats of the same file.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

double db(double ratio) { return 20.0 * std::log10(ratio); }

class StagesTest : public ToolTest {
 protected:
  // A 2 s stereo 16-bit file: 1 kHz on the left, 300 Hz on the right, at -6 dBFS.
  void SetUp() override {
    ToolTest::SetUp();
    std::vector<int16_t> left = sine16(1000, 48000, 96000, 16384);
    std::vector<int16_t> right = sine16(300, 48000, 96000, 16384);
    std::vector<int16_t> both;
    for (size_t i = 0; i < left.size(); ++i) {
      both.push_back(left[i]);
      both.push_back(right[i]);
    }
    write_pcm16(file("in.wav"), 48000, 2, both);
  }
  // sox without dither, as 32-bit floats.
  void sox(const std::string &in, const std::string &out, const std::string &effects) const {
    const Outcome o = shell("sox -D " + in + " -e floating-point -b 32 " + out + " " + effects);
    ASSERT_EQ(o.status, 0) << o.err;
  }
  void ours(const std::string &in, const std::string &out, const std::vector<std::string> &chain) const {
    std::vector<std::string> args = {"apply", in, out, "-e", "float"};
    args.insert(args.end(), chain.begin(), chain.end());
    const Outcome o = kezfx(args);
    ASSERT_EQ(o.status, 0) << o.err;
  }
};

TEST_F(StagesTest, GainIsSoxsGainWithinAHundredthOfADecibel) {
  for (const char *level : {"-3", "-20.5", "6"}) {
    ours("in.wav", "k.wav", {"gain", level});
    sox("in.wav", "s.wav", std::string("gain ") + level);
    const Audio k = read_audio(file("k.wav"));
    const Audio s = read_audio(file("s.wav"));
    ASSERT_EQ(k.frames(), s.frames());
    std::vector<double> kl, sl;
    for (size_t i = 0; i < k.frames(); ++i) {
      kl.push_back(k.values[2 * i]);
      sl.push_back(s.values[2 * i]);
    }
    const double a = sine_amplitude(kl, 1000, 48000, 0, kl.size());
    EXPECT_NEAR(db(a / sine_amplitude(sl, 1000, 48000, 0, sl.size())), 0.0, 0.01) << level;
    EXPECT_NEAR(db(a / 0.5), std::stod(level), 0.01) << level;
  }
}

TEST_F(StagesTest, TrimAndPadKeepSoxsFramesExactly) {
  struct Case {
    std::vector<std::string> ours;
    std::string sox;
  };
  const Case cases[] = {
      {{"trim", "0.5", "1"}, "trim 0.5 1"},
      {{"trim", "4801s"}, "trim 4801s"},
      {{"trim", "0:01.25"}, "trim 0:01.25"},
      {{"pad", "0.25", "4800s"}, "pad 0.25 4800s"},
      {{"trim", "0.1", "0.3", "pad", "1", "remix", "2"}, "trim 0.1 0.3 pad 1 remix 2"},
  };
  for (const Case &c : cases) {
    // 16 bits in and out: neither moves a value, so the samples are the same.
    std::vector<std::string> args = {"apply", "in.wav", "k.wav"};
    args.insert(args.end(), c.ours.begin(), c.ours.end());
    ASSERT_EQ(kezfx(args).status, 0);
    ASSERT_EQ(shell("sox -D in.wav -b 16 s.wav " + c.sox).status, 0);
    EXPECT_EQ(read_pcm16(file("k.wav")), read_pcm16(file("s.wav"))) << c.sox;
  }
}

TEST_F(StagesTest, FadeShapesFollowSoxsCurves) {
  // A steady 0.5 on both channels through a 0.5 s fade-in and a 0.25 s
  // fade-out, compared at points along both.
  write_pcm16(file("dc.wav"), 48000, 1, std::vector<int16_t>(48000, 16384));
  for (const char *shape : {"t", "q", "h", "l", "p"}) {
    ours("dc.wav", "k.wav", {"fade", shape, "0.5", "0.25"});
    sox("dc.wav", "s.wav", std::string("fade ") + shape + " 0.5 1 0.25");
    const Audio k = read_audio(file("k.wav"));
    const Audio s = read_audio(file("s.wav"));
    ASSERT_EQ(k.frames(), s.frames()) << shape;
    for (size_t at : {240, 2400, 12000, 20000, 23999, 24000, 30000, 36001, 40000, 46000, 47900}) {
      // Below -80 dB a hundredth of a decibel is finer than the float output.
      if (s.values[at] < 1e-4) continue;
      EXPECT_NEAR(db(k.values[at] / s.values[at]), 0.0, 0.01) << shape << " at frame " << at;
    }
  }
}

TEST_F(StagesTest, ChannelsAndRemixAreSoxs) {
  struct Case {
    std::vector<std::string> ours;
    std::string sox;
    std::string input;
  };
  write_pcm16(file("mono.wav"), 48000, 1, sine16(440, 48000, 4800, 16384));
  const Case cases[] = {
      {{"channels", "1"}, "channels 1", "in.wav"},    {{"remix", "2", "1"}, "remix 2 1", "in.wav"},
      {{"remix", "2"}, "remix 2", "in.wav"},          {{"channels", "2"}, "channels 2", "mono.wav"},
      {{"remix", "1", "1"}, "remix 1 1", "mono.wav"},
  };
  for (const Case &c : cases) {
    ours(c.input, "k.wav", c.ours);
    sox(c.input, "s.wav", c.sox);
    const Audio k = read_audio(file("k.wav"));
    const Audio s = read_audio(file("s.wav"));
    ASSERT_EQ(k.channels, s.channels) << c.sox;
    ASSERT_EQ(k.values.size(), s.values.size()) << c.sox;
    double worst = 0;
    for (size_t i = 0; i < k.values.size(); ++i)
      worst = std::max(worst, std::fabs(k.values[i] - s.values[i]));
    // Both take the 16-bit values exactly; a mean differs by its rounding at most.
    EXPECT_LE(worst, 0x1p-26) << c.sox;
  }
}

// The value after `label` in the column `column` of a stats table.
double figure(const std::string &table, const std::string &label, int column) {
  size_t at = table.find("\n" + label);
  if (at == std::string::npos && table.starts_with(label)) at = 0;
  if (at == std::string::npos) return NAN;
  std::string line = table.substr(at + 1, table.find('\n', at + 1) - at - 1);
  line = line.substr(label.size());
  double values[3] = {NAN, NAN, NAN};
  std::sscanf(line.c_str(), "%lf %lf %lf", &values[0], &values[1], &values[2]);
  return values[column];
}

TEST_F(StagesTest, NullOutputStatsAreSoxsStats) {
  const Outcome o = kezfx({"apply", "in.wav", "-n", "--stats", "gain", "-4", "fade", "q", "0.3", "0.2"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav"})) << "-n writes nothing";
  ours("in.wav", "k.wav", {"gain", "-4", "fade", "q", "0.3", "0.2"});
  const Outcome s = shell("sox k.wav -n stats");
  ASSERT_EQ(s.status, 0);
  for (int column : {0, 1, 2}) {
    EXPECT_NEAR(figure(o.err, "Pk lev dB", column), figure(s.err, "Pk lev dB", column), 0.01) << column;
    EXPECT_NEAR(figure(o.err, "RMS lev dB", column), figure(s.err, "RMS lev dB", column), 0.01) << column;
  }
  EXPECT_EQ(figure(o.err, "Clipped", 0), 0);
  EXPECT_EQ(figure(o.err, "Num samples", 0), 96000);
  // -n takes OUTPUT's place with no chain too: the input's own figures.
  const Outcome dry = kezfx({"apply", "--dry", "in.wav", "-n", "--stats"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  const Outcome input = shell("sox in.wav -n stats");
  EXPECT_NEAR(figure(dry.err, "RMS lev dB", 0), figure(input.err, "RMS lev dB", 0), 0.01);
  // Clipping is counted as the encoding would clip it.
  const Outcome loud = kezfx({"apply", "in.wav", "-n", "--stats", "gain", "12"});
  EXPECT_GT(figure(loud.err, "Clipped", 0), 1000);
  EXPECT_EQ(
      figure(kezfx({"apply", "in.wav", "-n", "--stats", "-e", "float", "gain", "12"}).err, "Clipped", 0), 0);
}

TEST_F(StagesTest, NormPutsThePeakWhereItStandsInTheChain) {
  // norm -1 before a gain of -2: the peak at -3 dBFS.
  ours("in.wav", "k.wav", {"norm", "-1", "gain", "-2"});
  const Outcome s = shell("sox k.wav -n stats");
  EXPECT_NEAR(figure(s.err, "Pk lev dB", 0), -3.0, 0.01);
  const Outcome host = kezfx({"apply", "--host", "in.wav", "k.wav", "gain", "-3"});
  EXPECT_EQ(host.status, 2);
  EXPECT_NE(host.err.find("studio-mode stage"), std::string::npos) << host.err;
}

}  // namespace
}  // namespace kezfx::test
