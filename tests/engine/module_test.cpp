// The studio chain against the module itself: one stage gives, value for
// value, what the module's provider adds into the reference host's mix for
// the same mix values (a dual stage: two mono voices), at a second setting
// of every effect. The input is on the 24-bit grid, which the mix grid
// holds exactly, so both see the same values.
#include <gtest/gtest.h>

#include "engine_support.h"
#include "support/harness.h"

namespace kez::engine::test {
namespace {

constexpr double kRate = 44100.0;

class AgainstTheModule : public ::testing::TestWithParam<StageCase> {};

TEST_P(AgainstTheModule, OneStageGivesTheModulesMixValues) {
  const StageCase &c = GetParam();
  const std::vector<float> in = noise(6000, c.channels, 24);
  const auto setting = second_setting(c.effect, kRate);

  TestChain chain(c.channels, kRate);
  const uint32_t stage = chain.add(c.short_name, c.layout);
  for (const auto &[symbol, value] : setting) chain.set(stage, symbol, value);
  const std::vector<double> exact = chain.run_exact(in);

  // The module's voices: one stereo voice, or one mono voice per channel.
  const char *provider = kez_effect_at(c.effect)->name;
  const uint32_t voices = c.layout == KEZ_LAYOUT_DUAL ? 2 : 1;
  const uint32_t voice_channels = c.channels / voices;
  for (uint32_t v = 0; v < voices; ++v) {
    SCOPED_TRACE(::testing::Message() << "voice " << v);
    kez::test::Rig rig(provider, static_cast<int32_t>(kRate), voice_channels == 2);
    for (uint32_t p = 0; p < setting.size(); ++p)
      rig.set(kez_effect_param(c.effect, p)->name, setting[p].second);
    std::vector<int32_t> mix, expected;
    for (size_t i = v; i < in.size(); i += voices) {
      mix.push_back(static_cast<int32_t>(in[i] * 0x1p26f));
      expected.push_back(static_cast<int32_t>(exact[i] * 0x1p26));
    }
    const std::vector<int32_t> got = rig.run(mix);
    EXPECT_EQ(got, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Effects, AgainstTheModule, ::testing::ValuesIn(every_stage()),
                         [](const auto &info) { return info.param.label(); });

}  // namespace
}  // namespace kez::engine::test
