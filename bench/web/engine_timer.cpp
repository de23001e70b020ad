// The native engine's time per value for every effect, in a mono chain and
// in a stereo one (the effect's default layout there), for bench/wasm to set
// beside the WebAssembly module's: each chain runs `seconds` of 48 kHz noise
// in place, 4096-frame planar calls, best of five runs. One line per case:
//
//   EFFECT LAYOUT CHANNELS NS_PER_VALUE
//
//   kez_engine_timer [SECONDS]
#include <kez/engine.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kBlock = 4096;
constexpr double kRate = 48000;

// The noise bench/web/node_bench.mjs makes too.
std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>((static_cast<double>(seed) / 4294967296.0 - 0.5) * 0.5);
  }
  return v;
}

double time_case(const char *effect, uint32_t channels, size_t frames) {
  kez_chain_config config;
  kez_chain_config_init(&config);
  config.rate = kRate;
  config.channels = channels;
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    kez_chain *chain = nullptr;
    if (kez_chain_create(&config, &chain) != KEZ_OK ||
        kez_chain_add_effect(chain, effect, KEZ_LAYOUT_DEFAULT, nullptr) != KEZ_OK) {
      std::fprintf(stderr, "kez_engine_timer: cannot open %s\n", effect);
      std::exit(1);
    }
    std::vector<float> left = noise(kBlock, 1), right = noise(kBlock, 2);
    float *buffers[2] = {left.data(), right.data()};
    const auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < frames; done += kBlock)
      kez_chain_process_planar(chain, buffers, buffers, kBlock);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(frames * channels));
    kez_chain_destroy(chain);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const auto frames = static_cast<size_t>(seconds * kRate) / kBlock * kBlock;
  for (uint32_t e = 0; e < kez_effect_count(); ++e) {
    const kez_effect_info *info = kez_effect_at(e);
    if (info->layouts == 0) continue;
    for (uint32_t channels = 1; channels <= 2; ++channels) {
      if (channels == 1 && !(info->layouts & KEZ_LAYOUT_BIT(KEZ_LAYOUT_MONO))) continue;
      const bool dual = channels == 2 && (info->layouts & KEZ_LAYOUT_BIT(KEZ_LAYOUT_DUAL));
      std::printf("%s %s %u %.4f\n", info->short_name,
                  channels == 1 ? "mono"
                  : dual        ? "dual"
                                : "stereo",
                  channels, time_case(info->short_name, channels, frames));
    }
  }
  return 0;
}
