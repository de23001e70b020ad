// The edit stages' arithmetic, value by value, through the C interface: the
// roundings of a gain, a fade's weights, a remix's mean, where a trim and a
// pad put frames, a norm's two passes, and what the interface refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kez/engine.h"

namespace {

constexpr double kMix = 0x1p-26;  // one mix step on the full scale 1

struct ChainOwner {
  explicit ChainOwner(uint32_t channels) {
    kez_chain_config config;
    kez_chain_config_init(&config);
    config.channels = channels;
    EXPECT_EQ(kez_chain_create(&config, &chain), KEZ_OK);
  }
  ~ChainOwner() { kez_chain_destroy(chain); }
  kez_chain *chain = nullptr;
};

kez_edit edit_of(kez_edit_kind kind) {
  kez_edit e;
  kez_edit_init(&e, kind);
  return e;
}
kez_time frames(double n) { return {n, 1}; }

std::vector<double> run_mono(kez_chain *chain, const std::vector<double> &steps, size_t capacity = 64) {
  std::vector<float> in;
  for (double s : steps) in.push_back(static_cast<float>(s * kMix));
  std::vector<double> out(capacity * kez_chain_output_channels(chain));
  size_t used = 0, made = 0;
  EXPECT_EQ(kez_chain_run_exact(chain, in.data(), in.size(), &used, out.data(), capacity, &made), KEZ_OK);
  EXPECT_EQ(used, in.size());
  out.resize(made * kez_chain_output_channels(chain));
  for (double &v : out) v /= kMix;
  return out;
}

TEST(Edits, EachKindHasKezfxsWord) {
  const char *words[] = {"gain", "norm", "trim", "pad", "fade", "remix"};
  for (int kind = KEZ_EDIT_GAIN; kind <= KEZ_EDIT_REMIX; ++kind)
    EXPECT_STREQ(kez_edit_name(static_cast<kez_edit_kind>(kind)), words[kind]);
  EXPECT_EQ(kez_edit_name(static_cast<kez_edit_kind>(KEZ_EDIT_REMIX + 1)), nullptr);
}

TEST(Edits, GainRoundsEachProductToNearestTiesToEven) {
  // -20 dB is the double nearest 0.1: 1.5, 2.5 and 3.5 are ties after the product.
  ChainOwner c(1);
  kez_edit gain = edit_of(KEZ_EDIT_GAIN);
  gain.db = -20.0;
  ASSERT_EQ(kez_chain_add_edit(c.chain, &gain, nullptr), KEZ_OK);
  EXPECT_EQ(run_mono(c.chain, {5, 15, 25, 35, -15, 1000003}), (std::vector<double>{0, 2, 2, 4, -2, 100000}));
  // +20 dB is exactly 10; the 32-bit range clamps.
  kez_edit up = edit_of(KEZ_EDIT_GAIN);
  up.db = 20.0;
  ASSERT_EQ(kez_chain_set_edit(c.chain, 0, &up), KEZ_OK);
  EXPECT_EQ(run_mono(c.chain, {3, -7, 0x1p30}), (std::vector<double>{30, -70, 2147483647.0}));
}

TEST(Edits, FadeWeightsPerFrameForEachShape) {
  struct Case {
    kez_fade_shape shape;
    std::vector<double> out;  // 1000 steps through a 4-frame fade-in, then full
  };
  // Weights at 0, 1/4, 1/2, 3/4: linear exactly; sin(x pi/2) = .382683..,
  // .707106.., .923879..; (1 - cos(x pi)) / 2; 10^(5(x - 1)); 1 - (1 - x)^2.
  const Case cases[] = {
      {KEZ_FADE_LINEAR, {0, 250, 500, 750, 1000}},    {KEZ_FADE_QUARTER_SINE, {0, 383, 707, 924, 1000}},
      {KEZ_FADE_HALF_SINE, {0, 146, 500, 854, 1000}}, {KEZ_FADE_LOGARITHMIC, {0, 0, 3, 56, 1000}},
      {KEZ_FADE_PARABOLA, {0, 438, 750, 938, 1000}},
  };
  for (const Case &k : cases) {
    ChainOwner c(1);
    kez_edit fade = edit_of(KEZ_EDIT_FADE);
    fade.shape = k.shape;
    fade.times[0] = frames(4);
    ASSERT_EQ(kez_chain_add_edit(c.chain, &fade, nullptr), KEZ_OK);
    EXPECT_EQ(run_mono(c.chain, {1000, 1000, 1000, 1000, 1000}), k.out) << "shape " << k.shape;
  }
  // The fade-out mirrors it over the declared length's last frames; the tail after is silent.
  ChainOwner c(1);
  kez_edit fade = edit_of(KEZ_EDIT_FADE);
  fade.times[1] = frames(4);
  ASSERT_EQ(kez_chain_add_edit(c.chain, &fade, nullptr), KEZ_OK);
  std::vector<float> in(8, 1000 * kMix);
  double out[8];
  size_t used = 0, made = 0;
  EXPECT_EQ(kez_chain_run_exact(c.chain, in.data(), 8, &used, out, 8, &made), KEZ_E_UNSUPPORTED)
      << "a fade-out needs the length";
  ASSERT_EQ(kez_chain_set_length(c.chain, 6), KEZ_OK);
  EXPECT_EQ(run_mono(c.chain, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}),
            (std::vector<double>{1000, 1000, 1000, 750, 500, 250, 0, 0}));
}

TEST(Edits, RemixMeansRoundTiesToEvenAndCopiesMono) {
  ChainOwner c(2);
  kez_edit mono = edit_of(KEZ_EDIT_REMIX);
  mono.channels = 1;
  mono.sources[0] = KEZ_REMIX_MEAN;
  ASSERT_EQ(kez_chain_add_edit(c.chain, &mono, nullptr), KEZ_OK);
  EXPECT_EQ(kez_chain_output_channels(c.chain), 1u);
  // (3+4)/2, (1+2)/2, (-3-4)/2, (1+4)/2
  std::vector<float> in;
  for (double v : {3, 4, 1, 2, -3, -4, 1, 4}) in.push_back(static_cast<float>(v * kMix));
  double out[4];
  size_t used = 0, made = 0;
  ASSERT_EQ(kez_chain_run_exact(c.chain, in.data(), 4, &used, out, 4, &made), KEZ_OK);
  ASSERT_EQ(made, 4u);
  EXPECT_EQ((std::vector<double>{out[0] / kMix, out[1] / kMix, out[2] / kMix, out[3] / kMix}),
            (std::vector<double>{4, 2, -4, 2}));
  // Back onto two channels: the one value on both; then swapped sources.
  kez_edit both = edit_of(KEZ_EDIT_REMIX);
  ASSERT_EQ(kez_chain_add_edit(c.chain, &both, nullptr), KEZ_OK);
  kez_edit swap = edit_of(KEZ_EDIT_REMIX);
  EXPECT_EQ(kez_chain_output_channels(c.chain), 2u);
  swap.sources[0] = KEZ_REMIX_RIGHT;
  swap.sources[1] = KEZ_REMIX_LEFT;
  ChainOwner s(2);
  ASSERT_EQ(kez_chain_add_edit(s.chain, &swap, nullptr), KEZ_OK);
  float pair[2] = {static_cast<float>(5 * kMix), static_cast<float>(-6 * kMix)};
  double swapped[2];
  ASSERT_EQ(kez_chain_run_exact(s.chain, pair, 1, &used, swapped, 1, &made), KEZ_OK);
  EXPECT_EQ(swapped[0] / kMix, -6);
  EXPECT_EQ(swapped[1] / kMix, 5);
}

TEST(Edits, TrimAndPadPlaceFramesAndMapTheTail) {
  // Frames 1..8 declared, two tail frames after: trim 2 3 keeps 3, 4, 5 and
  // silences the tail; pad 2 1 around them.
  ChainOwner c(1);
  kez_edit trim = edit_of(KEZ_EDIT_TRIM);
  trim.times[0] = frames(2);
  trim.times[1] = frames(3);
  kez_edit pad = edit_of(KEZ_EDIT_PAD);
  pad.times[0] = frames(2);
  pad.times[1] = frames(1);
  ASSERT_EQ(kez_chain_add_edit(c.chain, &trim, nullptr), KEZ_OK);
  ASSERT_EQ(kez_chain_add_edit(c.chain, &pad, nullptr), KEZ_OK);
  ASSERT_EQ(kez_chain_set_length(c.chain, 8), KEZ_OK);
  uint64_t length = 0;
  ASSERT_EQ(kez_chain_output_length(c.chain, &length), KEZ_OK);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(run_mono(c.chain, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
            (std::vector<double>{0, 0, 3, 4, 5, 0, 0, 0}));
  // Any split gives the same: a frame at a time, the output one frame at a time.
  ASSERT_EQ(kez_chain_reset(c.chain), KEZ_OK);
  std::vector<double> one_by_one;
  for (double v : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
    const float f = static_cast<float>(v * kMix);
    for (size_t used = 0, made = 1; used == 0 || made == 1;) {
      double out = 0;
      size_t u = 0;
      ASSERT_EQ(kez_chain_run_exact(c.chain, &f, used == 0 ? 1 : 0, &u, &out, 1, &made), KEZ_OK);
      used += u;
      if (made == 1) one_by_one.push_back(out / kMix);
      if (u == 0 && made == 0) break;
    }
  }
  EXPECT_EQ(one_by_one, (std::vector<double>{0, 0, 3, 4, 5, 0, 0, 0}));
  // The process_ functions refuse a chain whose frames move.
  float x[1] = {0};
  EXPECT_EQ(kez_chain_process_interleaved(c.chain, x, x, 1), KEZ_E_UNSUPPORTED);
}

TEST(Edits, NormFindsThePeakThenScalesToIt) {
  ChainOwner c(1);
  kez_edit norm = edit_of(KEZ_EDIT_NORM);
  ASSERT_EQ(kez_chain_add_edit(c.chain, &norm, nullptr), KEZ_OK);
  const std::vector<double> in = {1000, -4000, 2000};
  EXPECT_EQ(run_mono(c.chain, in), in) << "the first pass passes its input";
  double peak = 0;
  ASSERT_EQ(kez_chain_found_peak(c.chain, 0, &peak), KEZ_OK);
  EXPECT_EQ(peak, 4000 * kMix);
  norm.peak = peak;
  ASSERT_EQ(kez_chain_set_edit(c.chain, 0, &norm), KEZ_OK);
  ASSERT_EQ(kez_chain_reset(c.chain), KEZ_OK);
  const std::vector<double> out = run_mono(c.chain, in);
  const double target = std::pow(10.0, -0.1 / 20.0) * 0x1p26;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], -std::nearbyint(target));
  EXPECT_EQ(out[0], std::nearbyint(1000 * (std::pow(10.0, -0.1 / 20.0) / peak)));
}

TEST(Edits, RefusesWhatItCannotRun) {
  ChainOwner c(1);
  kez_edit bad = edit_of(KEZ_EDIT_GAIN);
  bad.db = 61;
  EXPECT_EQ(kez_chain_add_edit(c.chain, &bad, nullptr), KEZ_E_BAD_ARGUMENT);
  EXPECT_STRNE(kez_chain_last_error(c.chain), "");
  kez_edit trim = edit_of(KEZ_EDIT_TRIM);
  trim.times[0] = {1.5, 1};  // frames must be whole
  EXPECT_EQ(kez_chain_add_edit(c.chain, &trim, nullptr), KEZ_E_BAD_ARGUMENT);
  kez_edit fade = edit_of(KEZ_EDIT_FADE);
  fade.shape = static_cast<kez_fade_shape>(9);
  EXPECT_EQ(kez_chain_add_edit(c.chain, &fade, nullptr), KEZ_E_BAD_ARGUMENT);
  kez_edit gain = edit_of(KEZ_EDIT_GAIN);
  uint32_t stage = 0;
  ASSERT_EQ(kez_chain_add_edit(c.chain, &gain, &stage), KEZ_OK);
  kez_stage_info info;
  ASSERT_EQ(kez_chain_stage_info(c.chain, stage, &info), KEZ_OK);
  EXPECT_EQ(info.effect, KEZ_EDIT_STAGE);
  float v = 0;
  EXPECT_EQ(kez_chain_set_param(c.chain, stage, "gain", 1.0f, nullptr), KEZ_E_NOT_A_STAGE);
  EXPECT_EQ(kez_chain_get_param(c.chain, stage, "gain", &v), KEZ_E_NOT_A_STAGE);
  kez_edit norm = edit_of(KEZ_EDIT_NORM);
  EXPECT_EQ(kez_chain_set_edit(c.chain, stage, &norm), KEZ_E_BAD_ARGUMENT) << "an edit keeps its kind";
}

}  // namespace
