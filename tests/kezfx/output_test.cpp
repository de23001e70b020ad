// What kezfx writes, measured on its files: the output rate reached without
// images or aliases, how long an output lasts, the one 16-bit conversion of
// apply and capture, gain and normalisation, the types it writes and the
// pipes it reads and writes, checked with sox and libsndfile as readers.
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <thread>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

double db(double ratio) { return 20.0 * std::log10(ratio); }

std::vector<int16_t> noise16(size_t values, uint32_t seed = 7) {
  std::vector<int16_t> v(values);
  for (int16_t &x : v) x = static_cast<int16_t>((seed = seed * 1664525u + 1013904223u) >> 18);
  return v;
}

std::vector<int16_t> plus(std::vector<int16_t> a, const std::vector<int16_t> &b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>(a[i] + b[i]);
  return a;
}

// The last line a command printed, without its newline.
std::string last_line(const std::string &text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

// ------------------------------------------------------- rates

TEST_F(ToolTest, ARateConversionLeavesNoImagesOrAliases) {
  // 5 kHz and 15 kHz at 44.1 kHz, each at 0.3 of full scale. Down to 22.05
  // kHz the 15 kHz tone must go (the host's resampler folds it to 7050 Hz);
  // up to 48 kHz nothing may appear at its image about 44.1 kHz (18.9 kHz).
  constexpr int kIn = 44100;
  constexpr double kLevel = 0.3;
  write_pcm16(file("in.wav"), kIn, 1,
              plus(sine16(5000, kIn, 2 * kIn, kLevel * 32768), sine16(15000, kIn, 2 * kIn, kLevel * 32768)));
  struct Case {
    int rate;
    bool host;
    double stray_hz;
    double lowest_db, highest_db;  // the stray tone's level, relative to the 15 kHz tone's
  };
  const Case cases[] = {
      {22050, false, 7050, -300, -90},
      {22050, true, 7050, -0.1, 0.1},  // every second frame: the alias at full level
      {48000, false, 18900, -300, -90},
      {48000, true, 18900, -20, -10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.host ? " through the host's resampler" : ""));
    std::vector<std::string> args{"apply",  "--host", "--dry", "-e", "float", "-r", std::to_string(c.rate),
                                  "in.wav", "out.wav"};
    if (c.host) args.push_back("--host-resampler");
    const Outcome r = kezfx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio a = read_audio(file("out.wav"));
    ASSERT_EQ(a.rate, c.rate);
    // One second from the middle: every tone of a whole number of Hz fits it.
    const size_t from = static_cast<size_t>(c.rate / 2), to = from + static_cast<size_t>(c.rate);
    const double stray = db(sine_amplitude(a.values, c.stray_hz, c.rate, from, to) / kLevel);
    EXPECT_GE(stray, c.lowest_db);
    EXPECT_LE(stray, c.highest_db);
    if (!c.host) {
      EXPECT_NEAR(db(sine_amplitude(a.values, 5000, c.rate, from, to) / kLevel), 0.0, 0.01);
    }
  }
}

// ------------------------------------------------------- lengths

TEST_F(ToolTest, AnOutputLastsTheInputsDurationAtItsRateAndItsTail) {
  write_pcm16(file("in.wav"), 44100, 2, noise16(2 * 8 * 44100));  // 8 s: 352800 frames
  write_pcm16(file("odd.wav"), 44100, 1, noise16(44101));         // 22050.5 frames at 22.05 kHz
  write_pcm16(file("short.wav"), 44100, 1, noise16(1001));        // 1089.52 frames at 48 kHz
  struct Case {
    std::vector<std::string> args;  // the output is out.wav
    size_t frames;
  };
  const std::vector<Case> cases = {
      {{"apply", "--host", "-r", "48000", "in.wav", "out.wav", "autopan"}, 384000},
      {{"apply", "--host", "-r", "48000", "--host-resampler", "in.wav", "out.wav", "autopan"}, 384000},
      {{"resample", "-r", "48000", "in.wav", "out.wav"}, 384000},
      {{"capture", "-r", "48000", "-i", "in.wav", "out.wav"}, 384000},
      {{"capture", "-i", "in.wav", "out.wav"}, 352800},  // not whole mixing periods
      {{"capture", "-s", "1", "-r", "44100", "out.wav"}, 44100},
      {{"apply", "--host", "-r", "48000", "--tail", "0.25", "in.wav", "out.wav", "autopan"}, 384000 + 12000},
      {{"capture", "--tail", "0.25", "-i", "in.wav", "out.wav"}, 352800 + 11025},
      {{"apply", "--host", "-r", "22050", "odd.wav", "out.wav", "autopan"}, 22050},  // half to even
      {{"resample", "-r", "48000", "short.wav", "out.wav"}, 1090},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome r = kezfx(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio(file("out.wav")).frames(), c.frames);
  }
}

TEST_F(ToolTest, ATailRingsOutUntilTheOutputIsQuiet) {
  // 0.1 s of noise, then 0.1 s of silence, at 8 kHz.
  constexpr int kRate = 8000;
  std::vector<int16_t> in = noise16(800);
  in.resize(1600, 0);
  write_pcm16(file("in.wav"), kRate, 1, in);
  const double quiet = std::pow(10.0, -96.0 / 20.0);
  auto frames_of = [&](const std::vector<std::string> &args) {
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_audio(file("out.wav")).frames();
  };

  // An echo every 300 ms, each half the last: the output runs on until it
  // has stayed below -96 dBFS for 100 ms and the 300 ms an echo may take.
  frames_of({"apply", "-e", "float", "in.wav", "out.wav", "mono", "time=300", "feedback=0.5"});
  const Audio a = read_audio(file("out.wav"));
  size_t last_loud = 0;
  for (size_t i = 0; i < a.values.size(); ++i)
    if (std::abs(a.values[i]) >= quiet) last_loud = i;
  EXPECT_GT(last_loud, 3u * kRate) << "the echoes went on for seconds";
  EXPECT_EQ(a.frames(), last_loud + 1 + (300 + 100) * kRate / 1000);

  // The same capture ends there too.
  EXPECT_EQ(frames_of({"capture", "-i", "in.wav", "out.wav", "mono", "time=300", "feedback=0.5"}),
            a.frames());
  // An echo that never decays stops after a minute.
  EXPECT_EQ(frames_of({"apply", "in.wav", "out.wav", "mono", "feedback=1"}), 1600u + 60 * kRate);
  // No tail where the chain does not ring, or asked for none; and none where
  // the input itself ends quiet for long enough.
  EXPECT_EQ(frames_of({"apply", "in.wav", "out.wav", "autopan"}), 1600u);
  EXPECT_EQ(frames_of({"apply", "--tail", "0", "in.wav", "out.wav", "mono", "time=300"}), 1600u);
  EXPECT_EQ(frames_of({"apply", "--tail", "auto", "in.wav", "out.wav", "autopan"}), 1600u);
}

// ------------------------------------------------------- 16 bits

TEST_F(ToolTest, ApplyAndCaptureWriteTheSame16BitValues) {
  // The driver's conversion, pinned on exact mix values: shifted right by 11
  // bits, rounded down, and clipped.
  const double unit = 1.0 / 67108864;
  write_double(file("mix.wav"), 48000, 1,
               {2047 * unit, -1 * unit, -2049 * unit, 3072 * unit, 67108864 * unit, -67108865 * unit,
                33554432 * unit});
  const std::vector<int> expected{0, -1, -2, 1, 32767, -32768, 16384};
  Outcome r = kezfx({"apply", "--host", "--dry", "mix.wav", "apply.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.err,
      "kezfx: apply.wav: clipped 2 samples, the peak 0.00 dB over full scale: lower the level (-g -0.1, "
      "or --norm), or keep it in floats (-e float)\n");
  EXPECT_EQ(read_pcm16(file("apply.wav")), expected);
  ASSERT_EQ((r = kezfx({"capture", "-i", "mix.wav", "capture.wav"})).status, 0) << r.err;
  EXPECT_EQ(read_pcm16(file("capture.wav")), expected);

  // A chain whose mix is finer than 16 bits, with a rate conversion and a
  // ring-out: the same file both ways.
  write_pcm16(file("in.wav"), 44100, 2, noise16(2 * 44100));
  for (const char *command : {"apply", "capture"}) {
    std::vector<std::string> args{command, "-r", "48000"};
    if (std::string(command) == "capture")
      args.insert(args.end(), {"-i", "in.wav", "capture.wav"});
    else
      args.insert(args.end(), {"--host", "in.wav", "apply.wav"});
    args.insert(args.end(), {"chorus", "parametric", "gain=-3.3"});
    ASSERT_EQ((r = kezfx(args)).status, 0) << r.err;
  }
  const auto applied = read_pcm16(file("apply.wav"));
  EXPECT_GT(applied.size(), 2u * 48000);
  EXPECT_EQ(read_pcm16(file("capture.wav")), applied);
}

// ------------------------------------------------------- level

TEST_F(ToolTest, GainAndNormalizationSetTheOutputsLevel) {
  constexpr int kRate = 48000;
  write_pcm16(file("in.wav"), kRate, 1, sine16(1000, kRate, kRate, 0.5 * 32768));
  auto amplitude = [&](const char *name) {
    return sine_amplitude(read_audio(file(name)).values, 1000, kRate, 0, kRate);
  };
  Outcome r = kezfx({"apply", "--host", "-g", "-6", "-e", "float", "in.wav", "quiet.wav", "autopan"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(db(amplitude("quiet.wav") / 0.5), -6.0, 0.001);

  // +18 dB of equalisation at the tone: four times full scale, clipped ...
  const std::vector<std::string> loud{"parametric", "center=1000", "gain=18", "q=1"};
  auto apply = [&](std::vector<std::string> args) {
    args.insert(args.end(), loud.begin(), loud.end());
    return kezfx(args);
  };
  ASSERT_EQ((r = apply({"apply", "--host", "in.wav", "clipped.wav"})).status, 0) << r.err;
  EXPECT_NE(r.err.find("clipped.wav: clipped "), std::string::npos) << r.err;
  // ... or scaled to a peak of -0.1 dBFS, nothing clipped: from a file, from
  // a pipe, and in a capture.
  ASSERT_EQ((r = apply({"apply", "--host", "--norm", "in.wav", "norm.wav"})).status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int peak = 0;
  for (int v : read_pcm16(file("norm.wav"))) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(db(peak / 32768.0), -0.1, 0.0003);
  std::string words;
  for (const auto &w : loud) words += " " + w;
  ASSERT_EQ((r = shell("cat in.wav | \"$KEZFX\" apply --host --norm - piped.wav" + words)).status, 0)
      << r.err;
  EXPECT_EQ(read_pcm16(file("piped.wav")), read_pcm16(file("norm.wav")));
  ASSERT_EQ((r = apply({"capture", "--norm", "-i", "in.wav", "cap.wav"})).status, 0) << r.err;
  EXPECT_EQ(read_pcm16(file("cap.wav")), read_pcm16(file("norm.wav")));
}

// ------------------------------------------------------- types

TEST_F(ToolTest, EveryOutputTypeReadsBackInSoxAndLibsndfile) {
  constexpr int kRate = 48000;
  std::vector<int16_t> in;
  const auto l = sine16(1000, kRate, kRate, 16000), rgt = sine16(660, kRate, kRate, 9000);
  for (size_t i = 0; i < l.size(); ++i) in.insert(in.end(), {l[i], rgt[i]});
  write_pcm16(file("in.wav"), kRate, 2, in);
  const std::vector<int> values(in.begin(), in.end());

  struct Case {
    std::string name;  // the output
    std::vector<std::string> options;
    std::string sox_type;  // soxi -t; empty: sox does not read it
    std::string sox_bits;  // soxi -b
    int sndfile_format;
  };
  const std::vector<Case> cases = {
      {"o.wav", {}, "wav", "16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"o24.wav", {"-e", "24"}, "wav", "24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"of.wav", {"-e", "float"}, "wav", "32", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"o.rf64", {}, "", "", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"o.flac", {"-e", "24"}, "flac", "24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"o.ogg", {"-q", "8"}, "vorbis", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"o.opus", {}, "", "", SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"o.aiff", {"-e", "float"}, "aifc", "32", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},  // floats: AIFF-C
      {"o.au", {"-e", "mix"}, "au", "64", SF_FORMAT_AU | SF_FORMAT_DOUBLE},
      {"flac.bin", {"-t", "flac"}, "flac", "16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"apply", "--dry", "in.wav", c.name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Outcome r = kezfx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.sox_type.empty()) {
      EXPECT_EQ(last_line(shell("soxi -t " + c.name).out), c.sox_type);
      EXPECT_EQ(last_line(shell("soxi -s " + c.name).out), "48000");
      if (!c.sox_bits.empty()) {
        EXPECT_EQ(last_line(shell("soxi -b " + c.name).out), c.sox_bits);
      }
    }
    const Audio a = read_audio(file(c.name));
    EXPECT_EQ(a.format, c.sndfile_format);
    EXPECT_EQ(a.rate, kRate);
    ASSERT_EQ(a.frames(), static_cast<size_t>(kRate));
    if ((c.sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
      // Lossy: the left tone within a tenth of a dB.
      std::vector<double> left;
      for (size_t i = 0; i < a.values.size(); i += 2) left.push_back(a.values[i]);
      EXPECT_NEAR(db(sine_amplitude(left, 1000, kRate, 4800, 43200) / (16000 / 32768.0)), 0.0, 0.1);
    } else {
      EXPECT_EQ(read_pcm16(file(c.name)), values);
    }
  }
  // The lossy types' size follows their quality.
  for (const std::string ext : {".ogg", ".opus"}) {
    ASSERT_EQ(kezfx({"apply", "--dry", "-q", "1", "in.wav", "low" + ext}).status, 0);
    ASSERT_EQ(kezfx({"apply", "--dry", "-q", "9", "in.wav", "high" + ext}).status, 0);
    EXPECT_LT(fs::file_size(file("low" + ext)), fs::file_size(file("high" + ext))) << ext;
  }
}

// ------------------------------------------------------- pipes

TEST_F(ToolTest, PipesThroughSoxAndTypesOnStandardOutput) {
  // sox in front and behind, and the same run on files.
  Outcome r = shell(
      "sox -D -n -r 48000 -c 2 -b 16 -t wav - synth 1 sine 440 sine 500 2>/dev/null"
      " | \"$KEZFX\" apply - - chorus | sox - piped.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "sox reads the stream without a warning";
  ASSERT_EQ((r = shell("sox -D -n -r 48000 -c 2 -b 16 in.wav synth 1 sine 440 sine 500")).status, 0) << r.err;
  ASSERT_EQ((r = kezfx({"apply", "in.wav", "ref.wav", "chorus"})).status, 0) << r.err;
  const auto reference = read_pcm16(file("ref.wav"));
  EXPECT_GT(reference.size(), 2u * 48000) << "the chorus's tail";
  EXPECT_EQ(read_pcm16(file("piped.wav")), reference);

  // FLAC on standard input; standard output that is a file gets a whole
  // header; a stream kept in a file reads back whole.
  ASSERT_EQ((r = shell("sox in.wav -t flac - | \"$KEZFX\" apply - flac.wav chorus")).status, 0) << r.err;
  EXPECT_EQ(read_pcm16(file("flac.wav")), reference);
  ASSERT_EQ((r = shell("\"$KEZFX\" apply in.wav - chorus > direct.wav")).status, 0) << r.err;
  EXPECT_EQ(slurp(file("direct.wav")), slurp(file("ref.wav")));
  ASSERT_EQ((r = shell("\"$KEZFX\" apply in.wav - chorus | cat > kept.wav")).status, 0) << r.err;
  ASSERT_EQ((r = kezfx({"apply", "--dry", "kept.wav", "again.wav"})).status, 0) << r.err;
  EXPECT_EQ(read_pcm16(file("again.wav")), reference);

  // Every type and WAV encoding on a pipe, as in a file.
  for (const std::vector<std::string> &options : {std::vector<std::string>{"-t", "wav", "-e", "24"},
                                                  {"-t", "wav", "-e", "float"},
                                                  {"-t", "wav", "-e", "mix"},
                                                  {"-t", "rf64"},
                                                  {"-t", "flac"},
                                                  {"-t", "ogg"},
                                                  {"-t", "opus"},
                                                  {"-t", "aiff"},
                                                  {"-t", "au"}}) {
    std::string words;
    for (const auto &w : options) words += " " + w;
    SCOPED_TRACE(words);
    const std::string type = options[1] + (options.size() > 2 ? "-" + options[3] : "");
    ASSERT_EQ((r = shell("\"$KEZFX\" apply --dry" + words + " in.wav - | cat > piped." + type)).status, 0)
        << r.err;
    ASSERT_EQ((r = shell("\"$KEZFX\" apply --dry" + words + " in.wav file." + type)).status, 0) << r.err;
    const Audio piped = read_audio(file("piped." + type)), whole = read_audio(file("file." + type));
    EXPECT_EQ(piped.format, whole.format);
    EXPECT_EQ(piped.values, whole.values);
    if (options[1] != "rf64" && options[1] != "aiff" && options[1] != "opus") {
      // And sox takes the stream from the pipe, telling its type itself.
      ASSERT_EQ((r = shell("\"$KEZFX\" apply --dry" + words + " in.wav - | sox - -t wav sox.wav")).status, 0)
          << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_audio(file("sox.wav")).frames(), 48000u);
    }
  }

  // A capture to standard output.
  ASSERT_EQ((r = shell("\"$KEZFX\" capture -i in.wav - autopan | sox - cap-piped.wav")).status, 0) << r.err;
  ASSERT_EQ((r = kezfx({"capture", "-i", "in.wav", "cap.wav", "autopan"})).status, 0) << r.err;
  EXPECT_EQ(read_pcm16(file("cap-piped.wav")), read_pcm16(file("cap.wav")));
}

TEST_F(ToolTest, TheSameRunWritesTheSameBytesAnotherSecond) {
  // A WAV of floats carries a peak chunk with a time in it: asset builds
  // compare outputs byte for byte, so the time is not the clock's.
  write_pcm16(file("in.wav"), 48000, 2, sine16(440, 48000, 4800, 9000, 2));
  const std::vector<std::string> commands = {
      "\"$KEZFX\" apply -e float in.wav OUT.wav chorus",
      "\"$KEZFX\" apply -e mix in.wav OUT.wav chorus",
      "\"$KEZFX\" apply -t rf64 -e float in.wav OUT.wav chorus",
      "cat in.wav | \"$KEZFX\" apply -e float - OUT.wav chorus",  // of unknown length: RF64 until it is known
      "\"$KEZFX\" apply -e float in.wav - chorus > OUT.wav",
      "\"$KEZFX\" apply -t aiff -e float in.wav OUT.aiff chorus",
  };
  auto run_all = [&](const std::string &suffix) {
    for (size_t i = 0; i < commands.size(); ++i) {
      std::string command = commands[i];
      command.replace(command.find("OUT"), 3, std::to_string(i) + suffix);
      const Outcome r = shell(command);
      ASSERT_EQ(r.status, 0) << command << ": " << r.err;
    }
  };
  run_all("-first");
  const std::time_t first = std::time(nullptr);
  while (std::time(nullptr) == first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  run_all("-second");
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string type = commands[i].find("aiff") != std::string::npos ? ".aiff" : ".wav";
    EXPECT_EQ(slurp(file(std::to_string(i) + "-first" + type)),
              slurp(file(std::to_string(i) + "-second" + type)))
        << commands[i];
  }
}

}  // namespace
}  // namespace kezfx::test
