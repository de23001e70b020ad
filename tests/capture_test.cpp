// The capture provider on real files: whole files compared byte for byte
// with what the mixes give, the conversion and its clipping, the ring's
// capacity and wrap, the writer's flushes between mixes, each open failure's
// clean-up, exclusive files, and write failures.
#if defined(_WIN32)
#include <windows.h>
// windows.h first
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <thread>

#include "capture/capture_state.h"
#include "support/harness.h"

namespace kez::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRing = 1048576;

// ---- expected file contents, built from the file format alone ----

void put(Bytes &b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put(Bytes &b, const char *tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

Bytes header(int32_t format, int32_t rate, uint32_t data_bytes) {
  const uint32_t channels = (format & 2) ? 2 : 1, bits = (format & 1) ? 16 : 8;
  Bytes h;
  put(h, "RIFF");
  put(h, data_bytes + 36, 4);
  put(h, "WAVE");
  put(h, "fmt ");
  put(h, 16, 4);
  put(h, 1, 2);
  put(h, channels, 2);
  put(h, static_cast<uint32_t>(rate), 4);
  put(h, channels * bits / 8 * static_cast<uint32_t>(rate), 4);
  put(h, channels * bits / 8, 2);
  put(h, bits, 2);
  put(h, "data");
  put(h, data_bytes, 4);
  return h;
}

// A mix value as PCM: value / 2^11 (16-bit) or / 2^19 (8-bit, offset by
// 128), rounded toward minus infinity and clipped.
Bytes pcm(std::span<const int32_t> mix, int32_t format) {
  Bytes b;
  for (int32_t v : mix) {
    if (format & 1) {
      const double s = std::clamp(std::floor(v / 2048.0), -32768.0, 32767.0);
      put(b, static_cast<uint16_t>(static_cast<int16_t>(s)), 2);
    } else {
      b.push_back(static_cast<uint8_t>(std::clamp(std::floor(v / 524288.0), -128.0, 127.0) + 128));
    }
  }
  return b;
}

// Mix values over the whole 32-bit range, so that both clipping sides and
// every byte position show.
std::vector<int32_t> pattern(size_t count, uint32_t seed) {
  std::vector<int32_t> v(count);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &value : v) {
    x = x * 1664525u + 1013904223u;
    // Mostly within full scale, one in eight far beyond it.
    value = (x >> 29) == 0 ? static_cast<int32_t>(x) : static_cast<int32_t>(x) >> 4;
  }
  return v;
}

Bytes read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint64_t size_of(const fs::path &path) {
  std::error_code e;
  const auto size = fs::file_size(path, e);
  return e ? 0 : size;
}

// Waits until the writer thread has brought the file to `size` bytes.
bool wait_for_size(const fs::path &path, uint64_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (size_of(path) < size) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return size_of(path) == size;
}

size_t count_entries(const fs::path &dir) {
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}
#if defined(_WIN32)
// The process's handles and threads as the system counts them. Under wine,
// /proc/self shows the emulator's own descriptors, which come and go with its
// work for other processes; wine counts no handles (0), so there only the
// threads are compared.
size_t open_descriptors() {
  DWORD handles = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &handles) ? handles : 0;
}
size_t running_threads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  size_t n = 0;
  THREADENTRY32 thread{};
  thread.dwSize = sizeof thread;
  for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread))
    if (thread.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snapshot);
  return n;
}
#else
// Where the system shows them; elsewhere the counts are not compared.
size_t open_descriptors() { return fs::exists("/proc/self/fd") ? count_entries("/proc/self/fd") : 0; }
size_t running_threads() { return fs::exists("/proc/self/task") ? count_entries("/proc/self/task") : 0; }
#endif
// The threads once those that were joined are gone: under a user-mode
// emulator a joined thread can still be listed for a moment. A count taken
// just after a join may still hold it, so the tests check that no more
// threads are left than before, not exactly as many.
size_t threads_after_join(size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t n = running_threads();
  while (n > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = running_threads();
  }
  return n;
}

// A new, empty folder of its own for each test.
fs::path make_temp_dir() {
  std::random_device random;
  for (;;) {
    const fs::path dir = fs::temp_directory_path() / ("kez-capture-" + std::to_string(random()));
    if (fs::create_directory(dir)) return dir;
  }
}

uint32_t le32(const Bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

#if !defined(_WIN32)
// Restores a resource limit at the end of a scope.
class Limit {
 public:
  Limit(int resource, rlim_t soft) : resource_(resource) {
    getrlimit(resource_, &saved_);
    rlimit l = saved_;
    l.rlim_cur = soft;
    setrlimit(resource_, &l);
  }
  ~Limit() { setrlimit(resource_, &saved_); }

 private:
  int resource_;
  rlimit saved_;
};
#endif

// ---- the provider, driven as a host drives it ----

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    filter = api("Capture Filter");
    while (filter.shutdown() == 0) {
    }
    ASSERT_EQ(filter.startup(), 0);
    dir = make_temp_dir();
  }
  void TearDown() override {
    name("default.wav");
    filter.shutdown();
    fs::remove_all(dir);
  }

  KezWord name(const fs::path &file) { return filter.set_provider_preference(0, file.string().c_str()); }
  std::string error() const {
    const char *e = filter.error();
    return e ? e : "";
  }

  // One driver with the capture opened on it.
  struct Session {
    host::FilterApi api;
    DriverHandle driver;
    int32_t format;
    int32_t rate;
    std::vector<int32_t> mix_buffer;
    void *state = nullptr;
    Bytes expected;  // the PCM the file's data chunk should hold

    Session(host::FilterApi a, int32_t format_, int32_t rate_, size_t values)
        : api(a),
          driver(host::create_driver(rate_, format_)),
          format(format_),
          rate(rate_),
          mix_buffer(values) {
      state = api.open_driver(driver, mix_buffer.data(), static_cast<uint32_t>(values * 4));
    }
    ~Session() {
      if (state) api.close_driver(state);
      host::destroy_driver(driver);
    }
    // One finished mix: the buffer filled, then the post-mix hook.
    void mix(std::span<const int32_t> values, size_t accepted = SIZE_MAX) {
      std::copy(values.begin(), values.end(), mix_buffer.begin());
      api.postmix(state);
      const Bytes b = pcm(values.first(std::min(accepted, values.size())), format);
      expected.insert(expected.end(), b.begin(), b.end());
    }
    int32_t close() {
      const int32_t r = api.close_driver(state);
      state = nullptr;
      return r;
    }
    capture::CaptureState &record() { return *static_cast<capture::CaptureState *>(state); }
    Bytes file_wanted() const {
      Bytes f = header(format, rate, static_cast<uint32_t>(expected.size()));
      f.insert(f.end(), expected.begin(), expected.end());
      return f;
    }
  };

  std::unique_ptr<Session> open(const fs::path &file, int32_t format, int32_t rate, size_t values) {
    EXPECT_NE(name(file), -1);
    return std::make_unique<Session>(filter, format, rate, values);
  }

  host::FilterApi filter;
  fs::path dir;
};

TEST_F(Capture, FilenamePreference) {
  const KezWord previous = name(dir / "a.wav");
  ASSERT_NE(previous, -1);
  EXPECT_STREQ(reinterpret_cast<const char *>(previous), "default.wav");
  EXPECT_STREQ(reinterpret_cast<const char *>(name(dir / "b.wav")), (dir / "a.wav").string().c_str());
  EXPECT_EQ(filter.set_provider_preference(1, "x.wav"), -1);
  EXPECT_EQ(filter.set_provider_preference(-1, "x.wav"), -1);
  EXPECT_EQ(filter.set_provider_preference(0, nullptr), -1);

  // Longer than 255 bytes: refused, nothing changes. Exactly 255: taken
  // whole, and the open creates that very file.
  const std::string prefix = (dir / "").string();
  const std::string longest = prefix + std::string(255 - prefix.size(), 'n');
  EXPECT_EQ(name(longest + "x"), -1);
  EXPECT_STREQ(reinterpret_cast<const char *>(name(longest)), (dir / "b.wav").string().c_str());
  {
    Session s(filter, 3, 48000, 16);
    ASSERT_NE(s.state, nullptr) << error();
  }
  EXPECT_EQ(size_of(longest), 44u);
  EXPECT_EQ(count_entries(dir), 1u);

  // The name a call returned, handed straight back, restores it.
  name(dir / "kept.wav");
  const KezWord replaced = name(dir / "passing.wav");
  EXPECT_STREQ(reinterpret_cast<const char *>(
                   filter.set_provider_preference(0, reinterpret_cast<const char *>(replaced))),
               (dir / "passing.wav").string().c_str());
  {
    Session s(filter, 3, 48000, 16);
    ASSERT_NE(s.state, nullptr) << error();
  }
  EXPECT_TRUE(fs::exists(dir / "kept.wav"));
  EXPECT_FALSE(fs::exists(dir / "passing.wav"));
}

TEST_F(Capture, ConversionAndClipping) {
  struct Golden {
    int32_t mix;
    int16_t pcm16;
    uint8_t pcm8;
  };
  const Golden golden[] = {
      {0, 0, 128},
      {2047, 0, 128},
      {2048, 1, 128},
      {-1, -1, 127},
      {-2048, -1, 127},
      {-2049, -2, 127},
      {524287, 255, 128},
      {524288, 256, 129},
      {-524288, -256, 127},
      {-524289, -257, 126},
      {67108863, 32767, 255},
      {67108864, 32767, 255},
      {std::numeric_limits<int32_t>::max(), 32767, 255},
      {-67108864, -32768, 0},
      {-67108865, -32768, 0},
      {std::numeric_limits<int32_t>::min(), -32768, 0},
  };
  std::vector<int32_t> mix;
  for (const Golden &g : golden) mix.push_back(g.mix);
  for (int32_t format : {1, 0}) {
    SCOPED_TRACE(format);
    auto s = open(dir / "clip.wav", format, 8000, mix.size());
    ASSERT_NE(s->state, nullptr) << error();
    s->mix(mix);
    ASSERT_EQ(s->close(), 0);
    const Bytes file = read_file(dir / "clip.wav");
    ASSERT_EQ(file.size(), 44 + mix.size() * (format ? 2 : 1));
    for (size_t i = 0; i < std::size(golden); ++i) {
      if (format)
        EXPECT_EQ(static_cast<int16_t>(file[44 + 2 * i] | file[45 + 2 * i] << 8), golden[i].pcm16)
            << golden[i].mix;
      else
        EXPECT_EQ(file[44 + i], golden[i].pcm8) << golden[i].mix;
    }
  }
}

TEST_F(Capture, CloseRightAfterOpenGivesTheBareHeader) {
  // 16-bit stereo at 48000, written out.
  const uint8_t stereo16[44] = {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                                ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x80, 0xBB, 0,   0,   0,   0xEE,
                                2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  EXPECT_EQ(header(3, 48000, 0), Bytes(std::begin(stereo16), std::end(stereo16)));
  struct Case {
    int32_t format, rate;
    uint16_t channels, bits;
    uint32_t bytes_per_second;
    uint16_t bytes_per_frame;
  };
  for (const Case c : {Case{3, 48000, 2, 16, 192000, 4}, Case{0, 22050, 1, 8, 22050, 1},
                       Case{1, 8000, 1, 16, 16000, 2}, Case{2, 11025, 2, 8, 22050, 2}}) {
    SCOPED_TRACE(c.format);
    auto s = open(dir / "empty.wav", c.format, c.rate, 512);
    ASSERT_NE(s->state, nullptr) << error();
    EXPECT_EQ(s->close(), 0);
    const Bytes file = read_file(dir / "empty.wav");
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(file, header(c.format, c.rate, 0));
    EXPECT_EQ(le32(file, 4), 36u);
    EXPECT_EQ(file[22], c.channels);
    EXPECT_EQ(file[34], c.bits);
    EXPECT_EQ(le32(file, 28), c.bytes_per_second);
    EXPECT_EQ(file[32], c.bytes_per_frame);
  }
}

// Four drivers at once, one of each format, each into its own file: the
// writer threads flush between the mixes (the header still says 0 until the
// close), and each file ends up exactly as its mixes give.
TEST_F(Capture, SeveralMixesWithFlushesInBetween) {
  struct Case {
    int32_t format, rate;
    size_t values;
  };
  const Case cases[] = {{3, 48000, 2048}, {2, 22050, 1000}, {1, 44100, 1500}, {0, 8000, 999}};
  std::vector<std::unique_ptr<Session>> sessions;
  for (const Case &c : cases) {
    sessions.push_back(open(dir / (std::to_string(c.format) + ".wav"), c.format, c.rate, c.values));
    ASSERT_NE(sessions.back()->state, nullptr) << error();
  }
  for (uint32_t round = 0; round < 3; ++round) {
    for (size_t i = 0; i < sessions.size(); ++i) sessions[i]->mix(pattern(cases[i].values, 10 * round + i));
    if (round == 2) break;
    for (size_t i = 0; i < sessions.size(); ++i) {
      const fs::path file = dir / (std::to_string(cases[i].format) + ".wav");
      ASSERT_TRUE(wait_for_size(file, 44 + sessions[i]->expected.size())) << "the writer did not flush";
#if !defined(_WIN32)  // there the capture holds its file against any reader
      const Bytes now = read_file(file);
      ASSERT_GE(now.size(), 44u);
      EXPECT_EQ(le32(now, 40), 0u) << "the header is completed at close";
#endif
    }
  }
  for (size_t i = 0; i < sessions.size(); ++i) {
    EXPECT_EQ(sessions[i]->close(), 0);
    EXPECT_EQ(read_file(dir / (std::to_string(cases[i].format) + ".wav")), sessions[i]->file_wanted())
        << "format " << cases[i].format;
  }
}

// Through the reference host's mixing loop: a 16-bit stereo voice at unity
// gain comes out of the file as the voice's own samples.
TEST_F(Capture, HostMixOfAVoiceIsTheFile) {
  const fs::path file = dir / "voice.wav";
  name(file);
  const uint32_t period = 512;
  std::vector<int16_t> voice(2 * 5 * period);
  for (size_t i = 0; i < voice.size() / 2; ++i) {
    voice[2 * i] = static_cast<int16_t>(std::lround(20000 * std::sin(0.05 * static_cast<double>(i))));
    voice[2 * i + 1] = static_cast<int16_t>(-voice[2 * i] / 2);
  }
  {
    host::Mixer mixer(44100, true, period);
    mixer.add_voice(voice, 2, 44100);
    std::string why;
    ASSERT_TRUE(mixer.add_driver_filter(provider("Capture Filter"), &why)) << why;
    mixer.mix();
    ASSERT_TRUE(wait_for_size(file, 44 + 4 * period));
    mixer.mix();
    mixer.mix();
    ASSERT_TRUE(wait_for_size(file, 44 + 3 * 4 * period));
    mixer.mix();
    mixer.mix();
    mixer.mix();  // the voice has ended: silence
  }
  const Bytes got = read_file(file);
  Bytes want = header(3, 44100, 6 * 4 * period);
  for (int16_t v : voice) put(want, static_cast<uint16_t>(v), 2);
  want.resize(want.size() + 4 * period, 0);
  EXPECT_EQ(got, want);
}

// Two mixes of 600000 bytes each: the second wraps at the ring's end, and
// the file still holds both in order.
TEST_F(Capture, DataWrapsAtTheRingsEnd) {
  const fs::path file = dir / "wrap.wav";
  auto s = open(file, 1, 48000, 300000);
  ASSERT_NE(s->state, nullptr) << error();
  s->mix(pattern(300000, 1));
  ASSERT_TRUE(wait_for_size(file, 44 + 600000));
  s->mix(pattern(300000, 2));
  ASSERT_TRUE(wait_for_size(file, 44 + 1200000));
  EXPECT_LT(s->record().write_pos.load() - s->record().ring, 600000) << "the second mix wrapped";
  s->mix(pattern(300000, 3));
  EXPECT_EQ(s->close(), 0);
  EXPECT_EQ(read_file(file), s->file_wanted());
}

// While the writer lags, a mix fills what is free (the ring's size less 2
// bytes at most) and the rest of it is lost; the file holds exactly what was
// accepted.
TEST_F(Capture, RingCapacityWhenTheWriterLags) {
  for (int32_t format : {0, 1}) {
    SCOPED_TRACE(format);
    const fs::path file = dir / "full.wav";
    const size_t first_fit = format ? (kRing - 2) / 2 : kRing - 2;
    const auto values = pattern(first_fit + 1000, 7);
    bool lagged = false;
    // The writer flushes every 300 ms; should it flush between the two
    // mixes, the case is run again.
    for (int attempt = 0; attempt < 5 && !lagged; ++attempt) {
      auto s = open(file, format, 48000, values.size());
      ASSERT_NE(s->state, nullptr) << error();
      std::copy(values.begin(), values.end(), s->mix_buffer.begin());
      s->api.postmix(s->state);
      s->api.postmix(s->state);
      // read_pos only moves on: still at the start, it was there for both.
      lagged = s->record().read_pos.load() == s->record().ring;
      EXPECT_EQ(s->close(), 0);
      if (lagged) {
        s->expected = pcm(std::span(values).first(first_fit), format);
        EXPECT_EQ(read_file(file), s->file_wanted());
      }
    }
    EXPECT_TRUE(lagged);
  }
}

TEST_F(Capture, EachOpenFailureLeavesNothingBehind) {
  struct Case {
    const char *what;
    const char *message;
    std::function<void()> arrange;
  };
  // A capture first, so that any helper thread the runtime starts along
  // with the first thread is already there.
  name(dir / "ok.wav");
  { Session warm_up(filter, 3, 48000, 64); }
  std::vector<Case> cases = {
      {"empty name", "NULL filename", [&] { name(""); }},
      {"record", "Out of memory", [&] { host::fail_nth_allocation(1); }},
      {"ring", "Could not allocate capture buffer", [&] { host::fail_allocations_of_size(kRing); }},
      {"file", "Could not create file", [&] { name(dir / "missing" / "x.wav"); }},
  };
#if !defined(_WIN32)
  std::unique_ptr<Limit> limit;
  cases.push_back({"event", "Could not create thread event", [&] {
                     // One descriptor left: the event's pipe needs two.
                     const int lowest_free = ::open("/dev/null", O_RDONLY);
                     ::close(lowest_free);
                     limit = std::make_unique<Limit>(RLIMIT_NOFILE, static_cast<rlim_t>(lowest_free + 1));
                   }});
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    name(dir / "ok.wav");
    const auto before = host::alloc_stats();
    const size_t descriptors = open_descriptors(), threads = running_threads();
    c.arrange();
    int32_t buffer[64] = {};
    const DriverHandle driver = host::create_driver(48000, 3);
    EXPECT_EQ(filter.open_driver(driver, buffer, sizeof buffer), nullptr);
#if !defined(_WIN32)
    limit.reset();
#endif
    host::clear_fault_injection();
    EXPECT_EQ(error(), c.message);
    const auto after = host::alloc_stats();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.live_bytes, before.live_bytes);
    if (std::string(c.what) == "empty name") {
      EXPECT_EQ(after.alloc_calls, before.alloc_calls) << "allocated before the check";
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_LE(threads_after_join(threads), threads);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    host::destroy_driver(driver);
  }
  // The provider works again.
  name(dir / "ok.wav");
  Session s(filter, 3, 48000, 64);
  EXPECT_NE(s.state, nullptr);
}

// A capture holds its file against every other open of it: a second capture
// (and any other process) cannot take it, even after some other descriptor
// of the file was closed, and the refused open leaves the data alone.
TEST_F(Capture, FileIsSharedWithNobody) {
  LeakCheck leaks;
  const fs::path file = dir / "held.wav";
  const fs::path other = dir / "other.wav";
  auto first = open(file, 1, 48000, 1000);
  ASSERT_NE(first->state, nullptr) << error();
  first->mix(pattern(1000, 3));
  ASSERT_TRUE(wait_for_size(file, 44 + 2000));

#if !defined(_WIN32)
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the file is not locked";
  ::close(fd);
  if (fs::exists("/usr/bin/flock")) {
    EXPECT_EQ(std::system(("/usr/bin/flock -n -E 99 '" + file.string() + "' true").c_str()) >> 8, 99)
        << "another process took the file";
  }
#else
  EXPECT_FALSE(std::ifstream(file, std::ios::binary).is_open()) << "the file is shared";
#endif

  const size_t threads = running_threads();
  {
    Session second(filter, 1, 48000, 1000);  // same name, no change between
    EXPECT_EQ(second.state, nullptr);
    EXPECT_EQ(error(), "Could not create file");
  }
  EXPECT_LE(threads_after_join(threads), threads);
  EXPECT_EQ(size_of(file), 44u + 2000u) << "the refused open truncated the file";

  // A different name meanwhile: a second driver captured at once.
  auto second = open(other, 0, 8000, 500);
  ASSERT_NE(second->state, nullptr) << error();
  second->mix(pattern(500, 4));
  first->mix(pattern(1000, 5));
  EXPECT_EQ(first->close(), 0);
  EXPECT_EQ(second->close(), 0);
  EXPECT_EQ(read_file(file), first->file_wanted());
  EXPECT_EQ(read_file(other), second->file_wanted());

  // Closed: the name is free again.
  auto again = open(file, 1, 48000, 10);
  EXPECT_NE(again->state, nullptr) << error();
}

#if !defined(_WIN32)
// The file may not grow past a limit (as on a full device): the writes stop
// short, and the header describes exactly the data the file holds.
TEST_F(Capture, WriteFailureKeepsTheHeaderTrue) {
  std::signal(SIGXFSZ, SIG_IGN);
  const fs::path file = dir / "short.wav";
  {
    Limit limit(RLIMIT_FSIZE, 44 + 5000);
    auto s = open(file, 1, 48000, 6000);
    ASSERT_NE(s->state, nullptr) << error();
    s->mix(pattern(6000, 9));
    ASSERT_TRUE(wait_for_size(file, 44 + 5000));
    s->mix(pattern(6000, 10));
    EXPECT_EQ(s->close(), 0);
    EXPECT_EQ(error(), "");
    const Bytes got = read_file(file);
    ASSERT_EQ(got.size(), 44u + 5000u);
    Bytes want = header(1, 48000, 5000);
    want.insert(want.end(), s->expected.begin(), s->expected.begin() + 5000);
    EXPECT_EQ(got, want);
  }

  // The device is full at the open and has room again later: the data still
  // goes after the 44 bytes the header will take, and the header written at
  // close describes it.
  {
    auto limit = std::make_unique<Limit>(RLIMIT_FSIZE, 10);
    auto s = open(file, 1, 48000, 300);
    ASSERT_NE(s->state, nullptr) << error();
    limit.reset();
    s->mix(pattern(300, 13));
    EXPECT_TRUE(wait_for_size(file, 44 + 600));
    s->mix(pattern(300, 14));
    EXPECT_EQ(s->close(), 0);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(read_file(file), s->file_wanted());
  }

  // Not even the header fits: the close reports it, and still releases
  // everything and returns 0.
  LeakCheck leaks;
  const size_t descriptors = open_descriptors(), threads = running_threads();
  {
    Limit limit(RLIMIT_FSIZE, 10);
    auto s = open(file, 1, 48000, 100);
    ASSERT_NE(s->state, nullptr) << error();
    s->mix(pattern(100, 11));
    EXPECT_EQ(error(), "") << "the open does not look at its header write";
    EXPECT_EQ(s->close(), 0);
  }
  EXPECT_EQ(error(), "Could not write file");
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_LE(threads_after_join(threads), threads);
}
#endif

// Once the data chunk is as large as a header can describe, further data is
// dropped: the sizes stay at their largest true values instead of wrapping.
TEST_F(Capture, DataStopsAtTheLargestSizeAHeaderCanHold) {
  const fs::path file = dir / "huge.wav";
  auto s = open(file, 0, 8000, 1000);
  ASSERT_NE(s->state, nullptr) << error();
  // As if 4 GiB less 136 bytes had been written already.
  s->record().data_bytes = capture::kMaxDataBytes - 100;
  s->mix(pattern(1000, 12), 100);
  EXPECT_EQ(s->close(), 0);
  const Bytes got = read_file(file);
  ASSERT_EQ(got.size(), 44u + 100u);
  EXPECT_EQ(le32(got, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(got, 40), 0xFFFFFFFFu - 36);
  EXPECT_TRUE(std::equal(s->expected.begin(), s->expected.end(), got.begin() + 44));
}

// A host thread mixing into two captures while their writers flush (and
// take turns on the process-wide lock), through several wraps of each ring.
// The mixing never outruns the writer, so both files hold every mix.
TEST(CaptureStress, MixingWhileTheWritersFlush) {
  LeakCheck leaks;
  auto capture = api("Capture Filter");
  capture.startup();
  const fs::path dir = make_temp_dir();
  struct Stream {
    Stream(fs::path f, int32_t fmt, size_t v) : file(std::move(f)), format(fmt), values(v) {}
    fs::path file;
    int32_t format;
    size_t values;
    DriverHandle driver = 0;
    std::vector<int32_t> mix;
    void *state = nullptr;
    Bytes expected;
  };
  Stream streams[] = {{dir / "a.wav", 3, 4096}, {dir / "b.wav", 0, 3000}};
  for (Stream &s : streams) {
    s.driver = host::create_driver(48000, s.format);
    s.mix.resize(s.values);
    capture.set_provider_preference(0, s.file.string().c_str());
    s.state = capture.open_driver(s.driver, s.mix.data(), static_cast<uint32_t>(s.values * 4));
    ASSERT_NE(s.state, nullptr);
  }
  const uint64_t total = 3 * kRing;
  for (uint32_t round = 0; streams[0].expected.size() < total; ++round) {
    for (Stream &s : streams) {
      const size_t bytes = s.values * ((s.format & 1) ? 2 : 1);
      // Leave room for a piece the writer has written but not yet passed.
      while (s.expected.size() + bytes - (std::max<uint64_t>(size_of(s.file), 44) - 44) >
             kRing - 2 - 2 * 32768)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto values = pattern(s.values, round);
      std::copy(values.begin(), values.end(), s.mix.begin());
      capture.postmix(s.state);
      const Bytes got = pcm(values, s.format);
      s.expected.insert(s.expected.end(), got.begin(), got.end());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (Stream &s : streams) {
    EXPECT_EQ(capture.close_driver(s.state), 0);
    host::destroy_driver(s.driver);
    Bytes want = header(s.format, 48000, static_cast<uint32_t>(s.expected.size()));
    want.insert(want.end(), s.expected.begin(), s.expected.end());
    EXPECT_TRUE(read_file(s.file) == want) << s.file;
  }
  capture.set_provider_preference(0, "default.wav");
  capture.shutdown();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kez::test
