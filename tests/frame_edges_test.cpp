// Edges of the frame that every per-value effect must respect: a call that
// produces nothing, a stereo call with a trailing odd value, and no
// allocation while processing. Checked on the filters' real output: state
// that moved would show in the values that follow.
#include <algorithm>

#include "support/harness.h"

namespace kez::test {
namespace {

constexpr const char *kEffects[] = {"Mono Delay Filter",     "Stereo Delay Filter", "Phaser Filter",
                                    "Ring Modulator Filter", "Compressor Filter",   "Autopan Filter",
                                    "Parametric EQ Filter",  "Resonator EQ Filter", "BandPass Filter",
                                    "HighPass Filter",       "ShelvingEQ Filter",   "Chorus Filter",
                                    "Flange Filter"};

// A merge that writes exactly the values it is given (as many as fit),
// whatever the destination layout.
std::vector<int32_t> merge_values;
int32_t KEZ_CALL exact_merge(const void **, KezWord, const void *, int32_t **scratch_cursor,
                             const void *scratch_end, KezWord, KezWord, KezWord, KezWord, KezWord, uint32_t,
                             int32_t) {
  const auto room = static_cast<size_t>(static_cast<const int32_t *>(scratch_end) - *scratch_cursor);
  const size_t n = std::min(room, merge_values.size());
  std::copy_n(merge_values.begin(), n, *scratch_cursor);
  *scratch_cursor += n;
  return 0;
}
const MixerTable kExactTable = {nullptr, &exact_merge};

int32_t *call_with(Rig &rig, std::vector<int32_t> values, std::vector<int32_t> &dest, bool stereo) {
  merge_values = std::move(values);
  const void *cursor = nullptr;
  int32_t *d = dest.data();
  EXPECT_EQ(rig.api.sample_process(rig.state, &cursor, 0, nullptr, &d, dest.data() + dest.size(), 0, 0, 0, 0,
                                   0, &kExactTable, stereo ? KEZ_OP_STEREO_DEST : 0u),
            0);
  return d;
}

// An input whose response shows any state: an impulse, then a steady level.
std::vector<int32_t> probe_signal(size_t values) {
  std::vector<int32_t> v(values, 1 << 22);
  v[0] = 1 << 26;
  return v;
}

TEST(FrameEdges, NothingProducedTouchesNothing) {
  for (const char *name : kEffects) {
    for (bool stereo : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (stereo ? " stereo" : " mono"));
      Rig plain(name, 8000, stereo), interrupted(name, 8000, stereo);
      const auto signal = probe_signal(4000);
      const auto expected = plain.run(signal, 500);
      const auto first = interrupted.run(std::span(signal).first(2000), 500);
      std::vector<int32_t> dest(64, 9);
      EXPECT_EQ(call_with(interrupted, {}, dest, stereo), dest.data()) << "cursor stays";
      EXPECT_EQ(dest, std::vector<int32_t>(64, 9));
      const auto second = interrupted.run(std::span(signal).subspan(2000), 500);
      std::vector<int32_t> joined = first;
      joined.insert(joined.end(), second.begin(), second.end());
      EXPECT_EQ(joined, expected);
    }
  }
}

// Three frames and a value left over: the value stays unprocessed and
// untouched, the cursor still advances by all seven, and the state moved by
// the three frames alone.
TEST(FrameEdges, TrailingOddStereoValueIsLeftAlone) {
  for (const char *name : kEffects) {
    SCOPED_TRACE(name);
    Rig odd(name, 8000, true), even(name, 8000, true);
    const std::vector<int32_t> seven = {1 << 24, 3, -(1 << 23), 5, 1 << 20, 7, 1 << 25};
    std::vector<int32_t> dest_odd(7, 11), dest_even(6, 11);
    EXPECT_EQ(call_with(odd, seven, dest_odd, true), dest_odd.data() + 7);
    call_with(even, std::vector<int32_t>(seven.begin(), seven.begin() + 6), dest_even, true);
    EXPECT_EQ(dest_odd[6], 11);
    EXPECT_EQ(std::vector<int32_t>(dest_odd.begin(), dest_odd.begin() + 6), dest_even);
    const auto signal = probe_signal(2 * 3000);
    EXPECT_EQ(odd.run(signal, 400), even.run(signal, 400));
  }
}

TEST(FrameEdges, NoAllocationWhileProcessing) {
  for (const char *name : kEffects) {
    for (bool stereo : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (stereo ? " stereo" : " mono"));
      Rig rig(name, 48000, stereo);
      const auto signal = probe_signal(200000);
      std::vector<int32_t> out(signal.size(), 0);
      const auto before = host::alloc_stats();
      const int32_t *src = signal.data();
      int32_t *dest = out.data();
      while (src < signal.data() + signal.size())
        rig.process(src, signal.data() + signal.size(), dest, std::min(dest + 4096, out.data() + out.size()));
      const auto after = host::alloc_stats();
      EXPECT_EQ(after.alloc_calls, before.alloc_calls);
      EXPECT_EQ(after.free_calls, before.free_calls);
    }
  }
}

}  // namespace
}  // namespace kez::test
