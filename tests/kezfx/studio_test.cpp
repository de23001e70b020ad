// kezfx's studio mode, its default: the effects on the mix grid from floats,
// the input read as floats and the output converted once, measured on its
// output: a quiet 24-bit file keeps its signal where host mode silences it,
// a float file passes --dry bit for bit, dual mono keeps a stereo song
// stereo, 16-bit output is rounded without the driver's offset and dithered
// when asked, channels convert as the help says, an exact intermediate
// continues a chain, and one effect on 16-bit input gives host mode's
// values. And the options that mean something in one mode alone.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

constexpr int kRate = 48000;

// Noise with every bit a float has, about 0.3 of full scale, each channel
// its own.
std::vector<float> float_noise(size_t frames, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  std::vector<float> v(frames * static_cast<size_t>(channels));
  for (float &x : v) x = static_cast<float>(u(rng));
  return v;
}

double rms_db(const std::vector<double> &v, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += v[i] * v[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

std::vector<float> as_floats(const std::vector<double> &v) { return {v.begin(), v.end()}; }

}  // namespace

// The file: a 24-bit sine at -103 dBFS through a high-pass at 20 Hz
// (transparent at 1 kHz) keeps its level within 0.01 dB in studio mode; in
// host mode the 16-bit voice has nothing of it left.
TEST_F(ToolTest, AQuiet24BitFileKeepsItsSignal) {
  std::vector<int32_t> quiet;
  const double amplitude = std::pow(10.0, -103.0 / 20.0) * std::sqrt(2.0) * 8388608.0;
  for (int n = 0; n < kRate; ++n)
    quiet.push_back(
        static_cast<int32_t>(std::nearbyint(amplitude * std::sin(2 * std::numbers::pi * 1000 * n / kRate))));
  write_pcm24(file("q24.wav"), kRate, 1, quiet);
  const double level = rms_db(read_audio(file("q24.wav")).values, 4800, 43200);
  EXPECT_NEAR(level, -103.0, 0.05);

  Outcome r = kezfx({"apply", "q24.wav", "o.wav", "-e", "24", "highpass", "cutoff=20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(rms_db(read_audio(file("o.wav")).values, 4800, 43200), level, 0.01);

  ASSERT_EQ((r = kezfx({"apply", "--host", "q24.wav", "h.wav", "-e", "24", "highpass", "cutoff=20"})).status,
            0)
      << r.err;
  const std::vector<double> host = read_audio(file("h.wav")).values;
  EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](double v) { return v == 0.0; }));
}

// A float file passes --dry as it is, every bit (values beyond full scale
// and the smallest ones included), as floats and as exact doubles.
TEST_F(ToolTest, AFloatFileRoundTripsDryBitForBit) {
  std::vector<float> in = float_noise(20000, 2, 7);
  in[0] = 1.75f;
  in[1] = -3.5f;
  in[2] = 1e-30f;
  in[3] = std::numeric_limits<float>::denorm_min();
  write_float(file("in.wav"), kRate, 2, in);
  Outcome r = kezfx({"apply", "--dry", "in.wav", "out.wav", "-e", "float"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> out = as_floats(read_audio(file("out.wav")).values);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
  ASSERT_EQ((r = kezfx({"apply", "--dry", "in.wav", "mix.wav", "-e", "mix"})).status, 0) << r.err;
  EXPECT_EQ(read_audio(file("mix.wav")).values, std::vector<double>(in.begin(), in.end()));
}

// The chorus, the flange and the mono delay run an instance per channel of
// a stereo input (dual mono): each output channel is the mono effect on
// that channel, so a stereo song stays stereo; layout=stereo is the
// module's own stereo form, which takes the left channel alone.
TEST_F(ToolTest, DualMonoIsTheMonoEffectOnEachChannel) {
  const std::vector<float> stereo = float_noise(24000, 2, 11);
  std::vector<float> channel[2];
  for (size_t i = 0; i < stereo.size(); ++i) channel[i % 2].push_back(stereo[i]);
  write_float(file("stereo.wav"), kRate, 2, stereo);
  write_float(file("left.wav"), kRate, 1, channel[0]);
  write_float(file("right.wav"), kRate, 1, channel[1]);
  for (const char *effect : {"chorus", "flange", "mono-delay"}) {
    SCOPED_TRACE(effect);
    auto run = [&](const std::string &in, const std::string &out, std::vector<std::string> extra) {
      std::vector<std::string> args{"apply",  in,    out,    "-e",      "float",
                                    "--tail", "0.2", effect, "mix=0.7", "feedback=0.4"};
      args.insert(args.end(), extra.begin(), extra.end());
      const Outcome r = kezfx(args);
      EXPECT_EQ(r.status, 0) << r.err;
      return read_audio(file(out)).values;
    };
    const std::vector<double> dual = run("stereo.wav", "dual.wav", {});
    const std::vector<double> mono[2] = {run("left.wav", "l.wav", {}), run("right.wav", "r.wav", {})};
    ASSERT_EQ(dual.size(), 2 * mono[0].size());
    for (int c = 0; c < 2; ++c) {
      std::vector<double> got;
      for (size_t i = static_cast<size_t>(c); i < dual.size(); i += 2) got.push_back(dual[i]);
      EXPECT_EQ(got, mono[c]) << "channel " << c;
    }
    EXPECT_NE(mono[0], mono[1]) << "a stereo input stays stereo";
    const std::vector<double> own = run("stereo.wav", "own.wav", {"layout=stereo"});
    size_t differing = 0;
    for (size_t i = 0; i < own.size(); i += 2) differing += own[i] != own[i + 1];
    EXPECT_EQ(differing, 0u) << "the module's stereo form feeds both channels from the left";
  }
}

// 16-bit output is the exact result rounded to nearest: on a long ramp
// scaled by a gain (values between every pair of 16-bit steps) the mean
// error is within 0.01 LSB and its power a rounding's, 1/12 LSB^2; host
// mode's driver shifts down, half an LSB below.
TEST_F(ToolTest, SixteenBitOutputIsRoundedWithoutAnOffset) {
  constexpr size_t kFrames = 1 << 20;
  std::vector<float> ramp(kFrames);
  for (size_t i = 0; i < kFrames; ++i)
    ramp[i] = static_cast<float>(-0.4 + 0.8 * static_cast<double>(i) / kFrames);
  write_float(file("ramp.wav"), kRate, 1, ramp);
  const double gain = std::pow(10.0, -3.0 / 20.0);
  auto error_of = [&](const std::string &out) {
    const std::vector<int> got = read_pcm16(file(out));
    EXPECT_EQ(got.size(), kFrames);
    double sum = 0.0, power = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
      const double e = got[i] - static_cast<double>(ramp[i]) * gain * 32768.0;
      sum += e;
      power += e * e;
    }
    return std::pair{sum / kFrames, power / kFrames};
  };
  Outcome r = kezfx({"apply", "--dry", "-g", "-3", "ramp.wav", "studio.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto [mean, power] = error_of("studio.wav");
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(power, 1.0 / 12, 0.002);
  ASSERT_EQ((r = kezfx({"apply", "--host", "--dry", "-g", "-3", "ramp.wav", "host.wav"})).status, 0) << r.err;
  EXPECT_NEAR(error_of("host.wav").first, -0.5, 0.01);
}

// --dither adds triangular noise of 1 LSB peak before the rounding: the
// error is the signal's no more (mean 0) with the power of TPDF dither and
// its rounding, 1/4 LSB^2, never reaching 1.5 LSB; the same seed gives the
// same bytes, another seed others.
TEST_F(ToolTest, DitherIsTriangularAndRepeatsWithItsSeed) {
  constexpr size_t kFrames = 1 << 19;
  std::vector<float> in(kFrames);
  for (size_t i = 0; i < kFrames; ++i)
    in[i] = static_cast<float>(0.1 * std::sin(0.0001 * static_cast<double>(i)));
  write_float(file("in.wav"), kRate, 1, in);
  auto dithered = [&](const std::string &out, std::vector<std::string> more) {
    std::vector<std::string> args{"apply", "--dry", "--dither", "in.wav", out};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  dithered("a.wav", {});
  dithered("b.wav", {});
  dithered("seeded.wav", {"--seed", "12345"});
  EXPECT_EQ(slurp(file("a.wav")), slurp(file("b.wav")));
  EXPECT_NE(slurp(file("a.wav")), slurp(file("seeded.wav")));
  const std::vector<int> got = read_pcm16(file("a.wav"));
  ASSERT_EQ(got.size(), kFrames);
  double sum = 0.0, power = 0.0, largest = 0.0;
  for (size_t i = 0; i < kFrames; ++i) {
    const double e = got[i] - static_cast<double>(in[i]) * 32768.0;
    sum += e;
    power += e * e;
    largest = std::max(largest, std::abs(e));
  }
  EXPECT_NEAR(sum / kFrames, 0.0, 0.01);
  EXPECT_NEAR(power / kFrames, 0.25, 0.005);
  EXPECT_LT(largest, 1.5);
}

// -c 2 gives a mono value on both channels; -c 1 gives (L + R) / 2 of a
// stereo input, computed in double and rounded once to a float.
TEST_F(ToolTest, ChannelsConvertOnceToFloats) {
  const std::vector<float> stereo = float_noise(10000, 2, 3);
  write_float(file("stereo.wav"), kRate, 2, stereo);
  Outcome r = kezfx({"apply", "--dry", "-c", "1", "-e", "float", "stereo.wav", "mono.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<float> mono = as_floats(read_audio(file("mono.wav")).values);
  ASSERT_EQ(mono.size(), stereo.size() / 2);
  size_t inexact = 0;
  for (size_t i = 0; i < mono.size(); ++i) {
    const double mean = (static_cast<double>(stereo[2 * i]) + stereo[2 * i + 1]) / 2;
    EXPECT_EQ(mono[i], static_cast<float>(mean)) << i;
    inexact += static_cast<double>(mono[i]) != mean;
  }
  EXPECT_GT(inexact, 0u) << "the fixture has means a float cannot hold";
  ASSERT_EQ((r = kezfx({"apply", "--dry", "-c", "2", "-e", "float", "mono.wav", "both.wav"})).status, 0)
      << r.err;
  const std::vector<float> both = as_floats(read_audio(file("both.wav")).values);
  ASSERT_EQ(both.size(), 2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    EXPECT_EQ(both[2 * i], mono[i]);
    EXPECT_EQ(both[2 * i + 1], mono[i]);
  }
}

// An exact intermediate (-e mix) holds what the next stage of a chain sees,
// so a chain run in two commands gives the one command's values.
TEST_F(ToolTest, AnExactIntermediateContinuesTheChain) {
  write_float(file("in.wav"), kRate, 2, float_noise(30000, 2, 5));
  const std::vector<std::string> first{"highpass", "cutoff=300"}, second{"chorus", "depth=30", "autopan"};
  auto run = [&](std::vector<std::string> args, const std::vector<std::string> &chain) {
    args.insert(args.end(), chain.begin(), chain.end());
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  std::vector<std::string> whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  run({"apply", "--tail", "0", "-e", "mix", "in.wav", "whole.wav"}, whole);
  run({"apply", "--tail", "0", "-e", "mix", "in.wav", "mid.wav"}, first);
  run({"apply", "--tail", "0", "-e", "mix", "mid.wav", "two.wav"}, second);
  EXPECT_EQ(read_audio(file("two.wav")).values, read_audio(file("whole.wav")).values);
}

// On a 16-bit input one effect gives the module's own mix values in either
// mode (the module's stereo form named in studio mode), written exactly by
// -e mix: every effect, mono and stereo, at its defaults.
TEST_F(ToolTest, OneEffectOn16BitInputGivesHostModesValues) {
  for (int channels : {1, 2}) {
    write_pcm16(file("in.wav"), kRate, channels, sine16(700, kRate, 12000, 12000, channels));
    for (const char *effect :
         {"autopan", "bandpass", "chorus", "compressor", "flange", "highpass", "mono-delay", "stereo-delay",
          "parametric-eq", "phaser", "resonator-eq", "ring-modulator", "shelvingeq", "surround"}) {
      SCOPED_TRACE(std::string(effect) + (channels == 2 ? " stereo" : " mono"));
      const std::string layout = channels == 2 ? "layout=stereo" : "layout=mono";
      Outcome r = kezfx({"apply", "-e", "mix", "in.wav", "studio.wav", effect, layout});
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ((r = kezfx({"apply", "--host", "-e", "mix", "in.wav", "host.wav", effect})).status, 0)
          << r.err;
      EXPECT_EQ(slurp(file("studio.wav")), slurp(file("host.wav")));
    }
  }
}

// What one mode alone does is refused in the other, with what to give.
TEST_F(ToolTest, EachModesOptionsAreRefusedInTheOther) {
  write_pcm16(file("in.wav"), kRate, 2, sine16(440, kRate, 4800, 8000, 2));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--dither", "--host", "chorus"}, "--dither is studio mode's"},
      {{"--dither", "-e", "24", "chorus"}, "--dither is for 16-bit outputs"},
      {{"--dither", "-e", "float", "chorus"}, "--dither is for 16-bit outputs"},
      {{"--seed", "3", "chorus"}, "--seed seeds the dither: give --dither too"},
      {{"--chunk", "64", "chorus"}, "--chunk sets how many frames the host mixes at a time: give --host too"},
      {{"-r", "44100", "--host-resampler", "chorus"}, "--host-resampler plays the voice through the host's"},
      {{"lagrangian"}, "reads the 16-bit voice itself, as the host plays it: give --host"},
      {{"--host", "chorus", "layout=dual"}, "chorus layout=dual runs an instance per channel in studio mode"},
      {{"highpass", "layout=dual"}, "has no dual form"},
      {{"chorus", "layout=sideways"}, "layout of chorus is mono, stereo or dual, not 'sideways'"},
  };
  for (const auto &[words, message] : cases) {
    std::vector<std::string> args{"apply", "in.wav", "out.wav"};
    args.insert(args.end(), words.begin(), words.end());
    SCOPED_TRACE(::testing::PrintToString(words));
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("out.wav")));
  }
}

}  // namespace kezfx::test
