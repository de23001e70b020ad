// No parameter sequence leaves a voice poisoned for good. After any sequence
// of parameter values (NaN, infinities, subnormals, huge values, the bounds
// and what lies just past them, random bits, random values in range), with
// audio running through the voice all along, setting every parameter back to
// its default and feeding a second of silence brings the voice back.
//
// What "back" means is measured against two other voices of the provider:
// - a twin, given the very same calls but silence for the audio: whatever
//   the parameters and the passing time alone set in motion (a sweep, a pan
//   position, a carrier's phase) stands where it stands in the voice under
//   test, so that on the same input the two must agree value for value, up
//   to what was still ringing out of the voice when the silence began, well
//   decayed after a second (an echo's default feedback keeps 1/16 at most);
// - a freshly opened voice, whose free-running positions differ: both the
//   voice under test and its twin must reach its level on every channel,
//   neither silenced nor blown up.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "support/harness.h"
#include "support/voice.h"

namespace kez::test {
namespace {

constexpr int32_t kRate = 48000;
constexpr size_t kSilenceFrames = kRate;  // one second
// The input the voices get afterwards: four seconds, whole cycles of every
// default sweep (the autopan's takes four), so that a level over it does not
// depend on where a sweep stands.
constexpr size_t kProbeFrames = 4 * kRate;

std::vector<std::string> per_sample_providers() {
  module();
  std::vector<std::string> names;
  for (const host::ProviderRecord *p : host::providers())
    if (host::filter_api(*p).per_sample()) names.push_back(p->name());
  return names;
}

struct Step {
  KezWord token;
  float value;
  size_t frames;  // audio run after the set
  size_t chunk;   // frames per processing call meanwhile
};

struct ParamLimits {
  KezWord token;
  float default_value;
  float lower, upper;
};

// Values a host might hand in, for one parameter.
std::vector<float> extremes(const ParamLimits &p) {
  return {std::numeric_limits<float>::quiet_NaN(),
          -std::numeric_limits<float>::quiet_NaN(),
          std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(),
          FLT_MAX,
          -FLT_MAX,
          std::numeric_limits<float>::denorm_min(),
          -std::numeric_limits<float>::denorm_min(),
          1e30f,
          -1e30f,
          0.0f,
          -0.0f,
          p.upper,
          p.lower,
          std::nextafter(p.upper, FLT_MAX),
          std::nextafter(p.lower, -FLT_MAX),
          std::nextafter(p.upper, -FLT_MAX),
          std::nextafter(p.lower, FLT_MAX)};
}

// The sequences each voice goes through: each parameter through every
// extreme value in turn; every corner of the parameter box; and random walks.
std::vector<std::vector<Step>> sequences(const std::vector<ParamLimits> &params) {
  std::vector<std::vector<Step>> all;
  std::vector<Step> each;
  for (const ParamLimits &p : params)
    for (float v : extremes(p)) each.push_back({p.token, v, 480, 160});
  all.push_back(each);

  std::mt19937 random(12345);
  std::vector<Step> corners;
  for (int corner = 0; corner < 6; ++corner)
    for (const ParamLimits &p : params)
      corners.push_back(
          {p.token, (random() & 1) ? p.upper : p.lower, p.token == params.back().token ? 4800u : 0u, 1024});
  all.push_back(corners);

  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 r(seed);
    std::vector<Step> walk;
    for (int i = 0; i < 24; ++i) {
      const ParamLimits &p = params[r() % params.size()];
      const std::vector<float> special = extremes(p);
      float v;
      switch (r() % 4) {
        case 0:
          v = special[r() % special.size()];
          break;
        case 1: {
          const uint32_t bits = static_cast<uint32_t>(r());
          std::memcpy(&v, &bits, sizeof v);
          break;
        }
        default:
          v = p.lower + (p.upper - p.lower) * std::uniform_real_distribution<float>(0, 1)(r);
          break;
      }
      // Now and then a token the provider does not have.
      const KezWord token = r() % 10 == 0 ? static_cast<KezWord>(r() % 7 + 20) : p.token;
      walk.push_back({token, v, r() % 2400, 1 + r() % 1024});
    }
    all.push_back(walk);
  }
  return all;
}

struct Outcome {
  std::vector<int32_t> silence;  // the second of silence after the reset
  std::vector<int32_t> probe;    // the probe input's result
};

std::vector<double> channel_rms(std::span<const int32_t> v, uint32_t channels) {
  std::vector<double> sums(channels, 0.0);
  for (size_t i = 0; i < v.size(); ++i) sums[i % channels] += static_cast<double>(v[i]) * v[i];
  for (double &s : sums) s = std::sqrt(s / static_cast<double>(v.size() / channels));
  return sums;
}

class Recovery : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
 protected:
  // Runs `steps` on `voice` with `input` as its audio, resets every
  // parameter, then the second of silence and the probe input.
  Outcome run(StreamVoice &voice, const std::vector<Step> &steps, const SourceFeed &input, bool stereo) {
    const uint32_t unit = stereo ? 2 : 1;
    for (const Step &s : steps) {
      voice.set(s.token, s.value);
      std::vector<int32_t> out(s.frames * unit, 0);
      voice.render(out, stereo, input, s.chunk);
    }
    for (const ParamLimits &p : params_) voice.set(p.token, p.default_value);
    return settle(voice, stereo);
  }

  Outcome settle(StreamVoice &voice, bool stereo) {
    const uint32_t unit = stereo ? 2 : 1;
    Outcome o{std::vector<int32_t>(kSilenceFrames * unit, 0), std::vector<int32_t>(kProbeFrames * unit, 0)};
    voice.restart_source();
    voice.render(o.silence, stereo, silence);
    voice.restart_source();
    NoiseSource probe(99, 12000);
    voice.render(o.probe, stereo, probe.feed());
    return o;
  }

  std::vector<ParamLimits> params_;
};

TEST_P(Recovery, DefaultsAndASecondOfSilenceBringTheVoiceBack) {
  const auto &[name, stereo] = GetParam();
  LeakCheck leaks;
  const host::ProviderRecord &record = provider(name);
  ProviderDriver driver(record, kRate, true);
  ASSERT_NE(driver.state, nullptr);
  const uint32_t unit = stereo ? 2 : 1;

  // Defaults as a fresh voice holds them; bounds as the clamp finds them.
  {
    StreamVoice probe(driver.api, driver.state, kRate, kRate, true);
    ASSERT_TRUE(probe.ok());
    for (const host::ParamInfo &p : host::sample_params(record)) {
      ParamLimits limits{p.token, probe.get(p.token), 0, 0};
      probe.set(p.token, std::numeric_limits<float>::infinity());
      limits.upper = probe.get(p.token);
      probe.set(p.token, -std::numeric_limits<float>::infinity());
      limits.lower = probe.get(p.token);
      params_.push_back(limits);
    }
  }
  ASSERT_FALSE(params_.empty());

  StreamVoice fresh_voice(driver.api, driver.state, kRate, kRate, true);
  ASSERT_TRUE(fresh_voice.ok());
  const Outcome fresh = settle(fresh_voice, stereo);
  const std::vector<double> fresh_level = channel_rms(fresh.probe, unit);
  for (double level : fresh_level) ASSERT_GT(level, 1e5) << "the probe input is not heard at all";

  const auto all = sequences(params_);
  for (size_t n = 0; n < all.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "sequence " << n);
    StreamVoice voice(driver.api, driver.state, kRate, kRate, true);
    StreamVoice twin(driver.api, driver.state, kRate, kRate, true);
    ASSERT_TRUE(voice.ok() && twin.ok());
    NoiseSource audio(n + 1, 16000);
    const Outcome got = run(voice, all[n], audio.feed(), stereo);
    const Outcome same = run(twin, all[n], silence, stereo);

    // What still rang out of the voice at the start of the silence.
    double ringing = 0;
    for (size_t i = 0; i < got.silence.size(); ++i)
      ringing = std::max(ringing, std::fabs(static_cast<double>(got.silence[i]) - same.silence[i]));
    double worst = 0;
    size_t where = 0;
    for (size_t i = 0; i < got.probe.size(); ++i) {
      const double d = std::fabs(static_cast<double>(got.probe[i]) - same.probe[i]);
      if (d > worst) worst = d, where = i;
    }
    EXPECT_LE(worst, 0.25 * ringing + 64)
        << "value " << where << ": " << got.probe[where] << " against " << same.probe[where]
        << " (still ringing at the reset: " << ringing << ")";

    const std::vector<double> level = channel_rms(got.probe, unit),
                              twin_level = channel_rms(same.probe, unit);
    for (uint32_t c = 0; c < unit; ++c) {
      EXPECT_GT(level[c], 0.5 * fresh_level[c]) << "channel " << c << " silenced";
      EXPECT_LT(level[c], 2.0 * fresh_level[c]) << "channel " << c << " blown up";
      EXPECT_GT(twin_level[c], 0.5 * fresh_level[c]) << "twin, channel " << c << " silenced";
      EXPECT_LT(twin_level[c], 2.0 * fresh_level[c]) << "twin, channel " << c << " blown up";
    }
  }
}

std::string test_name(const testing::TestParamInfo<Recovery::ParamType> &info) {
  std::string name;
  for (char c : std::get<0>(info.param))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name + (std::get<1>(info.param) ? "_stereo" : "_mono");
}

INSTANTIATE_TEST_SUITE_P(EveryProvider, Recovery,
                         testing::Combine(testing::ValuesIn(per_sample_providers()), testing::Bool()),
                         test_name);

}  // namespace
}  // namespace kez::test
