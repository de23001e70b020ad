// The studio chain's promises, measured on its output: any split into
// blocks gives the values of one call; a reset chain computes what a fresh
// one with the same settings does; the dual layout is the mono effect on
// each channel; the values between stages are floats; a chain that changes
// nothing hands its floats on bit for bit; the planar and interleaved forms
// agree, whatever the buffers' aliasing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "engine_support.h"

namespace kez::engine::test {
namespace {

constexpr double kRate = 44100.0;

// A chain of one stage, at its defaults or at the second setting.
std::unique_ptr<TestChain> one_stage(const StageCase &c, bool defaults) {
  auto chain = std::make_unique<TestChain>(c.channels, kRate);
  const uint32_t stage = chain->add(c.short_name, c.layout);
  if (!defaults)
    for (const auto &[symbol, value] : second_setting(c.effect, kRate)) chain->set(stage, symbol, value);
  return chain;
}

// Runs `in` through the chain in blocks of the given lengths (the last
// repeated until the input is used up), as floats and as exact doubles.
template <class Out, class Run>
std::vector<Out> in_blocks(const std::vector<float> &in, uint32_t channels, const std::vector<size_t> &blocks,
                           Run run) {
  std::vector<Out> out(in.size());
  const size_t frames = in.size() / channels;
  size_t at = 0;
  for (size_t b = 0; at < frames; b = std::min(b + 1, blocks.size() - 1)) {
    const size_t n = std::min(blocks[b], frames - at);
    run(in.data() + at * channels, out.data() + at * channels, n);
    at += n;
  }
  return out;
}

class EveryStage : public ::testing::TestWithParam<StageCase> {};

// Blocks of 1, 7, 512 and 4096 frames, and of random lengths with empty
// ones among them, give what one call over the whole input gives, at the
// defaults and at a second setting, for float and for exact output.
TEST_P(EveryStage, AnySplitIntoBlocksGivesTheSameValues) {
  const StageCase &c = GetParam();
  const std::vector<float> in = noise(9000, c.channels, 0);
  std::mt19937 random(7);
  std::vector<size_t> random_lengths;
  for (int i = 0; i < 60; ++i) random_lengths.push_back(random() % 700 == 0 ? 0 : random() % 700);
  random_lengths.push_back(1000);
  for (const bool defaults : {true, false}) {
    SCOPED_TRACE(defaults ? "defaults" : "second setting");
    const std::vector<float> whole = one_stage(c, defaults)->run(in);
    const std::vector<double> whole_exact = one_stage(c, defaults)->run_exact(in);
    for (size_t i = 0; i < whole.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(whole[i]),
                std::bit_cast<uint32_t>(static_cast<float>(whole_exact[i])))
          << "the float output is the exact one rounded once, at " << i;
    for (const auto &blocks : std::vector<std::vector<size_t>>{{1}, {7}, {512}, {4096}, random_lengths}) {
      SCOPED_TRACE(::testing::Message()
                   << "blocks of " << blocks.front() << (blocks.size() > 1 ? " ..." : ""));
      auto chain = one_stage(c, defaults);
      const auto split = in_blocks<float>(in, c.channels, blocks, [&](const float *i, float *o, size_t n) {
        ASSERT_EQ(kez_chain_process_interleaved(chain->get(), i, o, n), KEZ_OK);
      });
      EXPECT_TRUE(same_bits(split, whole)) << first_difference(split, whole);
      auto exact_chain = one_stage(c, defaults);
      const auto split_exact =
          in_blocks<double>(in, c.channels, blocks, [&](const float *i, double *o, size_t n) {
            ASSERT_EQ(kez_chain_process_exact(exact_chain->get(), i, o, n), KEZ_OK);
          });
      EXPECT_TRUE(same_bits(split_exact, whole_exact)) << first_difference(split_exact, whole_exact);
    }
  }
}

// A chain given settings, run, given more (a parameter set twice, a NaN),
// run again and reset, computes what a fresh chain given the same calls in
// the same order computes.
TEST_P(EveryStage, AResetChainEqualsAFreshOneWithTheSameSettings) {
  const StageCase &c = GetParam();
  const auto values = second_setting(c.effect, kRate);
  if (values.empty()) GTEST_SKIP() << "no parameters";
  const std::vector<float> in = noise(6000, c.channels, 24);
  const std::vector<float> first_half(in.begin(), in.begin() + static_cast<long>(in.size() / 2));

  // The calls: every parameter at its second value, then the first one
  // back at its default, the last one given a NaN (nothing stored), and
  // the first at its second value again.
  const kez_param_info &first = *kez_effect_param(c.effect, 0);
  std::vector<std::pair<std::string, float>> calls = values;
  calls.emplace_back(first.symbol, first.default_value);
  calls.emplace_back(values.back().first, std::numeric_limits<float>::quiet_NaN());
  calls.emplace_back(values.front());

  TestChain used(c.channels, kRate);
  const uint32_t stage = used.add(c.short_name, c.layout);
  for (size_t i = 0; i < values.size(); ++i) used.set(stage, calls[i].first, calls[i].second);
  used.run(first_half);
  for (size_t i = values.size(); i < calls.size(); ++i) used.set(stage, calls[i].first, calls[i].second);
  used.run(first_half);
  ASSERT_EQ(kez_chain_reset(used.get()), KEZ_OK);

  TestChain fresh(c.channels, kRate);
  fresh.add(c.short_name, c.layout);
  for (const auto &[symbol, value] : calls) fresh.set(stage, symbol, value);
  for (uint32_t p = 0; p < kez_effect_at(c.effect)->param_count; ++p) {
    const char *symbol = kez_effect_param(c.effect, p)->symbol;
    float a = 0, b = 0;
    ASSERT_EQ(kez_chain_get_param(used.get(), stage, symbol, &a), KEZ_OK);
    ASSERT_EQ(kez_chain_get_param(fresh.get(), stage, symbol, &b), KEZ_OK);
    EXPECT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)) << symbol;
  }
  const std::vector<float> after_reset = used.run(in);
  const std::vector<float> from_fresh = fresh.run(in);
  EXPECT_TRUE(same_bits(after_reset, from_fresh)) << first_difference(after_reset, from_fresh);
}

// The planar form gives the interleaved form's values, with each output on
// its own buffer, in place, and (stereo) on the other channel's input.
TEST_P(EveryStage, PlanarEqualsInterleavedWhateverTheAliasing) {
  const StageCase &c = GetParam();
  const std::vector<float> in = noise(3000, c.channels, 0);
  const std::vector<float> expected = one_stage(c, false)->run(in);
  const size_t frames = in.size() / c.channels;
  for (const int aliasing : {0, 1, 2}) {
    if (aliasing == 2 && c.channels == 1) continue;
    SCOPED_TRACE(aliasing == 0 ? "apart" : aliasing == 1 ? "in place" : "crossed");
    std::vector<std::vector<float>> planes(c.channels, std::vector<float>(frames)), outs = planes;
    for (size_t i = 0; i < frames; ++i)
      for (uint32_t ch = 0; ch < c.channels; ++ch) planes[ch][i] = in[i * c.channels + ch];
    const float *ins[2] = {planes[0].data(), c.channels == 2 ? planes[1].data() : nullptr};
    float *out_of[2];
    for (uint32_t ch = 0; ch < c.channels; ++ch)
      out_of[ch] = aliasing == 0 ? outs[ch].data() : planes[aliasing == 2 ? 1 - ch : ch].data();
    auto chain = one_stage(c, false);
    for (size_t at = 0; at < frames;) {
      const size_t n = std::min<size_t>(777, frames - at);
      const float *i_at[2] = {ins[0] + at, c.channels == 2 ? ins[1] + at : nullptr};
      float *o_at[2] = {out_of[0] + at, c.channels == 2 ? out_of[1] + at : nullptr};
      ASSERT_EQ(kez_chain_process_planar(chain->get(), i_at, o_at, n), KEZ_OK);
      at += n;
    }
    std::vector<float> got(in.size());
    for (size_t i = 0; i < frames; ++i)
      for (uint32_t ch = 0; ch < c.channels; ++ch) got[i * c.channels + ch] = out_of[ch][i];
    EXPECT_TRUE(same_bits(got, expected)) << first_difference(got, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Effects, EveryStage, ::testing::ValuesIn(every_stage()),
                         [](const auto &info) { return info.param.label(); });

// Dual mono: each output channel is the mono effect on that channel, so a
// stereo input stays stereo; the effect's own stereo form feeds both
// outputs from the left input.
TEST(Dual, EachChannelIsTheMonoEffectOnThatChannel) {
  const std::vector<float> in = noise(8000, 2, 0);
  std::vector<float> left, right;
  for (size_t i = 0; i < in.size(); i += 2) {
    left.push_back(in[i]);
    right.push_back(in[i + 1]);
  }
  for (const char *effect : {"chorus", "flange", "mono-delay"}) {
    for (const bool defaults : {true, false}) {
      SCOPED_TRACE(std::string(effect) + (defaults ? " at its defaults" : " at a second setting"));
      uint32_t index = 0;
      ASSERT_EQ(kez_effect_find(effect, &index), KEZ_OK);
      auto with = [&](TestChain &chain, uint32_t stage) {
        if (!defaults)
          for (const auto &[symbol, value] : second_setting(index, kRate)) chain.set(stage, symbol, value);
      };
      TestChain dual(2, kRate), mono_left(1, kRate), mono_right(1, kRate), own_stereo(2, kRate);
      with(dual, dual.add(effect));  // the default layout of a stereo chain
      with(mono_left, mono_left.add(effect));
      with(mono_right, mono_right.add(effect));
      with(own_stereo, own_stereo.add(effect, KEZ_LAYOUT_STEREO));
      const std::vector<float> both = dual.run(in), l = mono_left.run(left), r = mono_right.run(right);
      std::vector<float> got_left, got_right;
      for (size_t i = 0; i < both.size(); i += 2) {
        got_left.push_back(both[i]);
        got_right.push_back(both[i + 1]);
      }
      EXPECT_TRUE(same_bits(got_left, l)) << first_difference(got_left, l);
      EXPECT_TRUE(same_bits(got_right, r)) << first_difference(got_right, r);
      EXPECT_FALSE(same_bits(got_left, got_right)) << "a stereo input stays stereo";

      const std::vector<float> own = own_stereo.run(in);
      size_t differing = 0;
      for (size_t i = 0; i < own.size(); i += 2) differing += own[i] != own[i + 1];
      EXPECT_EQ(differing, 0u) << "the own stereo form writes the left input's result to both outputs";
    }
  }
}

// Between stages the values are floats: a chain of two stages gives what
// the second stage alone gives on the first one's float output, and its
// exact output holds the last stage's mix values.
TEST(Stages, TheValuesBetweenStagesAreFloats) {
  const std::vector<float> in = noise(5000, 2, 0);
  TestChain both(2, kRate), first(2, kRate), second(2, kRate);
  both.set(both.add("highpass"), "cutoff", 2000.0f);
  both.set(both.add("chorus"), "mix", 0.7f);
  both.add("compressor");
  first.set(first.add("highpass"), "cutoff", 2000.0f);
  second.set(second.add("chorus"), "mix", 0.7f);
  second.add("compressor");
  const std::vector<float> chained = both.run(in);
  const std::vector<float> in_turn = second.run(first.run(in));
  EXPECT_TRUE(same_bits(chained, in_turn)) << first_difference(chained, in_turn);
  ASSERT_EQ(kez_chain_reset(both.get()), KEZ_OK);
  const std::vector<double> exact = both.run_exact(in);
  for (size_t i = 0; i < exact.size(); ++i) {
    const double m = exact[i] * 0x1p26;
    ASSERT_EQ(m, std::nearbyint(m)) << "a mix value at " << i;
    ASSERT_EQ(static_cast<float>(exact[i]), chained[i]) << i;
  }
}

// A chain whose stages take the channels together and apart in turn (dual,
// stereo, dual) gives the same values planar and interleaved, and the
// same as its stages one after another.
TEST(Stages, LayoutsInTurnGiveTheSameValuesEveryWay) {
  const std::vector<float> in = noise(3000, 2, 0);
  auto make = [](TestChain &c) {
    c.set(c.add("chorus"), "depth", 25.0f);
    c.set(c.add("highpass"), "cutoff", 150.0f);
    c.set(c.add("flange", KEZ_LAYOUT_DUAL), "mix", 0.4f);
  };
  TestChain interleaved(2, kRate), planar(2, kRate), first(2, kRate), second(2, kRate), third(2, kRate);
  make(interleaved);
  make(planar);
  first.set(first.add("chorus"), "depth", 25.0f);
  second.set(second.add("highpass"), "cutoff", 150.0f);
  third.set(third.add("flange", KEZ_LAYOUT_DUAL), "mix", 0.4f);
  const std::vector<float> expected = interleaved.run(in);
  const std::vector<float> in_turn = third.run(second.run(first.run(in)));
  EXPECT_TRUE(same_bits(in_turn, expected)) << first_difference(in_turn, expected);
  std::vector<float> left, right;
  for (size_t i = 0; i < in.size(); i += 2) {
    left.push_back(in[i]);
    right.push_back(in[i + 1]);
  }
  const float *ins[2] = {left.data(), right.data()};
  float *outs[2] = {right.data(), left.data()};  // crossed, in place
  ASSERT_EQ(kez_chain_process_planar(planar.get(), ins, outs, left.size()), KEZ_OK);
  std::vector<float> got;
  for (size_t i = 0; i < left.size(); ++i) {
    got.push_back(right[i]);
    got.push_back(left[i]);
  }
  EXPECT_TRUE(same_bits(got, expected)) << first_difference(got, expected);
}

// No stage that changes the input: the floats pass bit for bit (NaNs,
// infinities, subnormals, values beyond the mix range included), as floats
// and as doubles. A stereo-only effect on a mono chain is such a stage.
TEST(Stages, AChainThatChangesNothingPassesItsFloatsBitForBit) {
  std::vector<float> in = noise(1500, 1, 0);
  for (const float v : {std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0x7fa00001u),
                        std::numeric_limits<float>::infinity(), -0.0f, 1e-40f, 1000.0f, 0x1p-30f})
    in.push_back(v);
  TestChain empty(1), autopan(1);
  autopan.add("autopan");
  kez_stage_info info;
  ASSERT_EQ(kez_chain_stage_info(autopan.get(), 0, &info), KEZ_OK);
  EXPECT_EQ(info.passes_unchanged, 1);
  EXPECT_EQ(info.layout, KEZ_LAYOUT_MONO);
  for (TestChain *chain : {&empty, &autopan}) {
    EXPECT_TRUE(same_bits(chain->run(in), in));
    const std::vector<double> exact = chain->run_exact(in);
    // (A double cannot carry a signalling NaN: it comes back quiet.)
    for (size_t i = 0; i < in.size(); ++i)
      if (std::isnan(in[i]))
        ASSERT_TRUE(std::isnan(exact[i])) << i;
      else
        ASSERT_EQ(std::bit_cast<uint32_t>(static_cast<float>(exact[i])), std::bit_cast<uint32_t>(in[i])) << i;
  }
  // Beside a stage that runs, it is no stage at all (no float rounding of its own).
  TestChain with(1), without(1);
  with.set(with.add("highpass"), "cutoff", 300.0f);
  with.add("dolby-surround");
  without.set(without.add("highpass"), "cutoff", 300.0f);
  const std::vector<float> loud = noise(3000, 1, 0);
  EXPECT_TRUE(same_bits(with.run_exact(loud), without.run_exact(loud)));
}

}  // namespace
}  // namespace kez::engine::test
