// The engine's own time for what bench/python-speed times through kezdsp:
// a high-pass on 512-frame stereo blocks (ns per block) and on 60 s of
// 48 kHz stereo in one call (ms), through the C interface on planar floats,
// as the package hands them; and the high-pass's coefficients, for SciPy's
// lfilter to run the same biquad.
//
//   kez_python_engine_timer block CUTOFF REPEATS   ns per block, the median of REPEATS runs
//   kez_python_engine_timer long CUTOFF REPEATS    ms for 60 s, the median
//   kez_python_engine_timer coefficients CUTOFF    b0 b1 b2 a1 a2 at 48 kHz
//   kez_python_engine_timer job CUTOFF THREADS REPEATS
//       ms for THREADS threads at once, each with its own chain of a
//       high-pass and a chorus on 60 s of stereo in 4096-frame blocks: the
//       best of REPEATS runs
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "filters/biquad_design.h"
#include "kez/engine.h"

namespace {

constexpr double kRate = 48000.0;

kez_chain *highpass(float cutoff, bool chorus = false) {
  kez_chain_config config;
  kez_chain_config_init(&config);
  config.rate = kRate;
  kez_chain *chain = nullptr;
  if (kez_chain_create(&config, &chain) != KEZ_OK ||
      kez_chain_add_effect(chain, "highpass", KEZ_LAYOUT_DEFAULT, nullptr) != KEZ_OK ||
      kez_chain_set_param(chain, 0, "cutoff", cutoff, nullptr) != KEZ_OK ||
      (chorus && kez_chain_add_effect(chain, "chorus", KEZ_LAYOUT_DEFAULT, nullptr) != KEZ_OK)) {
    std::fprintf(stderr, "no chain\n");
    std::exit(1);
  }
  return chain;
}

std::vector<float> noise(size_t n) {
  std::vector<float> v(n);
  uint32_t state = 12345;
  for (float &x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) * 0x1p-25f;
  }
  return v;
}

double seconds_of(auto &&run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  const float cutoff = std::strtof(argv[2], nullptr);
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
  if (what == "coefficients") {
    const kez::BiquadCoefficients c = kez::highpass_coefficients(cutoff, static_cast<float>(kRate));
    std::printf("%.9g %.9g %.9g %.9g %.9g\n", double(c.b0), double(c.b1), double(c.b2), double(c.a1),
                double(c.a2));
    return 0;
  }
  if (what == "job") {
    const int threads = repeats;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
    const size_t frames = static_cast<size_t>(60 * kRate), block = 4096;
    const std::vector<float> in = noise(2 * frames);
    std::vector<double> runs;
    for (int r = 0; r < rounds; ++r) {
      std::vector<kez_chain *> chains;
      for (int t = 0; t < threads; ++t) chains.push_back(highpass(cutoff, true));
      runs.push_back(seconds_of([&] {
        std::vector<std::thread> running;
        for (kez_chain *chain : chains)
          running.emplace_back([&, chain] {
            std::vector<float> out(2 * block);
            for (size_t at = 0; at < frames; at += block) {
              const size_t n = std::min(block, frames - at);
              const float *ins[2] = {in.data() + at, in.data() + frames + at};
              float *outs[2] = {out.data(), out.data() + block};
              kez_chain_process_planar(chain, ins, outs, n);
            }
          });
        for (std::thread &t : running) t.join();
      }));
      for (kez_chain *chain : chains) kez_chain_destroy(chain);
    }
    std::printf("%.6g\n", *std::min_element(runs.begin(), runs.end()) * 1e3);
    return 0;
  }
  const size_t frames = what == "block" ? 512 : static_cast<size_t>(60 * kRate);
  std::vector<float> in = noise(2 * frames), out(2 * frames);
  const float *ins[2] = {in.data(), in.data() + frames};
  float *outs[2] = {out.data(), out.data() + frames};
  kez_chain *chain = highpass(cutoff);
  std::vector<double> runs;
  const int calls = what == "block" ? 20000 : 1;
  for (int r = 0; r < repeats; ++r)
    runs.push_back(seconds_of([&] {
                     for (int i = 0; i < calls; ++i) kez_chain_process_planar(chain, ins, outs, frames);
                   }) /
                   calls);
  kez_chain_destroy(chain);
  std::printf("%.6g\n", what == "block" ? median(runs) * 1e9 : median(runs) * 1e3);
  return 0;
}
