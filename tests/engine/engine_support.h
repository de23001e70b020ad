// What the engine's tests share: a chain behind a small owner, the stages
// every effect can be in, a second setting of every effect, and inputs that
// are not on the 16-bit grid.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kez/engine.h"

namespace kez::engine::test {

// A chain, destroyed with its owner; every call that must succeed is checked.
class TestChain {
 public:
  explicit TestChain(uint32_t channels, double rate = 44100.0) : channels_(channels) {
    kez_chain_config config;
    kez_chain_config_init(&config);
    config.channels = channels;
    config.rate = rate;
    EXPECT_EQ(kez_chain_create(&config, &chain_), KEZ_OK);
  }
  ~TestChain() { kez_chain_destroy(chain_); }
  TestChain(const TestChain &) = delete;
  TestChain &operator=(const TestChain &) = delete;

  kez_chain *get() const { return chain_; }
  uint32_t add(const std::string &effect, kez_layout layout = KEZ_LAYOUT_DEFAULT) {
    uint32_t stage = 0;
    EXPECT_EQ(kez_chain_add_effect(chain_, effect.c_str(), layout, &stage), KEZ_OK)
        << kez_chain_last_error(chain_);
    return stage;
  }
  float set(uint32_t stage, const std::string &param, float value) {
    float stored = 0.0f;
    EXPECT_EQ(kez_chain_set_param(chain_, stage, param.c_str(), value, &stored), KEZ_OK)
        << kez_chain_last_error(chain_);
    return stored;
  }
  std::vector<float> run(const std::vector<float> &in) {
    std::vector<float> out(in.size());
    EXPECT_EQ(kez_chain_process_interleaved(chain_, in.data(), out.data(), in.size() / channels()), KEZ_OK);
    return out;
  }
  std::vector<double> run_exact(const std::vector<float> &in) {
    std::vector<double> out(in.size());
    EXPECT_EQ(kez_chain_process_exact(chain_, in.data(), out.data(), in.size() / channels()), KEZ_OK);
    return out;
  }
  uint32_t channels() const { return channels_; }

 private:
  uint32_t channels_;
  kez_chain *chain_ = nullptr;
};

// One stage as a test runs it: an effect in a layout on a chain of some channels.
struct StageCase {
  uint32_t effect;
  std::string short_name;
  uint32_t channels;
  kez_layout layout;
  std::string label() const;  // "chorus_dual"
};
inline void PrintTo(const StageCase &c, std::ostream *os) { *os << c.label(); }
// Every effect that is a stage, in every layout it offers on the chain it fits.
std::vector<StageCase> every_stage();

// The values of a setting other than the defaults: every range at 30 % of
// the way up (at `rate`), the toggles turned over; by symbol.
std::vector<std::pair<std::string, float>> second_setting(uint32_t effect, double rate);

// Interleaved noise with a few sines, 0.3 of full scale: on the 24-bit grid
// (`bits` 24) or with every bit of a float (`bits` 0); each channel its own.
std::vector<float> noise(size_t frames, uint32_t channels, int bits, uint32_t seed = 1);

template <class T>
bool same_bits(const std::vector<T> &a, const std::vector<T> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}
// Where two buffers first differ, for a failure's message.
template <class T>
std::string first_difference(const std::vector<T> &a, const std::vector<T> &b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0)
      return "value " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
  return "";
}

}  // namespace kez::engine::test
