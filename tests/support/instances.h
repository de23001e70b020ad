// The effects' per-instance form driven directly, as a plug-in drives it,
// and the same work through the module for comparison.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "filters/effects.h"
#include "support/harness.h"

namespace kez::test {

// The effects that run on mix values: all but the interpolator.
inline std::vector<const Effect *> per_value_effects() {
  std::vector<const Effect *> out;
  for (const Effect *e : effects::all())
    if (e->process != nullptr) out.push_back(e);
  return out;
}

// Before block `block`, parameter `token` takes `value`.
struct Change {
  size_t block;
  KezWord token;
  float value;
};

// Every parameter in turn, one every `every` blocks, across its range at
// `rate` (both bounds included).
inline std::vector<Change> sweep_params(const Effect &e, float rate, size_t blocks, size_t every) {
  static constexpr float kShares[] = {0.3f, 1.0f, 0.05f, 0.0f, 0.7f};
  std::vector<Change> out;
  if (e.params.empty()) return out;
  for (size_t b = every, k = 0; b < blocks; b += every, ++k) {
    const ParamInfo &p = e.params[k % e.params.size()];
    const float upper = upper_at(p, rate);
    out.push_back({b, p.token, p.lower + (upper - p.lower) * kShares[(k / e.params.size()) % 5]});
  }
  return out;
}

// An instance on a block of its own, closed at the end of its scope.
class Instance {
 public:
  Instance(const Effect &e, float rate, const Allocator &allocator = heap_allocator)
      : effect(e), handle(create_instance(e, rate, allocator)) {}
  ~Instance() {
    if (handle != nullptr) destroy_instance(effect, handle);
  }
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  KezWord set(KezWord token, float value) { return effect.set_param(handle, token, &value); }

  // Runs interleaved values in blocks of `block` values, the changes
  // applied before their blocks. Output::Store works in place; Output::Add
  // adds into a zeroed buffer of its own.
  std::vector<int32_t> run(std::span<const int32_t> input, bool stereo, size_t block,
                           std::span<const Change> changes = {}, Output output = Output::Store) {
    std::vector<int32_t> values(input.begin(), input.end());
    std::vector<int32_t> added(output == Output::Add ? values.size() : 0, 0);
    for (size_t start = 0, b = 0; start < values.size(); start += block, ++b) {
      for (const Change &c : changes)
        if (c.block == b) set(c.token, c.value);
      const auto n = static_cast<uint32_t>(std::min(block, values.size() - start));
      if (output == Output::Store)
        effect.process(handle, values.data() + start, values.data() + start, n, stereo, Output::Store);
      else
        effect.process(handle, values.data() + start, added.data() + start, n, stereo, Output::Add);
    }
    return output == Output::Store ? values : added;
  }

  const Effect &effect;
  void *handle;
};

// The same work through the module: a voice of the reference host, one
// processing call per block (`block` values, whole frames), the changes made
// through its preferences in between. A block the filter declines is mixed
// by the host itself: the voice's values unchanged.
inline std::vector<int32_t> run_module(const Effect &e, int32_t rate, std::span<const int32_t> input,
                                       bool stereo, size_t block, std::span<const Change> changes = {}) {
  Rig rig(e.name, rate, stereo);
  std::vector<int32_t> out(input.size(), 0);
  for (size_t start = 0, b = 0; start < input.size(); start += block, ++b) {
    for (const Change &c : changes)
      if (c.block == b) rig.api.set_sample_preference(rig.state, c.token, &c.value);
    const size_t n = std::min(block, input.size() - start);
    const int32_t *source = input.data() + start;
    int32_t *dest = out.data() + start;
    if (rig.process(source, source + n, dest, dest + n) == 1)
      std::copy_n(input.data() + start, n, out.data() + start);
    else
      EXPECT_EQ(dest, out.data() + start + n) << "block " << b << " not taken whole";
  }
  return out;
}

}  // namespace kez::test
