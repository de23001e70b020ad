// The long run: N seconds of 48 kHz stereo rendered offline through every
// per-sample provider and captured.
//
// Each provider runs on a thread of its own with two voices of broadband
// noise, one at its default parameters and one halfway between the defaults
// and the upper bounds; the host sums every contribution into the driver's
// mix, and the capture provider records the mix, paced so that its ring
// never overflows. At the end the file must be complete and exact (its
// header, and a hash of every second of its data against what the mixes
// convert to), and no voice may have stalled, exploded or gone silent: in
// every tenth of a second each channel's output level (its standard
// deviation, so a stuck constant counts as silence) stays within 1/1000 and
// 32 times the input's, and from one 50 s window to the next the mean and
// the spread of that ratio stay where the first window (after 10 s for the
// echoes to build up) had them: a sweep that stopped or drifted shows there.
//
//   kez_longrun [--seconds N] [--folder DIR]     default 120 s, the system's
//                                                temporary folder
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "kez/refhost.h"
#include "support/rendezvous.h"
#include "support/voice.h"

namespace {

using namespace kez;
using namespace kez::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kRate = 48000;
constexpr size_t kPeriodFrames = 960;  // one mix: 20 ms
constexpr size_t kPeriodsPerSecond = kRate / kPeriodFrames;
constexpr size_t kBlockPeriods = 5;    // level measured per 100 ms
constexpr size_t kSettleBlocks = 100;  // the first 10 s: echoes build up
constexpr size_t kWindowBlocks = 500;  // compared per 50 s
constexpr uint32_t kRing = 1048576;
constexpr int16_t kNoiseAmplitude = 8000;
constexpr float kVolume = 0.125f;

bool failed = false;
void fail(const std::string &what) {
  std::fflush(stdout);
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  failed = true;
}

// The level of one channel over blocks, and its ratio to the input's.
struct ChannelLevels {
  double sum = 0, sum_squares = 0;
  size_t count = 0;
  std::vector<float> ratios;  // one per block
  void add(int32_t v) {
    sum += v;
    sum_squares += static_cast<double>(v) * v;
    ++count;
  }
  void end_block(double input_level) {
    const double mean = sum / static_cast<double>(count);
    const double spread = std::sqrt(std::max(0.0, sum_squares / static_cast<double>(count) - mean * mean));
    ratios.push_back(static_cast<float>(spread / input_level));
    sum = sum_squares = 0;
    count = 0;
  }
};

// One voice of a provider: its stream, its noise, its levels.
struct LongVoice {
  std::string label;
  std::unique_ptr<StreamVoice> voice;
  std::unique_ptr<NoiseSource> noise;
  SourceFeed feed;
  double input_level;  // standard deviation of its contribution, were it dry
  ChannelLevels levels[2];
};

// One provider's thread: a driver, its two voices, its part of every mix.
struct ProviderWorker {
  const host::ProviderRecord *record;
  std::string name;
  std::unique_ptr<ProviderDriver> driver;
  std::vector<LongVoice> voices;
  std::vector<int32_t> slab[2];  // a second of its contribution, alternately

  void render(size_t which, size_t period_in_slab_count) {
    std::vector<int32_t> &out = slab[which];
    std::fill(out.begin(), out.end(), 0);
    std::vector<int32_t> part(2 * kPeriodFrames);
    for (LongVoice &v : voices) {
      for (size_t p = 0; p < period_in_slab_count; ++p) {
        std::fill(part.begin(), part.end(), 0);
        v.voice->render(part, true, v.feed, kPeriodFrames);
        for (size_t i = 0; i < part.size(); ++i) {
          v.levels[i % 2].add(part[i]);
          int32_t &m = out[p * part.size() + i];
          m = static_cast<int32_t>(static_cast<uint32_t>(m) + static_cast<uint32_t>(part[i]));
        }
        if ((p + 1) % kBlockPeriods == 0)
          for (ChannelLevels &c : v.levels) c.end_block(v.input_level);
      }
    }
  }
};

std::unique_ptr<ProviderWorker> make_worker(const host::ProviderRecord &record, uint64_t seed) {
  auto w = std::make_unique<ProviderWorker>();
  w->record = &record;
  w->name = record.name();
  w->driver = std::make_unique<ProviderDriver>(record, kRate, true);
  if (w->driver->state == nullptr) {
    fail(w->name + ": the driver does not open");
    return nullptr;
  }
  const auto params = host::sample_params(record);
  for (int setting = 0; setting < 2; ++setting) {
    LongVoice v;
    v.label = w->name + (setting == 0 ? " (defaults)" : " (halfway up)");
    // The resampler takes a voice at another rate; the others at the output rate.
    const bool resampler = w->name == "Lagrangian Interpolator";
    v.voice = std::make_unique<StreamVoice>(w->driver->api, w->driver->state, kRate,
                                            resampler ? 44100 : kRate, true, kVolume);
    if (!v.voice->ok()) {
      fail(v.label + ": the voice does not open");
      return nullptr;
    }
    if (setting == 1) {
      for (const host::ParamInfo &p : params) {
        const float fallback = v.voice->get(p.token);
        v.voice->set(p.token, std::numeric_limits<float>::infinity());
        const float upper = v.voice->get(p.token);
        v.voice->set(p.token, static_cast<float>((static_cast<double>(fallback) + upper) / 2));
      }
    }
    v.noise = std::make_unique<NoiseSource>(seed * 2 + static_cast<uint64_t>(setting), kNoiseAmplitude);
    v.feed = v.noise->feed();
    // Uniform noise of amplitude A has the deviation A / sqrt(3); the host's
    // volume applies to what merge produces (the resampler applies none).
    const double gain = resampler ? 1.0 : kVolume;
    v.input_level = kNoiseAmplitude / std::sqrt(3.0) * 2048.0 * gain;
    w->voices.push_back(std::move(v));
  }
  for (auto &s : w->slab) s.assign(2 * kPeriodFrames * kPeriodsPerSecond, 0);
  return w;
}

uint64_t size_of(const fs::path &path) {
  std::error_code e;
  const auto size = fs::file_size(path, e);
  return e ? 0 : size;
}

struct Hash {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
};

void check_levels(const LongVoice &v) {
  for (int c = 0; c < 2; ++c) {
    const std::vector<float> &r = v.levels[c].ratios;
    const std::string where = v.label + (c == 0 ? ", left" : ", right");
    for (size_t b = 0; b < r.size(); ++b) {
      if (!(r[b] >= 1e-3f)) {
        fail(where + ": silent at " + std::to_string(b / 10.0) + " s (level ratio " + std::to_string(r[b]) +
             ")");
        break;
      }
      if (!(r[b] <= 32.0f)) {
        fail(where + ": exploded at " + std::to_string(b / 10.0) + " s (level ratio " + std::to_string(r[b]) +
             ")");
        break;
      }
    }
    // Window by window against the first.
    auto stats = [&](size_t first) {
      double s = 0, q = 0;
      for (size_t i = first; i < first + kWindowBlocks; ++i) s += r[i], q += static_cast<double>(r[i]) * r[i];
      const double mean = s / kWindowBlocks;
      return std::pair{mean, std::sqrt(std::max(0.0, q / kWindowBlocks - mean * mean))};
    };
    if (r.size() < kSettleBlocks + 2 * kWindowBlocks) continue;
    const auto [mean0, spread0] = stats(kSettleBlocks);
    for (size_t w = kSettleBlocks + kWindowBlocks; w + kWindowBlocks <= r.size(); w += kWindowBlocks) {
      const auto [mean, spread] = stats(w);
      if (std::fabs(mean - mean0) > 0.2 * mean0 ||
          std::fabs(spread - spread0) > 0.5 * spread0 + 0.02 * mean0) {
        fail(where + ": at " + std::to_string(w / 10) + " s the level ratio is " + std::to_string(mean) +
             " +- " + std::to_string(spread) + ", at first " + std::to_string(mean0) + " +- " +
             std::to_string(spread0));
        break;
      }
    }
  }
}

}  // namespace

int usage(const std::string &why) {
  std::fprintf(stderr, "kez_longrun: %s\nusage: kez_longrun [--seconds N] [--folder DIR]  (N: 1 to 86400)\n",
               why.c_str());
  return 2;
}

int main(int argc, char **argv) {
  size_t seconds = 120;
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage(std::string(argv[i]) + " needs a value");
    const std::string value = argv[i + 1];
    if (std::strcmp(argv[i], "--seconds") == 0) {
      char *end = nullptr;
      errno = 0;
      const unsigned long n = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || n < 1 || n > 86400)
        return usage("bad number of seconds '" + value + "'");
      seconds = n;
    } else if (std::strcmp(argv[i], "--folder") == 0) {
      folder = value;
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) return usage("no folder " + value);
    } else {
      return usage(std::string("unknown option ") + argv[i]);
    }
  }
  const auto wall_start = Clock::now();
  host::Module module(KEZ_MODULE_PATH);

  std::vector<std::unique_ptr<ProviderWorker>> workers;
  uint64_t seed = 1;
  for (const host::ProviderRecord *p : host::providers()) {
    if (!host::filter_api(*p).per_sample()) continue;
    auto w = make_worker(*p, seed++);
    if (!w) return 1;
    workers.push_back(std::move(w));
  }

  // The captured driver: the host's mix buffer, one period of it.
  const host::ProviderRecord *capture = host::find_provider("Capture Filter");
  const host::FilterApi capture_api = capture ? host::filter_api(*capture) : host::FilterApi{};
  const fs::path file = folder / ("kez-longrun-" + std::to_string(std::random_device()()) + ".wav");
  std::vector<int32_t> mix(2 * kPeriodFrames);
  const DriverHandle out_driver = host::create_driver(kRate, 3);
  void *captured = nullptr;
  if (capture != nullptr) {
    capture_api.startup();
    capture_api.set_provider_preference(0, file.string().c_str());
    captured = capture_api.open_driver(out_driver, mix.data(), static_cast<uint32_t>(mix.size() * 4));
    if (captured == nullptr) {
      fail(std::string("the capture does not open: ") + (capture_api.error() ? capture_api.error() : ""));
      return 1;
    }
  } else {
    std::printf("no capture provider registered: the mix is not captured\n");
  }

  std::printf("rendering %zu s of 48 kHz stereo through %zu providers (%zu voices) on %zu threads\n", seconds,
              workers.size(), 2 * workers.size(), workers.size());
  std::fflush(stdout);

  // Workers render second n+1 while the host captures second n.
  Rendezvous sync(static_cast<uint32_t>(workers.size() + 1));
  std::vector<std::thread> threads;
  for (auto &w : workers)
    threads.emplace_back([&, w = w.get()] {
      for (size_t s = 0; s < seconds; ++s) {
        w->render(s % 2, kPeriodsPerSecond);
        sync.arrive_and_wait();
      }
    });

  std::vector<uint64_t> second_hashes;
  uint64_t data_bytes = 0;
  for (size_t s = 0; s < seconds; ++s) {
    sync.arrive_and_wait();
    Hash hash;
    for (size_t p = 0; p < kPeriodsPerSecond; ++p) {
      std::fill(mix.begin(), mix.end(), 0);
      for (auto &w : workers) {
        const int32_t *part = w->slab[s % 2].data() + p * mix.size();
        for (size_t i = 0; i < mix.size(); ++i)
          mix[i] = static_cast<int32_t>(static_cast<uint32_t>(mix[i]) + static_cast<uint32_t>(part[i]));
      }
      if (captured == nullptr) continue;
      // Never more waiting in the ring than it holds, less a piece the
      // writer may have written but not yet passed.
      const uint64_t bytes = 2 * mix.size();
      while (data_bytes + bytes - (std::max<uint64_t>(size_of(file), 44) - 44) > kRing - 2 - 2 * 32768)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      capture_api.postmix(captured);
      for (int32_t v : mix) {
        const int32_t pcm = std::clamp(v >> 11, -32768, 32767);
        hash.add(static_cast<uint8_t>(pcm & 0xff));
        hash.add(static_cast<uint8_t>((pcm >> 8) & 0xff));
      }
      data_bytes += bytes;
    }
    second_hashes.push_back(hash.h);
    if ((s + 1) % 600 == 0) {
      std::printf("  %zu min\n", (s + 1) / 60);
      std::fflush(stdout);
    }
  }
  for (auto &t : threads) t.join();

  for (auto &w : workers) {
    for (LongVoice &v : w->voices) {
      check_levels(v);
      v.voice.reset();
    }
    w->driver.reset();
  }

  if (captured != nullptr) {
    const bool failed_before = failed;
    failed = false;
    capture_api.close_driver(captured);
    if (const char *error = capture_api.error()) fail(std::string("the capture's close: ") + error);
    capture_api.set_provider_preference(0, "default.wav");
    capture_api.shutdown();
    const uint64_t size = size_of(file);
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> header(44);
    in.read(reinterpret_cast<char *>(header.data()), 44);
    auto le32 = [&](size_t at) {
      return static_cast<uint32_t>(header[at]) | static_cast<uint32_t>(header[at + 1]) << 8 |
             static_cast<uint32_t>(header[at + 2]) << 16 | static_cast<uint32_t>(header[at + 3]) << 24;
    };
    if (size != 44 + data_bytes)
      fail("the file holds " + std::to_string(size) + " bytes, not " + std::to_string(44 + data_bytes));
    if (std::memcmp(header.data(), "RIFF", 4) != 0 || std::memcmp(header.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(header.data() + 36, "data", 4) != 0 || le32(40) != data_bytes ||
        le32(4) != data_bytes + 36 || le32(24) != static_cast<uint32_t>(kRate) || le32(28) != 4u * kRate ||
        header[22] != 2 || header[34] != 16)
      fail("the header does not describe the data");
    std::vector<uint8_t> chunk(4 * static_cast<size_t>(kRate));
    for (size_t s = 0; s < second_hashes.size(); ++s) {
      in.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
      if (in.gcount() != static_cast<std::streamsize>(chunk.size())) {
        fail("the file ends in second " + std::to_string(s));
        break;
      }
      Hash hash;
      for (uint8_t b : chunk) hash.add(b);
      if (hash.h != second_hashes[s]) {
        fail("second " + std::to_string(s) + " of the file is not what the mixes give");
        break;
      }
    }
    in.close();
    std::error_code ignored;
    fs::remove(file, ignored);
    if (!failed)
      std::printf("captured %llu bytes, every second exact\n", static_cast<unsigned long long>(data_bytes));
    failed = failed || failed_before;
  }
  host::destroy_driver(out_driver);

  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  std::printf("%zu s (%.3f h) of audio in %.1f s: %s\n", seconds, seconds / 3600.0, wall,
              failed ? "FAILED" : "ok");
  const auto stats = host::alloc_stats();
  if (stats.live_blocks != 0) fail(std::to_string(stats.live_blocks) + " blocks left allocated");
  return failed ? 1 : 0;
}
