// The host's exports and its process-wide state: broker, accounted
// allocator with fault injection, drivers and voice handles.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "kez/refhost.h"

namespace kez::host {
namespace {

// Sits directly in front of the memory a caller receives, so that the free call can find the size.
// Its 16 bytes also keep a 16-byte alignment of malloc's result intact for the caller.
struct BlockHeader {
  uint64_t bytes;
  uint64_t magic;
};
constexpr uint64_t kMagic = 0x6b657a3332626c6bull;  // marks a live block

// One mutex guards the whole state. It is not recursive, so code that holds it must not call
// another function here that locks, nor call into a module that may call back. Handle counters
// start at 1 and only go up, so 0 can stand for no handle and a number is not reused.
struct HostState {
  std::mutex lock;
  // allocator
  AllocStats stats;
  uint64_t fail_countdown = 0;
  uint32_t fail_size = 0;
  uint32_t last_failed_bytes = 0;
  uint8_t fill = 0xA5;
  // broker
  ProviderHandle next_handle = 1;
  std::vector<ProviderHandle> handles;
  // Records are not erased, and a map does not move its nodes, so pointers to a ProviderRecord
  // stay valid while other providers come and go. Unregistering just empties the record's
  // interfaces.
  std::map<ProviderHandle, ProviderRecord> providers;
  std::vector<BrokerCall> log;
  // drivers and voices
  DriverHandle next_driver = 1;
  std::map<DriverHandle, std::pair<int32_t, int32_t>> drivers;  // rate, format
  SampleHandle next_sample = 1;
  std::map<SampleHandle, int32_t> samples;  // playback rate
};

HostState &state() {
  // Built on first use, so an export called during another file's static initialisation still
  // finds it ready.
  static HostState s;
  return s;
}

}  // namespace

AllocStats alloc_stats() {
  std::lock_guard g(state().lock);
  return state().stats;
}
void fail_nth_allocation(uint64_t n) {
  std::lock_guard g(state().lock);
  state().fail_countdown = n;
}
// Unlike the countdown, this stays armed after it has refused an allocation.
void fail_allocations_of_size(uint32_t bytes) {
  std::lock_guard g(state().lock);
  state().fail_size = bytes;
}
uint32_t last_failed_allocation_bytes() {
  std::lock_guard g(state().lock);
  return state().last_failed_bytes;
}
// The counters and the last refused size are kept, so a test can disarm first and read them
// afterwards.
void clear_fault_injection() {
  std::lock_guard g(state().lock);
  state().fail_countdown = 0;
  state().fail_size = 0;
}
void set_alloc_fill(uint8_t pattern) {
  std::lock_guard g(state().lock);
  state().fill = pattern;
}

// Matches on the name alone and returns the first hit. Where one name has rows of several kinds,
// the caller must search rows by kind, as Mixer::set_param() does.
const Row *Interface::row(std::string_view row_name) const {
  for (const auto &r : rows)
    if (r.name == row_name) return &r;
  return nullptr;
}

const Interface *ProviderRecord::find(std::string_view interface_name) const {
  for (const auto &i : interfaces)
    if (i.name == interface_name) return &i;
  return nullptr;
}

void *ProviderRecord::function(std::string_view row_name) const {
  // Interfaces are searched in the order they were first registered, and rows of other kinds are
  // passed over because their token is not a function address.
  for (const auto &i : interfaces)
    for (const auto &r : i.rows)
      if (r.kind == KEZ_ENTRY_FUNCTION && r.name == row_name) return reinterpret_cast<void *>(r.token);
  return nullptr;
}

// Calls into the module, so the lock must not be held here. Gives an empty string when the query
// function is not registered or returns 0.
std::string ProviderRecord::name() const {
  auto query = reinterpret_cast<PROVIDER_query_attribute_fn>(function("PROVIDER_query_attribute"));
  if (query == nullptr) return {};
  const char *text = reinterpret_cast<const char *>(query(KEZ_TOKEN_NAME));
  return text ? text : "";
}

std::vector<const ProviderRecord *> providers() {
  std::lock_guard g(state().lock);
  std::vector<const ProviderRecord *> out;
  for (const auto &[handle, record] : state().providers)
    if (!record.interfaces.empty()) out.push_back(&record);
  return out;
}

const ProviderRecord *provider(ProviderHandle handle) {
  std::lock_guard g(state().lock);
  auto it = state().providers.find(handle);
  return it == state().providers.end() || it->second.interfaces.empty() ? nullptr : &it->second;
}

const ProviderRecord *find_provider(std::string_view name) {
  // providers() has released the lock by the time name() calls the module, whose query may itself
  // use an export that locks.
  for (const ProviderRecord *p : providers())
    if (p->name() == name) return p;
  return nullptr;
}

std::vector<ProviderHandle> handles_made() {
  std::lock_guard g(state().lock);
  return state().handles;
}

// Gives the live log without a lock or a copy: a reference kept by the caller sees later broker
// calls and clear_broker_log().
const std::vector<BrokerCall> &broker_log() { return state().log; }
void clear_broker_log() {
  std::lock_guard g(state().lock);
  state().log.clear();
}

DriverHandle create_driver(int32_t rate, int32_t format) {
  std::lock_guard g(state().lock);
  DriverHandle h = state().next_driver++;
  state().drivers[h] = {rate, format};
  return h;
}
void set_driver_rate(DriverHandle driver, int32_t rate) {
  std::lock_guard g(state().lock);
  // The handle must be a live one, since the map's operator[] would add an entry for an unknown
  // number.
  state().drivers[driver].first = rate;
}
void set_driver_format(DriverHandle driver, int32_t format) {
  std::lock_guard g(state().lock);
  state().drivers[driver].second = format;
}
void destroy_driver(DriverHandle driver) {
  std::lock_guard g(state().lock);
  state().drivers.erase(driver);
}

SampleHandle create_sample_handle(int32_t playback_rate) {
  std::lock_guard g(state().lock);
  SampleHandle h = state().next_sample++;
  state().samples[h] = playback_rate;
  return h;
}
void set_playback_rate(SampleHandle sample, int32_t playback_rate) {
  std::lock_guard g(state().lock);
  state().samples[sample] = playback_rate;
}
void destroy_sample_handle(SampleHandle sample) {
  std::lock_guard g(state().lock);
  state().samples.erase(sample);
}

float bits_to_float(KezWord bits) {
  // The float's bits are in the low 32 bits of the word, whatever its width: 0x3f800000 gives 1.0.
  // memcpy reinterprets them without breaking aliasing rules.
  const auto b = static_cast<uint32_t>(bits);
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

}  // namespace kez::host

using namespace kez::host;

extern "C" {

ProviderHandle KEZ_CALL HUX_alloc_provider_handle(KezWord) {
  std::lock_guard g(state().lock);
  ProviderHandle h = state().next_handle++;
  state().handles.push_back(h);
  // The record exists from here on but has no interfaces yet, so providers() does not list it.
  state().providers[h].handle = h;
  state().log.push_back({BrokerCall::Alloc, h, {}, 0});
  return h;
}

int32_t KEZ_CALL HUX_register_interface(ProviderHandle provider, const char *interface_name,
                                        int32_t entry_count, const InterfaceEntry *entries) {
  std::lock_guard g(state().lock);
  const std::string name = interface_name ? interface_name : "";
  state().log.push_back({BrokerCall::Register, provider, name, entry_count});
  ProviderRecord &record = state().providers[provider];
  record.handle = provider;
  // Names are copied into strings, so the record does not depend on the caller's table or its
  // texts afterwards.
  Interface iface{name, {}};
  for (int32_t i = 0; i < entry_count; ++i) {
    const InterfaceEntry &e = entries[i];
    iface.rows.push_back({e.kind, e.name ? e.name : "", e.token, e.value_kind});
  }
  // Registering a name again replaces all its rows and keeps its place in the list. Row pointers
  // taken from the old version are then invalid.
  auto same = std::find_if(record.interfaces.begin(), record.interfaces.end(),
                           [&](const Interface &i) { return i.name == name; });
  if (same != record.interfaces.end())
    *same = std::move(iface);
  else
    record.interfaces.push_back(std::move(iface));
  return 1;
}

int32_t KEZ_CALL HUX_unregister_interface(ProviderHandle provider, const char *interface_name,
                                          int32_t entry_count, const InterfaceEntry *) {
  std::lock_guard g(state().lock);
  const std::string name = interface_name ? interface_name : "";
  // Logged before the lookup, so a call with an unknown handle shows in the log too.
  state().log.push_back({BrokerCall::Unregister, provider, name, entry_count});
  auto it = state().providers.find(provider);
  if (it == state().providers.end()) return 0;
  auto &ifaces = it->second.interfaces;
  // A null name drops every interface of the provider. A name that is not registered removes
  // nothing and still returns 1.
  if (interface_name == nullptr)
    ifaces.clear();
  else
    std::erase_if(ifaces, [&](const Interface &i) { return i.name == name; });
  return 1;
}

void *KEZ_CALL PIV_mem_alloc_lock(uint32_t bytes) {
  std::lock_guard g(state().lock);
  HostState &s = state();
  ++s.stats.alloc_calls;
  bool fail = s.fail_size != 0 && bytes == s.fail_size;
  // Counts down on each call, even one already refused for its size. Armed with 3, it goes to 2,
  // then 1, and the third call reaches 0 and fails, which also disarms it.
  if (s.fail_countdown != 0 && --s.fail_countdown == 0) fail = true;
  if (fail) {
    ++s.stats.failed_calls;
    s.last_failed_bytes = bytes;
    return nullptr;
  }
  auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + bytes));
  // A real shortage of memory is not counted in failed_calls, which is for injected failures.
  if (h == nullptr) return nullptr;
  h->bytes = bytes;
  h->magic = kMagic;
  // h + 1 is the first byte after the header, the same address the caller gets.
  std::memset(h + 1, s.fill, bytes);
  ++s.stats.live_blocks;
  s.stats.live_bytes += bytes;
  return h + 1;
}

void KEZ_CALL PIV_mem_free_lock(void *block) {
  // Null is accepted and not counted as a free.
  if (block == nullptr) return;
  std::lock_guard g(state().lock);
  auto *h = static_cast<BlockHeader *>(block) - 1;
  if (h->magic != kMagic) std::abort();  // not ours, or freed twice
  h->magic = 0;
  ++state().stats.free_calls;
  --state().stats.live_blocks;
  state().stats.live_bytes -= h->bytes;
  std::free(h);
}

int32_t KEZ_CALL PIV_digital_configuration(DriverHandle driver, int32_t *rate, int32_t *format, char *) {
  std::lock_guard g(state().lock);
  auto it = state().drivers.find(driver);
  // An unknown driver reports rate 0 and format 0 along with the result 0. Either output pointer
  // may be null.
  const auto config = it == state().drivers.end() ? std::pair<int32_t, int32_t>{0, 0} : it->second;
  if (rate) *rate = config.first;
  if (format) *format = config.second;
  return it == state().drivers.end() ? 0 : 1;
}

int32_t KEZ_CALL PIV_MMX_available(void) { return 1; }

int32_t KEZ_CALL PIV_sample_playback_rate(SampleHandle sample) {
  std::lock_guard g(state().lock);
  auto it = state().samples.find(sample);
  return it == state().samples.end() ? 0 : it->second;
}

}  // extern "C"
