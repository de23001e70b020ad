// One fuzz input played against a per-sample provider: a host's call
// sequence of start-up and shut-down, driver and voice opens (some with an
// allocation refused) and closes, parameter sets with any float bits,
// attribute reads, and processing calls with any chunk length, either
// layout, any operation word and a merge that produces what the input says.
//
// After every call the session checks what the interface promises: status
// codes, previous bits handed back, parameters that stay numbers, cursors
// that stay in their ranges, nothing written outside the destination range
// or past the advanced cursor, no allocation while processing, and, at the
// end of the input, nothing left allocated.
#pragma once

#include <algorithm>
#include <string>

#include "fuzz_host.h"

namespace kez::fuzz {

inline constexpr uint32_t kScratchBytes = 512000;

// How a session spreads its choices.
struct Profile {
  // The voice resamples its 16-bit source itself: short and odd source
  // ranges and playback rates around the output rate matter most.
  bool resampler = false;
};

// What the merge handed to the provider writes: how many values and which.
struct MergePlan {
  uint32_t values = 0;
  uint32_t pattern = 0;
  Noise noise{0};
};
inline MergePlan *current_plan = nullptr;

inline int32_t KEZ_CALL planned_merge(const void **, KezWord, const void *, int32_t **scratch_cursor,
                                      const void *scratch_end, KezWord, KezWord, KezWord, KezWord, KezWord,
                                      uint32_t, int32_t) {
  MergePlan &plan = *current_plan;
  const auto start = reinterpret_cast<uintptr_t>(*scratch_cursor);
  const auto end = reinterpret_cast<uintptr_t>(scratch_end);
  const size_t room = end > start ? (end - start) / 4 : 0;
  const size_t n = std::min<size_t>(plan.values, room);
  int32_t *out = *scratch_cursor;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = plan.noise.next();
    switch (plan.pattern) {
      case 0:  // any word
        out[i] = static_cast<int32_t>(r);
        break;
      case 1:  // the extremes
        out[i] = (r & 1) ? INT32_MAX : INT32_MIN;
        break;
      case 2:  // 16-bit values on the mix scale
        out[i] = static_cast<int32_t>(static_cast<int16_t>(r)) * 2048;
        break;
      case 3:  // impulses
        out[i] = (i % 64 == 0) ? (1 << 26) : 0;
        break;
      default:  // ramps
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(i * 2654435761u) >> 5) - (1 << 26);
        break;
    }
  }
  *scratch_cursor = out + n;
  return 0;
}
inline const MixerTable planned_table = {nullptr, &planned_merge};

class SampleSession {
 public:
  SampleSession(const host::ProviderRecord &record, Input &in, Profile profile)
      : api_(host::filter_api(record)),
        params_(host::sample_params(record)),
        in_(in),
        profile_(profile),
        noise_(in.u32()) {}

  SampleSession(const SampleSession &) = delete;
  SampleSession &operator=(const SampleSession &) = delete;

  void run() {
    host::clear_fault_injection();
    NoLeaks leaks;
    startup();
    open_driver();
    open_sample();
    for (int op = 0; op < 256 && !in_.empty(); ++op) step();
    finish();
    leaks.check();
  }

 private:
  struct Driver {
    DriverHandle handle;
    void *state;
    std::vector<int32_t> mix;
  };
  struct Voice {
    SampleHandle handle;
    void *state;
    size_t driver;
  };

  void step() {
    switch (in_.byte() % 16) {
      case 0:
        startup();
        break;
      case 1:
        shutdown();
        break;
      case 2:
        open_driver();
        break;
      case 3:
        close_driver();
        break;
      case 4:
      case 5:
        open_sample();
        break;
      case 6:
        close_sample();
        break;
      case 7:
      case 8:
        set_preference();
        break;
      case 9:
        attribute();
        break;
      case 10:
        driver_hooks();
        break;
      case 11:
        rates();
        break;
      default:
        process();
        break;
    }
    check_error_text(api_);
  }

  void startup() {
    const int32_t r = api_.startup();
    KEZ_CHECK(r == (starts_ == 0 ? 0 : 2));
    if (r == 2) KEZ_CHECK(std::strcmp(api_.error(), "Already started") == 0);
    ++starts_;
  }

  void shutdown() {
    const int32_t r = api_.shutdown();
    if (starts_ == 0) {
      KEZ_CHECK(r == 8 && std::strcmp(api_.error(), "Not initialized") == 0);
    } else {
      KEZ_CHECK(r == 0);
      --starts_;
    }
  }

  // Arms a refusal of one of the next few allocations, or none.
  uint64_t arm_failure() {
    const uint64_t refused = host::alloc_stats().failed_calls;
    if (in_.below(4) == 0) host::fail_nth_allocation(1 + in_.below(3));
    return refused;
  }
  static bool disarm(uint64_t refused_before) {
    host::clear_fault_injection();
    return host::alloc_stats().failed_calls != refused_before;
  }

  void open_driver() {
    if (drivers_.size() >= 2) return;
    const DriverHandle handle = host::create_driver(any_rate(in_), static_cast<int32_t>(in_.byte() & 3));
    std::vector<int32_t> mix(in_.below(4097));
    const uint64_t refused = arm_failure();
    void *state = api_.open_driver(handle, mix.data(), static_cast<uint32_t>(mix.size() * 4));
    const bool failed = disarm(refused);
    if (state == nullptr) {
      KEZ_CHECK(failed);
      // A refused scratch block leaves the text as it was; any other
      // refusal is reported.
      if (host::last_failed_allocation_bytes() != kScratchBytes)
        KEZ_CHECK(api_.error() != nullptr && std::strcmp(api_.error(), "Out of memory") == 0);
      host::destroy_driver(handle);
      return;
    }
    drivers_.push_back({handle, state, std::move(mix)});
  }

  void close_driver() {
    if (drivers_.empty()) return;
    const size_t which = in_.below(static_cast<uint32_t>(drivers_.size()));
    // A host closes a driver's voices before the driver.
    for (size_t v = voices_.size(); v-- > 0;)
      if (voices_[v].driver == which) close_voice(v);
    for (auto &v : voices_)
      if (v.driver > which) --v.driver;
    KEZ_CHECK(api_.close_driver(drivers_[which].state) == 0);
    host::destroy_driver(drivers_[which].handle);
    drivers_.erase(drivers_.begin() + static_cast<ptrdiff_t>(which));
  }

  int32_t playback_rate() {
    if (!profile_.resampler || in_.flag())
      return in_.flag() ? any_rate(in_) : static_cast<int32_t>(in_.u32() >> 1);
    // Around the output rates: ratios from 0 to about 4.
    return static_cast<int32_t>(in_.below(4 * 48000 + 1));
  }

  void open_sample() {
    if (drivers_.empty() || voices_.size() >= 4) return;
    const size_t driver = in_.below(static_cast<uint32_t>(drivers_.size()));
    const SampleHandle handle = host::create_sample_handle(playback_rate());
    const uint64_t refused = arm_failure();
    void *state = api_.open_sample(drivers_[driver].state, handle);
    disarm(refused);
    if (state == nullptr) {
      // Refused, or a block the voice needs cannot be had at this rate.
      KEZ_CHECK(api_.error() != nullptr && std::strcmp(api_.error(), "Out of memory") == 0);
      host::destroy_sample_handle(handle);
      return;
    }
    voices_.push_back({handle, state, driver});
  }

  void close_voice(size_t which) {
    KEZ_CHECK(api_.close_sample(voices_[which].state) == 0);
    host::destroy_sample_handle(voices_[which].handle);
    voices_.erase(voices_.begin() + static_cast<ptrdiff_t>(which));
  }

  void close_sample() {
    if (!voices_.empty()) close_voice(in_.below(static_cast<uint32_t>(voices_.size())));
  }

  Voice *pick_voice() {
    if (voices_.empty()) return nullptr;
    return &voices_[in_.below(static_cast<uint32_t>(voices_.size()))];
  }

  // A registered token most of the time, otherwise any word.
  KezWord pick_token() {
    if (!params_.empty() && in_.below(8) != 0)
      return params_[in_.below(static_cast<uint32_t>(params_.size()))].token;
    static constexpr KezWord kOthers[] = {-1, -100, -101, 5, 64, INT32_MIN, INT32_MAX};
    return in_.flag() ? kOthers[in_.below(std::size(kOthers))]
                      : static_cast<KezWord>(static_cast<int32_t>(in_.u32()));
  }
  bool registered(KezWord token) const {
    return std::any_of(params_.begin(), params_.end(), [&](const auto &p) { return p.token == token; });
  }

  void set_preference() {
    Voice *v = pick_voice();
    if (v == nullptr) return;
    const KezWord token = pick_token();
    const float value = any_float(in_);
    const KezWord held = api_.sample_attribute(v->state, token);
    const KezWord previous = api_.set_sample_preference(v->state, token, &value);
    KEZ_CHECK(previous == held);  // the previous bits, or -1 for both
    if (!registered(token)) {
      KEZ_CHECK(previous == -1);
      return;
    }
    const float stored = host::bits_to_float(api_.sample_attribute(v->state, token));
    KEZ_CHECK(std::isfinite(stored));
    if (std::isnan(value)) KEZ_CHECK(api_.sample_attribute(v->state, token) == held);
  }

  void attribute() {
    Voice *v = pick_voice();
    if (v == nullptr) return;
    const KezWord token = pick_token();
    const KezWord bits = api_.sample_attribute(v->state, token);
    if (registered(token))
      KEZ_CHECK(std::isfinite(host::bits_to_float(bits)));
    else
      KEZ_CHECK(bits == -1);
  }

  void driver_hooks() {
    if (!drivers_.empty()) {
      void *state = drivers_[in_.below(static_cast<uint32_t>(drivers_.size()))].state;
      api_.premix(state);
      api_.postmix(state);
    }
    char text[16] = "fuzz.wav";
    KEZ_CHECK(api_.set_provider_preference(static_cast<int32_t>(in_.u32()), text) == -1);
  }

  // The host changes a driver's rate or a voice's playback rate.
  void rates() {
    if (in_.flag() && !drivers_.empty())
      host::set_driver_rate(drivers_[in_.below(static_cast<uint32_t>(drivers_.size()))].handle,
                            any_rate(in_));
    else if (Voice *v = pick_voice())
      host::set_playback_rate(v->handle, playback_rate());
  }

  uint32_t chunk_values() {
    switch (in_.byte() % 4) {
      case 0:
        return in_.below(9);
      case 1:
        return in_.below(1100);
      case 2:
        return in_.below(16385);
      default:
        return in_.below(kScratchBytes / 4 + 1);
    }
  }

  void process() {
    Voice *v = pick_voice();
    if (v == nullptr) return;
    const bool stereo = in_.flag();
    uint32_t operation = in_.flag() ? in_.u32() : (in_.flag() ? KEZ_OP_STEREO_SOURCE : 0u);
    operation = (operation & ~KEZ_OP_STEREO_DEST) | (stereo ? KEZ_OP_STEREO_DEST : 0u);

    // A stereo destination holds whole frames; its end may lie inside a value.
    uint32_t values = chunk_values();
    if (stereo) values &= ~1u;
    const size_t dest_bytes = static_cast<size_t>(values) * 4 + (in_.below(8) == 0 ? in_.below(4) : 0);
    ExactBuffer dest(dest_bytes, noise_);
    const std::vector<uint8_t> before = dest.copy();

    // The source: any length in bytes, odd ones included.
    size_t source_bytes;
    if (profile_.resampler && in_.flag())
      source_bytes = in_.below(20);
    else
      source_bytes = in_.flag() ? in_.below(64) : in_.below(4 * (values + 8) + 1);
    ExactBuffer source(source_bytes, noise_);

    // Whose merge: the host's on 16-bit or on 32-bit values, or a merge
    // that writes what the input says.
    const uint32_t merge_kind = in_.below(3);
    MergePlan plan;
    plan.values = in_.flag() ? values : in_.below(values + 1);
    plan.pattern = in_.below(5);
    plan.noise = Noise(in_.u32());
    current_plan = &plan;
    const MixerTable *table = merge_kind == 2 ? &planned_table : &host::mixer_table;
    const KezWord step =
        in_.flag() ? 65536 : static_cast<KezWord>(in_.flag() ? in_.below(8 * 65536) : in_.u32());
    const KezWord left = in_.flag() ? 65536 : static_cast<KezWord>(in_.u32() & 0x7ffff);
    const KezWord right = in_.flag() ? 65536 : static_cast<KezWord>(in_.u32() & 0x7ffff);
    const KezWord flags =
        (in_.flag() ? host::kSourceStereo : 0u) | (merge_kind == 1 ? host::kSourceMix32 : 0u);
    uint32_t fraction = in_.u32();

    const void *cursor = source.begin();
    auto *d = reinterpret_cast<int32_t *>(dest.begin());
    const auto allocations = host::alloc_stats().alloc_calls;
    const int32_t r = api_.sample_process(v->state, &cursor, reinterpret_cast<KezWord>(&fraction),
                                          source.end(), &d, dest.end(), step, left, right, flags,
                                          static_cast<KezWord>(in_.u32()), table, operation);
    current_plan = nullptr;

    KEZ_CHECK(host::alloc_stats().alloc_calls == allocations);  // nothing allocated while processing
    KEZ_CHECK(r == 0 || r == 1);
    const auto *moved = reinterpret_cast<const uint8_t *>(d);
    KEZ_CHECK(moved >= dest.begin() && moved <= dest.end());
    KEZ_CHECK((moved - dest.begin()) % 4 == 0);
    if (r == 1) KEZ_CHECK(moved == dest.begin() && dest.same_from(0, before));
    // Nothing at or past the advanced cursor is touched.
    KEZ_CHECK(dest.same_from(static_cast<size_t>(moved - dest.begin()), before));
    const auto *read = static_cast<const uint8_t *>(cursor);
    KEZ_CHECK(read >= source.begin() && read <= source.end());
  }

  void finish() {
    while (!drivers_.empty()) close_driver();
    for (int32_t i = 0; i < starts_; ++i) KEZ_CHECK(api_.shutdown() == 0);
    starts_ = 0;
    balance_startups(api_);
  }

  host::FilterApi api_;
  std::vector<host::ParamInfo> params_;
  Input &in_;
  Profile profile_;
  Noise noise_;
  int32_t starts_ = 0;
  std::vector<Driver> drivers_;
  std::vector<Voice> voices_;
};

}  // namespace kez::fuzz
