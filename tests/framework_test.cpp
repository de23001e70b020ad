// The lifecycle every provider shares and the per-sample frame around the
// filter's processing: status codes and messages, scratch-buffer handling,
// the arguments handed to merge, allocation failures, the parameter protocol.
#include <cstring>
#include <limits>

#include "framework/numeric.h"
#include "support/harness.h"

namespace kez::test {
namespace {

constexpr uint32_t kScratch = 512000;

// A merge that records what it is handed, checks the scratch it may fill,
// and writes a chosen number of values.
struct MergeProbe {
  const void **source_cursor;
  KezWord fraction;
  const void *source_end;
  int32_t *scratch_start;
  const void *scratch_end;
  KezWord p[5];
  uint32_t operation;
  int32_t mmx;
  size_t zero_bytes_checked;
  bool scratch_was_zero;
  size_t values_to_write;
  int32_t value;
  int calls;
};
MergeProbe probe;

int32_t KEZ_CALL probe_merge(const void **source_cursor, KezWord fraction, const void *source_end,
                             int32_t **scratch_cursor, const void *scratch_end, KezWord p1, KezWord p2,
                             KezWord p3, KezWord p4, KezWord p5, uint32_t operation, int32_t mmx) {
  probe.source_cursor = source_cursor;
  probe.fraction = fraction;
  probe.source_end = source_end;
  probe.scratch_start = *scratch_cursor;
  probe.scratch_end = scratch_end;
  probe.p[0] = p1, probe.p[1] = p2, probe.p[2] = p3, probe.p[3] = p4, probe.p[4] = p5;
  probe.operation = operation;
  probe.mmx = mmx;
  const auto *bytes = reinterpret_cast<const uint8_t *>(*scratch_cursor);
  probe.scratch_was_zero = true;
  for (size_t i = 0; i < probe.zero_bytes_checked; ++i) probe.scratch_was_zero &= bytes[i] == 0;
  const size_t room = static_cast<size_t>(static_cast<const int32_t *>(scratch_end) - *scratch_cursor);
  const size_t n = std::min(probe.values_to_write, room);
  for (size_t i = 0; i < n; ++i) (*scratch_cursor)[i] = probe.value;
  *scratch_cursor += n;
  ++probe.calls;
  return 0;
}
const MixerTable kProbeTable = {nullptr, &probe_merge};

struct FrameCall {
  int32_t result;
  int32_t *dest_after;
};
FrameCall call_frame(Rig &rig, int32_t *dest, int32_t *dest_end, uint32_t op) {
  const void *cursor = reinterpret_cast<const void *>(0x1000);
  int32_t *d = dest;
  const int32_t r = rig.api.sample_process(rig.state, &cursor, 0x2222, reinterpret_cast<const void *>(0x3000),
                                           &d, dest_end, 11, 22, 33, 44, 55, &kProbeTable, op);
  return {r, d};
}

TEST(Lifecycle, StartupShutdownCodesAndMessages) {
  auto a = api("Autopan Filter");
  while (a.shutdown() == 0) {
  }
  EXPECT_EQ(a.startup(), 0);
  EXPECT_EQ(a.error(), nullptr);
  EXPECT_EQ(a.startup(), 2);
  EXPECT_STREQ(a.error(), "Already started");
  EXPECT_STREQ(a.error(), "Already started") << "reading does not clear";
  EXPECT_EQ(a.shutdown(), 0);
  EXPECT_EQ(a.shutdown(), 0);
  EXPECT_STREQ(a.error(), "Already started") << "a successful shut-down keeps the text";
  EXPECT_EQ(a.shutdown(), 8);
  EXPECT_STREQ(a.error(), "Not initialized");
  EXPECT_EQ(a.startup(), 0);
  EXPECT_EQ(a.error(), nullptr) << "a start-up from zero empties the text";
  EXPECT_EQ(a.shutdown(), 0);
}

TEST(Lifecycle, ProviderPreferenceRefusesEveryToken) {
  auto a = api("Autopan Filter");
  const float v = 1.0f;
  for (KezWord token : {0, 1, -1}) EXPECT_EQ(a.set_provider_preference(token, &v), -1);
}

TEST(Lifecycle, ProvidersKeepTheirOwnStatics) {
  std::vector<const host::ProviderRecord *> per_sample;
  module();
  for (const auto *p : host::providers())
    if (host::filter_api(*p).per_sample()) per_sample.push_back(p);
  if (per_sample.size() < 2) GTEST_SKIP() << "needs two providers";
  auto first = host::filter_api(*per_sample[0]);
  auto second = host::filter_api(*per_sample[1]);
  while (second.shutdown() == 0) {
  }
  EXPECT_EQ(first.startup(), 0);
  EXPECT_EQ(second.shutdown(), 8);
  EXPECT_STREQ(second.error(), "Not initialized");
  EXPECT_EQ(first.error(), nullptr);
  EXPECT_EQ(first.shutdown(), 0);
}

TEST(Lifecycle, DriverOpenFailures) {
  LeakCheck leaks;
  auto a = api("Autopan Filter");
  a.startup();
  const DriverHandle driver = host::create_driver(48000, 3);
  int32_t buffer[64];

  // The scratch block cannot be had: null, and the text is left alone.
  host::fail_allocations_of_size(kScratch);
  EXPECT_EQ(a.open_driver(driver, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(a.error(), nullptr);
  host::clear_fault_injection();

  // The record cannot be had: "Out of memory", and nothing stays allocated.
  const auto before = host::alloc_stats();
  host::fail_nth_allocation(2);
  EXPECT_EQ(a.open_driver(driver, buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(a.error(), "Out of memory");
  EXPECT_EQ(host::alloc_stats().live_blocks, before.live_blocks);
  host::clear_fault_injection();

  // A later open tries again and succeeds.
  void *d = a.open_driver(driver, buffer, sizeof buffer);
  ASSERT_NE(d, nullptr);
  auto *record = static_cast<const uint8_t *>(d);
  DriverHandle stored;
  std::memcpy(&stored, record, sizeof stored);
  EXPECT_EQ(stored, driver);

  // The voice state cannot be had.
  host::fail_nth_allocation(1);
  EXPECT_EQ(a.open_sample(d, 1), nullptr);
  EXPECT_STREQ(a.error(), "Out of memory");
  host::clear_fault_injection();

  a.close_driver(d);
  a.shutdown();
  host::destroy_driver(driver);
}

TEST(Frame, ClearingRuleAndArgumentsHandedToMerge) {
  LeakCheck leaks;
  Rig rig("Autopan Filter", 48000, false);
  std::vector<int32_t> dest(200, 7);

  // First call after the buffer was made: all of it is clear (the host
  // fills fresh blocks with a pattern).
  probe = {};
  probe.zero_bytes_checked = kScratch;
  probe.values_to_write = 10;
  probe.value = 5;
  auto r = call_frame(rig, dest.data(), dest.data() + 100, 0x40);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(probe.scratch_was_zero);
  EXPECT_EQ(probe.fraction, 0x2222);
  EXPECT_EQ(probe.source_end, reinterpret_cast<const void *>(0x3000));
  EXPECT_EQ(probe.p[0], 11);
  EXPECT_EQ(probe.p[4], 55);
  EXPECT_EQ(probe.operation, 0x40u);
  EXPECT_EQ(probe.mmx, PIV_MMX_available());
  EXPECT_EQ(static_cast<const int32_t *>(probe.scratch_end) - probe.scratch_start, 100)
      << "the scratch range is as long as the destination range";
  EXPECT_EQ(r.dest_after, dest.data() + 10);
  EXPECT_EQ(dest[0], 12);
  EXPECT_EQ(dest[9], 12);
  EXPECT_EQ(dest[10], 7);

  // The next call clears exactly what the previous one produced: plant a
  // value behind the produced range and see that it survives.
  probe.scratch_start[50] = 0x55;
  probe.zero_bytes_checked = 40;
  probe.values_to_write = 0;
  r = call_frame(rig, dest.data(), dest.data() + 100, 0);
  EXPECT_TRUE(probe.scratch_was_zero);
  EXPECT_EQ(probe.scratch_start[50], 0x55);
  EXPECT_EQ(r.dest_after, dest.data()) << "count 0 leaves the cursor";
  probe.scratch_start[50] = 0;
}

TEST(Frame, StereoCountAndOddValue) {
  Rig rig("Autopan Filter", 48000, true);
  rig.set("Autopan Rate", 10000.0f);
  std::vector<int32_t> dest(64, 0);
  probe = {};
  probe.values_to_write = 7;  // three pairs and a value left over
  probe.value = 1000;
  const auto r = call_frame(rig, dest.data(), dest.data() + 64, KEZ_OP_STEREO_DEST);
  EXPECT_EQ(r.dest_after, dest.data() + 7);
  EXPECT_EQ(dest[0], 1000);
  EXPECT_EQ(dest[1], 0);
  EXPECT_EQ(dest[6], 0) << "the trailing odd value is left alone";
}

TEST(Frame, DestinationLongerThanScratchIsCapped) {
  Rig rig("Autopan Filter", 48000, false);
  std::vector<int32_t> dest(200000, 0);
  probe = {};
  probe.values_to_write = SIZE_MAX;
  probe.value = 1;
  const auto r = call_frame(rig, dest.data(), dest.data() + dest.size(), 0);
  EXPECT_EQ(
      static_cast<const uint8_t *>(probe.scratch_end) - reinterpret_cast<uint8_t *>(probe.scratch_start),
      kScratch);
  EXPECT_EQ(r.dest_after, dest.data() + kScratch / 4);
  EXPECT_EQ(dest[kScratch / 4 - 1], 1);
  EXPECT_EQ(dest[kScratch / 4], 0);
}

TEST(Frame, TwoDriversShareTheScratchUntilTheLastCloses) {
  LeakCheck leaks;
  auto a = api("Autopan Filter");
  a.startup();
  const DriverHandle d1 = host::create_driver(48000, 1), d2 = host::create_driver(48000, 1);
  int32_t buffer[16];
  void *first = a.open_driver(d1, buffer, sizeof buffer);
  void *second = a.open_driver(d2, buffer, sizeof buffer);
  ASSERT_TRUE(first && second);
  void *voice = a.open_sample(second, 9);
  a.close_driver(first);
  // The second driver's voice still runs, on a live buffer (ASan would see
  // a freed one).
  std::vector<int32_t> source(32, 3), dest(32, 0);
  const void *cursor = source.data();
  uint32_t fraction = 0;
  int32_t *d = dest.data();
  a.sample_process(voice, &cursor, reinterpret_cast<KezWord>(&fraction), source.data() + source.size(), &d,
                   dest.data() + dest.size(), 65536, 65536, 65536, host::kSourceMix32, 0, &host::mixer_table,
                   0);
  EXPECT_EQ(dest[31], 3);
  a.close_sample(voice);
  a.close_driver(second);
  a.shutdown();
  host::destroy_driver(d1);
  host::destroy_driver(d2);
}

// A result becomes the low 32 bits of the nearest integer (ties to even);
// what has no such integer, or none within 64 bits, adds nothing.
TEST(MixValues, ResultToMixWord) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double y;
    uint32_t word;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-2.5, 0xfffffffe},
      {-3.5, 0xfffffffc},
      {2147483647.5, 0x80000000},   // rounds up past the 32-bit range: wraps
      {-2147483648.5, 0x80000000},  // ties to the even -2^31
      {0x1p32 + 7.0, 7},            // the high bits are dropped
      {-0x1p32 - 1.0, 0xffffffff},
      {0x1p52 + 1.0, 1},
      {0x1.0000000000001p62, 1024},  // 2^62 + 2^10
      {-0x1.0000000000001p62, 0xfffffc00},
      {0x1.fffffffffffffp62, 0xfffffc00},  // the largest double below 2^63
      {-0x1p63, 0},
      {0x1p63, 0},  // beyond 64 bits: nothing
      {-0x1.0000000000001p63, 0},
      {1e300, 0},
      {-1e300, 0},
      {inf, 0},
      {-inf, 0},
      {nan, 0},
      {-nan, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(mix_word(c.y), c.word) << c.y;
    int32_t dest = 0x7fffffff;
    add_mix(dest, c.y);
    EXPECT_EQ(static_cast<uint32_t>(dest), 0x7fffffffu + c.word) << "added with wrap-around: " << c.y;
  }
}

TEST(Parameters, NanIsNeverStored) {
  Rig rig("Autopan Filter");
  rig.set("Autopan Rate", 500.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const KezWord previous = rig.api.set_sample_preference(rig.state, 0, &nan);
  EXPECT_EQ(host::bits_to_float(previous), 500.0f);
  EXPECT_EQ(rig.get("Autopan Rate"), 500.0f);
}

// The upper bound is tested first: at output rates so low that a rate's
// bound falls below the fixed lower bound, a value between the two stores
// the upper bound, a value below both the lower one.
TEST(Parameters, UpperBoundWinsWhereItFallsBelowTheLowerBound) {
  struct Case {
    const char *provider, *param;
    int32_t rate;
    float value, stored;
  };
  const Case cases[] = {
      {"BandPass Filter", "Bandpass Center", 30, 17.0f, 14.0f},
      {"BandPass Filter", "Bandpass Width", 30, 19.0f, 14.0f},
      {"BandPass Filter", "Bandpass Width", 30, 10.0f, 20.0f},
      {"HighPass Filter", "Highpass Cutoff", 41, 19.75f, 19.5f},
      {"HighPass Filter", "Highpass Cutoff", 41, 19.5f, 20.0f},  // not above the upper: the lower
      {"Parametric EQ Filter", "ParmEQ Center", 30, 17.0f, 14.0f},
      {"Resonator EQ Filter", "Resonator Center", 30, 17.0f, 15.0f},
      {"Resonator EQ Filter", "Resonator Width", 39, 19.75f, 19.5f},
      {"ShelvingEQ Filter", "ShelvingEQ LowFreq", 30, 17.0f, 15.0f},
      {"ShelvingEQ Filter", "ShelvingEQ HighFreq", 2, 5.0f, 1.0f},
      {"Ring Modulator Filter", "Ring Mod Freq", 1, 0.75f, 0.5f},
      {"Ring Modulator Filter", "Ring Mod Freq", 1, 0.25f, 1.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.param << " = " << c.value << " at " << c.rate << " Hz");
    Rig rig(c.provider, c.rate, false);
    rig.set(c.param, c.value);
    EXPECT_EQ(rig.get(c.param), c.stored);
  }
}

TEST(Parameters, AttributeBitsAreSignExtended) {
  Rig rig("Autopan Filter");
  rig.set("Autopan Mode", -0.0f);  // sign bit set, equal to the bound: stored
  EXPECT_EQ(rig.api.sample_attribute(rig.state, 1), static_cast<KezWord>(INT32_MIN));
  EXPECT_EQ(rig.api.sample_attribute(rig.state, 2), -1);
  EXPECT_EQ(rig.api.sample_attribute(rig.state, -1), -1);
}

}  // namespace
}  // namespace kez::test
