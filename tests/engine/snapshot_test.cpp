// Saving and restoring a chain: a chain saved mid-stream and restored into
// another chain goes on with the values the saved one gives, for every
// effect in every layout and for chains of many stages; the restored chain
// saves the same bytes; a snapshot written by the x86-64 build (the golden
// one below) restores on this build and goes on with the same values; what
// is not a snapshot this chain can take is refused with its reason, leaving
// the chain as it was, and a refusing allocator gives KEZ_E_NO_MEMORY at
// each of a restore's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "engine_support.h"
#include "framework/saved_state.h"
#include "kez/engine.h"

namespace kez::engine::test {
namespace {

constexpr double kRate = 44100.0;

std::vector<uint8_t> save(kez_chain *chain) {
  size_t size = 0;
  EXPECT_EQ(kez_chain_save_size(chain, &size), KEZ_OK);
  std::vector<uint8_t> bytes(size);
  size_t written = 0;
  EXPECT_EQ(kez_chain_save(chain, bytes.data(), bytes.size(), &written), KEZ_OK)
      << kez_chain_last_error(chain);
  EXPECT_EQ(written, size);
  return bytes;
}

// A chain made from a snapshot alone, as another process makes it.
std::unique_ptr<TestChain> restored(const std::vector<uint8_t> &snapshot) {
  kez_chain_config config;
  kez_chain_config_init(&config);
  const char *reason = nullptr;
  EXPECT_EQ(kez_snapshot_config(snapshot.data(), snapshot.size(), &config, &reason), KEZ_OK) << reason;
  auto chain = std::make_unique<TestChain>(config.channels, config.rate);
  EXPECT_EQ(kez_chain_restore(chain->get(), snapshot.data(), snapshot.size()), KEZ_OK)
      << kez_chain_last_error(chain->get());
  return chain;
}

std::vector<float> part(const std::vector<float> &v, size_t from, size_t to) {
  return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to)};
}

class EverySnapshotStage : public ::testing::TestWithParam<StageCase> {};

// Saved after 3001 frames at a second setting, restored into a chain made
// from the bytes alone: the next 5000 frames are the saved chain's own, and
// the restored chain saves the same bytes. (The compressor alone keeps no
// state: every other effect's snapshot differs from a fresh chain's, so
// the state did travel.)
TEST_P(EverySnapshotStage, ASnapshotMidStreamGoesOnBitForBit) {
  const StageCase &c = GetParam();
  const std::vector<float> in = noise(8001, c.channels, 0);
  const size_t cut = 3001 * c.channels;
  TestChain original(c.channels, kRate);
  const uint32_t stage = original.add(c.short_name, c.layout);
  for (const auto &[symbol, value] : second_setting(c.effect, kRate)) original.set(stage, symbol, value);
  original.run(part(in, 0, cut));

  const std::vector<uint8_t> snapshot = save(original.get());
  auto copy = restored(snapshot);
  EXPECT_EQ(save(copy->get()), snapshot) << "a restored chain saves the bytes it was restored from";
  const std::vector<float> rest = part(in, cut, in.size());
  const std::vector<float> expected = original.run(rest);
  const std::vector<float> got = copy->run(rest);
  EXPECT_TRUE(same_bits(got, expected)) << first_difference(got, expected);

  TestChain fresh(c.channels, kRate);
  fresh.add(c.short_name, c.layout);
  for (const auto &[symbol, value] : second_setting(c.effect, kRate)) fresh.set(0, symbol, value);
  EXPECT_EQ(save(fresh.get()) == snapshot, c.short_name == "compressor");

  // The settings travel too: a reset of the copy is a reset of the original.
  ASSERT_EQ(kez_chain_reset(original.get()), KEZ_OK);
  ASSERT_EQ(kez_chain_reset(copy->get()), KEZ_OK);
  const std::vector<float> again = original.run(rest), copy_again = copy->run(rest);
  EXPECT_TRUE(same_bits(copy_again, again)) << first_difference(copy_again, again);
}

INSTANTIATE_TEST_SUITE_P(Effects, EverySnapshotStage, ::testing::ValuesIn(every_stage()),
                         [](const auto &info) { return info.param.label(); });

// Chains of many stages, in every layout a stereo chain takes and mono,
// saved at several points of a stream (before any value, mid-block) and
// restored one after another: each restored chain goes on as the original.
TEST(Snapshot, ChainsOfManyStagesGoOnFromEverySnapshot) {
  struct Case {
    uint32_t channels;
    std::vector<std::pair<const char *, kez_layout>> stages;
  };
  const Case cases[] = {
      {2,
       {{"highpass", KEZ_LAYOUT_DEFAULT},
        {"chorus", KEZ_LAYOUT_DUAL},
        {"stereo-delay", KEZ_LAYOUT_DEFAULT},
        {"flange", KEZ_LAYOUT_STEREO},
        {"dolby-surround", KEZ_LAYOUT_DEFAULT},
        {"mono-delay", KEZ_LAYOUT_DUAL},
        {"phaser", KEZ_LAYOUT_DEFAULT}}},
      {1,
       {{"ring-modulator", KEZ_LAYOUT_DEFAULT},
        {"autopan", KEZ_LAYOUT_DEFAULT},
        {"flange", KEZ_LAYOUT_MONO}}},
      {2, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stages.size() << " stages, " << c.channels << " channels");
    TestChain original(c.channels, 48000.0);
    for (const auto &[name, layout] : c.stages) {
      const uint32_t stage = original.add(name, layout);
      uint32_t index = 0;
      ASSERT_EQ(kez_effect_find(name, &index), KEZ_OK);
      for (const auto &[symbol, value] : second_setting(index, 48000.0)) original.set(stage, symbol, value);
    }
    const std::vector<float> in = noise(12000, c.channels, 24, 5);
    // What the chain gives over the whole input, in one call of a copy
    // saved before any value.
    const std::vector<float> whole = restored(save(original.get()))->run(in);
    size_t at = 0;
    for (const size_t frames : {size_t{0}, size_t{1}, size_t{777}, size_t{4096}}) {
      original.run(part(in, at, at + frames * c.channels));
      at += frames * c.channels;
      SCOPED_TRACE(::testing::Message() << "saved after " << at / c.channels << " frames");
      auto copy = restored(save(original.get()));
      ASSERT_EQ(kez_chain_stage_count(copy->get()), c.stages.size());
      const std::vector<float> got = copy->run(part(in, at, in.size()));
      const std::vector<float> expected = part(whole, at, in.size());
      EXPECT_TRUE(same_bits(got, expected)) << first_difference(got, expected);
    }
  }
}

// ---- a snapshot from another build ----

// Input on the 24-bit grid from an integer generator: the same values on
// every platform (no library function).
std::vector<float> portable_noise(size_t values, uint32_t seed) {
  std::vector<float> v(values);
  uint32_t state = seed;
  for (float &x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) * 0x1p-24f;
  }
  return v;
}

uint64_t digest(const std::vector<float> &values) {
  uint64_t h = saved::kFnvOffset;
  for (const float f : values) {
    const auto bits = std::bit_cast<uint32_t>(f);
    for (int i = 0; i < 4; ++i) h = saved::fnv1a(h, static_cast<uint8_t>(bits >> (8 * i)));
  }
  return h;
}

// The golden chain: a stereo chain at 500 Hz (short delay lines, so that
// its snapshot stays small) of effects whose states hold every kind of
// field: floats, 32- and 64-bit counters, an integer ring, delay lines.
std::unique_ptr<TestChain> golden_chain() {
  auto chain = std::make_unique<TestChain>(2, 500.0);
  chain->set(chain->add("highpass"), "cutoff", 40.0f);
  const uint32_t delay = chain->add("mono-delay");  // dual
  chain->set(delay, "time", 170.0f);
  chain->set(delay, "feedback", 0.6f);
  chain->set(chain->add("ring-modulator"), "frequency", 31.0f);
  chain->set(chain->add("phaser"), "rate", 3.0f);
  chain->set(chain->add("dolby-surround"), "fb_pan", 0.4f);
  chain->add("shelvingeq");
  chain->set(chain->add("autopan"), "rate", 300.0f);
  return chain;
}

struct Golden {
  std::vector<uint8_t> snapshot;
  uint64_t continuation;
};

// The golden chain after 1000 frames, and the digest of its next 3000.
Golden make_golden() {
  auto chain = golden_chain();
  const std::vector<float> in = portable_noise(2 * 4000, 77);
  chain->run(part(in, 0, 2 * 1000));
  Golden g{save(chain->get()), 0};
  g.continuation = digest(chain->run(part(in, 2 * 1000, in.size())));
  return g;
}

#include "snapshot_golden.inc"

std::vector<uint8_t> from_hex(const char *hex) {
  std::vector<uint8_t> bytes;
  for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
    bytes.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
  return bytes;
}

// The snapshot the x86-64 build wrote (snapshot_golden.inc): this build
// saves the same bytes for the same chain at the same point, and a chain
// restored from them goes on with the values the x86-64 build computed.
// KEZ_WRITE_SNAPSHOT_GOLDEN=FILE writes the golden file afresh.
TEST(Snapshot, TheGoldenSnapshotOfTheX8664BuildRestoresHere) {
  const Golden made = make_golden();
  if (const char *path = std::getenv("KEZ_WRITE_SNAPSHOT_GOLDEN")) {
    std::ofstream out(path);
    out << "// Generated by tests/engine/snapshot_test.cpp (KEZ_WRITE_SNAPSHOT_GOLDEN=FILE) on x86-64:\n"
        << "// the golden chain's snapshot after 1000 frames, and the digest of its next 3000.\n"
        << "constexpr uint64_t kGoldenContinuation = 0x" << std::hex << made.continuation << "u;\n"
        << "constexpr const char *kGoldenSnapshot =";
    for (size_t i = 0; i < made.snapshot.size(); ++i) {
      if (i % 64 == 0) out << "\n    \"";
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02x", made.snapshot[i]);
      out << byte;
      if (i % 64 == 63 || i + 1 == made.snapshot.size()) out << "\"";
    }
    out << ";\n";
    ASSERT_TRUE(out.good()) << path;
  }
  const std::vector<uint8_t> golden = from_hex(kGoldenSnapshot);
  EXPECT_EQ(made.snapshot, golden) << "this build saves the bytes the x86-64 build saved";
  EXPECT_EQ(made.continuation, kGoldenContinuation) << "this build computes what the x86-64 build computed";
  auto chain = restored(golden);
  const std::vector<float> in = portable_noise(2 * 4000, 77);
  EXPECT_EQ(digest(chain->run(part(in, 2 * 1000, in.size()))), kGoldenContinuation)
      << "restored from the x86-64 build's bytes, the chain goes on as it did there";
}

// ---- refusals ----

// The check sum a snapshot closes with, made afresh after a change.
void reseal(std::vector<uint8_t> &s) {
  const uint64_t sum = saved::fnv1a(saved::kFnvOffset, std::span<const uint8_t>(s.data(), s.size() - 8));
  for (int i = 0; i < 8; ++i) s[s.size() - 8 + i] = static_cast<uint8_t>(sum >> (8 * i));
}
void put32_at(std::vector<uint8_t> &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64_at(std::vector<uint8_t> &s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each way a snapshot can be wrong for a chain is refused with its reason,
// and the chain refusing it is as it was: it still goes on as before.
TEST(Snapshot, WhatIsNotASnapshotForTheChainIsRefusedWithItsReason) {
  // A mono chain of one mono delay, no settings: its instance's saved form
  // begins at byte 20 + 4 + 10 ("mono-delay") + 4 + 4 + 8 = 50, with the
  // format tag, the rate, then the leaves (time, feedback, mix, rate, line
  // bytes, position: the position at 50 + 12 + 20).
  TestChain source(1, kRate);
  source.add("mono-delay");
  source.run(noise(500, 1, 24));
  const std::vector<uint8_t> good = save(source.get());
  constexpr size_t kInstance = 50, kPosition = kInstance + 32;
  ASSERT_EQ(std::string(good.begin() + 24, good.begin() + 34), "mono-delay");

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *reason;
  };
  std::vector<Case> cases;
  auto changed = [&](const char *what, const char *reason, auto change, bool sealed = true) {
    std::vector<uint8_t> s = good;
    change(s);
    if (sealed) reseal(s);
    cases.push_back({what, s, reason});
  };
  changed(
      "other bytes", "not a chain snapshot", [](auto &s) { s[0] = 'X'; }, false);
  changed(
      "a byte changed", "check sum", [](auto &s) { s[kInstance + 20] ^= 1; }, false);
  changed(
      "one byte short", "check sum", [](auto &s) { s.erase(s.end() - 9); }, false);
  changed("another version", "another version", [](auto &s) { put32_at(s, 4, 3); });
  changed("another build's effect", "keeps another state", [](auto &s) { s[kInstance] ^= 0x40; });
  changed("an effect this library lacks", "'mono-delxy'", [](auto &s) { s[24 + 8] = 'x'; });
  changed("a position past its line", "out of its range", [](auto &s) { put32_at(s, kPosition, 1u << 30); });
  changed("a time beyond its range", "out of its range",
          [](auto &s) { put32_at(s, kInstance + 12, std::bit_cast<uint32_t>(5000.0f)); });
  changed("another rate's copy", "out of its range",
          [](auto &s) { put32_at(s, kInstance + 24, std::bit_cast<uint32_t>(8000.0f)); });
  changed("cut short", "cut short", [](auto &s) { s.erase(s.end() - 9, s.end() - 8); });
  changed("a byte more", "beyond", [](auto &s) { s.insert(s.end() - 8, uint8_t{0}); });
  changed("a setting the effect lacks", "more than it has parameters", [](auto &s) { put32_at(s, 38, 7); });
  changed("a layout that is none", "no layout (9)", [](auto &s) { put32_at(s, 34, 9); });
  changed("a layout beyond the enumeration", "no layout (4294967295)", [](auto &s) { put32_at(s, 34, ~0u); });
  cases.push_back({"three bytes", {'K', 'E', 'Z'}, "not a chain snapshot"});

  TestChain target(1, kRate);
  target.set(target.add("chorus"), "depth", 40.0f);
  const std::vector<float> in = noise(2000, 1, 24, 3);
  target.run(part(in, 0, 1000));
  const std::vector<uint8_t> before = save(target.get());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kez_chain_restore(target.get(), c.bytes.data(), c.bytes.size()), KEZ_E_BAD_SNAPSHOT);
    EXPECT_NE(std::string(kez_chain_last_error(target.get())).find(c.reason), std::string::npos)
        << kez_chain_last_error(target.get());
    EXPECT_EQ(save(target.get()), before) << "the chain is as it was";
  }

  // A snapshot of a chain of another rate or channels.
  for (const auto &[channels, rate] : {std::pair{2u, kRate}, std::pair{1u, 48000.0}}) {
    TestChain other(channels, rate);
    EXPECT_EQ(kez_chain_restore(other.get(), good.data(), good.size()), KEZ_E_BAD_SNAPSHOT);
    EXPECT_NE(std::string(kez_chain_last_error(other.get())).find("mono chain at 44100 Hz"),
              std::string::npos)
        << kez_chain_last_error(other.get());
  }
  kez_chain_config config;
  kez_chain_config_init(&config);
  const char *reason = nullptr;
  EXPECT_EQ(kez_snapshot_config(good.data(), good.size() - 1, &config, &reason), KEZ_E_BAD_SNAPSHOT);
  EXPECT_STREQ(reason, "a damaged chain snapshot: its check sum does not match its bytes");
  EXPECT_EQ(config.rate, 48000.0) << "a refused snapshot changes no config";
  EXPECT_EQ(kez_snapshot_config(nullptr, 0, &config, &reason), KEZ_E_BAD_ARGUMENT);

  const std::vector<float> after = target.run(part(in, 1000, in.size()));
  auto untouched = restored(before);
  const std::vector<float> expected = untouched->run(part(in, 1000, in.size()));
  EXPECT_TRUE(same_bits(after, expected)) << "the refusing chain went on as before";
}

TEST(Snapshot, TheFunctionsRefuseBadHandlesAndArguments) {
  uint32_t word = 0x12345678;
  uint8_t bytes[64] = {};
  size_t size = 0;
  uint32_t count = 0;
  kez_setting setting;
  for (kez_chain *bad : {static_cast<kez_chain *>(nullptr), reinterpret_cast<kez_chain *>(&word)}) {
    EXPECT_EQ(kez_chain_save_size(bad, &size), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_save(bad, bytes, sizeof bytes, &size), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_restore(bad, bytes, sizeof bytes), KEZ_E_BAD_HANDLE);
    EXPECT_EQ(kez_chain_settings(bad, 0, &setting, 1, &count), KEZ_E_BAD_HANDLE);
  }
  TestChain chain(2, kRate);
  chain.add("stereo-delay");
  EXPECT_EQ(kez_chain_save_size(chain.get(), nullptr), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_chain_save(chain.get(), nullptr, 100, &size), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_chain_save(chain.get(), bytes, sizeof bytes, &size), KEZ_E_BAD_ARGUMENT);
  EXPECT_NE(std::string(kez_chain_last_error(chain.get())).find("the buffer holds 64"), std::string::npos);
  EXPECT_EQ(kez_chain_restore(chain.get(), nullptr, 10), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_chain_settings(chain.get(), 0, nullptr, 1, &count), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_chain_settings(chain.get(), 0, &setting, 1, nullptr), KEZ_E_BAD_ARGUMENT);
  EXPECT_EQ(kez_chain_settings(chain.get(), 1, &setting, 1, &count), KEZ_E_BAD_STAGE);
  EXPECT_EQ(std::string(kez_status_text(KEZ_E_BAD_SNAPSHOT)), "snapshot refused");
}

// The settings a stage keeps are the values given, in the order of each
// parameter's last call; given to a chain at another rate, they clamp to
// that rate's bounds.
TEST(Snapshot, TheSettingsAreTheValuesGivenInTheOrderOfTheLastCalls) {
  TestChain chain(2, 48000.0);
  const uint32_t stage = chain.add("parametric-eq");
  chain.set(stage, "center", 30000.0f);  // stores 23999 at 48 kHz
  chain.set(stage, "q", 2.0f);
  chain.set(stage, "center", 31000.0f);
  chain.set(stage, "gain", std::numeric_limits<float>::quiet_NaN());  // stores nothing
  uint32_t count = 0;
  ASSERT_EQ(kez_chain_settings(chain.get(), stage, nullptr, 0, &count), KEZ_OK);
  ASSERT_EQ(count, 3u);
  kez_setting settings[3];
  ASSERT_EQ(kez_chain_settings(chain.get(), stage, settings, 3, &count), KEZ_OK);
  const char *order[] = {"q", "center", "gain"};
  uint32_t effect = 0;
  ASSERT_EQ(kez_effect_find("parametric-eq", &effect), KEZ_OK);
  for (uint32_t i = 0; i < 3; ++i) {
    bool found = false;
    for (uint32_t k = 0; k < kez_effect_at(effect)->param_count; ++k)
      if (kez_effect_param(effect, k)->token == settings[i].token)
        found = std::string(kez_effect_param(effect, k)->symbol) == order[i];
    EXPECT_TRUE(found) << i;
  }
  EXPECT_EQ(settings[1].value, 31000.0f) << "the value given, not the one stored";
  EXPECT_TRUE(std::isnan(settings[2].value));

  TestChain faster(2, 96000.0);
  faster.add("parametric-eq");
  for (const kez_setting &s : settings)
    ASSERT_EQ(kez_chain_set_param_token(faster.get(), 0, s.token, s.value, nullptr), KEZ_OK);
  float center = 0.0f;
  ASSERT_EQ(kez_chain_get_param(faster.get(), 0, "center", &center), KEZ_OK);
  EXPECT_EQ(center, 31000.0f);
}

// A restore into a chain whose allocator refuses each of its blocks in
// turn gives KEZ_E_NO_MEMORY, keeps nothing it took and leaves the chain as
// it was.
TEST(Snapshot, ARefusingAllocatorGivesNoMemoryAtEachBlockOfARestore) {
  TestChain source(2, kRate);
  for (const char *e : {"chorus", "stereo-delay", "highpass", "mono-delay", "flange", "phaser"})
    source.add(e);
  source.run(noise(900, 2, 24));
  const std::vector<uint8_t> snapshot = save(source.get());

  auto attempt = [&](Refusing &r) {
    const kez_allocator allocator = {Refusing::allocate, Refusing::release, &r};
    kez_chain_config config;
    kez_chain_config_init(&config);
    config.rate = kRate;
    config.allocator = &allocator;
    kez_chain *chain = nullptr;
    EXPECT_EQ(kez_chain_create(&config, &chain), KEZ_OK);
    EXPECT_EQ(kez_chain_add_effect(chain, "highpass", KEZ_LAYOUT_DEFAULT, nullptr), KEZ_OK);
    const int before = r.requests;
    const kez_status status = kez_chain_restore(chain, snapshot.data(), snapshot.size());
    const int used = r.requests - before;
    EXPECT_EQ(kez_chain_stage_count(chain), status == KEZ_OK ? 6u : 1u);
    kez_chain_destroy(chain);
    return std::pair{status, used};
  };
  Refusing counting;
  const auto [status, needed] = attempt(counting);
  ASSERT_EQ(status, KEZ_OK);
  EXPECT_EQ(counting.live, 0);
  EXPECT_GE(needed, 1 + 8 + 5) << "the stage list, the instances, their rings and lines";
  for (int n = 0; n < needed; ++n) {
    SCOPED_TRACE(::testing::Message() << "refusing the restore's request " << n);
    Refusing r;
    r.refuse_at = 3 + n;  // after the chain, its stage list and its highpass
    EXPECT_EQ(attempt(r).first, KEZ_E_NO_MEMORY);
    EXPECT_EQ(r.live, 0) << "every block given back";
  }
}

// ---- edit stages ----

kez_edit edit_of(kez_edit_kind kind) {
  kez_edit e;
  kez_edit_init(&e, kind);
  return e;
}
constexpr kez_time in_frames(double n) { return {n, 1}; }

// Pulls exact output from a chain with edits, `in` (interleaved, at
// `*offset` frames) feeding it, until `frames` frames came out or the input
// is used up and the chain gives no more.
std::vector<double> pull_frames(kez_chain *chain, const std::vector<float> &in, uint32_t channels,
                                size_t *offset, size_t frames) {
  const uint32_t out_channels = kez_chain_output_channels(chain);
  std::vector<double> out(frames * out_channels);
  size_t got = 0;
  while (got < frames) {
    size_t used = 0, made = 0;
    const size_t left = in.size() / channels - *offset;
    // A few hundred frames a call: the calls split the stream at many places.
    EXPECT_EQ(
        kez_chain_run_exact(chain, in.data() + *offset * channels, std::min<size_t>(left, 333), &used,
                            out.data() + got * out_channels, std::min<size_t>(frames - got, 250), &made),
        KEZ_OK)
        << kez_chain_last_error(chain);
    *offset += used;
    got += made;
    if (used == 0 && made == 0) break;
  }
  out.resize(got * out_channels);
  return out;
}

// Field by field (a record has padding between them).
bool same_record(const kez_edit &a, const kez_edit &b) {
  auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  return a.kind == b.kind && bits(a.db) == bits(b.db) && bits(a.times[0].value) == bits(b.times[0].value) &&
         a.times[0].frames == b.times[0].frames && bits(a.times[1].value) == bits(b.times[1].value) &&
         a.times[1].frames == b.times[1].frames && a.shape == b.shape && a.channels == b.channels &&
         a.sources[0] == b.sources[0] && a.sources[1] == b.sources[1] && bits(a.peak) == bits(b.peak);
}

struct EditCase {
  const char *what;
  uint32_t channels;
  kez_edit edit;
};

std::vector<EditCase> edit_cases() {
  std::vector<EditCase> cases;
  kez_edit e = edit_of(KEZ_EDIT_GAIN);
  e.db = -7.5;
  cases.push_back({"gain", 2, e});
  cases.push_back({"norm, finding its peak", 2, edit_of(KEZ_EDIT_NORM)});
  e = edit_of(KEZ_EDIT_NORM);
  e.db = -3.0;
  e.peak = 0.25;
  cases.push_back({"norm, its peak known", 2, e});
  e = edit_of(KEZ_EDIT_TRIM);
  e.times[0] = in_frames(1500);
  e.times[1] = in_frames(2500);
  cases.push_back({"trim", 2, e});
  e = edit_of(KEZ_EDIT_PAD);
  e.times[0] = in_frames(700);
  e.times[1] = {0.02, 0};  // 960 frames at 48 kHz
  cases.push_back({"pad", 2, e});
  e = edit_of(KEZ_EDIT_FADE);
  e.shape = KEZ_FADE_QUARTER_SINE;
  e.times[0] = in_frames(2000);
  e.times[1] = in_frames(1500);
  cases.push_back({"fade", 2, e});
  e = edit_of(KEZ_EDIT_REMIX);
  e.channels = 1;
  e.sources[0] = KEZ_REMIX_MEAN;
  cases.push_back({"remix to mono", 2, e});
  e = edit_of(KEZ_EDIT_REMIX);
  e.sources[0] = e.sources[1] = KEZ_REMIX_LEFT;
  cases.push_back({"remix of mono to stereo", 1, e});
  return cases;
}

// A chain of an effect, the edit and a delay (which runs on the edit's
// output channels), its input's length declared.
std::unique_ptr<TestChain> edited_chain(const EditCase &c, uint64_t length) {
  auto chain = std::make_unique<TestChain>(c.channels, 48000.0);
  chain->set(chain->add("highpass"), "cutoff", 200.0f);
  EXPECT_EQ(kez_chain_add_edit(chain->get(), &c.edit, nullptr), KEZ_OK) << kez_chain_last_error(chain->get());
  chain->set(chain->add("mono-delay"), "time", 30.0f);
  EXPECT_EQ(kez_chain_set_length(chain->get(), length), KEZ_OK);
  return chain;
}

// Every edit stage, saved at places across its stream (before any frame,
// inside a trim's window or a pad's silences, in the fade-out, in the tail
// after the declared length) and restored into a chain made from the bytes
// alone, goes on with the values the saved chain gives; the copy saves the
// bytes it came from, and a norm's copy finds the same peak.
TEST(Snapshot, EveryEditStageGoesOnBitForBitFromEveryPlace) {
  constexpr size_t kLength = 6000, kTail = 2000;
  for (const EditCase &c : edit_cases()) {
    SCOPED_TRACE(c.what);
    std::vector<float> in = noise(kLength + kTail, c.channels, 24, 9);
    std::fill(in.begin() + kLength * c.channels, in.end(), 0.0f);
    for (const size_t cut :
         {size_t{0}, size_t{1}, size_t{777}, size_t{1600}, size_t{4999}, size_t{6100}, size_t{7300}}) {
      SCOPED_TRACE(::testing::Message() << "saved after " << cut << " output frames");
      auto original = edited_chain(c, kLength);
      size_t at = 0;
      pull_frames(original->get(), in, c.channels, &at, cut);
      const std::vector<uint8_t> snapshot = save(original->get());
      auto copy = restored(snapshot);
      EXPECT_EQ(save(copy->get()), snapshot) << "a restored chain saves the bytes it was restored from";
      EXPECT_EQ(kez_chain_output_channels(copy->get()), kez_chain_output_channels(original->get()));
      uint64_t length = 0, copy_length = 0;
      ASSERT_EQ(kez_chain_output_length(original->get(), &length), KEZ_OK);
      ASSERT_EQ(kez_chain_output_length(copy->get(), &copy_length), KEZ_OK);
      EXPECT_EQ(copy_length, length) << "the declared length travels";
      kez_edit record;
      ASSERT_EQ(kez_chain_get_edit(copy->get(), 1, &record), KEZ_OK);
      EXPECT_TRUE(same_record(record, c.edit)) << "the record travels as it was given";

      size_t copy_at = at;
      const std::vector<double> expected = pull_frames(original->get(), in, c.channels, &at, 4 * kLength);
      const std::vector<double> got = pull_frames(copy->get(), in, c.channels, &copy_at, 4 * kLength);
      EXPECT_TRUE(cut >= 4000 || !expected.empty()) << "every stream lasts beyond 4000 frames";
      EXPECT_TRUE(same_bits(got, expected)) << first_difference(got, expected);
      if (c.edit.kind == KEZ_EDIT_NORM && c.edit.peak == 0.0) {
        double peak = 0, copy_peak = 0;
        ASSERT_EQ(kez_chain_found_peak(original->get(), 1, &peak), KEZ_OK);
        ASSERT_EQ(kez_chain_found_peak(copy->get(), 1, &copy_peak), KEZ_OK);
        EXPECT_GT(peak, 0.0);
        EXPECT_EQ(copy_peak, peak) << "the peak found before the snapshot travels";
      }
    }
  }
}

// A chain of effects alone is saved in the first form, which earlier
// builds read (the golden snapshot above is one); one with edits in the
// second.
TEST(Snapshot, TheFormsVersionIsTheOneTheStagesNeed) {
  auto version_of = [](const std::vector<uint8_t> &s) { return s[4] | s[5] << 8 | s[6] << 16 | s[7] << 24; };
  TestChain plain(2, kRate);
  plain.add("chorus");
  EXPECT_EQ(version_of(save(plain.get())), 1);
  EXPECT_EQ(kez_chain_set_length(plain.get(), 100), KEZ_OK);
  EXPECT_EQ(version_of(save(plain.get())), KEZ_SNAPSHOT_VERSION) << "a declared length needs the second";
  TestChain edited(2, kRate);
  const kez_edit gain = edit_of(KEZ_EDIT_GAIN);
  ASSERT_EQ(kez_chain_add_edit(edited.get(), &gain, nullptr), KEZ_OK);
  EXPECT_EQ(version_of(save(edited.get())), KEZ_SNAPSHOT_VERSION);
}

// Each way an edit stage's bytes can be wrong is refused with its reason,
// leaving the chain (itself with an edit that changes its channels) as it
// was; a good snapshot then replaces its stages, channels and length.
TEST(Snapshot, AnEditStageThatCannotBeIsRefusedWithItsReason) {
  // A stereo chain of one pad: the head (20 bytes), the declared length at
  // 20, the stage's kind at 28, then the record: kind 32, db 36, the times
  // at 44 (frames 52) and 56 (frames 64), shape 68, channels 72, sources 76
  // and 80, peak 84; the frames taken 92, the silence given 100, the peak
  // found 108; the check sum at 112.
  TestChain source(2, kRate);
  kez_edit pad = edit_of(KEZ_EDIT_PAD);
  pad.times[0] = in_frames(100);
  pad.times[1] = in_frames(50);
  ASSERT_EQ(kez_chain_add_edit(source.get(), &pad, nullptr), KEZ_OK);
  ASSERT_EQ(kez_chain_set_length(source.get(), 1000), KEZ_OK);
  size_t at = 0;
  pull_frames(source.get(), noise(1000, 2, 24), 2, &at, 40);
  const std::vector<uint8_t> good = save(source.get());
  ASSERT_EQ(good.size(), 120u);
  ASSERT_EQ(good[100], 40) << "the silence given";

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *reason;
  };
  std::vector<Case> cases;
  auto changed = [&](const char *what, const char *reason, auto change) {
    std::vector<uint8_t> s = good;
    change(s);
    reseal(s);
    cases.push_back({what, s, reason});
  };
  changed("a stage of no kind", "no kind of stage (7)", [](auto &s) { put32_at(s, 28, 7); });
  changed("an edit of no kind", "not an edit's kind", [](auto &s) { put32_at(s, 32, 6); });
  changed("a word beyond an enumeration", "no enumeration has", [](auto &s) { put32_at(s, 68, ~0u); });
  changed("a time that is none", "silences are times", [](auto &s) {
    put64_at(s, 44, std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN()));
  });
  changed("frames that are not whole", "frames whole",
          [](auto &s) { put64_at(s, 44, std::bit_cast<uint64_t>(1.5)); });
  changed("more silence given than the pad has", "cannot reach", [](auto &s) { put32_at(s, 100, 151); });
  changed("a peak found by a pad", "cannot reach", [](auto &s) { put32_at(s, 108, 1); });
  changed("an edit cut short", "cut short", [](auto &s) { s.erase(s.begin() + 100, s.begin() + 112); });
  changed("a stage more than it holds", "cut short", [](auto &s) { put32_at(s, 16, 2); });
  changed("a head cut short", "cut short in its head", [](auto &s) { s.erase(s.begin() + 20, s.end() - 8); });
  changed("a remix of channels the chain lacks", "does not fit this chain", [](auto &s) {
    put32_at(s, 32, KEZ_EDIT_REMIX);
    put32_at(s, 72, 3);
  });

  TestChain target(2, kRate);
  target.add("chorus");
  kez_edit remix = edit_of(KEZ_EDIT_REMIX);
  remix.channels = 1;
  remix.sources[0] = KEZ_REMIX_RIGHT;
  ASSERT_EQ(kez_chain_add_edit(target.get(), &remix, nullptr), KEZ_OK);
  const std::vector<uint8_t> before = save(target.get());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kez_chain_restore(target.get(), c.bytes.data(), c.bytes.size()), KEZ_E_BAD_SNAPSHOT);
    EXPECT_NE(std::string(kez_chain_last_error(target.get())).find(c.reason), std::string::npos)
        << kez_chain_last_error(target.get());
    EXPECT_EQ(save(target.get()), before) << "the chain is as it was";
    EXPECT_EQ(kez_chain_output_channels(target.get()), 1u);
  }
  ASSERT_EQ(kez_chain_restore(target.get(), good.data(), good.size()), KEZ_OK)
      << kez_chain_last_error(target.get());
  EXPECT_EQ(kez_chain_stage_count(target.get()), 1u);
  EXPECT_EQ(kez_chain_output_channels(target.get()), 2u);
  uint64_t length = 0;
  ASSERT_EQ(kez_chain_output_length(target.get(), &length), KEZ_OK);
  EXPECT_EQ(length, 1150u);
  EXPECT_EQ(save(target.get()), good);
}

}  // namespace
}  // namespace kez::engine::test
