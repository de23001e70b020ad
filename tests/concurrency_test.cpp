// Different providers share nothing, so a host may drive them from different
// threads at once. Every per-sample provider runs on a thread of its own (a
// driver, a stereo and a mono voice, parameter changes as the audio runs)
// while two host threads record two capture drivers (calls into the capture
// provider taken in turn, as a provider's calls must be). Each provider's
// output is exactly what the same work gives on one thread, and each file
// holds exactly its mixes. Under ThreadSanitizer (preset tsan) it must also
// report nothing.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "eq_support.h"
#include "support/harness.h"
#include "support/instances.h"
#include "support/rendezvous.h"
#include "support/voice.h"

namespace kez::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kAudioFrames = 3 * 48000;  // per provider
constexpr size_t kChunkFrames = 480;
constexpr uint32_t kRing = 1048576;

uint64_t fnv(uint64_t h, std::span<const int32_t> values) {
  for (int32_t v : values) {
    for (int i = 0; i < 4; ++i) {
      h ^= (static_cast<uint32_t>(v) >> (8 * i)) & 0xff;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

// One provider's work: a stereo and a mono voice on a driver of its own, a
// parameter moved through its range every tenth of a second. The result is
// a hash of everything both voices produced.
uint64_t provider_work(const host::ProviderRecord &record) {
  ProviderDriver driver(record, 48000, true);
  if (driver.state == nullptr) return 0;
  StreamVoice stereo(driver.api, driver.state, 48000, 48000, true);
  StreamVoice mono(driver.api, driver.state, 48000, 44100, true);
  if (!stereo.ok() || !mono.ok()) return 0;
  const auto params = host::sample_params(record);
  NoiseSource left(1, 14000), right(2, 14000);
  const SourceFeed feed_left = left.feed(), feed_right = right.feed();
  std::vector<int32_t> out_stereo(2 * kChunkFrames), out_mono(kChunkFrames);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t frame = 0, chunk = 0; frame < kAudioFrames; frame += kChunkFrames, ++chunk) {
    if (chunk % 10 == 0 && !params.empty()) {
      const host::ParamInfo &p = params[(chunk / 10) % params.size()];
      // Through the range: a quarter of the way further at each visit.
      const float upper = (stereo.set(p.token, 1e30f), stereo.get(p.token));
      const float lower = (stereo.set(p.token, -1e30f), stereo.get(p.token));
      const float v = lower + (upper - lower) * static_cast<float>((chunk / 10 / params.size()) % 5) / 4.0f;
      stereo.set(p.token, v);
      mono.set(p.token, v);
    }
    std::fill(out_stereo.begin(), out_stereo.end(), 0);
    std::fill(out_mono.begin(), out_mono.end(), 0);
    stereo.render(out_stereo, true, feed_left, kChunkFrames);
    mono.render(out_mono, false, feed_right, kChunkFrames);
    hash = fnv(fnv(hash, out_stereo), out_mono);
  }
  return hash;
}

std::vector<uint8_t> pcm(std::span<const int32_t> mix, bool sixteen) {
  std::vector<uint8_t> b;
  for (int32_t v : mix) {
    if (sixteen) {
      const int32_t s = std::clamp(v >> 11, -32768, 32767);
      b.push_back(static_cast<uint8_t>(s & 0xff));
      b.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
    } else {
      b.push_back(static_cast<uint8_t>(std::clamp(v >> 19, -128, 127) + 128));
    }
  }
  return b;
}

uint64_t size_of(const fs::path &path) {
  std::error_code e;
  const auto size = fs::file_size(path, e);
  return e ? 0 : size;
}

// One host thread recording a driver through the capture provider; every
// call into the provider is made under `provider_lock`.
struct Recording {
  fs::path file;
  int32_t format;
  int32_t rate;
  size_t values;  // per mix
  std::vector<uint8_t> expected;
  bool opened = false;

  void run(const host::FilterApi &api, std::mutex &provider_lock, const std::atomic<bool> &others_done,
           uint32_t seed) {
    const DriverHandle driver = host::create_driver(rate, format);
    std::vector<int32_t> mix(values);
    void *state;
    {
      std::lock_guard g(provider_lock);
      api.set_provider_preference(0, file.string().c_str());
      state = api.open_driver(driver, mix.data(), static_cast<uint32_t>(values * 4));
    }
    opened = state != nullptr;
    if (state == nullptr) {
      host::destroy_driver(driver);
      return;
    }
    const bool sixteen = (format & 1) != 0;
    const size_t bytes_per_mix = values * (sixteen ? 2 : 1);
    const auto started = Clock::now();
    uint32_t x = seed;
    // Until the providers are done, and long enough for several flushes.
    while (!others_done.load() || Clock::now() - started < std::chrono::milliseconds(1200)) {
      // Never more in the ring than it holds, less a piece the writer may
      // have written but not yet passed.
      while (expected.size() + bytes_per_mix - (std::max<uint64_t>(size_of(file), 44) - 44) >
             kRing - 2 - 2 * 32768)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (int32_t &v : mix) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int32_t>(x) >> 4;  // a little beyond full scale: both clips show
      }
      {
        std::lock_guard g(provider_lock);
        api.postmix(state);
      }
      const auto got = pcm(mix, sixteen);
      expected.insert(expected.end(), got.begin(), got.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    {
      std::lock_guard g(provider_lock);
      api.close_driver(state);
    }
    host::destroy_driver(driver);
  }

  std::vector<uint8_t> wanted() const {
    const uint32_t channels = (format & 2) ? 2 : 1, bits = (format & 1) ? 16 : 8;
    const auto data = static_cast<uint32_t>(expected.size());
    std::vector<uint8_t> h;
    auto put = [&](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&](const char *t) {
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(t[i]));
    };
    tag("RIFF");
    put(data + 36, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(static_cast<uint32_t>(rate), 4);
    put(channels * bits / 8 * static_cast<uint32_t>(rate), 4);
    put(channels * bits / 8, 2);
    put(bits, 2);
    tag("data");
    put(data, 4);
    h.insert(h.end(), expected.begin(), expected.end());
    return h;
  }
};

TEST(Concurrency, EveryProviderOnItsOwnThreadWhileTwoCapturesRecord) {
  LeakCheck leaks;
  module();
  std::vector<const host::ProviderRecord *> providers;
  for (const host::ProviderRecord *p : host::providers())
    if (host::filter_api(*p).per_sample()) providers.push_back(p);
  ASSERT_FALSE(providers.empty());

  // The same work on one thread first.
  std::vector<uint64_t> alone;
  for (const auto *p : providers) alone.push_back(provider_work(*p));

  const host::ProviderRecord *capture = host::find_provider("Capture Filter");
  const fs::path dir =
      fs::temp_directory_path() / ("kez-concurrency-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  std::vector<Recording> recordings = {{dir / "stereo16.wav", 3, 48000, 2048, {}},
                                       {dir / "mono8.wav", 0, 22050, 1000, {}}};
  host::FilterApi capture_api;
  if (capture != nullptr) {
    capture_api = host::filter_api(*capture);
    while (capture_api.shutdown() == 0) {
    }
    capture_api.startup();
  }

  const auto started = Clock::now();
  std::atomic<bool> providers_done{false};
  std::mutex capture_lock;
  std::vector<std::thread> capture_threads;
  if (capture != nullptr)
    for (size_t i = 0; i < recordings.size(); ++i)
      capture_threads.emplace_back([&, i] {
        recordings[i].run(capture_api, capture_lock, providers_done, static_cast<uint32_t>(i + 1));
      });
  std::vector<uint64_t> together(providers.size());
  std::vector<std::thread> provider_threads;
  for (size_t i = 0; i < providers.size(); ++i)
    provider_threads.emplace_back([&, i] { together[i] = provider_work(*providers[i]); });
  for (auto &t : provider_threads) t.join();
  providers_done = true;
  for (auto &t : capture_threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  for (size_t i = 0; i < providers.size(); ++i) {
    EXPECT_NE(alone[i], 0u) << providers[i]->name() << " did not open";
    EXPECT_EQ(together[i], alone[i]) << providers[i]->name() << " gave other values beside other threads";
  }
  if (capture != nullptr) {
    for (const Recording &r : recordings) {
      SCOPED_TRACE(r.file.string());
      ASSERT_TRUE(r.opened);
      std::ifstream in(r.file, std::ios::binary);
      const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got.size(), r.wanted().size());
      EXPECT_TRUE(got == r.wanted()) << "the file is not exactly its mixes";
    }
    capture_api.set_provider_preference(0, "default.wav");
    capture_api.shutdown();
  }
  fs::remove_all(dir);

  const size_t threads = providers.size() + capture_threads.size() * 2;
  RecordProperty("threads", std::to_string(threads));
  RecordProperty("seconds", std::to_string(seconds));
  std::printf(
      "%zu provider threads, %zu capture host threads and their %zu writer threads, %.2f s; "
      "%.2f s of 48 kHz audio per provider\n",
      providers.size(), capture_threads.size(), capture_threads.size(), seconds, kAudioFrames / 48000.0);
  if (capture == nullptr) std::printf("no capture provider registered: no capture recorded\n");
}

// Instances of one effect share nothing either: a plug-in host may run two
// of them on two threads at once. Each thread's instance takes its own
// input, in blocks, its parameters moved through their ranges; each result
// is exactly what the same instance gives alone.
TEST(Concurrency, TwoInstancesOfOneEffectOnTwoThreads) {
  constexpr int32_t kRate = 48000;
  constexpr size_t kBlock = 2 * 256;  // stereo frames
  constexpr size_t kValues = 2 * kRate;
  for (const Effect *e : per_value_effects()) {
    SCOPED_TRACE(e->name);
    auto work = [&](uint32_t seed) {
      auto changes = sweep_params(*e, kRate, kValues / kBlock, 20);
      if (e == &effects::surround) changes.insert(changes.begin(), {0, 1, 0.6f});  // off the front
      Instance instance(*e, kRate);
      return instance.run(noise(kValues, 1 << 25, seed), true, kBlock, changes);
    };
    const auto alone_first = work(1), alone_second = work(2);
    ASSERT_NE(alone_first, alone_second);
    std::vector<int32_t> first, second;
    Rendezvous start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      first = work(1);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      second = work(2);
    });
    a.join();
    b.join();
    EXPECT_EQ(first, alone_first);
    EXPECT_EQ(second, alone_second);
  }
}

}  // namespace
}  // namespace kez::test
