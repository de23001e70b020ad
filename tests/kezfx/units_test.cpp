// What kezfx says of the parameters, end to end: each one's unit in the
// listing and in a chart's subtitle, and each effect's note, with the
// behaviour behind every note measured on the module's output.
#include <cmath>
#include <fstream>
#include <sstream>

#include "kezfx/tool.h"

namespace kezfx::test {
namespace {

constexpr int kRate = 48000;

std::vector<double> channel(const Audio &a, int c) {
  std::vector<double> out;
  for (size_t i = static_cast<size_t>(c); i < a.values.size(); i += static_cast<size_t>(a.channels))
    out.push_back(a.values[i]);
  return out;
}

double rms_db(const std::vector<double> &x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return 10 * std::log10(sum / static_cast<double>(x.size()) + 1e-300);
}

// What is left of a series once the sine at `freq` is taken out, in dB of
// that sine: over whole periods from `from` on, the last 1000 values aside.
double residual_dbc(const std::vector<double> &x, double freq, int rate, size_t from) {
  const auto periods = static_cast<size_t>(std::floor((x.size() - 1000 - from) * freq / rate));
  const size_t to = from + static_cast<size_t>(std::llround(periods * rate / freq));
  const double a = sine_amplitude(x, freq, rate, from, to);
  double power = 0;
  for (size_t i = from; i < to; ++i) power += x[i] * x[i];
  power /= static_cast<double>(to - from);
  return 10 * std::log10((power - a * a / 2) / (a * a / 2));
}

bool silent(const std::vector<double> &x) {
  return std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; });
}

size_t peak_at(const std::vector<double> &x) {
  size_t at = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::abs(x[i]) > std::abs(x[at])) at = i;
  return at;
}

// Two mono series as one stereo voice.
std::vector<int16_t> interleaved(const std::vector<int16_t> &left, const std::vector<int16_t> &right) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < left.size(); ++i) {
    out.push_back(left[i]);
    out.push_back(right[i]);
  }
  return out;
}

class Units : public ToolTest {
 protected:
  // kezfx's output for the arguments (the second .wav among them), read back.
  Audio run(const std::vector<std::string> &args) {
    const Outcome r = kezfx(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (const std::string &a : args)
      if (a.ends_with(".wav")) files.push_back(a);
    return files.size() == 2 && r.status == 0 ? read_audio(file(files[1])) : Audio{};
  }
};

#define SKIP_UNLESS_REGISTERED(provider) \
  if (!registered(provider)) GTEST_SKIP() << "no " << (provider) << " registered"

// ---------------------------------------------------------------- list

TEST_F(Units, ListShowsEveryParametersUnitAndTheNotes) {
  const Outcome r = kezfx({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *line : {
           "Chorus Filter  (chorus: per-voice filter, version 1.0)\n",
           "    mix          \"Chorus Mix\"             default 0.5        range 0 to 1          wet share: "
           "0 dry, "
           "1 wet (50%)\n",
           "    depth        \"Chorus Depth\"           default 20         range 1 to 1000       ms "
           "(0.02s)\n",
           "    rate         \"Chorus Rate\"            default 11         range 0.01 to 50      ms/s: ms of "
           "delay "
           "change per second\n",
           "    feedback     \"Chorus Feedback\"        default 0          range -0.9 to 0.9     factor "
           "(0%)\n",
           "    center       \"Bandpass Center\"        default 2000       range 20 to 23999     Hz (2k, "
           "2kHz)\n",
           "    low_gain     \"ShelvingEQ LowGain\"     default -10        range -20 to 20       dB\n",
           "    range        \"Phaser Range\"           default 4          range 0.01 to 4       octaves\n",
           "    rear_delay   \"Rear Delay\"             default 32         range 0 to 32         frames at "
           "the "
           "output rate\n",
           "    mode         \"Ring Mod Mode\"          default 1          range 0 to 1          switch: 0 "
           "is off\n",
           "    ratio        \"Compressor Ratio\"       default 4          range 1 to 10         no unit\n",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  EXPECT_EQ(r.out.find("version 256"), std::string::npos);

  // A note line for the effects that surprise, under their parameters.
  for (const auto &[filter, words] : {
           std::pair{"compressor", "10 gives silence"},
           {"mono-delay", "left channel alone"},
           {"chorus", "left channel alone"},
           {"flange", "left channel alone"},
           {"interpolator", "a mono output always takes the second-order formula"},
           {"interpolator", "order 1 is the most accurate"},
       }) {
    const Outcome one = kezfx({"list", filter});
    ASSERT_EQ(one.status, 0) << one.err;
    const size_t note = one.out.find("\n    note: ");
    ASSERT_NE(note, std::string::npos) << one.out;
    EXPECT_NE(one.out.find(words, note), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("\n    ", note + 1), std::string::npos) << "a parameter after the note";
  }
  const Outcome plain = kezfx({"list", "highpass"});
  EXPECT_EQ(plain.out.find("note:"), std::string::npos) << plain.out;
}

TEST_F(Units, AChartsSubtitleGivesEachValueItsUnit) {
  SKIP_UNLESS_REGISTERED("Chorus Filter");
  const Outcome r = kezfx({"plot", "chorus", "depth=30", "-o", "chorus.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = slurp(file("chorus.svg"));
  for (const char *shown : {"Chorus Mix 0.5 wet", "Chorus Depth 30 ms", "Chorus Rate 11 ms/s",
                            "Chorus Feedback 0,", "Chorus Delay 20 ms"})
    EXPECT_NE(svg.find(shown), std::string::npos) << shown;
}

// ----------------------------------------------- the facts behind the notes

TEST_F(Units, TheCompressorMostlySetsALevelAndSilencesAtRatio10) {
  SKIP_UNLESS_REGISTERED("Compressor Filter");
  // Steady values: each comes out as the curve gives it (as floats, so that
  // 16-bit rounding does not blur the small ones).
  auto gain_db = [&](const std::string &ratio, int16_t level, const std::string &mix = "1") {
    write_pcm16(file("in.wav"), kRate, 1, std::vector<int16_t>(2000, level));
    const Audio a =
        run({"apply", "-e", "float", "in.wav", "out.wav", "compressor", "ratio=" + ratio, "mix=" + mix});
    return 20 * std::log10(std::abs(a.values.at(1000)) / (level / 32768.0));
  };
  struct Case {
    const char *ratio;
    double small_db;  // the gain of small values
  };
  for (const Case &c : {Case{"1", 2.27}, {"4", -8.57}, {"8", -20.82}}) {
    SCOPED_TRACE(c.ratio);
    const double small = gain_db(c.ratio, 100), full = gain_db(c.ratio, 32767);
    EXPECT_NEAR(small, c.small_db, 0.05);
    EXPECT_LT(full, small);
    EXPECT_GT(full, small - 3.0);
  }
  // At 10 the shaped value is 0: nothing at mix 1, the dry share below it.
  write_pcm16(file("sine.wav"), kRate, 1, sine16(1000.0, kRate, 4800, 20000.0));
  const Audio none = run({"apply", "sine.wav", "out.wav", "compressor", "ratio=10"});
  EXPECT_EQ(none.frames(), 4800u);
  EXPECT_TRUE(silent(none.values));
  const Audio dry =
      run({"apply", "-e", "float", "sine.wav", "out.wav", "compressor", "ratio=10", "mix=0.25"});
  EXPECT_NEAR(sine_amplitude(dry.values, 1000.0, kRate, 0, 4800), 0.75 * 20000.0 / 32768, 1e-4);
}

TEST_F(Units, DelaysAndSweepsFedFromTheLeftChannelAlone) {
  // Left 500 Hz, right 1500 Hz: these effects give both sides the result of
  // the left alone, the same as for a voice with the left on both sides.
  const auto left = sine16(500.0, kRate, 9600, 8000.0), right = sine16(1500.0, kRate, 9600, 8000.0);
  write_pcm16(file("lr.wav"), kRate, 2, interleaved(left, right));
  write_pcm16(file("ll.wav"), kRate, 2, interleaved(left, left));
  for (const auto &[provider, filter] : {std::pair{"Mono Delay Filter", "mono-delay"},
                                         {"Chorus Filter", "chorus"},
                                         {"Flange Filter", "flange"},
                                         {"Stereo Delay Filter", "stereo-delay"}}) {
    if (!registered(provider)) continue;
    SCOPED_TRACE(filter);
    // Without a ring-out, whose length would follow the right line too.
    const Audio lr = run({"apply", "--host", "--tail", "0", "lr.wav", "out-lr.wav", filter}),
                ll = run({"apply", "--host", "--tail", "0", "ll.wav", "out-ll.wav", filter});
    if (std::string(filter) == "stereo-delay") {
      // Its channels stay apart: the right is the right's.
      EXPECT_EQ(channel(lr, 0), channel(ll, 0));
      EXPECT_NE(channel(lr, 1), channel(ll, 1));
      continue;
    }
    EXPECT_EQ(lr.values, ll.values);
    EXPECT_EQ(channel(lr, 0), channel(lr, 1));
  }
}

TEST_F(Units, TheStereoDelayOnAMonoOutputRunsItsLeftDelayAlone) {
  SKIP_UNLESS_REGISTERED("Stereo Delay Filter");
  write_pcm16(file("in.wav"), kRate, 2,
              interleaved(sine16(500.0, kRate, 9600, 8000.0), sine16(1500.0, kRate, 9600, 8000.0)));
  // Without a ring-out, whose length would follow TimeR too.
  const Audio shorter =
      run({"apply", "-c", "1", "--tail", "0", "in.wav", "a.wav", "stereo-delay", "time_right=10"});
  const Audio longer =
      run({"apply", "-c", "1", "--tail", "0", "in.wav", "b.wav", "stereo-delay", "time_right=1500"});
  const Audio left =
      run({"apply", "-c", "1", "--tail", "0", "in.wav", "c.wav", "stereo-delay", "time_left=10"});
  EXPECT_EQ(shorter.values, longer.values);
  EXPECT_NE(shorter.values, left.values);
}

TEST_F(Units, TheSweptDelaysRing) {
  // An impulse through the copy alone, swept as slowly as it goes: where it
  // comes back is the delay. 4096 values are 85 ms at 48 kHz.
  std::vector<int16_t> impulse(16000, 0);
  impulse[1000] = 20000;
  write_pcm16(file("in.wav"), kRate, 1, impulse);
  if (registered("Chorus Filter")) {
    const std::vector<std::string> copy{"mix=1", "feedback=0", "depth=1", "rate=0.01"};
    struct Case {
      const char *delay;
      size_t echo;  // values after the impulse
    };
    // 80 ms: 3840 values, plus the 5 of the ring and half the depth's 48;
    // 200 ms (9600 values) wraps around to 2755.
    for (const Case &c : {Case{"80", 3869}, {"200", 2755}}) {
      SCOPED_TRACE(c.delay);
      std::vector<std::string> args{"apply", "in.wav", "out.wav", "chorus", std::string("delay=") + c.delay};
      args.insert(args.end(), copy.begin(), copy.end());
      EXPECT_NEAR(static_cast<double>(peak_at(run(args).values)), 1000.0 + c.echo, 1.0);
    }
  }
  // Depths beyond the ring are cut to it: 100 ms and 1000 ms sweep alike.
  for (const auto &[provider, filter] : {std::pair{"Chorus Filter", "chorus"}, {"Flange Filter", "flange"}}) {
    if (!registered(provider)) continue;
    SCOPED_TRACE(filter);
    EXPECT_EQ(run({"apply", "in.wav", "a.wav", filter, "depth=100"}).values,
              run({"apply", "in.wav", "b.wav", filter, "depth=1000"}).values);
    EXPECT_NE(run({"apply", "in.wav", "a.wav", filter, "depth=50"}).values,
              run({"apply", "in.wav", "b.wav", filter, "depth=100"}).values);
  }
}

TEST_F(Units, ThePhasersChannelsBleedIntoEachOther) {
  SKIP_UNLESS_REGISTERED("Phaser Filter");
  write_pcm16(file("in.wav"), kRate, 2,
              interleaved(sine16(500.0, kRate, 48000, 8000.0), std::vector<int16_t>(48000, 0)));
  const Audio a = run({"apply", "in.wav", "out.wav", "phaser"});
  const double left = rms_db(channel(a, 0)), right = rms_db(channel(a, 1));
  EXPECT_GT(left, -30.0);
  EXPECT_GT(right, left - 3.0);
}

TEST_F(Units, TheInterpolatorsOrderOnAMonoOutputAndItsAccuracy) {
  SKIP_UNLESS_REGISTERED("Lagrangian Interpolator");
  const auto left = sine16(1000.0, 44100, 22050, 12000.0), right = sine16(3000.0, 44100, 22050, 12000.0);
  write_pcm16(file("mono.wav"), 44100, 1, left);
  write_pcm16(file("stereo.wav"), 44100, 2, interleaved(left, right));
  // A mono output: every order gives the second-order result of a stereo
  // output, and a stereo voice its left channel's.
  const Audio second = run({"resample", "-r", "48000", "-c", "2", "-o", "2", "mono.wav", "second.wav"});
  for (const char *order : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(order);
    EXPECT_EQ(run({"resample", "-r", "48000", "-c", "1", "-o", order, "mono.wav", "m.wav"}).values,
              channel(second, 0));
    EXPECT_EQ(run({"resample", "-r", "48000", "-c", "1", "-o", order, "stereo.wav", "s.wav"}).values,
              channel(second, 0));
  }
  // A stereo output from 44.1 to 48 kHz: what is left besides the tone is
  // least at order 1 and most at order 3, for a low tone and a higher one.
  for (const double freq : {1000.0, 3000.0}) {
    SCOPED_TRACE(freq);
    std::vector<double> residual;
    for (const char *order : {"0", "1", "2", "3"}) {
      const Audio a = run({"resample", "-r", "48000", "-o", order, "stereo.wav", "o.wav"});
      residual.push_back(residual_dbc(channel(a, freq == 1000.0 ? 0 : 1), freq, 48000, 1000));
    }
    EXPECT_EQ(std::min_element(residual.begin(), residual.end()) - residual.begin(), 1) << residual[0];
    EXPECT_EQ(std::max_element(residual.begin(), residual.end()) - residual.begin(), 3) << residual[3];
    EXPECT_LT(residual[1], residual[0] - 2.0);
  }
}

TEST_F(Units, TheParametricQIsAWidthAndItsGainIsNotInDb) {
  SKIP_UNLESS_REGISTERED("Parametric EQ Filter");
  // A tone at the centre: the gain there, in dB, for each setting.
  auto at = [&](double freq, const std::string &gain, const std::string &q) {
    write_pcm16(file("in.wav"), kRate, 1, sine16(freq, kRate, 24000, 1000.0));
    const Audio a = run(
        {"apply", "-e", "float", "in.wav", "out.wav", "parametric", "center=1000", "gain=" + gain, "q=" + q});
    return 20 * std::log10(sine_amplitude(a.values, freq, kRate, 12000, 24000) / (1000.0 / 32768));
  };
  for (const auto &[gain, db] : {std::pair{"-8", -7.44}, {"6", 5.43}, {"18", 26.44}}) {
    SCOPED_TRACE(gain);
    EXPECT_NEAR(at(1000.0, gain, "1"), db, 0.05);
  }
  // An octave above the centre, the widest band still boosts by most of its
  // peak, the narrowest by almost nothing.
  EXPECT_GT(at(2000.0, "6", "1"), 3.0);
  EXPECT_LT(at(2000.0, "6", "0.1"), 0.5);
}

}  // namespace
}  // namespace kezfx::test
