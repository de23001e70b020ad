// The benchmark suite. Every per-sample provider the module registers is
// measured through the whole per-voice path (the reference host's mixing
// loop, FLTSMP_sample_process, the host's merge), beside the cost floor and
// the closest SoX effect on the same input; the tables at the end put the
// figures side by side. Providers are found through the host's broker, so a
// filter that lands later is measured without an edit here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/math.h"
#include "bench/passthrough.h"
#include "bench/report.h"
#include "bench/sox_peer.h"
#include "kez/refhost.h"

namespace kezbench {
namespace {

using kez::host::Mixer;
using kez::host::ProviderRecord;

constexpr int32_t kRate = 48000;
constexpr uint32_t kChunk = 1024;

// Settings that differ from a provider's defaults, so that it does its
// ordinary work: the surround encoder declines every chunk at the front, and
// a resampler at 1:1 is no resampler.
struct Setup {
  int32_t playback_rate = kRate;
  std::vector<std::pair<std::string, float>> params;
};
Setup setup_for(const std::string &name) {
  if (name == "Dolby Surround Filter") return {kRate, {{"FB Pan", 0.5f}}};
  if (name == "Lagrangian Interpolator") return {44100, {}};
  return {};
}

// A deterministic programme: three sines and some noise, at `level` of full
// scale, interleaved identical-but-shifted channels.
std::vector<int16_t> programme(size_t frames, uint32_t channels, double level, int32_t rate) {
  std::vector<int16_t> v(frames * channels);
  uint32_t seed = 0x2545f491u;
  const double tau = 6.283185307179586;
  for (size_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.1;
      const double t = static_cast<double>(f) / rate + c * 0.001;
      const double s = 0.4 * std::sin(tau * 220.0 * t) + 0.3 * std::sin(tau * 1234.0 * t) +
                       0.2 * std::sin(tau * 5000.0 * t) + noise;
      v[f * channels + c] = static_cast<int16_t>(s * level * 32767.0);
    }
  }
  return v;
}

uint32_t frames_left(const Mixer::Voice &v) {
  const auto *b = static_cast<const int16_t *>(v.cursor);
  const auto *e = static_cast<const int16_t *>(v.end());
  return e > b ? static_cast<uint32_t>((e - b) / v.channels) : 0;
}

void rewind_if_short(Mixer::Voice &v, uint32_t chunk) {
  if (frames_left(v) < chunk + 4) {
    v.cursor = v.data16.data();
    v.fraction = 0;
  }
}

// Opens `voices` voices of the programme on a mixer, routed through the
// provider (null: the host mixes them itself).
struct VoiceRig {
  std::unique_ptr<Mixer> mixer;
  std::vector<Mixer::Voice *> voices;
  std::string error;

  VoiceRig(const ProviderRecord *provider, const std::string &name, bool stereo, uint32_t chunk,
           uint32_t count, std::span<const int16_t> data) {
    const Setup setup = setup_for(name);
    mixer = std::make_unique<Mixer>(kRate, stereo, chunk);
    for (uint32_t i = 0; i < count; ++i) {
      auto &v = mixer->add_voice(std::vector<int16_t>(data.begin(), data.end()), stereo ? 2 : 1,
                                 setup.playback_rate);
      if (provider != nullptr) {
        if (!mixer->set_filter(v, *provider, &error)) return;
        for (const auto &[param, value] : setup.params) mixer->set_param(v, param, value);
      }
      voices.push_back(&v);
    }
  }
};

// The whole per-voice path: one host mixing period per iteration.
void bm_voices(benchmark::State &state, const ProviderRecord *provider, std::string name, bool stereo,
               uint32_t chunk, uint32_t count) {
  const uint32_t channels = stereo ? 2 : 1;
  const auto data = programme(kRate, channels, 0.5, kRate);
  VoiceRig rig(provider, name, stereo, chunk, count, data);
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  for (auto *v : rig.voices) rewind_if_short(*v, chunk);
  rig.mixer->mix();  // first period: the scratch buffer is cleared in full once
  const auto before = kez::host::alloc_stats();
  for (auto _ : state) {
    for (auto *v : rig.voices) rewind_if_short(*v, chunk);
    benchmark::DoNotOptimize(rig.mixer->mix().data());
  }
  const auto after = kez::host::alloc_stats();
  state.counters["allocs"] = static_cast<double>(after.alloc_calls - before.alloc_calls);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * chunk * channels * count);
}

// The frame alone: a pass-through filter called directly, with a merge that
// only copies, against a plain copy-and-add of the same values.
int32_t KEZ_CALL copy_merge(const void **source_cursor, KezWord, const void *source_end,
                            int32_t **scratch_cursor, const void *scratch_end, KezWord, KezWord, KezWord,
                            KezWord, KezWord, uint32_t, int32_t) {
  const auto *src = static_cast<const int32_t *>(*source_cursor);
  const auto *end = static_cast<const int32_t *>(source_end);
  int32_t *out = *scratch_cursor;
  const size_t n = std::min<size_t>(end - src, static_cast<const int32_t *>(scratch_end) - out);
  std::memcpy(out, src, n * sizeof(int32_t));
  *source_cursor = src + n;
  *scratch_cursor = out + n;
  return 0;
}
const MixerTable kCopyTable = {nullptr, &copy_merge};

std::vector<int32_t> mix_values(size_t count) {
  std::vector<int32_t> v(count);
  uint32_t seed = 12345;
  for (auto &x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<int32_t>(seed) >> 5;
  }
  return v;
}

void bm_frame(benchmark::State &state, const ProviderRecord *provider) {
  const size_t count = 2 * kChunk;
  const auto source = mix_values(count);
  std::vector<int32_t> mix(count);
  const auto api = kez::host::filter_api(*provider);
  const DriverHandle driver = kez::host::create_driver(kRate, 3);
  const SampleHandle sample = kez::host::create_sample_handle(kRate);
  api.startup();
  void *driver_state = api.open_driver(driver, mix.data(), static_cast<uint32_t>(count * 4));
  void *sample_state = api.open_sample(driver_state, sample);
  const auto before = kez::host::alloc_stats();
  for (auto _ : state) {
    const void *cursor = source.data();
    int32_t *dest = mix.data();
    api.sample_process(sample_state, &cursor, 0, source.data() + count, &dest, mix.data() + count, 0, 0, 0, 0,
                       0, &kCopyTable, KEZ_OP_STEREO_DEST);
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs"] = static_cast<double>(kez::host::alloc_stats().alloc_calls - before.alloc_calls);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  api.close_sample(sample_state);
  api.close_driver(driver_state);
  api.shutdown();
  kez::host::destroy_sample_handle(sample);
  kez::host::destroy_driver(driver);
}

void bm_copy_add(benchmark::State &state) {
  const size_t count = 2 * kChunk;
  const auto source = mix_values(count);
  std::vector<int32_t> mix(count);
  for (auto _ : state) {
    const int32_t *src = source.data();
    benchmark::DoNotOptimize(src);
    uint32_t *dst = reinterpret_cast<uint32_t *>(mix.data());
    for (size_t i = 0; i < count; ++i) dst[i] += static_cast<uint32_t>(src[i]);
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// The SoX peer: one flow of a second of the same programme per iteration,
// the flow timed alone.
void bm_sox(benchmark::State &state, const SoxPeer *peer, bool stereo) {
  const uint32_t channels = stereo ? 2 : 1;
  const auto data = programme(static_cast<size_t>(peer->input_rate), channels, 0.5, peer->input_rate);
  uint64_t values = 0;
  for (auto _ : state) {
    const SoxRun run = sox_run(*peer, data, channels);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(run.checksum);
    state.SetIterationTime(run.seconds);
    values += run.values;
  }
  state.SetItemsProcessed(static_cast<int64_t>(values));
}

// The decaying tail: two seconds of a loud programme, then a minute of
// silence, each period timed. Steady: the mean period over the loud part
// after its first half second; tail: the worst one-second window of the
// silence, and its mean.
void bm_tail(benchmark::State &state, const ProviderRecord *provider, std::string name) {
  const uint32_t loud_frames = 2 * kRate;
  const uint32_t silent_frames = 60 * kRate;
  std::vector<int16_t> data = programme(loud_frames, 2, 1.0, kRate);
  data.resize(static_cast<size_t>(loud_frames + silent_frames) * 2, 0);
  for (auto _ : state) {
    VoiceRig rig(provider, name, true, kChunk, 1, data);
    if (!rig.error.empty()) {
      state.SkipWithError(rig.error.c_str());
      return;
    }
    rig.mixer->mix();
    std::vector<double> period;
    std::vector<uint32_t> position;  // source frame at the period's start
    auto *voice = rig.voices[0];
    while (!voice->done()) {
      position.push_back(
          static_cast<uint32_t>(static_cast<const int16_t *>(voice->cursor) - voice->data16.data()) / 2);
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(rig.mixer->mix().data());
      const auto t1 = std::chrono::steady_clock::now();
      period.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    double steady = 0, tail = 0, worst = 0, total = 0;
    size_t steady_n = 0, tail_n = 0;
    const size_t window = kRate / kChunk;
    std::vector<double> silent;
    for (size_t i = 0; i < period.size(); ++i) {
      total += period[i];
      if (position[i] >= kRate / 2 && position[i] + kChunk <= loud_frames) {
        steady += period[i];
        ++steady_n;
      } else if (position[i] >= loud_frames && position[i] + kChunk <= loud_frames + silent_frames) {
        silent.push_back(period[i]);
      }
    }
    for (double p : silent) tail += p;
    tail_n = silent.size();
    for (size_t i = 0; i + window <= silent.size(); i += window / 4) {
      double w = 0;
      for (size_t k = 0; k < window; ++k) w += silent[i + k];
      worst = std::max(worst, w / window);
    }
    const double values = 2.0 * kChunk;
    state.counters["steady_ns"] = steady_n ? 1e9 * steady / steady_n / values : 0;
    state.counters["tail_ns"] = tail_n ? 1e9 * tail / tail_n / values : 0;
    state.counters["worst_ns"] = 1e9 * worst / values;
    state.SetIterationTime(total);
  }
}

std::vector<const ProviderRecord *> filters() {
  std::vector<const ProviderRecord *> out;
  for (const ProviderRecord *p : kez::host::providers()) {
    if (!kez::host::filter_api(*p).per_sample()) continue;
    if (p->name() == kPassThroughName) continue;
    out.push_back(p);
  }
  return out;
}

void register_all() {
  auto reg = [](Entry e, auto fn) {
    auto *b = benchmark::RegisterBenchmark(e.key().c_str(), fn);
    add_entry(std::move(e));
    return b;
  };
  const ProviderRecord *pass = kez::host::find_provider(kPassThroughName);

  // The floor: the host alone, and the pass-through filter through the frame.
  for (bool stereo : {false, true}) {
    reg({Kind::Voice, "host alone", stereo, kChunk, 1},
        [stereo](benchmark::State &s) { bm_voices(s, nullptr, "host alone", stereo, kChunk, 1); });
    reg({Kind::Voice, kPassThroughName, stereo, kChunk, 1},
        [pass, stereo](benchmark::State &s) { bm_voices(s, pass, kPassThroughName, stereo, kChunk, 1); });
  }
  reg({Kind::Frame, kPassThroughName, true, kChunk, 1}, [pass](benchmark::State &s) { bm_frame(s, pass); });
  reg({Kind::CopyAdd, "copy-and-add", true, kChunk, 1}, bm_copy_add);

  for (const ProviderRecord *p : filters()) {
    const std::string name = p->name();
    for (bool stereo : {false, true})
      reg({Kind::Voice, name, stereo, kChunk, 1},
          [p, name, stereo](benchmark::State &s) { bm_voices(s, p, name, stereo, kChunk, 1); });
    if (const SoxPeer *peer = sox_peer_for(name)) {
      for (bool stereo : {false, true}) {
        Entry e{Kind::Sox, name, stereo, kChunk, 1};
        e.peer = peer->label;
        reg(std::move(e), [peer, stereo](benchmark::State &s) { bm_sox(s, peer, stereo); })->UseManualTime();
      }
    }
    for (uint32_t chunk : {16u, 64u, 256u, 32768u})
      reg({Kind::Voice, name, true, chunk, 1},
          [p, name, chunk](benchmark::State &s) { bm_voices(s, p, name, true, chunk, 1); });
    for (uint32_t count : {8u, 64u})
      reg({Kind::Voice, name, true, kChunk, count},
          [p, name, count](benchmark::State &s) { bm_voices(s, p, name, true, kChunk, count); });
    reg({Kind::Tail, name, true, kChunk, 1}, [p, name](benchmark::State &s) { bm_tail(s, p, name); })
        ->UseManualTime()
        ->Iterations(1);
  }
}

}  // namespace
}  // namespace kezbench

int main(int argc, char **argv) {
  std::string table_path;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--table=", 8) == 0)
      table_path = argv[i] + 8;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  kez::host::Module module(kez::host::default_module_path());
  kezbench::register_pass_through();
  kezbench::sox_start();
  kezbench::register_all();
  kezbench::register_math();
  benchmark::Initialize(&count, args.data());
  kezbench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string tables = reporter.tables();
  std::fputs(tables.c_str(), stdout);
  if (!table_path.empty()) {
    if (FILE *f = std::fopen(table_path.c_str(), "w")) {
      std::fputs(tables.c_str(), f);
      std::fclose(f);
    }
  }
  benchmark::Shutdown();
  kezbench::sox_stop();
  return 0;
}
