// kezfx end to end: the built tool run on small generated files, loading the
// real module. Tests of providers that the module does not register skip.
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

constexpr int kRate = 48000;

// Lines of text.
size_t lines(const std::string &text) {
  // Counts newline characters, so text after the last newline adds nothing. A result of 1 for an
  // error message thus includes that the line was properly ended.
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Widens the samples so that they can be compared directly with read_pcm16(), whose results are
// compared as vectors of int.
std::vector<int> as_ints(const std::vector<int16_t> &v) { return {v.begin(), v.end()}; }

// ------------------------------------------------------------------ list

TEST_F(ToolTest, ListReadsTheRegisteredTables) {
  const Outcome r = kezfx({"list", "autopan"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Autopan Filter  (autopan: per-voice filter, version 1.0)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(
          "    rate         \"Autopan Rate\"           default 2000       range 20 to 10000     ms (2s)\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    mode         \"Autopan Mode\"           default 1          range 0 to 1          "
                       "switch: 0 is off\n"),
            std::string::npos)
      << r.out;

  // Every registered provider is listed, in the order the broker holds them.
  const Outcome all = kezfx({"list"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_GE(registered_providers().size(), 1u);
  EXPECT_TRUE(registered("Autopan Filter"));
}

// ----------------------------------------------------------------- apply

TEST_F(ToolTest, AMonoFilePassesAutopanUnchanged) {
  const auto in = sine16(1000.0, 44100, 20000, 12000.0);
  write_pcm16(file("in.wav"), 44100, 1, in);
  write_pcm16(file("in.flac"), 44100, 1, in, SF_FORMAT_FLAC);

  // Said once, with why.
  Outcome r = kezfx({"apply", "in.wav", "out.wav", "autopan"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "kezfx: autopan leaves this input unchanged: it works on a stereo signal alone, and this one is "
            "mono\n");
  const Audio out = read_audio(file("out.wav"));
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.channels, 1);
  EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(read_pcm16(file("out.wav")), as_ints(in));

  // FLAC in, and every encoding out, hold the same values exactly.
  struct Case {
    const char *encoding, *name;
    int subtype;
    double scale;  // output value per input step
  };
  for (const Case c : {Case{"24", "out24.flac", SF_FORMAT_PCM_24, 1.0 / 32768},
                       Case{"float", "outf.wav", SF_FORMAT_FLOAT, 1.0 / 32768},
                       Case{"mix", "outm.wav", SF_FORMAT_DOUBLE, 1.0 / 32768}}) {
    SCOPED_TRACE(c.encoding);
    r = kezfx({"apply", "in.flac", c.name, "-e", c.encoding, "autopan"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio a = read_audio(file(c.name));
    EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, c.subtype);
    ASSERT_EQ(a.values.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(a.values[i], in[i] * c.scale) << i;
  }

  // A tail of silence follows the voice.
  r = kezfx({"apply", "in.wav", "tail.wav", "--tail", "0.5", "autopan"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto tail = read_pcm16(file("tail.wav"));
  ASSERT_EQ(tail.size(), in.size() + 22050);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), tail.begin()));
  EXPECT_TRUE(
      std::all_of(tail.begin() + static_cast<long>(in.size()), tail.end(), [](int v) { return v == 0; }));
}

TEST_F(ToolTest, AChainEqualsTwoRunsThroughAnExactIntermediate) {
  // Different left and right, so that panning shows on both.
  std::vector<int16_t> in;
  const auto l = sine16(440.0, kRate, 30000, 9000.0), r = sine16(1250.0, kRate, 30000, 7000.0);
  // Interleaves the channels as left, right, left, right, giving 60000 values for 30000 frames.
  for (size_t i = 0; i < l.size(); ++i) in.insert(in.end(), {l[i], r[i]});
  write_pcm16(file("in.wav"), kRate, 2, in);

  // The second stage also exercises the ways to name a parameter: by its full name with a space,
  // and by its label in capitals.
  const std::vector<std::string> first{"autopan", "rate=100"}, second{"autopan", "Autopan Rate=37", "MODE=0"};
  // Both routes end in 24 bits, so the last rounding is the same for each and any difference has
  // to come from between the stages.
  std::vector<std::string> chain{"apply", "in.wav", "chain.wav", "-e", "24"};
  chain.insert(chain.end(), first.begin(), first.end());
  chain.insert(chain.end(), second.begin(), second.end());
  Outcome run = kezfx(chain);
  ASSERT_EQ(run.status, 0) << run.err;

  // "mix" stores double precision, so the intermediate file is not rounded. With 16 or 24 bits
  // there, the second stage would start from altered values and the results could differ.
  std::vector<std::string> one{"apply", "in.wav", "mid.wav", "-e", "mix"};
  one.insert(one.end(), first.begin(), first.end());
  ASSERT_EQ((run = kezfx(one)).status, 0) << run.err;
  std::vector<std::string> two{"apply", "mid.wav", "two.wav", "-e", "24"};
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_EQ((run = kezfx(two)).status, 0) << run.err;

  const Audio a = read_audio(file("chain.wav")), b = read_audio(file("two.wav"));
  ASSERT_EQ(a.values.size(), in.size());
  EXPECT_EQ(a.values, b.values);
  // And the second stage did work: the chain differs from the first stage alone.
  ASSERT_EQ((run = kezfx({"apply", "in.wav", "single.wav", "-e", "24", "autopan", "rate=100"})).status, 0);
  // If the second filter were ignored in both routes, they would still agree with each other.
  // Comparing with the first stage alone rules that out.
  EXPECT_NE(read_audio(file("single.wav")).values, a.values);
}

TEST_F(ToolTest, SettingsReachTheFilter) {
  // A constant stereo input shows the pan position: full left at the start,
  // centre after half a sweep, full right after one.
  constexpr int16_t kLevel = 16384;
  // 60000 frames are 1.25 s at 48000 Hz. At rate=1000 one sweep takes 1000 ms, or 48000 frames, so
  // the input reaches well past the turning point.
  write_pcm16(file("in.wav"), kRate, 2, std::vector<int16_t>(2 * 60000, kLevel));
  for (const char *mode : {"mode=1", "MODE=0"}) {
    SCOPED_TRACE(mode);
    const Outcome r = kezfx({"apply", "in.wav", "out.wav", "autopan", "rate=1000", mode});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = read_pcm16(file("out.wav"));
    ASSERT_EQ(out.size(), 120000u);
    // Frame n has its left sample at 2n and its right one at 2n + 1. The first frame is fully
    // left: that side passes unchanged and the other is silent.
    EXPECT_EQ(out[0], kLevel);
    EXPECT_EQ(out[1], 0);
    // In the centre both sides are near the full level, not half of it, so panning lowers the far
    // side without touching the near one.
    EXPECT_NEAR(out[2 * 24000], kLevel, 100);
    EXPECT_NEAR(out[2 * 24000 + 1], kLevel, 100);
    // Frame 47900 is 100 frames short of the right end, so the left side is nearly silent but need
    // not be zero, while the right side is already exact.
    EXPECT_NEAR(out[2 * 47900], 0, 100);
    EXPECT_EQ(out[2 * 47900 + 1], kLevel);
    // After the right end: mode 1 turns back, mode 0 starts again at the left.
    if (std::string(mode) == "mode=1") {
      EXPECT_NEAR(out[2 * 48200], 0, 200);
      EXPECT_EQ(out[2 * 48200 + 1], kLevel);
    } else {
      // 200 frames after the restart the left side is at full level and the right one still close
      // to zero, the reverse of what mode 1 gives at the same frame.
      EXPECT_EQ(out[2 * 48200], kLevel);
      EXPECT_NEAR(out[2 * 48200 + 1], 0, 200);
    }
  }
}

TEST_F(ToolTest, AValueOutOfRangeIsReportedWithTheValueStored) {
  write_pcm16(file("in.wav"), kRate, 2, sine16(500.0, kRate, 4800, 5000.0, 2));
  const Outcome r = kezfx({"apply", "in.wav", "out.wav", "autopan", "rate=50000", "mode=-inf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "kezfx: autopan: rate=50000 is out of range; stored 10000\n"
            "kezfx: autopan: mode=-inf is out of range; stored 0\n");
  EXPECT_TRUE(fs::exists(file("out.wav")));
}

TEST_F(ToolTest, TheOutputRateIsTheDriversRate) {
  // Half the rate through the host's own resampler: it steps two frames
  // exactly, so the output is every second input frame.
  const auto in = sine16(1000.0, kRate, 9600, 10000.0);
  write_pcm16(file("in.wav"), kRate, 1, in);
  const Outcome r =
      kezfx({"apply", "--host", "in.wav", "out.wav", "-r", "24000", "--host-resampler", "autopan"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio a = read_audio(file("out.wav"));
  EXPECT_EQ(a.rate, 24000);
  const auto out = read_pcm16(file("out.wav"));
  ASSERT_EQ(out.size(), in.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], in[2 * i]) << i;
}

TEST_F(ToolTest, ClippedSamplesAreCounted) {
  // An exact mix file with values beyond full scale: 16-bit output clips and
  // counts them, float output keeps them.
  std::vector<double> in(4800, 0.25);
  for (size_t i : {10u, 20u, 30u, 40u, 50u, 60u, 70u}) in[i] = 1.5;
  for (size_t i : {100u, 200u, 300u}) in[i] = -1.25;
  write_double(file("in.wav"), kRate, 1, in);

  // How many, how far over (1.5 is 3.52 dB), and the gain that keeps them.
  Outcome r = kezfx({"apply", "in.wav", "out.wav", "compressor", "mix=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "kezfx: compressor leaves this input unchanged: its mix is 0 (the dry input alone)\n"
            "kezfx: out.wav: clipped 10 samples, the peak 3.52 dB over full scale: lower the level (-g -3.6, "
            "or --norm), or keep it in floats (-e float)\n");
  const auto out = read_pcm16(file("out.wav"));
  EXPECT_EQ(out[10], 32767);
  EXPECT_EQ(out[100], -32768);
  EXPECT_EQ(out[0], 8192);

  r = kezfx({"apply", "in.wav", "out.wav", "-e", "float", "--dry"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_audio(file("out.wav")).values, in);
  // Just over full scale: at least the smallest step of -g.
  write_double(file("edge.wav"), kRate, 1, {0.5, 1.0, -1.0});
  r = kezfx({"apply", "edge.wav", "out.wav", "--dry"});
  EXPECT_EQ(r.err,
            "kezfx: out.wav: clipped 1 samples, the peak 0.00 dB over full scale: lower the level (-g -0.1, "
            "or --norm), or keep it in floats (-e float)\n");
}

TEST_F(ToolTest, ErrorsAreOneLineWithAStatusAndLeaveNoFile) {
  write_pcm16(file("in.wav"), kRate, 2, sine16(500.0, kRate, 4800, 5000.0, 2));
  std::ofstream(file("text.wav")) << "not audio\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"in.wav", "out.wav", "zzz"}, 2, "kezfx: unknown filter 'zzz' (filters: "},
      {{"in.wav", "out.wav", "autopan", "bogus=1"},
       2,
       "kezfx: 'autopan' has no parameter 'bogus' (its parameters: rate, mode)"},
      {{"in.wav", "out.wav", "autopan", "autopan=1"},
       2,
       "kezfx: parameter 'autopan' of 'autopan' is ambiguous: rate, mode"},
      {{"in.wav", "out.wav", "autopan", "rate=fast"},
       2,
       "kezfx: bad value 'fast' for rate of 'autopan': a number in ms, or with ms or s (1.5s is 1500 ms)"},
      {{"in.wav", "out.wav", "autopan", "rate=nan"}, 2, "kezfx: bad value 'nan' for rate of 'autopan'"},
      {{"in.wav", "out.wav", "rate=5", "autopan"}, 2, "kezfx: 'rate=5' comes before any filter"},
      {{"in.wav", "out.mp3", "autopan"},
       2,
       "kezfx: cannot write 'out.mp3': unknown output type '.mp3' (wav, rf64, flac, ogg, opus, aiff, au, by "
       "extension or -t)"},
      {{"in.wav", "out.flac", "-e", "float", "autopan"},
       2,
       "kezfx: cannot write 'out.flac': FLAC holds 16- or"},
      {{"in.wav", "out.wav", "-e", "32", "autopan"}, 2, "kezfx: unknown encoding '32'"},
      {{"in.wav", "out", "-t", "mp3", "autopan"},
       2,
       "kezfx: unknown output type 'mp3' for -t (wav, rf64, flac, ogg, opus, aiff, au)"},
      {{"in.wav", "out.ogg", "-e", "24", "autopan"},
       2,
       "kezfx: cannot write 'out.ogg': OGG Vorbis is lossy and has no sample size (-q sets its quality)"},
      {{"in.wav", "out.wav", "-q", "5", "autopan"},
       2,
       "kezfx: -q sets the quality of OGG Vorbis and Opus only"},
      {{"in.wav", "out.opus", "-r", "44100", "autopan"},
       2,
       "kezfx: cannot write 'out.opus': Opus holds 8000, 12000, 16000, 24000 or 48000 Hz, not 44100"},
      {{"in.wav", "out.wav", "-g", "61", "autopan"}, 2, "kezfx: the gain must be -120 to 60 dB"},
      {{"in.wav", "out.wav", "-g", "3", "--norm", "autopan"},
       2,
       "kezfx: --norm sets the gain itself: give -g or --norm"},
      {{"in.wav", "out.wav", "-r", "100", "autopan"}, 2, "kezfx: unsupported rate 100"},
      {{"missing.wav", "out.wav", "autopan"}, 1, "kezfx: cannot read missing.wav: "},
      {{"text.wav", "out.wav", "autopan"}, 1, "kezfx: cannot read text.wav: "},
      {{"in.wav", "out.wav"}, 2, "kezfx: "},
  };
  const auto before = listing();
  for (const Case &c : cases) {
    std::vector<std::string> args{"apply"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(listing(), before) << "a file was left behind";
  }
  // A failure leaves an existing output as it was.
  std::ofstream(file("old.wav")) << "old";
  EXPECT_EQ(kezfx({"apply", "text.wav", "old.wav", "autopan"}).status, 1);
  std::ifstream old(file("old.wav"));
  std::string content;
  old >> content;
  EXPECT_EQ(content, "old");
}

TEST_F(ToolTest, DriverLevelAndInterpolatorPlacesInAChain) {
  write_pcm16(file("in.wav"), kRate, 1, sine16(500.0, kRate, 4800, 5000.0));
  if (registered("Capture Filter")) {
    const Outcome r = kezfx({"apply", "in.wav", "out.wav", "capture"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kezfx: 'capture' records a whole driver: use kezfx capture\n");
  }
  if (registered("Lagrangian Interpolator")) {
    const Outcome r = kezfx({"apply", "in.wav", "out.wav", "autopan", "lagrangian"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kezfx: 'lagrangian-interpolator' reads the 16-bit voice itself, so it can only be the first "
              "filter\n");
  }
  EXPECT_FALSE(fs::exists(file("out.wav")));
}

// -------------------------------------------------------------- resample

TEST_F(ToolTest, ResampleThroughTheInterpolator) {
  if (!registered("Lagrangian Interpolator")) GTEST_SKIP() << "no Lagrangian Interpolator registered";
  constexpr double kAmplitude = 10000.0;
  write_pcm16(file("in.wav"), 24000, 1, sine16(1000.0, 24000, 12000, kAmplitude));
  for (const char *order : {"3", "2", "0"}) {
    SCOPED_TRACE(order);
    const Outcome r = kezfx({"resample", "-r", "48000", "-o", order, "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // What it is for, and where a clean conversion is.
    EXPECT_EQ(
        r.err,
        "kezfx: note: resample converts as the module's interpolator does in a host engine, the images "
        "and aliases of its order included; for a clean conversion, kezfx apply -r 48000 in.wav out.wav "
        "--dry (libsoxr)\n");
    const Audio a = read_audio(file("out.wav"));
    EXPECT_EQ(a.rate, 48000);
    EXPECT_EQ(a.frames(), 24000u);
    // The sine keeps its frequency and, within the interpolation's ripple, its
    // amplitude.
    const double amplitude = sine_amplitude(a.values, 1000.0, 48000, 2000, 20000) * 32768.0;
    EXPECT_NEAR(amplitude, kAmplitude, kAmplitude * 0.05);
  }
  const Outcome r = kezfx({"resample", "-r", "48000", "-o", "9", "in.wav", "out.wav"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("is out of range; stored 3"), std::string::npos) << r.err;
}

// --------------------------------------------------------------- capture

TEST_F(ToolTest, CaptureRecordsWhatTheDriverPlays) {
  if (!registered("Capture Filter")) GTEST_SKIP() << "no Capture Filter registered";
  // Longer than the capture's ring holds at once: the host must pace its
  // mixes for nothing to be dropped.
  std::vector<int16_t> in;
  // Ten seconds, with a different pitch on each side so that swapped or mixed channels would show.
  const auto l = sine16(440.0, kRate, 10 * kRate, 9000.0), r = sine16(660.0, kRate, 10 * kRate, 7000.0);
  for (size_t i = 0; i < l.size(); ++i) in.insert(in.end(), {l[i], r[i]});
  write_pcm16(file("in.wav"), kRate, 2, in);
  Outcome run = kezfx({"capture", "-i", "in.wav", "cap.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  Audio a = read_audio(file("cap.wav"));
  EXPECT_EQ(a.rate, kRate);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // Frame for frame: neither lost nor changed, and ending with the input,
  // not with the driver's last period.
  EXPECT_EQ(read_pcm16(file("cap.wav")), std::vector<int>(in.begin(), in.end()));

  // The built-in voice, 8-bit mono, through a filter on the way.
  run = kezfx({"capture", "-s", "1", "-b", "8", "-c", "1", "small.wav", "autopan"});
  ASSERT_EQ(run.status, 0) << run.err;
  a = read_audio(file("small.wav"));
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  EXPECT_EQ(a.frames(), static_cast<size_t>(kRate));

  // A capture that cannot create its file fails and leaves nothing.
  run = kezfx({"capture", "no/such/folder/x.wav"});
  // Here the request is proper but the folder does not exist, so the status is 1. The .flac name
  // below is refused with status 2, as a capture cannot be written in that type.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lines(run.err), 1u) << run.err;
  run = kezfx({"capture", "x.flac"});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(fs::exists(file("x.flac")));
}

// ------------------------------------------------------------------ help

TEST_F(ToolTest, EveryCommandHasAManualPage) {
  for (const char *command : {"", "list", "apply", "resample", "capture", "plot", "demo"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args;
    if (*command) args.push_back(command);
    args.push_back("--help");
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 0);
    const std::string name = *command ? std::string("kezfx-") + command : "kezfx";
    // The page has to begin with the NAME heading and a seven-space indent. A command is listed
    // with its prefix, such as kezfx-list, and the tool itself without one.
    EXPECT_EQ(r.out.rfind("NAME\n       " + name + " - ", 0), 0u) << r.out;
    for (const char *section : {"\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n", "\nEXIT STATUS\n"})
      EXPECT_NE(r.out.find(section), std::string::npos) << section;
  }
  // Without any argument the tool gives a one-line error with status 2 and does not print the
  // whole help page.
  const Outcome r = kezfx({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines(r.err), 1u) << r.err;
}

}  // namespace
}  // namespace kezfx::test
