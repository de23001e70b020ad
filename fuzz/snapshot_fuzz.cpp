// Fuzz target: a chain restored from bytes (kez_chain_restore), as an
// unpickling hands them in. The input is taken as a snapshot whose check sum
// is made afresh, so that the fuzzer's changes reach the reading of the
// stages and states instead of stopping at the sum; it is restored into a
// chain of the rate and channels it names (or, when it names none, a
// stereo chain at 48 kHz with a stage of its own). Checked: a refused
// snapshot leaves the chain as it was (it saves the bytes it saved before);
// a restored chain runs a block (kez_chain_run, which every chain with edit
// stages takes) whose every output is finite, saves, and that snapshot
// restored into another chain runs the next block to the same bits as the
// first chain.
//
// KEZ_FUZZ_WRITE_SEEDS=FOLDER writes snapshots of chains of every stage and
// of every edit stage, mid-stream, at low rates so that their delay lines
// stay short, and exits.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/saved_state.h"
#include "fuzz_input.h"
#include "kez/engine.h"

namespace {

using namespace kez;

std::vector<uint8_t> snapshot_of(kez_chain *chain) {
  size_t size = 0;
  KEZ_CHECK(kez_chain_save_size(chain, &size) == KEZ_OK);
  std::vector<uint8_t> bytes(size);
  KEZ_CHECK(kez_chain_save(chain, bytes.data(), size, nullptr) == KEZ_OK);
  return bytes;
}

kez_chain *open(double rate, uint32_t channels) {
  kez_chain_config config;
  kez_chain_config_init(&config);
  config.rate = rate;
  config.channels = channels;
  kez_chain *chain = nullptr;
  KEZ_CHECK(kez_chain_create(&config, &chain) == KEZ_OK);
  return chain;
}

std::vector<float> block(uint32_t channels, uint32_t seed) {
  std::vector<float> v(channels * 300);
  for (float &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) * 0x1p-24f;
  }
  return v;
}

void write_seeds(const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  for (uint32_t e = 0; e < kez_effect_count(); ++e) {
    const kez_effect_info &info = *kez_effect_at(e);
    for (const kez_layout layout : {KEZ_LAYOUT_MONO, KEZ_LAYOUT_STEREO, KEZ_LAYOUT_DUAL}) {
      if (!(info.layouts & KEZ_LAYOUT_BIT(layout))) continue;
      const uint32_t channels = layout == KEZ_LAYOUT_MONO ? 1 : 2;
      kez_chain *chain = open(200.0, channels);
      KEZ_CHECK(kez_chain_add_effect(chain, info.short_name, layout, nullptr) == KEZ_OK);
      const std::vector<float> in = block(channels, e);
      std::vector<float> out(in.size());
      kez_chain_process_interleaved(chain, in.data(), out.data(), 300);
      const std::vector<uint8_t> bytes = snapshot_of(chain);
      kez_chain_destroy(chain);
      std::ofstream(folder / (std::string(info.short_name) + "-" + std::to_string(layout)), std::ios::binary)
          .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  // Each edit stage before a delay, a declared length and a part of the stream through.
  for (int kind = KEZ_EDIT_GAIN; kind <= KEZ_EDIT_REMIX; ++kind) {
    kez_chain *chain = open(200.0, 2);
    kez_edit edit;
    kez_edit_init(&edit, static_cast<kez_edit_kind>(kind));
    edit.times[0] = {100, 1};
    edit.times[1] = {50, 1};
    edit.channels = 1;
    edit.sources[0] = KEZ_REMIX_MEAN;
    KEZ_CHECK(kez_chain_add_edit(chain, &edit, nullptr) == KEZ_OK);
    KEZ_CHECK(kez_chain_add_effect(chain, "mono-delay", KEZ_LAYOUT_DEFAULT, nullptr) == KEZ_OK);
    KEZ_CHECK(kez_chain_set_length(chain, 1000) == KEZ_OK);
    const std::vector<float> in = block(2, kind);
    std::vector<float> out(in.size());
    size_t used = 0, made = 0;
    KEZ_CHECK(kez_chain_run(chain, in.data(), 300, &used, out.data(), 300, &made) == KEZ_OK);
    const std::vector<uint8_t> bytes = snapshot_of(chain);
    kez_chain_destroy(chain);
    std::ofstream(folder / (std::string("edit-") + std::to_string(kind)), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// A block through the chain as kez_chain_run takes it: the status (a
// fade-out without a declared length is refused), the output values.
kez_status run(kez_chain *chain, const std::vector<float> &in, uint32_t channels, std::vector<float> &out) {
  constexpr size_t kCapacity = 600;  // a pad may give more frames than it takes
  out.assign(2 * kCapacity, 0.0f);
  size_t used = 0, made = 0;
  const kez_status status =
      kez_chain_run(chain, in.data(), in.size() / channels, &used, out.data(), kCapacity, &made);
  out.resize(made * kez_chain_output_channels(chain));
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *to = std::getenv("KEZ_FUZZ_WRITE_SEEDS"); to != nullptr && *to != '\0') {
    write_seeds(to);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // One byte more than the input, so that even an empty one is not a null pointer.
  std::vector<uint8_t> buffer(data, data + size);
  buffer.push_back(0);
  std::span<uint8_t> bytes(buffer.data(), size);
  if (bytes.size() >= 8) {
    const uint64_t sum =
        saved::fnv1a(saved::kFnvOffset, std::span<const uint8_t>(bytes.data(), bytes.size() - 8));
    uint8_t *at = bytes.data() + bytes.size() - 8;
    saved::put64(at, sum);
  }
  kez_chain_config config;
  kez_chain_config_init(&config);
  const char *reason = nullptr;
  const bool shaped = kez_snapshot_config(bytes.data(), bytes.size(), &config, &reason) == KEZ_OK;
  KEZ_CHECK(reason != nullptr);
  // Rates whose delay lines would take more than the fuzzer's memory are
  // not restored: their instances are opened before their states are read.
  if (shaped && config.rate > 192000.0) return 0;
  kez_chain *chain = open(config.rate, config.channels);
  if (!shaped) KEZ_CHECK(kez_chain_add_effect(chain, "chorus", KEZ_LAYOUT_DEFAULT, nullptr) == KEZ_OK);
  const std::vector<uint8_t> before = snapshot_of(chain);
  const kez_status status = kez_chain_restore(chain, bytes.data(), bytes.size());
  if (status != KEZ_OK) {
    KEZ_CHECK(status == KEZ_E_BAD_SNAPSHOT);
    KEZ_CHECK(kez_chain_last_error(chain)[0] != '\0');
    KEZ_CHECK(snapshot_of(chain) == before);
    kez_chain_destroy(chain);
    return 0;
  }
  const uint32_t channels = config.channels;
  const std::vector<float> first = block(channels, 1), next = block(channels, 2);
  std::vector<float> out, again;
  const kez_status ran = run(chain, first, channels, out);
  KEZ_CHECK(ran == KEZ_OK || ran == KEZ_E_UNSUPPORTED);
  for (const float v : out) KEZ_CHECK(std::isfinite(v));
  const std::vector<uint8_t> after = snapshot_of(chain);
  kez_chain *copy = open(config.rate, channels);
  KEZ_CHECK(kez_chain_restore(copy, after.data(), after.size()) == KEZ_OK);
  KEZ_CHECK(run(chain, next, channels, out) == ran);
  KEZ_CHECK(run(copy, next, channels, again) == ran);
  KEZ_CHECK(out.size() == again.size());
  KEZ_CHECK(std::memcmp(out.data(), again.data(), out.size() * sizeof(float)) == 0);
  kez_chain_destroy(copy);
  kez_chain_destroy(chain);
  return 0;
}
