#include "engine_support.h"

#include <cmath>
#include <numbers>

namespace kez::engine::test {

std::string StageCase::label() const {
  std::string s = short_name;
  for (char &c : s)
    if (c == '-') c = '_';
  const char *layouts[] = {"default", "mono", "stereo", "dual"};
  return s + "_" + layouts[layout];
}

std::vector<StageCase> every_stage() {
  std::vector<StageCase> cases;
  for (uint32_t e = 0; e < kez_effect_count(); ++e) {
    const kez_effect_info &info = *kez_effect_at(e);
    for (const kez_layout layout : {KEZ_LAYOUT_MONO, KEZ_LAYOUT_STEREO, KEZ_LAYOUT_DUAL})
      if (info.layouts & KEZ_LAYOUT_BIT(layout))
        cases.push_back({e, info.short_name, layout == KEZ_LAYOUT_MONO ? 1u : 2u, layout});
  }
  return cases;
}

std::vector<std::pair<std::string, float>> second_setting(uint32_t effect, double rate) {
  std::vector<std::pair<std::string, float>> values;
  for (uint32_t p = 0; p < kez_effect_at(effect)->param_count; ++p) {
    const kez_param_info &info = *kez_effect_param(effect, p);
    float upper = 0.0f;
    EXPECT_EQ(kez_param_upper_at(effect, p, rate, &upper), KEZ_OK);
    const float v = info.control == KEZ_CONTROL_TOGGLE ? (info.default_value != 0.0f ? 0.0f : 1.0f)
                                                       : info.lower + (upper - info.lower) * 0.3f;
    values.emplace_back(info.symbol, v);
  }
  return values;
}

std::vector<float> noise(size_t frames, uint32_t channels, int bits, uint32_t seed) {
  std::vector<float> v;
  v.reserve(frames * channels);
  uint32_t state = 0x9e3779b9u * seed + 12345u;
  for (size_t n = 0; n < frames; ++n) {
    for (uint32_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double t = static_cast<double>(n) / 44100.0;
      double x = 0.15 * std::sin(2 * std::numbers::pi * (c == 0 ? 440.0 : 620.0) * t) +
                 0.05 * std::sin(2 * std::numbers::pi * (c == 0 ? 3100.0 : 1730.0) * t) +
                 0.1 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
      if (n == 0) x = c == 0 ? 0.25 : -0.125;
      if (bits > 0) x = std::nearbyint(std::ldexp(x, bits - 1)) / std::ldexp(1.0, bits - 1);
      v.push_back(static_cast<float>(x));
    }
  }
  return v;
}

}  // namespace kez::engine::test
