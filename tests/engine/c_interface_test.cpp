// The C interface on its own: the catalogue against the effects' tables,
// and every function's refusals (null and foreign handles, unknown effects
// and parameters, layouts and rates and channels a chain cannot have, a
// NaN value, host mode), with an allocator that refuses each of a chain's
// allocations in turn: always KEZ_E_NO_MEMORY, never a crash or a leak.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "engine_support.h"
#include "filters/effects.h"
#include "kez/engine.h"

namespace kez::engine::test {
namespace {

TEST(CInterface, VersionAndStatusTexts) {
  EXPECT_EQ(kez_engine_version(), static_cast<uint32_t>(KEZ_ENGINE_VERSION));
  EXPECT_EQ(KEZ_ENGINE_VERSION, 300);
  std::map<std::string, int> seen;
  for (int s = KEZ_OK; s <= KEZ_E_FILE; ++s) {
    const std::string text = kez_status_text(static_cast<kez_status>(s));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(seen.count(text), 0u) << text << " names two codes";
    seen[text] = s;
  }
  EXPECT_STREQ(kez_status_text(static_cast<kez_status>(99)), "unknown status");
}

// The short names people type, as `kezfx list --json` gives them.
TEST(CInterface, TheCatalogueIsTheEffectsTables) {
  const std::map<std::string, std::string> short_names = {
      {"BandPass Filter", "bandpass"},
      {"Chorus Filter", "chorus"},
      {"Compressor Filter", "compressor"},
      {"Flange Filter", "flange"},
      {"HighPass Filter", "highpass"},
      {"Lagrangian Interpolator", "lagrangian-interpolator"},
      {"Mono Delay Filter", "mono-delay"},
      {"Stereo Delay Filter", "stereo-delay"},
      {"Parametric EQ Filter", "parametric-eq"},
      {"Phaser Filter", "phaser"},
      {"Resonator EQ Filter", "resonator-eq"},
      {"Ring Modulator Filter", "ring-modulator"},
      {"ShelvingEQ Filter", "shelvingeq"},
      {"Dolby Surround Filter", "dolby-surround"},
      {"Autopan Filter", "autopan"},
  };
  ASSERT_EQ(kez_effect_count(), effects::all().size());
  EXPECT_EQ(kez_effect_at(kez_effect_count()), nullptr);
  for (uint32_t e = 0; e < kez_effect_count(); ++e) {
    const Effect &effect = *effects::all()[e];
    const kez_effect_info &info = *kez_effect_at(e);
    SCOPED_TRACE(info.name);
    EXPECT_STREQ(info.name, effect.name);
    EXPECT_EQ(info.short_name, short_names.at(effect.name));
    EXPECT_EQ(info.note, effect.note);
    const bool stage = effect.process != nullptr;
    EXPECT_EQ((info.layouts & KEZ_LAYOUT_BIT(KEZ_LAYOUT_MONO)) != 0, stage && effect.layouts.mono);
    EXPECT_EQ((info.layouts & KEZ_LAYOUT_BIT(KEZ_LAYOUT_STEREO)) != 0, stage && effect.layouts.stereo);
    EXPECT_EQ((info.layouts & KEZ_LAYOUT_BIT(KEZ_LAYOUT_DUAL)) != 0,
              stage && effect.layouts.stereo_from_left);
    for (const char *name : {info.name, info.short_name}) {
      uint32_t found = 99;
      EXPECT_EQ(kez_effect_find(name, &found), KEZ_OK);
      EXPECT_EQ(found, e);
    }
    ASSERT_EQ(info.param_count, effect.params.size());
    EXPECT_EQ(kez_effect_param(e, info.param_count), nullptr);
    for (uint32_t p = 0; p < info.param_count; ++p) {
      const ParamInfo &row = effect.params[p];
      const kez_param_info &param = *kez_effect_param(e, p);
      EXPECT_STREQ(param.name, row.name);
      EXPECT_STREQ(param.symbol, row.symbol);
      EXPECT_EQ(param.token, row.token);
      EXPECT_EQ(param.default_value, row.default_value);
      EXPECT_EQ(param.lower, row.lower);
      EXPECT_EQ(param.upper, row.upper);
      EXPECT_EQ(static_cast<int>(param.upper_bound), static_cast<int>(row.upper_bound));
      EXPECT_STREQ(param.unit_symbol, unit_symbol(row.unit));
      EXPECT_STREQ(param.unit_words, unit_words(row.unit));
      EXPECT_EQ(param.control == KEZ_CONTROL_TOGGLE, row.control == Control::Toggle);
      for (const double rate : {8000.0, 44100.0, 192000.0}) {
        float upper = 0;
        ASSERT_EQ(kez_param_upper_at(e, p, rate, &upper), KEZ_OK);
        EXPECT_EQ(upper, upper_at(row, static_cast<float>(rate)));
      }
    }
  }
  // A rate-bound upper bound: the high-pass cutoff at 44.1 kHz.
  uint32_t highpass = 0;
  ASSERT_EQ(kez_effect_find("highpass", &highpass), KEZ_OK);
  float upper = 0;
  ASSERT_EQ(kez_param_upper_at(highpass, 0, 44100.0, &upper), KEZ_OK);
  EXPECT_EQ(upper, 22049.0f);
}

// The values kezfx reads, through the interface the other front ends share.
TEST(CInterface, ValuesFromText) {
  uint32_t delay = 0;
  ASSERT_EQ(kez_effect_find("mono-delay", &delay), KEZ_OK);
  float value = 0;
  const char *forms = nullptr;
  EXPECT_EQ(kez_param_value_from_text(delay, 0, "1.5s", &value, &forms), KEZ_OK);
  EXPECT_EQ(value, 1500.0f);
  EXPECT_EQ(forms, nullptr);
  EXPECT_EQ(kez_param_value_from_text(delay, 2, "30%", &value, nullptr), KEZ_OK);
  EXPECT_EQ(value, 0.3f);
  EXPECT_EQ(kez_param_value_from_text(delay, 0, "1.5m", &value, &forms), KEZ_E_BAD_ARGUMENT);
  EXPECT_STREQ(forms, "a number in ms, or with ms or s (1.5s is 1500 ms)");
  EXPECT_EQ(kez_param_value_from_text(delay, 0, nullptr, &value, &forms), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_param_value_from_text(delay, 0, "1", nullptr, &forms), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_param_value_from_text(delay, 9, "1", &value, &forms), KEZ_E_UNKNOWN_PARAMETER);
  EXPECT_EQ(kez_param_value_from_text(99, 0, "1", &value, &forms), KEZ_E_UNKNOWN_EFFECT);
}

TEST(CInterface, CatalogueRefusals) {
  uint32_t index = 0;
  float upper = 0;
  EXPECT_EQ(kez_effect_find("chorus filter", &index), KEZ_E_UNKNOWN_EFFECT) << "names are exact";
  EXPECT_EQ(kez_effect_find("", &index), KEZ_E_UNKNOWN_EFFECT);
  EXPECT_EQ(kez_effect_find(nullptr, &index), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_effect_find("chorus", nullptr), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_param_upper_at(99, 0, 48000.0, &upper), KEZ_E_UNKNOWN_EFFECT);
  EXPECT_EQ(kez_param_upper_at(0, 99, 48000.0, &upper), KEZ_E_UNKNOWN_PARAMETER);
  EXPECT_EQ(kez_param_upper_at(0, 0, 0.5, &upper), KEZ_E_BAD_RATE);
  EXPECT_EQ(kez_param_upper_at(0, 0, std::nan(""), &upper), KEZ_E_BAD_RATE);
  EXPECT_EQ(kez_param_upper_at(0, 0, 48000.0, nullptr), KEZ_E_BAD_ARGUMENT);
}

kez_status create(double rate, uint32_t channels, kez_chain **chain, kez_mode mode = KEZ_MODE_STUDIO) {
  kez_chain_config config;
  kez_chain_config_init(&config);
  config.rate = rate;
  config.channels = channels;
  config.mode = mode;
  return kez_chain_create(&config, chain);
}

TEST(CInterface, CreateRefusesWhatAChainCannotBe) {
  kez_chain *chain = reinterpret_cast<kez_chain *>(&chain);  // overwritten with null on failure
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double rate :
       {0.0, 0.999, 1536000.5, 2e6, -48000.0, nan, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(create(rate, 2, &chain), KEZ_E_BAD_RATE) << rate;
    EXPECT_EQ(chain, nullptr);
  }
  for (const uint32_t channels : {0u, 3u, 8u}) EXPECT_EQ(create(48000, channels, &chain), KEZ_E_BAD_CHANNELS);
  EXPECT_EQ(create(48000, 2, &chain, KEZ_MODE_HOST), KEZ_E_UNSUPPORTED);
  EXPECT_EQ(create(48000, 2, &chain, static_cast<kez_mode>(7)), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(create(48000, 2, nullptr), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_chain_create(nullptr, &chain), KEZ_E_BAD_ARGUMENT);
  kez_chain_config small;
  kez_chain_config_init(&small);
  small.size = 4;  // a config of a size this library does not know
  EXPECT_EQ(kez_chain_create(&small, &chain), KEZ_E_BAD_ARGUMENT);
  const kez_allocator half = {[](void *, size_t) -> void * { return nullptr; }, nullptr, nullptr};
  kez_chain_config no_release;
  kez_chain_config_init(&no_release);
  no_release.allocator = &half;
  EXPECT_EQ(kez_chain_create(&no_release, &chain), KEZ_E_BAD_ARGUMENT);
  // The ends of the range are rates.
  for (const double rate : {1.0, 1536000.0}) {
    ASSERT_EQ(create(rate, 1, &chain), KEZ_OK) << rate;
    kez_chain_destroy(chain);
  }
}

// Every function given a null chain, and a pointer to something that is
// not a chain, refuses it; the destroy of a null chain does nothing.
TEST(CInterface, EveryFunctionRefusesABadHandle) {
  kez_chain_destroy(nullptr);
  uint32_t word = 0x12345678;  // a foreign object: its first word is not a chain's mark
  for (kez_chain *bad : {static_cast<kez_chain *>(nullptr), reinterpret_cast<kez_chain *>(&word)}) {
    float f = 0, in[2] = {0, 0}, out[2];
    double exact[2];
    const float *ins[2] = {in, in};
    float *outs[2] = {out, out};
    uint32_t u = 0;
    kez_stage_info info;
    EXPECT_EQ(kez_chain_add_effect(bad, "chorus", KEZ_LAYOUT_DEFAULT, &u), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_stage_count(bad), 0u);
    EXPECT_EQ(kez_chain_stage_info(bad, 0, &info), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_set_param(bad, 0, "mix", 0.5f, &f), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_set_param_token(bad, 0, 3, 0.5f, &f), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_get_param(bad, 0, "mix", &f), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_process_interleaved(bad, in, out, 1), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_process_planar(bad, ins, outs, 1), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_process_exact(bad, in, exact, 1), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_reset(bad), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_latency(bad, &u), KEZ_E_BAD_HANDLE);
    EXPECT_STREQ(kez_chain_last_error(bad), "not a chain");
    kez_chain_destroy(bad == nullptr ? nullptr : bad);  // refused too: nothing freed
  }
  EXPECT_EQ(word, 0x12345678u);
}

// Each refusal of a chain's calls, with its code and its message.
TEST(CInterface, ChainCallsRefuseWhatTheyCannotDo) {
  TestChain stereo(2, 48000), mono(1, 48000);
  kez_chain *s = stereo.get(), *m = mono.get();
  EXPECT_STREQ(kez_chain_last_error(s), "");
  uint32_t stage = 99;
  auto refused = [](kez_chain *c, kez_status got, kez_status expected, const char *words) {
    EXPECT_EQ(got, expected) << kez_status_text(got);
    EXPECT_NE(std::string(kez_chain_last_error(c)).find(words), std::string::npos) << kez_chain_last_error(c);
  };
  refused(s, kez_chain_add_effect(s, "chorus2", KEZ_LAYOUT_DEFAULT, &stage), KEZ_E_UNKNOWN_EFFECT, "chorus2");
  refused(s, kez_chain_add_effect(s, nullptr, KEZ_LAYOUT_DEFAULT, &stage), KEZ_E_BAD_ARGUMENT, "null");
  refused(s, kez_chain_add_effect(s, "lagrangian-interpolator", KEZ_LAYOUT_DEFAULT, &stage),
          KEZ_E_NOT_A_STAGE, "lagrangian-interpolator");
  refused(s, kez_chain_add_effect(s, "chorus", KEZ_LAYOUT_MONO, &stage), KEZ_E_BAD_LAYOUT, "mono");
  refused(s, kez_chain_add_effect(s, "phaser", KEZ_LAYOUT_DUAL, &stage), KEZ_E_BAD_LAYOUT, "phaser");
  refused(s, kez_chain_add_effect(s, "chorus", static_cast<kez_layout>(4), &stage), KEZ_E_BAD_LAYOUT,
          "not a layout");
  refused(m, kez_chain_add_effect(m, "chorus", KEZ_LAYOUT_STEREO, &stage), KEZ_E_BAD_LAYOUT, "stereo");
  refused(m, kez_chain_add_effect(m, "chorus", KEZ_LAYOUT_DUAL, &stage), KEZ_E_BAD_LAYOUT, "dual");
  EXPECT_EQ(stage, 99u) << "a refused stage gives no index";
  EXPECT_EQ(kez_chain_stage_count(s), 0u);

  ASSERT_EQ(kez_chain_add_effect(s, "Chorus Filter", KEZ_LAYOUT_DEFAULT, nullptr), KEZ_OK);
  ASSERT_EQ(kez_chain_add_effect(s, "highpass", KEZ_LAYOUT_DEFAULT, &stage), KEZ_OK);
  EXPECT_EQ(stage, 1u);
  EXPECT_EQ(kez_chain_stage_count(s), 2u);
  kez_stage_info info;
  ASSERT_EQ(kez_chain_stage_info(s, 0, &info), KEZ_OK);
  EXPECT_EQ(info.layout, KEZ_LAYOUT_DUAL);
  EXPECT_EQ(info.passes_unchanged, 0);
  ASSERT_EQ(kez_chain_stage_info(s, 1, &info), KEZ_OK);
  EXPECT_EQ(info.layout, KEZ_LAYOUT_STEREO);
  refused(s, kez_chain_stage_info(s, 2, &info), KEZ_E_BAD_STAGE, "no stage 2");
  refused(s, kez_chain_stage_info(s, 0, nullptr), KEZ_E_BAD_ARGUMENT, "null");

  float stored = 0, value = 0;
  refused(s, kez_chain_set_param(s, 0, "cutoff", 1.0f, &stored), KEZ_E_UNKNOWN_PARAMETER, "cutoff");
  refused(s, kez_chain_set_param(s, 2, "mix", 1.0f, &stored), KEZ_E_BAD_STAGE, "no stage 2");
  refused(s, kez_chain_set_param(s, 0, nullptr, 1.0f, &stored), KEZ_E_BAD_ARGUMENT, "null");
  refused(s, kez_chain_set_param_token(s, 0, 77, 1.0f, &stored), KEZ_E_UNKNOWN_PARAMETER, "77");
  refused(s, kez_chain_get_param(s, 0, "Depth", &value), KEZ_E_UNKNOWN_PARAMETER, "Depth");
  refused(s, kez_chain_get_param(s, 5, "depth", &value), KEZ_E_BAD_STAGE, "no stage 5");
  refused(s, kez_chain_get_param(s, 0, "depth", nullptr), KEZ_E_BAD_ARGUMENT, "null");

  // By symbol, by registered name and by token, clamped, readable back; a
  // NaN stores nothing.
  EXPECT_EQ(kez_chain_set_param(s, 0, "depth", 5000.0f, &stored), KEZ_OK);
  EXPECT_EQ(stored, 1000.0f);
  EXPECT_EQ(kez_chain_set_param(s, 0, "Chorus Depth", 30.0f, &stored), KEZ_OK);
  EXPECT_EQ(stored, 30.0f);
  EXPECT_EQ(kez_chain_set_param(s, 0, "depth", std::numeric_limits<float>::quiet_NaN(), &stored), KEZ_OK);
  EXPECT_EQ(stored, 30.0f);
  EXPECT_EQ(kez_chain_set_param_token(s, 0, 3, -1.0f, nullptr), KEZ_OK);  // the mix's token
  EXPECT_EQ(kez_chain_get_param(s, 0, "mix", &value), KEZ_OK);
  EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(kez_chain_set_param(s, 1, "cutoff", 1e9f, &stored), KEZ_OK);
  EXPECT_EQ(stored, 23999.0f) << "half the rate less 1 Hz, at 48 kHz";

  float in[4] = {0.1f, 0.2f, 0.3f, 0.4f}, out[4];
  double exact[4];
  const float *ins[2] = {in, nullptr};
  float *outs[2] = {out, out + 2};
  refused(s, kez_chain_process_interleaved(s, nullptr, out, 1), KEZ_E_BAD_ARGUMENT, "null");
  refused(s, kez_chain_process_interleaved(s, in, nullptr, 1), KEZ_E_BAD_ARGUMENT, "null");
  refused(s, kez_chain_process_exact(s, in, nullptr, 1), KEZ_E_BAD_ARGUMENT, "null");
  refused(s, kez_chain_process_planar(s, ins, outs, 1), KEZ_E_BAD_ARGUMENT, "channel 1");
  refused(s, kez_chain_process_planar(s, nullptr, outs, 1), KEZ_E_BAD_ARGUMENT, "null");
  EXPECT_EQ(kez_chain_process_interleaved(s, nullptr, nullptr, 0), KEZ_OK);
  EXPECT_EQ(kez_chain_process_planar(s, nullptr, nullptr, 0), KEZ_OK);
  EXPECT_EQ(kez_chain_process_exact(s, nullptr, nullptr, 0), KEZ_OK);
  EXPECT_EQ(kez_chain_process_exact(s, in, exact, 2), KEZ_OK);
  uint32_t latency = 9;
  EXPECT_EQ(kez_chain_latency(s, &latency), KEZ_OK);
  EXPECT_EQ(latency, 0u);
  EXPECT_EQ(kez_chain_latency(s, nullptr), KEZ_E_BAD_ARGUMENT);
}

// Builds a chain that needs many blocks (every effect with rings and lines,
// a dual stage, enough stages for the stage list to grow), sets, runs and
// resets it; returns the first status that was not KEZ_OK.
kez_status build_and_run(Refusing &r) {
  const kez_allocator allocator = {Refusing::allocate, Refusing::release, &r};
  kez_chain_config config;
  kez_chain_config_init(&config);
  config.allocator = &allocator;
  kez_chain *chain = nullptr;
  kez_status s = kez_chain_create(&config, &chain);
  if (s != KEZ_OK) {
    EXPECT_EQ(chain, nullptr);
    return s;
  }
  const char *stages[] = {"chorus",   "flange", "mono-delay",    "stereo-delay",
                          "highpass", "phaser", "dolby-surround"};
  for (const char *e : stages) {
    const uint32_t before = kez_chain_stage_count(chain);
    s = kez_chain_add_effect(chain, e, KEZ_LAYOUT_DEFAULT, nullptr);
    if (s != KEZ_OK) {
      EXPECT_EQ(kez_chain_stage_count(chain), before) << "a refused stage is not added";
      EXPECT_NE(std::string(kez_chain_last_error(chain)).find("no memory"), std::string::npos);
      break;
    }
  }
  float block[256] = {};
  if (s == KEZ_OK) {
    kez_chain_set_param(chain, 0, "depth", 40.0f, nullptr);
    kez_chain_process_interleaved(chain, block, block, 128);
    s = kez_chain_reset(chain);
    // A failed reset leaves the chain as it was: it still runs.
    EXPECT_EQ(kez_chain_process_interleaved(chain, block, block, 128), KEZ_OK);
  }
  kez_chain_destroy(chain);
  return s;
}

TEST(CInterface, ARefusingAllocatorGivesNoMemoryAtEachAllocation) {
  Refusing counting;
  ASSERT_EQ(build_and_run(counting), KEZ_OK);
  EXPECT_EQ(counting.live, 0);
  const int needed = counting.requests;
  EXPECT_GT(needed, 20) << "the chain, its stage list twice, the instances and their blocks, a reset's";
  for (int n = 0; n < needed; ++n) {
    SCOPED_TRACE(::testing::Message() << "refusing request " << n);
    Refusing r;
    r.refuse_at = n;
    EXPECT_EQ(build_and_run(r), KEZ_E_NO_MEMORY);
    EXPECT_EQ(r.live, 0) << "every block given back";
  }
}

}  // namespace
}  // namespace kez::engine::test
