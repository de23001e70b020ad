// The effects' per-instance form, as a plug-in or a tool drives it: the
// values the module adds, stored on their own (in place), with the same
// parameter rules; blocks the effect declines passed through; every block
// from the allocator the instance was opened with, none while processing.
#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <string>

#include "eq_support.h"
#include "support/instances.h"

namespace kez::test {
namespace {

constexpr int32_t kRate = 44100;

// A voice's values with an impulse at the start, so that every state shows.
std::vector<int32_t> input_values(size_t values, uint32_t seed) {
  auto v = noise(values, 1 << 25, seed);
  v[0] = 1 << 26;
  return v;
}

// What each effect adds through the module, value for value, with a
// parameter moved through its range every third block; the instance stores
// it in place of its input, and answers every parameter call as the module
// does.
TEST(Instances, StoreWhatTheModuleAdds) {
  for (const Effect *e : per_value_effects()) {
    for (const bool stereo : {false, true}) {
      SCOPED_TRACE(testing::Message() << e->name << (stereo ? " stereo" : " mono"));
      const size_t block = stereo ? 2 * 480 : 480;
      const auto input = input_values(30 * block, stereo ? 7 : 8);
      auto changes = sweep_params(*e, kRate, 30, 3);
      // The surround encoder starts at the front, where it declines.
      if (e == &effects::surround) changes.insert(changes.begin(), {0, 1, 0.6f});
      const auto module = run_module(*e, kRate, input, stereo, block, changes);
      Instance instance(*e, kRate);
      ASSERT_NE(instance.handle, nullptr);
      EXPECT_EQ(instance.run(input, stereo, block, changes), module);

      // Parameter calls return and store what the module's do, values out
      // of range, NaN and unknown tokens included.
      Rig rig(e->name, kRate, stereo);
      Instance calls(*e, kRate);
      const float nan = std::numeric_limits<float>::quiet_NaN();
      for (const ParamInfo &p : e->params) {
        for (const float value : {-1e9f, 1e9f, nan, p.default_value, upper_at(p, kRate)}) {
          EXPECT_EQ(calls.set(p.token, value), rig.api.set_sample_preference(rig.state, p.token, &value));
          EXPECT_EQ(e->get_param(calls.handle, p.token), rig.api.sample_attribute(rig.state, p.token));
        }
      }
      for (const KezWord token : {KezWord{-1}, KezWord{99}}) {
        EXPECT_EQ(calls.set(token, 1.0f), -1);
        EXPECT_EQ(e->get_param(calls.handle, token), -1);
      }
    }
  }
}

// Storing gives, for blocks of any length (odd ones in stereo included),
// exactly what adding into silence gives: a trailing odd value of a stereo
// block, which the effect leaves alone, becomes 0. (Blocks the effect
// declines differ, as they should: see below.)
TEST(Instances, StoreAndAddAgreeForAnyBlock) {
  for (const Effect *e : per_value_effects()) {
    for (const bool stereo : {false, true}) {
      if (e == &effects::surround && !stereo) continue;
      SCOPED_TRACE(testing::Message() << e->name << (stereo ? " stereo" : " mono"));
      const auto input = input_values(6000, 3);
      for (const size_t block : {1u, 7u, 333u, 4096u}) {
        const size_t blocks = 6000 / block + 1;
        auto changes = sweep_params(*e, kRate, blocks, std::max<size_t>(1, blocks / 12));
        if (e == &effects::surround) {
          std::erase_if(changes, [](const Change &c) { return c.token == 1 && c.value < 0.5f; });
          changes.insert(changes.begin(), {0, 1, 0.6f});
        }
        Instance stored(*e, kRate), added(*e, kRate);
        EXPECT_EQ(stored.run(input, stereo, block, changes, Output::Store),
                  added.run(input, stereo, block, changes, Output::Add))
            << block;
      }
    }
  }
}

// The surround encoder at its front position, or on a mono block, takes no
// block: storing passes the block through, adding leaves it alone, and its
// state waits for the next block it takes.
TEST(Instances, DeclinedBlocksPassThrough) {
  const Effect &e = effects::surround;
  const auto input = input_values(512, 5);
  Instance instance(e, kRate);
  std::vector<int32_t> out(input.size(), 3);
  EXPECT_FALSE(e.process(instance.handle, input.data(), out.data(), 512, true, Output::Add));
  EXPECT_EQ(out, std::vector<int32_t>(512, 3));
  EXPECT_EQ(instance.run(input, true, 512), input) << "front position";
  instance.set(1, 0.6f);
  EXPECT_EQ(instance.run(input, false, 512), input) << "mono";

  Instance fresh(e, kRate);
  fresh.set(1, 0.6f);
  EXPECT_EQ(instance.run(input, true, 512), fresh.run(input, true, 512));
}

// An allocator that counts and can refuse the n-th block.
struct CountingAllocator {
  int live = 0, calls = 0, refuse_at = 0;

  Allocator allocator() {
    return {[](void *c, uint32_t bytes) -> void * {
              auto &self = *static_cast<CountingAllocator *>(c);
              if (++self.calls == self.refuse_at) return nullptr;
              ++self.live;
              return std::malloc(bytes);
            },
            [](void *c, void *block) {
              if (block == nullptr) return;
              --static_cast<CountingAllocator *>(c)->live;
              std::free(block);
            },
            this};
  }
};

// Every block an instance owns comes from its own allocator and goes back to
// it at the close; a refused block fails the open with nothing kept; neither
// parameter calls nor processing allocate, through it or the host.
TEST(Instances, BlocksComeFromTheirAllocatorAndNotWhileProcessing) {
  const auto input = input_values(4096, 9);
  for (const Effect *e : effects::all()) {
    SCOPED_TRACE(e->name);
    CountingAllocator counter;
    const auto host_before = host::alloc_stats();
    void *instance = create_instance(*e, kRate, counter.allocator());
    ASSERT_NE(instance, nullptr);
    const int blocks = counter.calls;
    EXPECT_EQ(counter.live, blocks);
    if (e->process != nullptr) {
      std::vector<int32_t> values(input);
      for (const ParamInfo &p : e->params) {
        const float v = upper_at(p, kRate);
        e->set_param(instance, p.token, &v);
      }
      e->process(instance, values.data(), values.data(), 4096, true, Output::Store);
      e->process(instance, values.data(), values.data(), 4095, false, Output::Store);
    }
    EXPECT_EQ(counter.calls, blocks) << "allocated after the open";
    destroy_instance(*e, instance);
    EXPECT_EQ(counter.live, 0);
    EXPECT_EQ(host::alloc_stats().alloc_calls, host_before.alloc_calls) << "the host's allocator was used";

    for (int n = 1; n <= blocks; ++n) {
      CountingAllocator refusing;
      refusing.refuse_at = n;
      EXPECT_EQ(create_instance(*e, kRate, refusing.allocator()), nullptr) << "block " << n;
      EXPECT_EQ(refusing.live, 0) << "block " << n;
    }
  }
}

// One table per per-sample provider the module registers, under its name,
// with its parameters in row order; each parameter's symbol is a short label
// unique in its effect that any plug-in format accepts as an identifier.
TEST(Instances, TablesDescribeWhatTheModuleRegisters) {
  module();
  size_t registered = 0;
  for (const host::ProviderRecord *p : host::providers()) {
    if (!host::filter_api(*p).per_sample()) continue;
    ++registered;
    const Effect *e = effects::find(p->name());
    ASSERT_NE(e, nullptr) << p->name();
    const auto rows = host::sample_params(*p);
    ASSERT_EQ(rows.size(), e->params.size()) << e->name;
    std::set<std::string> symbols;
    for (size_t i = 0; i < rows.size(); ++i) {
      const ParamInfo &info = e->params[i];
      EXPECT_EQ(rows[i].name, info.name);
      EXPECT_EQ(rows[i].token, info.token);
      const std::string symbol = info.symbol;
      EXPECT_TRUE(!symbol.empty() && std::islower(static_cast<unsigned char>(symbol[0])) &&
                  std::all_of(symbol.begin(), symbol.end(),
                              [](char c) {
                                return std::islower(static_cast<unsigned char>(c)) ||
                                       std::isdigit(static_cast<unsigned char>(c)) || c == '_';
                              }))
          << info.name << ": " << symbol;
      EXPECT_TRUE(symbols.insert(symbol).second) << info.name << ": " << symbol << " twice";
    }
  }
  EXPECT_EQ(registered, effects::all().size());
}

}  // namespace
}  // namespace kez::test
