// The delay line both echo filters share: its blocks at open and close, an
// open whose line cannot be had, and a driver rate of 0.
#include "support/harness.h"

namespace kez::test {
namespace {

struct Echo {
  const char *name;
  uint32_t lines;
};
constexpr Echo kEchoes[] = {{"Mono Delay Filter", 1}, {"Stereo Delay Filter", 2}};

// A voice owns its state and its lines, sized for 2000 ms at the driver's
// rate, and gives all of them back at close.
TEST(DelayLine, BlocksOfAVoice) {
  for (const Echo &e : kEchoes) {
    SCOPED_TRACE(e.name);
    LeakCheck leaks;
    Rig rig(e.name, 44100, true);
    const auto before = host::alloc_stats();
    void *voice = rig.api.open_sample(rig.driver_state, 2);
    ASSERT_NE(voice, nullptr);
    const auto open = host::alloc_stats();
    EXPECT_EQ(open.live_blocks - before.live_blocks, 1 + e.lines);
    EXPECT_GE(open.live_bytes - before.live_bytes, e.lines * 2 * 44100 * sizeof(float));
    rig.api.close_sample(voice);
    EXPECT_EQ(host::alloc_stats().live_blocks, before.live_blocks);
  }
}

// Any block of the voice refused: no voice, "Out of memory", and nothing the
// open had already obtained stays allocated.
TEST(DelayLine, RefusedBlockFailsTheOpen) {
  for (const Echo &e : kEchoes) {
    for (uint64_t refused = 1; refused <= 1 + e.lines; ++refused) {
      SCOPED_TRACE(std::string(e.name) + " block " + std::to_string(refused));
      LeakCheck leaks;
      Rig rig(e.name, 48000, true);
      ASSERT_EQ(rig.api.error(), nullptr);
      const auto before = host::alloc_stats();
      host::fail_nth_allocation(refused);
      EXPECT_EQ(rig.api.open_sample(rig.driver_state, 2), nullptr);
      host::clear_fault_injection();
      EXPECT_STREQ(rig.api.error(), "Out of memory");
      const auto after = host::alloc_stats();
      EXPECT_EQ(after.live_blocks, before.live_blocks);
      EXPECT_EQ(after.live_bytes, before.live_bytes);
      EXPECT_EQ(after.alloc_calls - before.alloc_calls, refused) << "stops at the refused block";
      // The next open succeeds and works.
      void *voice = rig.api.open_sample(rig.driver_state, 3);
      ASSERT_NE(voice, nullptr);
      rig.api.close_sample(voice);
    }
  }
}

// A rate whose line would not fit a 32-bit size fails the open as a refused
// block does, without asking the host for anything but the state.
TEST(DelayLine, LineTooLargeFailsTheOpen) {
  for (const Echo &e : kEchoes) {
    SCOPED_TRACE(e.name);
    LeakCheck leaks;
    auto a = api(e.name);
    a.startup();
    const DriverHandle driver = host::create_driver(1 << 30, 3);
    int32_t buffer[16];
    void *d = a.open_driver(driver, buffer, sizeof buffer);
    ASSERT_NE(d, nullptr);
    const auto before = host::alloc_stats();
    EXPECT_EQ(a.open_sample(d, 1), nullptr);
    EXPECT_STREQ(a.error(), "Out of memory");
    EXPECT_EQ(host::alloc_stats().alloc_calls - before.alloc_calls, 1u);
    a.close_driver(d);
    a.shutdown();
    host::destroy_driver(driver);
  }
}

// A driver reporting rate 0 still gets a line of one slot: every value
// passes through it as through a delay of one value.
TEST(DelayLine, RateZeroGivesOneSlot) {
  for (const Echo &e : kEchoes) {
    SCOPED_TRACE(e.name);
    LeakCheck leaks;
    Rig rig(e.name, 0, true);
    std::vector<int32_t> input(2 * 8, 0);
    input[0] = 1 << 20;
    input[1] = 1 << 20;
    const auto out = rig.run(input, 3);
    const auto left = channel(out, 2, 0);
    EXPECT_EQ(left,
              (std::vector<double>{1 << 19, 1 << 19, 1 << 18, 1 << 17, 1 << 16, 1 << 15, 1 << 14, 1 << 13}));
    EXPECT_EQ(channel(out, 2, 1), left);
  }
}

}  // namespace
}  // namespace kez::test
