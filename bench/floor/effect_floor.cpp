// The floor under a plug-in's time: its effect's own loop over mix values
// alone, as the plug-in calls it (512-frame blocks, Output::Store, one
// instance per channel for a dual one, separate input and output buffers,
// silence in, as lv2bench feeds), and the float front end alone (the
// conversions of a block in and out, mono and stereo). What a plug-in takes
// beyond its floor is the front end and the host's call; the floor is the
// exact arithmetic the results fix. Prints the best of five passes, one
// line per plug-in:
//
//   <ns per frame> <plug-in stem: slug-layout>
//   <ns per frame> front-end-<mono|stereo>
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
  std::vector<int32_t> in(2 * kBlock, 0), out(2 * kBlock);
  for (const kez::plugins::Plugin &p : kez::plugins::all()) {
    const kez::Effect &effect = p.effect();
    const int instances = p.dual ? 2 : 1;
    const bool stereo = p.stereo && !p.dual;
    void *instance[2] = {};
    for (int i = 0; i < instances; ++i) instance[i] = kez::create_instance(effect, rate, kez::heap_allocator);
    const uint32_t count = stereo ? 2 * kBlock : kBlock;
    const double ns = best_ns_per_frame(frames, [&] {
      for (int i = 0; i < instances; ++i)
        effect.process(instance[i], in.data() + i * kBlock, out.data() + i * kBlock, count, stereo,
                       kez::Output::Store);
    });
    std::printf("%.2f %s\n", ns, p.stem().c_str());
    for (int i = 0; i < instances; ++i) kez::destroy_instance(effect, instance[i]);
  }
  const kez::engine::SampleConversions &c = kez::engine::sample_conversions();
  std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
  std::vector<int32_t> values(2 * kBlock);
  std::printf("%.2f front-end-mono\n", best_ns_per_frame(frames, [&] {
                c.mix_from_floats(left.data(), values.data(), kBlock);
                c.floats_from_mix(values.data(), right.data(), kBlock);
              }));
  std::printf("%.2f front-end-stereo\n", best_ns_per_frame(frames, [&] {
                c.mix_from_float_pair(left.data(), right.data(), values.data(), kBlock);
                c.float_pair_from_mix(values.data(), left.data(), right.data(), kBlock);
              }));
  std::fprintf(stderr, "conversions: %s\n", c.name);
  return 0;
}
