// kezfx as a stream: what it reads and writes exactly, files that are not
// what they claim, devices that fill up, signals, names and numbers at their
// limits, and memory that does not grow with the input.
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

constexpr int kRate = 48000;

size_t lines(const std::string &text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<int16_t> noise16(size_t values, uint32_t seed = 1) {
  std::vector<int16_t> v(values);
  for (int16_t &x : v) x = static_cast<int16_t>((seed = seed * 1664525u + 1013904223u) >> 17);
  return v;
}

void cut(const fs::path &path, uintmax_t bytes) { fs::resize_file(path, bytes); }

bool has_temporary(const std::vector<std::string> &names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string &n) { return n.starts_with(".kezfx-"); });
}

// ------------------------------------------------------- exact in and out

TEST_F(ToolTest, ADryRunRoundsInputToNearestEvenAndOutputAsADriverPlays) {
  // Input of every kind reaches the 16-bit voice rounded to nearest, ties to
  // even; the mix reaches 24 bits the same way, and 16 bits as a driver plays
  // it (shifted down); --dry alone adds nothing of its own.
  struct Case {
    const char *name;
    int format;
    std::vector<double> in;  // full scale 1
    std::vector<int> voice;  // the 16-bit values that come out
  };
  const double lsb = 1.0 / 32768;
  const std::vector<Case> cases = {
      {"i24.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_24,
       {0.5 * lsb, 1.5 * lsb, 2.5 * lsb, -0.5 * lsb, -1.5 * lsb, (128 + 1) / 8388608.0, 1.0 - 1.0 / 8388608},
       {0, 2, 2, 0, -2, 1, 32767}},
      {"f32.wav",
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       {0.5 * lsb, 1.5 * lsb, -2.5 * lsb, 1.0, -1.25, 0.25},
       {0, 2, -2, 32767, -32768, 8192}},
      {"i24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {2.5 * lsb, 3.5 * lsb, -3.5 * lsb}, {2, 4, -4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = c.format;
    SNDFILE *f = sf_open(file(c.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) {
      // As 32-bit integers: libsndfile scales doubles it writes by 2^23 - 1.
      std::vector<int> ints;
      for (double v : c.in) ints.push_back(static_cast<int>(std::lround(v * 8388608)) * 256);
      sf_writef_int(f, ints.data(), static_cast<sf_count_t>(ints.size()));
    } else {
      sf_writef_double(f, c.in.data(), static_cast<sf_count_t>(c.in.size()));
    }
    sf_close(f);
    const Outcome r = kezfx({"apply", "--host", "--dry", c.name, "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_pcm16(file("out.wav")), c.voice);
  }
  // 1.0 and -1.25 do not fit 16 bits, nor does the largest 24-bit value
  // once rounded: each is counted.
  const Outcome r = kezfx({"apply", "--host", "--dry", "f32.wav", "out.wav"});
  EXPECT_EQ(r.err, "kezfx: f32.wav: 2 samples beyond full scale clipped to 16 bits\n");

  // The exact mix (whole mix values in 64-bit floats) out at 16 and 24 bits.
  const double unit = 1.0 / 67108864;
  write_double(file("mix.wav"), kRate, 1, {1024 * unit, 3072 * unit, -1024 * unit, 1025 * unit, 4 * unit});
  ASSERT_EQ(kezfx({"apply", "--host", "--dry", "mix.wav", "o16.wav"}).status, 0);
  EXPECT_EQ(read_pcm16(file("o16.wav")), (std::vector<int>{0, 1, -1, 0, 0}));
  ASSERT_EQ(kezfx({"apply", "--host", "--dry", "mix.wav", "o24.wav", "-e", "24"}).status, 0);
  std::vector<int> at24;
  for (double v : read_audio(file("o24.wav")).values)
    at24.push_back(static_cast<int>(std::lround(v * 8388608)));
  EXPECT_EQ(at24, (std::vector<int>{128, 384, -128, 128, 0}));

  // A 16-bit file comes out as it went in; --dry and a filter exclude each other.
  const auto in = noise16(2 * 5000);
  write_pcm16(file("in.wav"), kRate, 2, in);
  ASSERT_EQ(kezfx({"apply", "--host", "--dry", "in.wav", "copy.wav"}).status, 0);
  EXPECT_EQ(read_pcm16(file("copy.wav")), std::vector<int>(in.begin(), in.end()));
  EXPECT_EQ(kezfx({"apply", "--host", "--dry", "in.wav", "x.wav", "autopan"}).err,
            "kezfx: --dry takes no filter\n");
  EXPECT_EQ(kezfx({"apply", "--host", "in.wav", "x.wav"}).err,
            "kezfx: no filter given (or --dry for none)\n");
}

TEST_F(ToolTest, ShortMixingChunksStillPlayTheWholeVoice) {
  // With a chunk shorter than one frame of the voice the voice moves on only
  // every few mixes (the voice at its own rate: the interpolator's, or the
  // host resampler's); the output is all of it all the same.
  write_pcm16(file("in.wav"), 22050, 1, noise16(22050));
  for (const char *chunk : {"1", "2", "1024"}) {
    SCOPED_TRACE(chunk);
    Outcome r = kezfx({"resample", "-r", "96000", "--chunk", chunk, "in.wav", "up.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio(file("up.wav")).frames(), 96000u);
    r = kezfx({"apply", "--host", "-r", "96000", "--host-resampler", "--chunk", chunk, "in.wav", "up.wav",
               "autopan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio(file("up.wav")).frames(), 96000u);
  }
}

// ------------------------------------------------------- files that lie

// A FLAC file's STREAMINFO with another total sample count (36 bits).
void set_flac_total(const fs::path &path, uint64_t total) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char b[5];
  f.seekg(4 + 4 + 13);  // marker, block header, then to the byte holding the count's top bits
  f.read(reinterpret_cast<char *>(b), 5);
  b[0] = static_cast<unsigned char>((b[0] & 0xf0) | ((total >> 32) & 0x0f));
  for (int i = 1; i < 5; ++i) b[i] = static_cast<unsigned char>(total >> (8 * (4 - i)));
  f.seekp(4 + 4 + 13);
  f.write(reinterpret_cast<const char *>(b), 5);
}

TEST_F(ToolTest, InputsThatEndBeforeTheirHeaderSaysFail) {
  const auto in = noise16(2 * 3 * kRate);  // 3 s of stereo noise: no codec shrinks it much
  write_pcm16(file("cut.wav"), kRate, 2, in);
  cut(file("cut.wav"), 100000);  // (100000 - 44) / 4 = 24989 whole frames left
  write_pcm16(file("big.wav"), kRate, 2, std::vector<int16_t>(200));
  {
    // A header that claims almost 4 GiB of data.
    std::fstream f(file("big.wav"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.write("\xf0\xff\xff\xff", 4);
  }
  write_as(file("cut.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 2, in);
  cut(file("cut.flac"), 100000);
  write_as(file("huge.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 2, in);
  set_flac_total(file("huge.flac"), (uint64_t{1} << 36) - 1);
  write_as(file("cut.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRate, 2, in);
  cut(file("cut.ogg"), fs::file_size(file("cut.ogg")) / 3);
  // A compressed WAV declares blocks of many frames each: the whole file
  // (its last block filled out) is complete, a cut one is not.
  write_as(file("whole.ima.wav"), SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, kRate, 2, in);
  const size_t ima_frames = read_audio(file("whole.ima.wav")).frames();
  ASSERT_GE(ima_frames, 144000u);
  ASSERT_EQ(kezfx({"apply", "--dry", "whole.ima.wav", "out.wav"}).err, "");
  fs::copy_file(file("whole.ima.wav"), file("cut.ima.wav"));
  cut(file("cut.ima.wav"), fs::file_size(file("cut.ima.wav")) / 2);
  fs::remove(file("out.wav"));

  struct Case {
    const char *name;
    std::string message;  // after "kezfx: NAME ends early: read "
    size_t kept;          // frames written with --allow-short (0: not checked)
  };
  const std::vector<Case> cases = {
      {"cut.wav", "24989 of 144000 frames", 24989},
      {"big.wav", "100 of 1073741820 frames", 100},
      {"cut.flac", " of 144000 frames", 0},
      {"huge.flac", "144000 of 68719476735 frames", 144000},
      {"cut.ogg", " frames, and the stream has no end", 0},
      {"cut.ima.wav", " of " + std::to_string(ima_frames) + " frames", 0},
  };
  const auto before = listing();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string start = std::string("kezfx: ") + c.name + " ends early: read ";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"apply", c.name, "out.wav", "autopan"},
          std::vector<std::string>{"resample", "-r", "44100", c.name, "out.wav"},
          std::vector<std::string>{"capture", "-i", c.name, "out.wav"}}) {
      SCOPED_TRACE(args[0]);
      const Outcome r = kezfx(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(lines(r.err), 1u) << r.err;
      EXPECT_EQ(listing(), before) << "a file was left behind";
    }
    // Allowed, it is a warning and what the file holds is used.
    const Outcome r = kezfx({"apply", "--allow-short", c.name, "short.wav", "autopan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("kezfx: warning: " + start.substr(7), 0), 0u) << r.err;
    const Audio a = read_audio(file("short.wav"));
    EXPECT_GT(a.frames(), 0u);
    if (c.kept) {
      EXPECT_EQ(a.frames(), c.kept);
    }
    fs::remove(file("short.wav"));
  }
}

TEST_F(ToolTest, AFileGivesNoMoreFramesThanItsHeaderDeclares) {
  // One GSM 6.10 block (320 frames) in a WAV; libsndfile decodes a second
  // block from nothing after it.
  write_as(file("gsm.wav"), SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, noise16(160));
  const Outcome r = kezfx({"apply", "--dry", "gsm.wav", "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_audio(file("out.wav")).frames(), 320u);
}

TEST_F(ToolTest, AnExactMixReadAgainElsewhereIsStillConverted) {
  // 64-bit floats in an AU whose data offset is 0: libsndfile reads them
  // after the header at first (0.5 each: the exact mix), but after its seek
  // back to the start from the header itself (no mix values, one near
  // 2^512, all positive). None may come out negative, as a conversion
  // without a clamp gives it.
  std::vector<uint8_t> au = {'.', 's', 'n', 'd', 0, 0, 0,    0,    0x60, 0, 5, 0,
                             0,   0,   0,   7,   0, 0, 0x1f, 0x40, 0,    0, 0, 1};
  for (int i = 0; i < 16; ++i) au.insert(au.end(), {0x3f, 0xe0, 0, 0, 0, 0, 0, 0});  // 0.5
  std::ofstream(file("offset0.au"), std::ios::binary)
      .write(reinterpret_cast<const char *>(au.data()), static_cast<std::streamsize>(au.size()));
  // Its header also declares far more data than it holds: taken as short.
  const Outcome r = kezfx({"apply", "--dry", "--allow-short", "-e", "mix", "offset0.au", "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio out = read_audio(file("out.wav"));
  EXPECT_GE(out.frames(), 16u);
  for (double v : out.values) EXPECT_GE(v, 0.0);
}

TEST_F(ToolTest, AFewBytesOnAPipeThatHasEndedAreRefusedAtOnce) {
  // Fewer bytes than a FLAC marker, and no writer left: nothing more comes.
  const Outcome r = shell("printf ab | timeout 20 \"$KEZFX\" apply --dry - out.wav");
  EXPECT_EQ(r.status, 1) << "124: still waiting for the marker after 20 s";
  EXPECT_EQ(r.err.rfind("kezfx: cannot read standard input: ", 0), 0u) << r.err;
}

TEST_F(ToolTest, AnMp3FromAnotherEncoderIsReadWhole) {
  // LAME through sox: libsndfile counts more frames in its tag than it
  // decodes, which is no sign of a cut file.
  ASSERT_EQ(shell("sox -D -n -r 44100 -c 1 lame.mp3 synth 3 sine 440").status, 0);
  const Outcome r = kezfx({"apply", "--dry", "lame.mp3", "out.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------- full devices

TEST_F(ToolTest, AFileSizeLimitIsAWriteErrorThatLeavesNoFile) {
  write_pcm16(file("in.wav"), kRate, 2, noise16(2 * 3 * kRate));
  write_pcm16(file("long.wav"), kRate, 2, noise16(2 * 10 * kRate));
  std::ofstream(file("old.wav")) << "old";
  const auto before = listing();
  struct Case {
    std::vector<std::string> args;
    uint64_t limit;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"apply", "in.wav", "old.wav", "autopan"}, 100000, "kezfx: cannot write old.wav: File too large\n"},
      {{"apply", "in.wav", "o.flac", "chorus"}, 50000, "kezfx: cannot write o.flac: File too large\n"},
      // The capture's writer loses what it cannot write: found after the
      // close (a short run), or while it runs (the writer falls behind).
      {{"capture", "-i", "in.wav", "cap.wav"}, 100000, "kezfx: cannot capture to cap.wav: File too large\n"},
      {{"capture", "-i", "long.wav", "old.wav"},
       300000,
       "kezfx: cannot capture to old.wav: File too large\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Outcome r = kezfx(c.args, Limits{.file_bytes = c.limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(slurp(file("old.wav")), "old");
  }
}

TEST_F(ToolTest, AFullDeviceIsAWriteErrorThatLeavesNoFile) {
  // A 1 MiB tmpfs, where the system lets this process mount one.
  const fs::path small = file("small");
  fs::create_directory(small);
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (the file size limit test covers the same path)";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{small};
  write_pcm16(file("in.wav"), kRate, 2, noise16(2 * 10 * kRate));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"apply", "in.wav", "small/out.wav", "autopan"},
        std::vector<std::string>{"capture", "-i", "in.wav", "small/out.wav"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kezfx: cannot " + std::string(args[0] == "apply" ? "write" : "capture to") +
                         " small/out.wav: No space left on device\n");
    EXPECT_TRUE(fs::is_empty(small));
  }
}

// A WAV output too long for a RIFF header is RF64. Over 4 GiB of output and
// about as much disk while it runs: run apart, with the label "long".
TEST_F(ToolTest, DISABLED_AWavOutputBeyond4GiBIsRf64) {
  // 2^28 + 1000 stereo frames of silence at 16 bits, sparse on disk: as the
  // exact mix (8 bytes a value) just over 4 GiB.
  constexpr uint64_t kFrames = (uint64_t{1} << 28) + 1000;
  const uint32_t data = static_cast<uint32_t>(kFrames * 4);
  unsigned char h[44] = {'R', 'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                         't', ' ',  16,  0,   0, 0, 1,  0, 2,   0,   0x80, 0xbb, 0,   0,
                         0,   0xee, 2,   0,   4, 0, 16, 0, 'd', 'a', 't',  'a'};
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(4, data + 36);
  put32(40, data);
  std::ofstream(file("in.wav"), std::ios::binary).write(reinterpret_cast<const char *>(h), sizeof h);
  fs::resize_file(file("in.wav"), 44 + uint64_t{data});

  const Outcome r = kezfx({"apply", "--dry", "-e", "mix", "in.wav", "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::remove(file("in.wav"));
  std::ifstream head(file("out.wav"), std::ios::binary);
  char magic[4] = {};
  head.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "RF64");
  SF_INFO info{};
  SNDFILE *f = sf_open(file("out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(static_cast<uint64_t>(info.frames), kFrames);
  EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_DOUBLE);
  std::vector<double> last(2 * 1000, 1.0);
  sf_seek(f, static_cast<sf_count_t>(kFrames - 1000), SEEK_SET);
  EXPECT_EQ(sf_readf_double(f, last.data(), 1000), 1000);
  EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](double v) { return v == 0.0; }));
  sf_close(f);
}

// ------------------------------------------------------- signals

TEST_F(ToolTest, ASignalRemovesThePartialFileAndKeepsTheOldOne) {
  // Long enough to be stopped: a minute of stereo through a chain, in
  // one-frame chunks.
  write_pcm16(file("in.wav"), kRate, 2, noise16(2 * 60 * kRate));
  std::ofstream(file("out.wav")) << "old";
  const auto before = listing();
  struct Case {
    int signal;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {SIGTERM, {"apply", "--host", "--chunk", "1", "in.wav", "out.wav", "phaser", "chorus", "phaser"}},
      {SIGINT, {"apply", "--host", "--chunk", "1", "in.wav", "out.wav", "--tail", "600", "phaser"}},
      {SIGHUP, {"capture", "--chunk", "1", "-i", "in.wav", "out.wav", "phaser"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.signal);
    Running run = start(c.args);
    // Stopped once its temporary file exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!has_temporary(listing()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(has_temporary(listing()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(run.pid(), c.signal);
    const Outcome r = run.wait();
    EXPECT_EQ(r.status, 128 + c.signal) << r.err;
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(slurp(file("out.wav")), "old");
  }
}

// ------------------------------------------------------- names and numbers

TEST_F(ToolTest, NamesUpToTheSystemsLimitWork) {
  write_pcm16(file("in.wav"), kRate, 1, noise16(4800));
  const std::string longest = std::string(251, 'n') + ".wav";  // 255 bytes
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"apply", "in.wav", longest, "autopan"},
        std::vector<std::string>{"capture", "-i", "in.wav", longest}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = kezfx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio(file(longest)).channels, 1);
    fs::remove(file(longest));
  }
  // One byte more: refused by the system, naming the user's file alone.
  const std::string too_long = "n" + longest;
  const Outcome r = kezfx({"apply", "in.wav", too_long, "autopan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kezfx: autopan leaves this input unchanged: it works on a stereo signal alone, and this one is "
            "mono\nkezfx: cannot write " +
                too_long + ": File name too long\n");
  EXPECT_FALSE(has_temporary(listing()));
}

TEST_F(ToolTest, RatesChannelsAndTailsFollowOneRule) {
  write_pcm16(file("in.wav"), kRate, 1, noise16(4800));
  const std::string rate = "kezfx: unsupported rate ", channels = "kezfx: unsupported channel count ",
                    tail = "kezfx: --tail takes auto or 0 to 600 seconds, not '";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases;
  for (const std::string command : {"apply", "resample", "capture"}) {
    std::vector<std::string> base{command};
    if (command == "capture")
      base.insert(base.end(), {"-i", "in.wav", "out.wav"});
    else
      base.insert(base.end(), {"in.wav", "out.wav"});
    if (command == "apply") base.push_back("autopan");
    if (command != "resample") {
      auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), base.begin(), base.end());
        return extra;
      };
      cases.push_back({with({"-r", "0"}), rate + "0 (1000 to 384000 Hz)\n"});
      cases.push_back({with({"-r", "-44100"}), rate + "-44100 (1000 to 384000 Hz)\n"});
      for (const char *t : {"nan", "-1", "inf", "600.5", "1e9"})
        cases.push_back({with({"--tail", t}), tail + t + "'\n"});
    } else {
      cases.push_back({{"resample", "-r", "0", "in.wav", "out.wav"}, rate + "0 (1000 to 384000 Hz)\n"});
      base.insert(base.begin() + 1, {"-r", "48000"});
    }
    auto with = [&](std::vector<std::string> extra) {
      extra.insert(extra.begin(), base.begin(), base.end());
      return extra;
    };
    cases.push_back({with({"-c", "0"}), channels + "0 (1 or 2)\n"});
    cases.push_back({with({"-c", "3"}), channels + "3 (1 or 2)\n"});
  }
  for (const Case &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome r = kezfx(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(file("out.wav")));
  }
}

TEST_F(ToolTest, ANumberTooSmallOrLargeForAFloatIsStoredAsTheFloatConversionGivesIt) {
  write_pcm16(file("in.wav"), kRate, 2, noise16(2 * 4800));
  const Outcome r =
      kezfx({"apply", "in.wav", "out.wav", "chorus", "depth=1e-50", "mix=1e-40", "delay=1e400"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "kezfx: chorus: depth=0 is out of range; stored 1\n"
            "kezfx: chorus: delay=inf is out of range; stored 200\n");
}

// ------------------------------------------------------- memory

TEST_F(ToolTest, MemoryDoesNotGrowWithTheInput) {
#if defined(KEZFX_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#elif defined(KEZFX_EMULATED)
  GTEST_SKIP() << "the emulator's own memory hides the tool's";
#endif
  // Ten seconds and five minutes of stereo, through one filter and through
  // sixteen: the peak stays where the short run has it, and small.
  auto write_noise = [&](const char *name, int seconds) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(file(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    for (int s = 0; s < seconds; ++s) {
      const auto second = noise16(2 * kRate, static_cast<uint32_t>(s + 1));
      sf_writef_short(f, second.data(), kRate);
    }
    sf_close(f);
  };
  write_noise("short.wav", 10);
  write_noise("long.wav", 300);
  const Limits measured{.measure_peak = true};
  const std::vector<std::string> one{"highpass"};
  const std::vector<std::string> sixteen{
      "autopan",    "bandpass", "chorus",    "compressor", "flange", "highpass", "mono",   "stereo",
      "parametric", "phaser",   "resonator", "ring",       "shelv",  "dolby",    "chorus", "mono"};
  for (const auto *chain : {&one, &sixteen}) {
    SCOPED_TRACE(chain->size());
    long peak[2] = {};
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> args{"apply", i == 0 ? "short.wav" : "long.wav", "out.wav"};
      args.insert(args.end(), chain->begin(), chain->end());
      const Outcome r = kezfx(args, measured);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_GT(r.peak_kib, 0);
      peak[i] = r.peak_kib;
    }
    EXPECT_LT(peak[1], 32 * 1024) << "KiB at five minutes";
    EXPECT_LT(std::abs(peak[1] - peak[0]), 2 * 1024) << "KiB between ten seconds and five minutes";
  }
  // The capture, and an exact mix file read twice (once to find it exact).
  ASSERT_EQ(kezfx({"apply", "long.wav", "mix.wav", "-e", "mix", "autopan"}).status, 0);
  const Outcome capture = kezfx({"capture", "-i", "mix.wav", "cap.wav", "chorus"}, measured);
  ASSERT_EQ(capture.status, 0) << capture.err;
  EXPECT_LT(capture.peak_kib, 32 * 1024);
}

}  // namespace
}  // namespace kezfx::test
