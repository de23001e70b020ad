// The saved form of an instance (framework/saved_state.h): the leaves found
// in a State's type, their offsets and saved bytes on a fixture whose
// fields are of every kind; and, for each of the fifteen effects (the
// interpolator too, which no chain runs), an instance saved and restored
// into another instance of the same rate holds the same bytes, and the
// form of one effect, or of another rate, is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "filters/effects.h"
#include "framework/effect.h"
#include "framework/saved_state.h"

namespace kez::test {
namespace {

struct Pair {
  float a, b;
};
struct Fixture {
  float f;
  int32_t ring[3];
  Pair pairs[2];
  float *block;
  uint32_t u;
  uint64_t count;
  int32_t last;
};
using FixtureLayout = saved::Layout<Fixture>;
using saved::Leaf;
static_assert(FixtureLayout::leaves == std::array{Leaf::F32, Leaf::I32, Leaf::I32, Leaf::I32, Leaf::F32,
                                                  Leaf::F32, Leaf::F32, Leaf::F32, Leaf::Pointer, Leaf::U32,
                                                  Leaf::U64, Leaf::I32});
static_assert(FixtureLayout::offsets[8] == offsetof(Fixture, block));
static_assert(FixtureLayout::offsets[9] == offsetof(Fixture, u));
static_assert(FixtureLayout::offsets[10] == offsetof(Fixture, count));
static_assert(FixtureLayout::offsets[11] == offsetof(Fixture, last));
static_assert(FixtureLayout::pointers == 1);
static_assert(FixtureLayout::saved_bytes == 4 * 10 + 8, "the pointer is not saved");

// The leaves in order, little-endian at their widths, whatever the
// platform's pointer width and order.
TEST(SavedState, TheLeavesAreSavedLittleEndianAtTheirWidths) {
  float block = 0;
  const Fixture f{1.0f, {-1, 2, 3}, {{0.5f, -2.0f}, {0.0f, 4.0f}}, &block, 0xa1b2c3d4u, 0x0102030405060708u,
                  7};
  std::vector<uint8_t> bytes(FixtureLayout::saved_bytes);
  uint8_t *out = bytes.data();
  saved::put_leaves(out, f);
  ASSERT_EQ(out, bytes.data() + bytes.size());
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x80, 0x3f, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x40,
      0xd4, 0xc3, 0xb2, 0xa1, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);

  Fixture back{};
  const uint8_t *in = bytes.data();
  saved::get_leaves(in, back);
  EXPECT_EQ(back.block, nullptr) << "a pointer is the instance's own, never read back";
  back.block = &block;
  EXPECT_EQ(std::memcmp(&back.ring, &f.ring, sizeof f.ring), 0);
  EXPECT_EQ(back.count, f.count);
  EXPECT_EQ(back.last, 7);
  EXPECT_EQ(back.pairs[1].b, 4.0f);
}

std::vector<uint8_t> saved_bytes(const Effect &e, const void *instance) {
  std::vector<uint8_t> bytes(e.saved_size(instance));
  e.save(instance, bytes.data());
  return bytes;
}

// Every effect: an instance given settings and (where it runs on mix
// values) a block, saved, restored into a fresh instance at the same rate:
// the fresh one saves the same bytes and runs on as the first. Another
// effect's bytes and another rate's are refused, and leave it as it was.
TEST(SavedState, EveryEffectRestoresItsOwnFormAndRefusesOthers) {
  std::set<uint64_t> formats;
  std::vector<int32_t> in(600);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>((i * 7919u) % 20001u) * 1000 - 10000000;
  for (const Effect *e : effects::all()) {
    SCOPED_TRACE(e->name);
    formats.insert(e->state_format);
    void *a = create_instance(*e, 44100.0f, heap_allocator);
    void *b = create_instance(*e, 44100.0f, heap_allocator);
    void *other_rate = create_instance(*e, 48000.0f, heap_allocator);
    ASSERT_TRUE(a != nullptr && b != nullptr && other_rate != nullptr);
    for (const ParamInfo &p : e->params) {
      const float v = p.lower + (p.upper > p.lower ? 0.3f * (p.upper - p.lower) : 1000.0f);
      e->set_param(a, p.token, &v);
    }
    std::vector<int32_t> out(in.size());
    if (e->process != nullptr) e->process(a, in.data(), out.data(), 600, true, Output::Store);
    const std::vector<uint8_t> saved = saved_bytes(*e, a);
    const std::vector<uint8_t> fresh = saved_bytes(*e, b);
    EXPECT_NE(saved, fresh);

    EXPECT_EQ(e->restore(other_rate, saved.data(), saved.size()), RestoreError::Rate);
    for (const Effect *other : effects::all()) {
      if (other == e) continue;
      void *o = create_instance(*other, 44100.0f, heap_allocator);
      const std::vector<uint8_t> before = saved_bytes(*other, o);
      EXPECT_EQ(other->restore(o, saved.data(), saved.size()), RestoreError::Format) << other->name;
      EXPECT_EQ(saved_bytes(*other, o), before);
      destroy_instance(*other, o);
    }
    EXPECT_EQ(e->restore(b, saved.data(), saved.size() - 1), RestoreError::Truncated);
    EXPECT_EQ(saved_bytes(*e, b), fresh) << "a refused restore changes nothing";

    ASSERT_EQ(e->restore(b, saved.data(), saved.size()), RestoreError::None);
    EXPECT_EQ(saved_bytes(*e, b), saved);
    if (e->process != nullptr) {
      std::vector<int32_t> from_a(in.size()), from_b(in.size());
      e->process(a, in.data(), from_a.data(), 600, true, Output::Store);
      e->process(b, in.data(), from_b.data(), 600, true, Output::Store);
      EXPECT_EQ(from_a, from_b);
    }
    for (void *i : {a, b, other_rate}) destroy_instance(*e, i);
  }
  EXPECT_EQ(formats.size(), effects::all().size()) << "each effect's form has its own tag";
}

}  // namespace
}  // namespace kez::test
