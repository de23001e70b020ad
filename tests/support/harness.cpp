/*
 * Plays the host's part for one filter, so that tests can call a provider's function table
 * directly. A Rig looks the provider up in the loaded module, opens a driver state and then a
 * sample state on it, and keeps both until it is destroyed. Audio goes from run through process
 * and process_as to sample_process, which moves the source and destination cursors on. The free
 * functions at the end make test signals and measure the results.
 */
#include "support/harness.h"

#include <algorithm>
#include <memory>
#include <numbers>

namespace kez::test {

// Loaded on the first call and then shared by later ones; provider() calls this before its lookup
// so that the module is there to be searched.
host::Module &module() {
  static std::unique_ptr<host::Module> m = std::make_unique<host::Module>(KEZ_MODULE_PATH);
  return *m;
}

const host::ProviderRecord &provider(std::string_view name) {
  module();
  const host::ProviderRecord *p = host::find_provider(name);
  if (p == nullptr) throw std::runtime_error("provider not registered: " + std::string(name));
  return *p;
}

host::FilterApi api(std::string_view name) { return host::filter_api(provider(name)); }

Rig::Rig(std::string_view provider_name, int32_t rate_, bool stereo_)
    : record(provider(provider_name)), api(host::filter_api(record)), rate(rate_), stereo(stereo_) {
  // Bit 0 is always set and bit 1 marks stereo: 1 for mono, 3 for stereo.
  driver = host::create_driver(rate, 1 | (stereo ? 2 : 0));
  sample = host::create_sample_handle(rate);
  mix_buffer.resize(4096);
  api.startup();
  // The buffer's size is passed in bytes: 4096 values make 16384.
  driver_state =
      api.open_driver(driver, mix_buffer.data(), static_cast<uint32_t>(mix_buffer.size() * sizeof(int32_t)));
  if (driver_state == nullptr) throw std::runtime_error("open_driver failed");
  // The entry may be null, so a sample state is opened only where the filter offers one; the
  // destructor checks state for the same reason.
  if (api.open_sample) {
    state = api.open_sample(driver_state, sample);
    if (state == nullptr) throw std::runtime_error("open_sample failed");
  }
}

// Closes in the reverse order of opening: the sample state goes before the driver state it was
// opened on, and the host's handles outlive both.
Rig::~Rig() {
  if (state) api.close_sample(state);
  if (driver_state) api.close_driver(driver_state);
  api.shutdown();
  host::destroy_sample_handle(sample);
  host::destroy_driver(driver);
}

KezWord Rig::token(std::string_view param) const {
  for (const auto &p : host::sample_params(record))
    if (p.name == param) return p.token;
  throw std::runtime_error("no parameter " + std::string(param));
}

KezWord Rig::set(std::string_view param, float value) {
  return api.set_sample_preference(state, token(param), &value);
}

float Rig::get(std::string_view param) {
  return host::bits_to_float(api.sample_attribute(state, token(param)));
}

// Takes 32-bit mix values at a step of 65536, one source frame per output frame, so the fraction
// can start at 0 on each call. The caller's source is updated from the cursor afterwards.
int32_t Rig::process_as(bool stereo_dest, const int32_t *&source, const int32_t *source_end, int32_t *&dest,
                        int32_t *dest_end) {
  uint32_t fraction = 0;
  const void *cursor = source;
  const uint32_t op = stereo_dest ? (KEZ_OP_STEREO_DEST | KEZ_OP_STEREO_SOURCE) : 0u;
  const KezWord flags = host::kSourceMix32 | (stereo_dest ? host::kSourceStereo : 0u);
  const int32_t r =
      api.sample_process(state, &cursor, reinterpret_cast<KezWord>(&fraction), source_end, &dest, dest_end,
                         65536, 65536, 65536, flags, 0, &host::mixer_table, op);
  source = static_cast<const int32_t *>(cursor);
  return r;
}

int32_t Rig::process16(const int16_t *&source, const int16_t *source_end, int32_t *&dest, int32_t *dest_end,
                       uint32_t operation) {
  const void *cursor = source;
  // The step is 16.16 fixed point: a 24000 Hz sample at a rate of 48000 gives 0.5 * 65536 = 32768.
  // The member source_fraction carries the position between frames over to the next call.
  const double ratio = static_cast<double>(PIV_sample_playback_rate(sample)) / rate;
  const auto step = static_cast<KezWord>(std::llround(ratio * 65536.0));
  const KezWord flags = (operation & KEZ_OP_STEREO_SOURCE) ? host::kSourceStereo : 0u;
  const int32_t r =
      api.sample_process(state, &cursor, reinterpret_cast<KezWord>(&source_fraction), source_end, &dest,
                         dest_end, step, 65536, 65536, flags, 0, &host::mixer_table, operation);
  source = static_cast<const int16_t *>(cursor);
  return r;
}

int32_t Rig::process(const int32_t *&source, const int32_t *source_end, int32_t *&dest, int32_t *dest_end) {
  return process_as(stereo, source, source_end, dest, dest_end);
}

std::vector<int32_t> Rig::run(std::span<const int32_t> input, uint32_t chunk_frames) {
  const uint32_t ch = stereo ? 2 : 1;
  std::vector<int32_t> out(input.size(), 0);
  const int32_t *src = input.data();
  const int32_t *const src_end = input.data() + input.size();
  int32_t *dest = out.data();
  while (src < src_end) {
    // Only the destination end limits a chunk, the source end being that of the whole input: 999
    // stereo frames allow 1998 values. On an early stop the rest of out stays 0.
    int32_t *chunk_end = std::min(dest + static_cast<size_t>(chunk_frames) * ch, out.data() + out.size());
    const int32_t *before = src;
    process(src, src_end, dest, chunk_end);
    if (src == before) break;  // nothing consumed: the filter declined or stalled
  }
  return out;
}

std::vector<int32_t> sine(double freq, int32_t rate, size_t frames, double amplitude, uint32_t channels) {
  std::vector<int32_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int32_t>(
        std::lround(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate)));
    for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

std::vector<double> channel(std::span<const int32_t> values, uint32_t channels, uint32_t which) {
  std::vector<double> out;
  out.reserve(values.size() / channels);
  for (size_t i = which; i < values.size(); i += channels) out.push_back(values[i]);
  return out;
}

double peak(std::span<const double> values, size_t from, size_t to) {
  to = std::min(to, values.size());
  double m = 0;
  for (size_t i = from; i < to; ++i) m = std::max(m, std::fabs(values[i]));
  return m;
}

// A sine's mean square is half its squared amplitude, so 5000 gives sqrt(2 * 5000) = 100. This
// holds over whole cycles, and from must be below the clamped to.
double sine_amplitude(std::span<const double> values, size_t from, size_t to) {
  to = std::min(to, values.size());
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += values[i] * values[i];
  return std::sqrt(2.0 * sum / static_cast<double>(to - from));
}

}  // namespace kez::test
