// The registered tables, row by row, for every provider the module has, and
// the order of handle allocation and registration at load and unload.
#include <algorithm>
#include <memory>

#include "support/harness.h"

namespace kez::test {
namespace {

// Describes one filter parameter. The token is the id the module attaches to it and need not
// follow the row position: "Chorus Mix" is the first row but has token 3. Each parameter stands
// for two rows in the sample table, as expect_sample_table shows.
struct ExpectedParam {
  const char *name;
  KezWord token;
};
// When per_sample is false the provider must have the driver interface alone, so params stays
// empty.
struct ExpectedProvider {
  const char *name;
  bool per_sample;
  std::vector<ExpectedParam> params;  // in table row order
};

// Registration order; the last provider registers under the host's handle.
const std::vector<ExpectedProvider> kExpected = {
    {"BandPass Filter", true, {{"Bandpass Center", 0}, {"Bandpass Width", 1}}},
    {"Capture Filter", false, {}},
    {"Chorus Filter",
     true,
     {{"Chorus Mix", 3},
      {"Chorus Depth", 2},
      {"Chorus Rate", 1},
      {"Chorus Feedback", 0},
      {"Chorus Delay", 4}}},
    {"Compressor Filter", true, {{"Compressor Ratio", 0}, {"Compressor Mix", 1}}},
    {"Flange Filter",
     true,
     {{"Flange Mix", 3}, {"Flange Depth", 2}, {"Flange SweepRate", 1}, {"Flange Feedback", 0}}},
    {"HighPass Filter", true, {{"Highpass Cutoff", 0}}},
    {"Lagrangian Interpolator", true, {{"LaGrange Filter Order", 0}}},
    {"Mono Delay Filter", true, {{"Mono Delay Time", 0}, {"Mono Delay Feedback", 1}, {"Mono Delay Mix", 2}}},
    {"Stereo Delay Filter",
     true,
     {{"Stereo Delay TimeL", 0},
      {"Stereo Delay TimeR", 1},
      {"Stereo Delay Feedback", 2},
      {"Stereo Delay Mix", 3}}},
    {"Parametric EQ Filter", true, {{"ParmEQ Center", 0}, {"ParmEQ Q", 1}, {"ParmEQ Gain", 2}}},
    {"Phaser Filter",
     true,
     {{"Phaser Feedback", 0},
      {"Phaser Rate", 1},
      {"Phaser Range", 2},
      {"Phaser BaseFreq", 3},
      {"Phaser Mix", 4}}},
    {"Resonator EQ Filter", true, {{"Resonator Center", 0}, {"Resonator Width", 1}}},
    {"Ring Modulator Filter", true, {{"Ring Mod Freq", 0}, {"Ring Mod Mode", 1}, {"Ring Mod Mix", 2}}},
    {"ShelvingEQ Filter",
     true,
     {{"ShelvingEQ LowFreq", 0},
      {"ShelvingEQ LowGain", 1},
      {"ShelvingEQ HighFreq", 2},
      {"ShelvingEQ HighGain", 3}}},
    {"Dolby Surround Filter", true, {{"Rear Delay", 0}, {"FB Pan", 1}}},
    {"Autopan Filter", true, {{"Autopan Rate", 0}, {"Autopan Mode", 1}}},
};

// The order matters: entry i is compared with row 2 + i of the driver table, right after the two
// attribute rows. The nine entries must match the loop bound in expect_driver_table.
const char *const kDriverFunctions[] = {"PROVIDER_query_attribute",
                                        "FLT_startup",
                                        "FLT_error",
                                        "FLT_shutdown",
                                        "FLT_open_driver",
                                        "FLT_close_driver",
                                        "FLT_premix_process",
                                        "FLT_postmix_process",
                                        "FLT_set_provider_preference"};
// These fill rows 0 to 4 of the sample table; the parameter rows start at row 5.
const char *const kSampleFunctions[] = {"FLTSMP_open_sample", "FLTSMP_close_sample", "FLTSMP_sample_process",
                                        "FLTSMP_sample_attribute", "FLTSMP_set_sample_preference"};

// Two attributes and nine functions make 11 rows; "Capture Filter" adds a twelfth. A failed ASSERT
// returns from this helper only, so the calling test goes on to its next checks.
void expect_driver_table(const host::Interface &t, const ExpectedProvider &e) {
  const bool capture = std::string(e.name) == "Capture Filter";
  ASSERT_EQ(t.rows.size(), capture ? 12u : 11u) << e.name;
  EXPECT_EQ(t.rows[0].kind, 1);
  EXPECT_EQ(t.rows[0].name, "Name");
  EXPECT_EQ(t.rows[0].token, -100);
  EXPECT_EQ(t.rows[0].value_kind, 7);
  EXPECT_EQ(t.rows[1].kind, 1);
  EXPECT_EQ(t.rows[1].name, "Version");
  EXPECT_EQ(t.rows[1].token, -101);
  EXPECT_EQ(t.rows[1].value_kind, 3);
  // The function rows have no fixed token to compare with, so it is only required to be non-zero.
  for (size_t i = 0; i < 9; ++i) {
    const host::Row &r = t.rows[2 + i];
    EXPECT_EQ(r.kind, 0) << e.name << " row " << 2 + i;
    EXPECT_EQ(r.name, kDriverFunctions[i]) << e.name;
    EXPECT_NE(r.token, 0) << e.name << " " << r.name;
    EXPECT_EQ(r.value_kind, 0);
  }
  if (capture) {
    EXPECT_EQ(t.rows[11].kind, 2);
    EXPECT_EQ(t.rows[11].name, "Filename");
    EXPECT_EQ(t.rows[11].token, 0);
    EXPECT_EQ(t.rows[11].value_kind, 7);
  }
}

// The size is five functions plus two rows per parameter, so "Chorus Filter" with five parameters
// needs 15 rows. It is asserted first because the loops below index the rows without a bounds
// check.
void expect_sample_table(const host::Interface &t, const ExpectedProvider &e) {
  ASSERT_EQ(t.rows.size(), 5 + 2 * e.params.size()) << e.name;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t.rows[i].kind, 0);
    EXPECT_EQ(t.rows[i].name, kSampleFunctions[i]) << e.name;
    EXPECT_NE(t.rows[i].token, 0);
    EXPECT_EQ(t.rows[i].value_kind, 0);
  }
  for (size_t p = 0; p < e.params.size(); ++p) {
    // A parameter's two rows share name, token and value kind and differ only in kind, 1 and then
    // 2. Parameter p sits at rows 5 + 2p and 6 + 2p, so the third one is at rows 9 and 10.
    for (int k = 0; k < 2; ++k) {
      const host::Row &r = t.rows[5 + 2 * p + k];
      EXPECT_EQ(r.kind, 1 + k) << e.name << " " << e.params[p].name;
      EXPECT_EQ(r.name, e.params[p].name);
      EXPECT_EQ(r.token, e.params[p].token) << r.name;
      EXPECT_EQ(r.value_kind, 4);
    }
  }
}

// Checks both directions: every expected provider is registered with the right tables, and then no
// registered provider is absent from the list.
TEST(Registration, TablesRowByRow) {
  module();
  for (const ExpectedProvider &e : kExpected) {
    SCOPED_TRACE(e.name);
    const host::ProviderRecord *p = host::find_provider(e.name);
    ASSERT_NE(p, nullptr);
    // Must stop the test on a mismatch, since interfaces[0] and, for per-sample providers,
    // interfaces[1] are read next.
    ASSERT_EQ(p->interfaces.size(), e.per_sample ? 2u : 1u);
    EXPECT_EQ(p->interfaces[0].name, "KEZ pipeline filter");
    expect_driver_table(p->interfaces[0], e);
    if (e.per_sample) {
      EXPECT_EQ(p->interfaces[1].name, "Pipeline filter sample services");
      expect_sample_table(p->interfaces[1], e);
    }
    // The same tokens that rows 0 and 1 carry are answered by the query function: -100 gives a
    // pointer to the name in the returned word, -101 gives 256. Tokens just outside that pair, and
    // zero, must answer 0.
    auto query = host::filter_api(*p).query_attribute;
    EXPECT_STREQ(reinterpret_cast<const char *>(query(-100)), e.name);
    EXPECT_EQ(query(-101), 256);
    EXPECT_EQ(query(0), 0);
    EXPECT_EQ(query(-1), 0);
    EXPECT_EQ(query(-102), 0);
  }
  for (const host::ProviderRecord *p : host::providers()) {
    const std::string name = p->name();
    EXPECT_TRUE(std::any_of(kExpected.begin(), kExpected.end(),
                            [&](const ExpectedProvider &e) { return name == e.name; }))
        << "unexpected provider " << name;
  }
}

// Loads a second instance and reads the host's log of its calls. module() runs before the log is
// cleared, so its own calls stay out of the counts.
TEST(Registration, LoadAndUnloadOrder) {
  module();
  host::clear_broker_log();
  auto second = std::make_unique<host::Module>(KEZ_MODULE_PATH);
  const ProviderHandle main_handle = second->main_handle();
  // A copy taken before the unload; its size later marks where the unload calls begin, because the
  // log is not cleared in between.
  const auto load = host::broker_log();
  second.reset();
  const std::vector<host::BrokerCall> all = host::broker_log();
  const std::vector<host::BrokerCall> unload(all.begin() + static_cast<long>(load.size()), all.end());

  // The host's own handle, then one per provider but the last.
  const size_t own = kExpected.size() - 1;
  // With 16 providers, own is 15: entry 0 is the host's allocation, entries 1 to 15 are the
  // module's, and registrations start at entry 16.
  ASSERT_GE(load.size(), 1 + own);
  EXPECT_EQ(load[0].kind, host::BrokerCall::Alloc);
  std::vector<ProviderHandle> handles;
  for (size_t i = 0; i < own; ++i) {
    EXPECT_EQ(load[1 + i].kind, host::BrokerCall::Alloc);
    handles.push_back(load[1 + i].provider);
  }
  // Completes the list so that handles[i] belongs to kExpected[i], for the registrations and the
  // unregistrations alike.
  handles.push_back(main_handle);

  // Walks the registrations, taking two entries for a per-sample provider and one otherwise. With
  // 15 per-sample providers that makes 31 entries after the 16 allocations.
  size_t at = 1 + own;
  for (size_t i = 0; i < kExpected.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    const bool capture = std::string(kExpected[i].name) == "Capture Filter";
    ASSERT_LT(at, load.size());
    EXPECT_EQ(load[at].kind, host::BrokerCall::Register);
    EXPECT_EQ(load[at].provider, handles[i]);
    EXPECT_EQ(load[at].interface_name, "KEZ pipeline filter");
    EXPECT_EQ(load[at].entry_count, capture ? 12 : 11);
    ++at;
    if (kExpected[i].per_sample) {
      ASSERT_LT(at, load.size());
      EXPECT_EQ(load[at].interface_name, "Pipeline filter sample services");
      EXPECT_EQ(load[at].provider, handles[i]);
      EXPECT_EQ(load[at].entry_count, static_cast<int32_t>(5 + 2 * kExpected[i].params.size()));
      ++at;
    }
  }
  // Nothing may follow the last registration.
  EXPECT_EQ(at, load.size());

  // Unloading makes one call per provider, in registration order. It names no interface and gives
  // no entries, even for providers that registered two tables.
  ASSERT_EQ(unload.size(), kExpected.size());
  for (size_t i = 0; i < unload.size(); ++i) {
    EXPECT_EQ(unload[i].kind, host::BrokerCall::Unregister);
    EXPECT_EQ(unload[i].provider, handles[i]);
    EXPECT_EQ(unload[i].interface_name, "");
    EXPECT_EQ(unload[i].entry_count, 0);
  }
  // The handles are only compared and looked up here; each must have stopped resolving to a
  // provider record.
  for (ProviderHandle h : handles) EXPECT_EQ(host::provider(h), nullptr) << "still registered";
}

}  // namespace
}  // namespace kez::test
