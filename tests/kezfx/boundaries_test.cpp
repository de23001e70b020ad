// Values and lengths exactly at an edge: mix values halfway between two
// steps of each output encoding, a gain's rounding, inputs short by one
// frame, the RF64 choice at its threshold, the mixing chunk's boundaries,
// libsoxr's filter on a fixed input, and lengths at another rate that fall
// halfway between two frames.
#include <sndfile.h>

#include <cmath>
#include <fstream>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

constexpr double kMixUnit = 1.0 / 67108864;  // one mix value, full scale 1

// A 16-bit stereo WAV at 48 kHz whose header declares `declared` frames and
// which holds `held` frames of silence (a header may claim more than there is).
void write_declaring(const fs::path &path, uint64_t declared, uint64_t held) {
  const auto data = static_cast<uint32_t>(declared * 4);
  unsigned char h[44] = {'R', 'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                         't', ' ',  16,  0,   0, 0, 1,  0, 2,   0,   0x80, 0xbb, 0,   0,
                         0,   0xee, 2,   0,   4, 0, 16, 0, 'd', 'a', 't',  'a'};
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(4, data + 36);
  put32(40, data);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(h), sizeof h);
  const std::string silence(held * 4, '\0');
  out.write(silence.data(), static_cast<std::streamsize>(silence.size()));
}

// ------------------------------------------------------- output encodings

// Every encoding rounds the exact mix once: 16 bits as a driver plays it
// (shifted down, towards minus infinity), 24 bits to nearest with ties to
// even, floats as a float rounds (ties to even, from 2^24 up), the mix
// itself unchanged; each clipped value is counted.
TEST_F(ToolTest, EachEncodingRoundsMixValuesHalfwayBetweenItsSteps) {
  struct Case {
    const char *encoding;
    double step;               // of the encoding, in mix values
    std::vector<int64_t> in;   // mix values
    std::vector<int64_t> out;  // in the encoding's steps
    int clipped;
  };
  const std::vector<Case> cases = {
      {"16",
       2048,
       {1024, 3072, -1024, -2048, -2049, 2047, 67106816, 67108863, 67108864, -67108864, -67108865},
       {0, 1, -1, -1, -2, 0, 32767, 32767, 32767, -32768, -32768},
       2},
      {"24",
       8,
       {4, 12, 20, 28, -4, -12, -20, 5, 11, -13, 67108859, 67108860, -67108868, -67108869, 2147483647,
        -2147483648},
       {0, 2, 2, 4, 0, -2, -2, 1, 1, -2, 8388607, 8388607, -8388608, -8388608, 8388607, -8388608},
       4},
      {"float",
       1,
       {16777216, 16777217, 16777218, 16777219, -16777219, 33554434, 33554438, 2147483647, -2147483647},
       {16777216, 16777216, 16777218, 16777220, -16777220, 33554432, 33554440, 2147483648, -2147483648},
       0},
      {"mix", 1, {1, -1, 2147483647, -2147483648, 12345679}, {1, -1, 2147483647, -2147483648, 12345679}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoding);
    std::vector<double> in;
    for (int64_t m : c.in) in.push_back(static_cast<double>(m) * kMixUnit);
    write_double(file("mix.wav"), 48000, 1, in);
    const Outcome r = kezfx({"apply", "--host", "--dry", "-e", c.encoding, "mix.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.clipped)
      EXPECT_EQ(
          r.err.rfind("kezfx: out.wav: clipped " + std::to_string(c.clipped) + " samples, the peak ", 0), 0u)
          << r.err;
    else
      EXPECT_EQ(r.err, "");
    std::vector<int64_t> got;
    for (double v : read_audio(file("out.wav")).values) got.push_back(std::llround(v / (c.step * kMixUnit)));
    EXPECT_EQ(got, c.out);
  }
}

// A gain scales each mix value once, rounded to nearest (-3 dB is
// 0.70794578...), and holds it within the 32-bit mix (+6 dB).
TEST_F(ToolTest, AGainScalesEachMixValueRoundedToNearest) {
  struct Case {
    const char *gain;
    std::vector<int64_t> in, out;
  };
  const std::vector<Case> cases = {
      {"-3",
       {1001, -1001, 1003, 3, 5, 123456789, -2147483648},
       {709, -709, 710, 2, 4, 87400713, -1520301996}},
      {"6", {1000, 1500000000, -1500000000}, {1995, 2147483647, -2147483648}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gain);
    std::vector<double> in;
    for (int64_t m : c.in) in.push_back(static_cast<double>(m) * kMixUnit);
    write_double(file("mix.wav"), 48000, 1, in);
    const Outcome r = kezfx({"apply", "--host", "--dry", "-g", c.gain, "-e", "mix", "mix.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int64_t> got;
    for (double v : read_audio(file("out.wav")).values) got.push_back(std::llround(v / kMixUnit));
    EXPECT_EQ(got, c.out);
  }
}

// ------------------------------------------------------- input lengths

// A file that ends one frame, or one byte, before its header says fails
// with the count it read; a data chunk that ends in part of a frame declares
// only its whole frames, and is complete.
TEST_F(ToolTest, AnInputOneFrameShortIsShortAndAPartialFrameIsNot) {
  const std::vector<int16_t> noise = sine16(997, 48000, 1000, 9000, 2);
  write_pcm16(file("frame.wav"), 48000, 2, noise);
  fs::resize_file(file("frame.wav"), fs::file_size(file("frame.wav")) - 4);
  write_pcm16(file("byte.wav"), 48000, 2, noise);
  fs::resize_file(file("byte.wav"), fs::file_size(file("byte.wav")) - 1);
  write_pcm16(file("frame.aiff"), 48000, 2, noise, SF_FORMAT_AIFF);
  fs::resize_file(file("frame.aiff"), fs::file_size(file("frame.aiff")) - 4);
  for (const char *name : {"frame.wav", "byte.wav", "frame.aiff"}) {
    SCOPED_TRACE(name);
    Outcome r = kezfx({"apply", "--dry", name, "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kezfx: " + std::string(name) + " ends early: read 999 of 1000 frames\n");
    r = kezfx({"apply", "--dry", "--allow-short", name, "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio(file("out.wav")).frames(), 999u);
  }

  // 1000 frames and the first value of another: the header's 4002 bytes.
  write_pcm16(file("partial.wav"), 48000, 2, noise);
  {
    std::fstream f(file("partial.wav"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    f.write("\x01\x02", 2);
    f.seekp(4);
    f.write("\xc2\x0f\0\0", 4);  // 36 + 4002
    f.seekp(40);
    f.write("\xa2\x0f\0\0", 4);  // 4002
  }
  const Outcome r = kezfx({"apply", "--dry", "partial.wav", "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_pcm16(file("out.wav")), std::vector<int>(noise.begin(), noise.end()));
}

// ------------------------------------------------------- the RF64 choice

// A WAV output is planned as RF64 when the length known ahead (the input's
// declared length at the output rate, and the tail: a ring-out at its
// longest) may not fit a RIFF header with room for the estimate's error:
// 2^32 - 1 - 4096 - 2^26 bytes, 264240895 frames of the exact stereo mix.
// Seen without writing that much: an input that claims the length but ends
// early. The RF64 writer, on finding its file short, leaves the room of its
// 64-bit sizes as a JUNK chunk in front of the format chunk.
TEST_F(ToolTest, TheRf64ChoiceAtItsThreshold) {
  constexpr uint64_t kLast = 264240895;  // the longest plain WAV planned
  struct Case {
    uint64_t declared;
    std::vector<std::string> options;
    bool rf64;
  };
  const std::vector<Case> cases = {
      {kLast, {"--tail", "0"}, false},
      {kLast + 1, {"--tail", "0"}, true},
      {kLast - 48000, {"--tail", "1"}, false},
      {kLast - 47999, {"--tail", "1"}, true},
      {kLast - 60 * 48000, {"--tail", "auto"}, false},
      {kLast - 60 * 48000 + 1, {"--tail", "auto"}, true},
      {kLast / 2, {"--tail", "0", "-r", "96000"}, false},  // twice as many frames out
      {kLast / 2 + 1, {"--tail", "0", "-r", "96000"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + " " + std::to_string(c.declared));
    write_declaring(file("claims.wav"), c.declared, 1000);
    std::vector<std::string> args = {"apply", "--dry", "--allow-short", "-e", "mix"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"claims.wav", "out.wav"});
    const Outcome r = kezfx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = slurp(file("out.wav")).substr(0, 16);
    EXPECT_EQ(head.substr(0, 4) + head.substr(8, 4), "RIFFWAVE");
    EXPECT_EQ(head.substr(12, 4), c.rf64 ? "JUNK" : "fmt ");
  }
}

// ------------------------------------------------------- block boundaries

// The mixing chunk sets where every stage's blocks, the streamed voices'
// windows and the tail's decisions begin and end, never a value or the
// length: a chain through libsoxr, a gain and a ring-out; the host's
// resampler; --norm's two passes with a ring-out. Chunks of one frame, of a
// few, of the default and of more than the input.
TEST_F(ToolTest, TheMixingChunkChangesNoValue) {
  write_pcm16(file("in.wav"), 44100, 2, sine16(440, 44100, 22050, 9000, 2));
  const std::vector<std::vector<std::string>> chains = {
      {"-r", "48000", "-g", "-2", "in.wav", "out.wav", "phaser", "chorus", "mono", "time=30"},
      {"-r", "48000", "--host-resampler", "in.wav", "out.wav", "chorus", "autopan", "rate=100"},
      {"--norm", "in.wav", "out.wav", "highpass", "cutoff=300", "stereo", "timel=40", "timer=70"},
  };
  for (const auto &chain : chains) {
    SCOPED_TRACE(::testing::PrintToString(chain));
    std::string first;
    for (const char *chunk : {"1024", "1", "7", "16384"}) {
      SCOPED_TRACE(chunk);
      std::vector<std::string> args = {"apply", "--host", "--chunk", chunk};
      args.insert(args.end(), chain.begin(), chain.end());
      const Outcome r = kezfx(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string made = slurp(file("out.wav"));
      if (first.empty()) {
        first = made;
        EXPECT_GT(read_audio(file("out.wav")).frames(), 24000u) << "and a tail";
      }
      EXPECT_TRUE(made == first) << "the output differs";
    }
  }
}

// ------------------------------------------------------- rate conversion

// libsoxr's very high quality filter, linear phase: an impulse at 44.1 kHz
// as it comes out at 48 kHz around its peak, value for value (none of them
// lies near a rounding boundary, so both of libsoxr's double engines give
// them). Any other quality, phase or rounding of its output moves them.
TEST_F(ToolTest, TheRateConverterGivesItsFilterExactly) {
  std::vector<int16_t> impulse(2000, 0);
  impulse[1000] = 16384;
  write_pcm16(file("impulse.wav"), 44100, 1, impulse);
  const std::vector<int64_t> peak = {1385864,  -848757,  -170068, 2001520,  -5901366, 24892741,
                                     20584461, -6844693, 3211782, -1283886, 59968};
  for (const char *engine : {"", "SOXR_USE_SIMD64=0"}) {
    SCOPED_TRACE(engine);
    std::vector<std::string> environment;
    if (*engine != '\0') environment.push_back(engine);
    const Outcome r = kezfx(
        {"apply", "--host", "--dry", "-r", "48000", "-e", "mix", "impulse.wav", "out.wav"}, environment);
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio a = read_audio(file("out.wav"));
    ASSERT_EQ(a.frames(), 2177u);  // 2000 frames at 48/44.1, rounded
    std::vector<int64_t> got;
    for (size_t i = 1083; i < 1094; ++i) got.push_back(std::llround(a.values[i] / kMixUnit));
    EXPECT_EQ(got, peak);
  }
}

// An output at another rate lasts the input's duration, rounded to the
// nearest frame and halfway to even: 8003 frames at 8 kHz are 12004.5 at
// 12 kHz, 12004 frames, and 8001 are 12002 (libsoxr's path and the host's
// resampler alike).
TEST_F(ToolTest, ALengthHalfwayBetweenTwoFramesRoundsToEven) {
  for (const auto &[frames, expected] :
       {std::pair{size_t{8003}, size_t{12004}}, std::pair{size_t{8001}, size_t{12002}}}) {
    write_pcm16(file("in.wav"), 8000, 1, sine16(440, 8000, frames, 9000));
    for (const char *resampler : {"", "--host-resampler"}) {
      SCOPED_TRACE(std::to_string(frames) + " " + resampler);
      std::vector<std::string> args = {"apply", "--host", "-r",      "12000",  "--tail",
                                       "0",     "in.wav", "out.wav", "autopan"};
      if (*resampler != '\0') args.insert(args.begin() + 1, resampler);
      const Outcome r = kezfx(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_audio(file("out.wav")).frames(), expected);
    }
  }
}

}  // namespace
}  // namespace kezfx::test
