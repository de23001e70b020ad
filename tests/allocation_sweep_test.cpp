// Every allocation an open makes is refused in turn, for every provider and
// every open path: a provider's first driver (scratch block and record), a
// further driver (record alone), a voice (its state and the blocks it owns),
// and the capture's driver (record and ring). Each refusal must fail the
// call with its message and a null result, leave nothing allocated, and
// leave the provider able to open at the next attempt.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "support/harness.h"

namespace kez::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kScratch = 512000;
constexpr uint32_t kCaptureRing = 1048576;

// One way of opening something, and of closing what it opened.
struct OpenPath {
  std::string what;
  std::function<void *()> open;
  std::function<void(void *)> close;
  // The message a refusal of a block of `bytes` bytes leaves, or null where
  // the text stays as it was.
  std::function<const char *(uint32_t bytes)> message;
};

std::string text(const host::FilterApi &api) {
  const char *e = api.error();
  return e ? e : "";
}

// Runs the sweep on one path; returns the refusals injected.
uint64_t sweep(const host::FilterApi &api, const OpenPath &path) {
  SCOPED_TRACE(path.what);
  const auto start = host::alloc_stats();
  void *first = path.open();
  EXPECT_NE(first, nullptr) << "the path does not open at all: " << text(api);
  if (first == nullptr) return 0;
  path.close(first);
  const uint64_t allocations = host::alloc_stats().alloc_calls - start.alloc_calls;
  EXPECT_GT(allocations, 0u);

  uint64_t injected = 0;
  for (uint64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << allocations);
    // A known text beforehand, to see whether a refusal leaves it alone.
    api.startup();
    api.shutdown();
    EXPECT_EQ(text(api), "Already started");
    const auto before = host::alloc_stats();
    host::fail_nth_allocation(n);
    void *refused = path.open();
    const uint32_t bytes = host::last_failed_allocation_bytes();
    host::clear_fault_injection();
    const auto after = host::alloc_stats();
    EXPECT_EQ(after.failed_calls, before.failed_calls + 1) << "the allocation was not made";
    injected += after.failed_calls - before.failed_calls;
    EXPECT_EQ(refused, nullptr);
    if (refused != nullptr) path.close(refused);
    const char *message = path.message(bytes);
    EXPECT_EQ(text(api), message ? message : "Already started") << "refused block of " << bytes << " bytes";
    EXPECT_EQ(after.live_blocks, before.live_blocks) << "blocks left allocated";
    EXPECT_EQ(after.live_bytes, before.live_bytes);

    void *again = path.open();
    EXPECT_NE(again, nullptr) << "the next attempt fails too: " << text(api);
    if (again != nullptr) path.close(again);
    EXPECT_EQ(host::alloc_stats().live_blocks, before.live_blocks);
  }
  return injected;
}

TEST(AllocationSweep, EveryOpenPathOfEveryProvider) {
  LeakCheck leaks;
  module();
  uint64_t injected = 0;
  int32_t buffer[256] = {};
  const DriverHandle driver = host::create_driver(48000, 3);

  for (const host::ProviderRecord *record : host::providers()) {
    const std::string name = record->name();
    SCOPED_TRACE(name);
    const host::FilterApi api = host::filter_api(*record);
    if (!api.per_sample()) continue;
    while (api.shutdown() == 0) {
    }
    api.startup();
    auto open_driver = [&] { return api.open_driver(driver, buffer, sizeof buffer); };
    auto close_driver = [&](void *d) { api.close_driver(d); };
    auto standard = [](uint32_t bytes) -> const char * {
      return bytes == kScratch ? nullptr : "Out of memory";
    };

    injected += sweep(api, {"first driver", open_driver, close_driver, standard});

    void *held = open_driver();
    ASSERT_NE(held, nullptr);
    injected += sweep(api, {"further driver", open_driver, close_driver, standard});
    injected += sweep(api, {"voice", [&] { return api.open_sample(held, 7); },
                            [&](void *s) { api.close_sample(s); }, standard});
    api.close_driver(held);
    api.shutdown();
  }

  if (const host::ProviderRecord *capture = host::find_provider("Capture Filter")) {
    const host::FilterApi api = host::filter_api(*capture);
    while (api.shutdown() == 0) {
    }
    api.startup();
    const fs::path file =
        fs::temp_directory_path() / ("kez-sweep-" + std::to_string(std::random_device()()) + ".wav");
    api.set_provider_preference(0, file.string().c_str());
    injected +=
        sweep(api, {"capture driver", [&] { return api.open_driver(driver, buffer, sizeof buffer); },
                    [&](void *d) { api.close_driver(d); },
                    [](uint32_t bytes) {
                      return bytes == kCaptureRing ? "Could not allocate capture buffer" : "Out of memory";
                    }});
    api.set_provider_preference(0, "default.wav");
    api.shutdown();
    std::error_code ignored;
    fs::remove(file, ignored);
  }

  host::destroy_driver(driver);
  RecordProperty("allocation_failures_injected", std::to_string(injected));
  std::printf("allocation failures injected: %llu\n", static_cast<unsigned long long>(injected));
}

}  // namespace
}  // namespace kez::test
