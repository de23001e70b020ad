// What the targets that drive the module share: the module loaded once
// through the reference host, the rates a driver reports, and the checks on
// what the interface promises (fuzz_input.h has the rest).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "kez/refhost.h"

namespace kez::fuzz {

inline host::Module &module() {
  static host::Module m(KEZ_MODULE_PATH);
  return m;
}

// Output rates a driver may report: the usual ones, very low and very high
// ones, and any value up to 400 kHz.
inline int32_t any_rate(Input &in) {
  static constexpr std::array<int32_t, 10> kRates = {8000,  11025,  22050, 44100, 48000,
                                                     96000, 192000, 1,     0,     384000};
  if (in.flag()) return kRates[in.below(kRates.size())];
  return static_cast<int32_t>(in.below(400001));
}

// The host's counters once an input has been run: nothing may stay allocated.
class NoLeaks {
 public:
  NoLeaks() : before_(host::alloc_stats()) {}
  void check() const {
    const auto now = host::alloc_stats();
    if (now.live_blocks != before_.live_blocks || now.live_bytes != before_.live_bytes) {
      std::fprintf(stderr, "leak: %llu blocks, %llu bytes still allocated\n",
                   static_cast<unsigned long long>(now.live_blocks - before_.live_blocks),
                   static_cast<unsigned long long>(now.live_bytes - before_.live_bytes));
      std::abort();
    }
  }

 private:
  host::AllocStats before_;
};

// A provider's error text: null, or NUL-terminated within its 256 bytes.
inline void check_error_text(const host::FilterApi &api) {
  const char *text = api.error();
  if (text != nullptr) KEZ_CHECK(strnlen(text, 256) < 256);
}

// Ends every start-up an input left standing, so that the next input starts
// from a provider with no start-ups.
inline void balance_startups(const host::FilterApi &api) {
  for (int i = 0; i < 1 << 20 && api.shutdown() == 0; ++i) {
  }
}

}  // namespace kez::fuzz
