// What the band-pass, high-pass and shelving equalisers share: histories
// that carry on across chunks of any size and across mono and stereo chunks
// of one voice, independent stereo channels, and a chunk of no values.
#include "eq_support.h"

namespace kez::test {
namespace {

const char *const kEqualisers[] = {"BandPass Filter", "HighPass Filter", "ShelvingEQ Filter"};

// Parameters away from the defaults, so that every coefficient matters.
void set_up(Rig &rig) {
  const std::string name = rig.record.name();
  if (name == "BandPass Filter") {
    rig.set("Bandpass Center", 3100.0f);
    rig.set("Bandpass Width", 900.0f);
  } else if (name == "HighPass Filter") {
    rig.set("Highpass Cutoff", 700.0f);
  } else {
    rig.set("ShelvingEQ LowGain", 7.0f);
    rig.set("ShelvingEQ HighFreq", 9000.0f);
  }
}

std::vector<int32_t> run_fresh(const char *name, bool stereo, std::span<const int32_t> input,
                               uint32_t chunk) {
  Rig rig(name, 44100, stereo);
  set_up(rig);
  return rig.run(input, chunk);
}

TEST(Equalisers, HistoriesCarryAcrossChunksOfAnySize) {
  for (const char *name : kEqualisers) {
    SCOPED_TRACE(name);
    for (const bool stereo : {false, true}) {
      const auto input = noise(stereo ? 6000 : 3000, 1 << 25);
      const auto whole = run_fresh(name, stereo, input, 1 << 16);
      for (const uint32_t chunk : {1u, 7u, 1024u})
        EXPECT_EQ(run_fresh(name, stereo, input, chunk), whole) << chunk;
    }
  }
}

TEST(Equalisers, StereoChannelsAreFilteredApart) {
  for (const char *name : kEqualisers) {
    SCOPED_TRACE(name);
    const auto left = noise(2000, 1 << 25, 11), right = noise(2000, 1 << 24, 12);
    std::vector<int32_t> both;
    for (size_t i = 0; i < left.size(); ++i) both.insert(both.end(), {left[i], right[i]});
    const auto out = run_fresh(name, true, both, 256);
    const auto expect_left = run_fresh(name, false, left, 256),
               expect_right = run_fresh(name, false, right, 256);
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_EQ(out[2 * i], expect_left[i]) << i;
      ASSERT_EQ(out[2 * i + 1], expect_right[i]) << i;
    }
  }
}

// A voice whose chunks alternate between mono and stereo destinations: the
// left history runs on through all of them, the right one only through the
// stereo chunks and waits in between.
TEST(Equalisers, MonoAndStereoChunksShareTheLeftHistory) {
  struct Segment {
    bool stereo;
    size_t frames;
  };
  const Segment segments[] = {{false, 300}, {true, 200}, {false, 150}, {true, 333}, {false, 1}, {true, 90}};
  for (const char *name : kEqualisers) {
    SCOPED_TRACE(name);
    Rig rig(name, 44100, true);
    set_up(rig);
    std::vector<int32_t> left_in, right_in, left_out, right_out;
    uint32_t seed = 1;
    for (const Segment &s : segments) {
      const auto input = noise(s.frames * (s.stereo ? 2 : 1), 1 << 25, ++seed);
      std::vector<int32_t> dest(input.size(), 0);
      const int32_t *src = input.data();
      int32_t *d = dest.data();
      ASSERT_EQ(rig.process_as(s.stereo, src, input.data() + input.size(), d, dest.data() + dest.size()), 0);
      ASSERT_EQ(d, dest.data() + dest.size());
      for (size_t i = 0; i < input.size(); ++i) {
        const bool right = s.stereo && i % 2 == 1;
        (right ? right_in : left_in).push_back(input[i]);
        (right ? right_out : left_out).push_back(dest[i]);
      }
    }
    EXPECT_EQ(left_out, run_fresh(name, false, left_in, 64));
    EXPECT_EQ(right_out, run_fresh(name, false, right_in, 64));
  }
}

// A chunk of no values touches nothing, leaves the cursor where it was and
// does not disturb the histories.
TEST(Equalisers, ChunkOfNoValues) {
  for (const char *name : kEqualisers) {
    SCOPED_TRACE(name);
    const auto input = noise(2000, 1 << 25);
    Rig rig(name, 44100, true);
    set_up(rig);
    const auto first = rig.run(std::span(input).first(1000));
    std::vector<int32_t> dest(8, 77);
    const int32_t *src = input.data() + 1000;
    int32_t *d = dest.data();
    EXPECT_EQ(rig.process(src, input.data() + input.size(), d, dest.data()), 0);
    EXPECT_EQ(d, dest.data());
    EXPECT_EQ(src, input.data() + 1000);
    EXPECT_EQ(dest, std::vector<int32_t>(8, 77));
    auto out = first;
    const auto rest = rig.run(std::span(input).subspan(1000));
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, run_fresh(name, true, input, 1000));
  }
}

// A driver that reports no rate leaves the band-pass and high-pass designs
// without a finite value: their voices add nothing, in place of whatever a
// NaN would convert to. (Every shelf corner lies at or above half of no
// rate: the shelving filter becomes its constant gain.)
TEST(Equalisers, NoOutputRateAddsNothing) {
  for (const char *name : {"BandPass Filter", "HighPass Filter"}) {
    for (const bool stereo : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (stereo ? " stereo" : " mono"));
      Rig rig(name, 0, stereo);
      const auto out = rig.run(noise(stereo ? 2000 : 1000, 1 << 25), 256);
      EXPECT_EQ(out, std::vector<int32_t>(out.size(), 0));
    }
  }
}

}  // namespace
}  // namespace kez::test
