// The floor under a plug-in's time, and the front end's share above it:
// for every plug-in, its effect's own loop alone as the plug-in's chain
// calls it (512-frame blocks, Output::Store in place, one instance per
// channel for a dual one, silence, as lv2bench feeds), and the plug-in's
// whole run() called directly on the same silence (the conversions in and
// out, the chain, the controls' check). The loop is the exact arithmetic
// the results fix; run() less the loop is the front end; a host's time
// less run() is the host's call. Also the conversions alone (a block in
// and out, mono and stereo). Prints the best of five passes, in ns per
// frame, one line per plug-in:
//
//   <loop> <run()> <plug-in stem: slug-layout>
//   <conversions> - front-end-<mono|stereo>
//
//   kez_effect_floor [-n FRAMES] [-r RATE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/sample_conversion.h"
#include "plugins/catalog.h"
#include "plugins/instance.h"

namespace {

constexpr uint32_t kBlock = 512;

// The best of five passes over `frames` frames, in ns per frame.
double best_ns_per_frame(size_t frames, const std::function<void()> &block) {
  double best = 1e30;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < frames; done += kBlock) block();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(frames));
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  size_t frames = 2400000;
  float rate = 48000.0f;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-n") == 0) frames = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "-r") == 0) rate = std::strtof(argv[i + 1], nullptr);
  }
  std::vector<int32_t> values(2 * kBlock, 0);
  std::vector<float> silence(kBlock, 0.0f), out_left(kBlock), out_right(kBlock);
  for (const kez::plugins::Plugin &p : kez::plugins::all()) {
    const kez::Effect &effect = p.effect();
    const int instances = p.dual ? 2 : 1;
    const bool stereo = p.stereo && !p.dual;
    void *instance[2] = {};
    for (int i = 0; i < instances; ++i) instance[i] = kez::create_instance(effect, rate, kez::heap_allocator);
    const uint32_t count = stereo ? 2 * kBlock : kBlock;
    const double loop = best_ns_per_frame(frames, [&] {
      for (int i = 0; i < instances; ++i) {
        int32_t *v = values.data() + i * kBlock;
        effect.process(instance[i], v, v, count, stereo, kez::Output::Store);
      }
    });
    for (int i = 0; i < instances; ++i) kez::destroy_instance(effect, instance[i]);

    kez::plugins::PluginInstance *plugin = kez::plugins::instantiate(p, rate);
    if (plugin == nullptr) return 1;
    std::vector<float> controls;
    for (const kez::ParamInfo &info : effect.params) controls.push_back(info.default_value);
    float *outs[2] = {out_left.data(), out_right.data()};
    for (uint32_t c = 0; c < p.channels(); ++c) {
      kez::plugins::connect_port(*plugin, c, silence.data());
      kez::plugins::connect_port(*plugin, p.channels() + c, outs[c]);
    }
    for (uint32_t k = 0; k < controls.size(); ++k)
      kez::plugins::connect_port(*plugin, p.first_control() + k, &controls[k]);
    kez::plugins::activate(*plugin);
    const double run = best_ns_per_frame(frames, [&] { kez::plugins::run(*plugin, kBlock); });
    kez::plugins::cleanup(plugin);
    std::printf("%.2f %.2f %s\n", loop, run, p.stem().c_str());
  }
  const kez::engine::SampleConversions &c = kez::engine::sample_conversions();
  std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
  std::vector<int32_t> mix(2 * kBlock);
  std::printf("%.2f - front-end-mono\n", best_ns_per_frame(frames, [&] {
                c.mix_from_floats(left.data(), mix.data(), kBlock);
                c.floats_from_mix(mix.data(), right.data(), kBlock);
              }));
  std::printf("%.2f - front-end-stereo\n", best_ns_per_frame(frames, [&] {
                c.mix_from_float_pair(left.data(), right.data(), mix.data(), kBlock);
                c.float_pair_from_mix(mix.data(), left.data(), right.data(), kBlock);
              }));
  std::fprintf(stderr, "conversions: %s\n", c.name);
  return 0;
}
