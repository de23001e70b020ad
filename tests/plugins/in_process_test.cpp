// The plug-in libraries loaded as a host loads them (dlopen, the descriptor
// functions) and driven directly: run() allocates nothing, takes no lock and
// makes no system call; any block length and buffers that alias give the
// same values; activation starts afresh; the float scale at its edges; two
// instances on two threads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "plugins/catalog.h"

#if !defined(KEZ_NO_REALTIME_WATCH)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <cstddef>
#endif

namespace kez::plugins::test {
namespace {

// One plug-in of one of the two libraries, behind the calls both formats have.
class Loaded {
 public:
  Loaded(const LV2_Descriptor *lv2, const LADSPA_Descriptor *ladspa) : lv2_(lv2), ladspa_(ladspa) {}
  Loaded(const Loaded &) = delete;
  ~Loaded() { cleanup(); }

  bool instantiate(double rate) {
    handle_ = lv2_ ? lv2_->instantiate(lv2_, rate, "", nullptr)
                   : ladspa_->instantiate(ladspa_, static_cast<unsigned long>(rate));
    return handle_ != nullptr;
  }
  void connect(uint32_t port, float *data) {
    lv2_ ? lv2_->connect_port(handle_, port, data) : ladspa_->connect_port(handle_, port, data);
  }
  void activate() {
    if (lv2_ && lv2_->activate) lv2_->activate(handle_);
    if (ladspa_ && ladspa_->activate) ladspa_->activate(handle_);
  }
  void deactivate() {
    if (lv2_ && lv2_->deactivate) lv2_->deactivate(handle_);
    if (ladspa_ && ladspa_->deactivate) ladspa_->deactivate(handle_);
  }
  void run(uint32_t frames) { lv2_ ? lv2_->run(handle_, frames) : ladspa_->run(handle_, frames); }
  void cleanup() {
    if (handle_ != nullptr) lv2_ ? lv2_->cleanup(handle_) : ladspa_->cleanup(handle_);
    handle_ = nullptr;
  }

 private:
  const LV2_Descriptor *lv2_;
  const LADSPA_Descriptor *ladspa_;
  void *handle_ = nullptr;
};

// Both libraries, as they are built.
struct Libraries {
  Libraries() {
    // RTLD_NOW: every symbol is bound at load, not on a first call in run().
    lv2 = dlopen(KEZ_LV2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ladspa = dlopen(KEZ_LADSPA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lv2) lv2_descriptor = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lv2, "lv2_descriptor"));
    if (ladspa)
      ladspa_descriptor = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspa, "ladspa_descriptor"));
  }
  void *lv2 = nullptr;
  void *ladspa = nullptr;
  LV2_Descriptor_Function lv2_descriptor = nullptr;
  LADSPA_Descriptor_Function ladspa_descriptor = nullptr;
};
const Libraries &libraries() {
  static const Libraries l;
  return l;
}

enum class Format { Lv2, Ladspa };
const char *format_name(Format f) { return f == Format::Lv2 ? "LV2" : "LADSPA"; }

Loaded load(Format format, size_t index) {
  const Libraries &l = libraries();
  if (format == Format::Lv2) return Loaded(l.lv2_descriptor(static_cast<uint32_t>(index)), nullptr);
  return Loaded(nullptr, l.ladspa_descriptor(index));
}

// Host-side buffers: audio of `frames` frames per channel, one value per control.
struct Buffers {
  Buffers(const Plugin &p, size_t frames) : plugin(p) {
    for (uint32_t c = 0; c < p.channels(); ++c) {
      in.emplace_back(frames);
      out.emplace_back(frames, -1.0f);
    }
    controls.resize(p.effect().params.size());
  }
  // Audio ports at `offset` frames into the buffers.
  void connect(Loaded &l, size_t offset) {
    for (uint32_t c = 0; c < plugin.channels(); ++c) {
      l.connect(c, in[c].data() + offset);
      l.connect(plugin.channels() + c, out[c].data() + offset);
    }
  }
  void connect_controls(Loaded &l) {
    for (uint32_t k = 0; k < controls.size(); ++k) l.connect(plugin.first_control() + k, &controls[k]);
  }
  const Plugin &plugin;
  std::vector<std::vector<float>> in, out;
  std::vector<float> controls;
};

// Every control at 30 % of its range (toggles turned over): a setting the
// effect must be given once, not at every block.
void set_other(Buffers &b) {
  for (size_t k = 0; k < b.controls.size(); ++k) {
    const ParamInfo &info = b.plugin.effect().params[k];
    b.controls[k] = info.control == Control::Toggle
                        ? (info.default_value != 0.0f ? 0.0f : 1.0f)
                        : info.lower + (upper_at(info, 48000.0f) - info.lower) * 0.3f;
  }
}

void fill_input(Buffers &b) {
  uint32_t seed = 12345;
  for (auto &channel : b.in) {
    for (size_t n = 0; n < channel.size(); ++n) {
      seed = seed * 1664525u + 1013904223u;
      channel[n] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(n)) +
                                      0.1 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5));
    }
    channel[0] = 1.0f;
  }
}

constexpr uint32_t kBlocks[] = {0, 1, 777, 8192, 64, 0, 3};
constexpr size_t kTotal = std::accumulate(std::begin(kBlocks), std::end(kBlocks), size_t{0});

// Runs the whole input in blocks of the given lengths.
void run_blocks(Loaded &l, Buffers &b, std::span<const uint32_t> blocks) {
  size_t at = 0;
  for (const uint32_t n : blocks) {
    b.connect(l, at);
    l.run(n);
    at += n;
  }
}

struct Case {
  Format format;
  size_t index;
};
std::vector<Case> every_plugin() {
  std::vector<Case> cases;
  for (const Format f : {Format::Lv2, Format::Ladspa})
    for (size_t i = 0; i < all().size(); ++i) cases.push_back({f, i});
  return cases;
}

TEST(PluginLibraries, LoadWithEveryPlugin) {
  const Libraries &l = libraries();
  ASSERT_NE(l.lv2_descriptor, nullptr) << dlerror();
  ASSERT_NE(l.ladspa_descriptor, nullptr) << dlerror();
  for (size_t i = 0; i < all().size(); ++i) {
    ASSERT_NE(l.lv2_descriptor(static_cast<uint32_t>(i)), nullptr);
    EXPECT_EQ(l.lv2_descriptor(static_cast<uint32_t>(i))->URI, all()[i].uri());
    ASSERT_NE(l.ladspa_descriptor(i), nullptr);
    EXPECT_EQ(l.ladspa_descriptor(i)->PortCount, all()[i].port_count());
  }
  EXPECT_EQ(l.lv2_descriptor(static_cast<uint32_t>(all().size())), nullptr);
  EXPECT_EQ(l.ladspa_descriptor(all().size()), nullptr);
}

// A plug-in is made at any rate up to 1.536 MHz and refused above it (the
// delays would otherwise take memory in proportion to any rate a host
// gives), and at no rate at all.
TEST(PluginLibraries, RatesAboveTheHighestAreRefused) {
  for (const Case &c : every_plugin()) {
    const Plugin &p = all()[c.index];
    SCOPED_TRACE(std::string(format_name(c.format)) + " " + p.uri());
    for (const double rate : {8000.0, 1536000.0}) {
      Loaded l = load(c.format, c.index);
      ASSERT_TRUE(l.instantiate(rate)) << rate;
      Buffers b(p, 64);
      fill_input(b);
      b.connect(l, 0);
      b.connect_controls(l);
      l.activate();
      l.run(64);
      EXPECT_TRUE(std::isfinite(b.out[0][63])) << rate;
    }
    for (const double rate : {1536001.0, 1e8, 2147483647.0, 0.0}) {
      Loaded l = load(c.format, c.index);
      EXPECT_FALSE(l.instantiate(rate)) << rate;
    }
    if (c.format == Format::Lv2) {
      Loaded l = load(c.format, c.index);
      EXPECT_FALSE(l.instantiate(std::nextafter(1536000.0, 2e6)));
      EXPECT_FALSE(l.instantiate(std::numeric_limits<double>::quiet_NaN()));
      EXPECT_FALSE(l.instantiate(-48000.0));
    }
  }
}

// A plug-in with every control at 30 % of its range, activated and run in
// 512-frame blocks on separate buffers.
void run_reference(const Case &c, Buffers &b) {
  Loaded l = load(c.format, c.index);
  ASSERT_TRUE(l.instantiate(48000));
  b.connect_controls(l);
  l.activate();
  std::vector<uint32_t> blocks(kTotal / 512, 512);
  blocks.push_back(kTotal % 512);
  run_blocks(l, b, blocks);
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Blocks of 0, 1, odd and 8192 frames, with each output on its own input
// (in place) or, in stereo, on the other channel's input (crossed), give what
// 512-frame blocks on separate buffers give.
TEST(PluginLibraries, AnyBlockLengthAndAliasedBuffersGiveTheSameValues) {
  for (const Case &c : every_plugin()) {
    const Plugin &p = all()[c.index];
    SCOPED_TRACE(std::string(format_name(c.format)) + " " + p.uri());
    Buffers expected(p, kTotal);
    fill_input(expected);
    set_other(expected);
    run_reference(c, expected);

    for (const bool crossed : {false, true}) {
      if (crossed && !p.stereo) continue;
      SCOPED_TRACE(crossed ? "crossed" : "in place");
      Buffers b(p, kTotal);
      fill_input(b);
      set_other(b);
      Loaded l = load(c.format, c.index);
      ASSERT_TRUE(l.instantiate(48000));
      b.connect_controls(l);
      l.activate();
      auto output_of = [&](uint32_t ch) -> std::vector<float> & { return b.in[crossed ? 1 - ch : ch]; };
      size_t at = 0;
      for (const uint32_t n : kBlocks) {
        for (uint32_t ch = 0; ch < p.channels(); ++ch) {
          l.connect(ch, b.in[ch].data() + at);
          l.connect(p.channels() + ch, output_of(ch).data() + at);
        }
        l.run(n);
        at += n;
      }
      for (uint32_t ch = 0; ch < p.channels(); ++ch)
        EXPECT_TRUE(same_bits(output_of(ch), expected.out[ch])) << ch;
    }
  }
}

// After deactivate and activate a plug-in starts afresh: the same input gives
// the same output again, and a control set before is given to the new start.
TEST(PluginLibraries, ActivateStartsAfresh) {
  for (const Case &c : every_plugin()) {
    const Plugin &p = all()[c.index];
    SCOPED_TRACE(std::string(format_name(c.format)) + " " + p.uri());
    Buffers expected(p, kTotal);
    fill_input(expected);
    set_other(expected);
    run_reference(c, expected);

    Buffers b(p, kTotal);
    fill_input(b);
    set_other(b);
    Loaded l = load(c.format, c.index);
    ASSERT_TRUE(l.instantiate(48000));
    b.connect_controls(l);
    for (int pass = 0; pass < 2; ++pass) {
      l.activate();
      run_blocks(l, b, kBlocks);
      for (uint32_t ch = 0; ch < p.channels(); ++ch)
        EXPECT_TRUE(same_bits(b.out[ch], expected.out[ch])) << pass;
      l.deactivate();
    }
  }
}

// The float scale at its edges, through a plug-in that passes its input
// through unchanged (the surround encoder at the front): 1.0 is 2^26 in the
// mix, a value rounds to the nearest mix value with ties to even, the mix's
// range clamps (its top, 2^31 - 1, comes back rounded to a float: 32), and
// NaN gives 0.
TEST(PluginLibraries, FloatScaleThroughAPassThrough) {
  constexpr float kUnit = 0x1p-26f;  // one mix value
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    float in, out;
  } kCases[] = {
      {1.0f, 1.0f},
      {-1.0f, -1.0f},
      {0.5f * kUnit, 0.0f},          // tie: to even 0
      {1.5f * kUnit, 2.0f * kUnit},  // tie: to even 2
      {2.5f * kUnit, 2.0f * kUnit},
      {-1.5f * kUnit, -2.0f * kUnit},
      {0.49f * kUnit, 0.0f},
      {0.51f * kUnit, kUnit},
      {0.3f, 0.3f},  // 20132660 / 2^26
      {31.0f, 31.0f},
      {40.0f, 32.0f},  // 2^31 - 1, rounded to a float
      {-40.0f, -32.0f},
      {kInf, 32.0f},
      {-kInf, -32.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
  };
  size_t surround = all().size();
  for (size_t i = 0; i < all().size(); ++i)
    if (all()[i].family->slug == std::string_view("surround")) surround = i;
  ASSERT_LT(surround, all().size());
  for (const Format f : {Format::Lv2, Format::Ladspa}) {
    SCOPED_TRACE(format_name(f));
    Buffers b(all()[surround], std::size(kCases));
    for (size_t i = 0; i < std::size(kCases); ++i) b.in[0][i] = b.in[1][i] = kCases[i].in;
    for (size_t k = 0; k < b.controls.size(); ++k)
      b.controls[k] = all()[surround].effect().params[k].default_value;
    Loaded l = load(f, surround);
    ASSERT_TRUE(l.instantiate(44100));
    b.connect_controls(l);
    l.activate();
    b.connect(l, 0);
    l.run(static_cast<uint32_t>(std::size(kCases)));
    for (size_t i = 0; i < std::size(kCases); ++i) {
      EXPECT_EQ(std::bit_cast<uint32_t>(b.out[0][i]), std::bit_cast<uint32_t>(kCases[i].out))
          << kCases[i].in << " gave " << b.out[0][i];
      EXPECT_EQ(std::bit_cast<uint32_t>(b.out[1][i]), std::bit_cast<uint32_t>(kCases[i].out));
    }
  }
}

// Two instances of one plug-in on two threads at once, each with its own
// input, give what each gives alone.
TEST(Concurrency, PluginInstancesOnTwoThreads) {
  for (const size_t index : {size_t{0}, all().size() - 1}) {
    const Plugin &p = all()[index];
    SCOPED_TRACE(p.uri());
    auto render = [&](Buffers &b, uint32_t seed) {
      for (auto &channel : b.in)
        for (auto &v : channel) {
          seed = seed * 1664525u + 1013904223u;
          v = static_cast<float>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
        }
      set_other(b);
      Loaded l = load(Format::Lv2, index);
      if (!l.instantiate(48000)) return;
      b.connect_controls(l);
      l.activate();
      for (int i = 0; i < 50; ++i) run_blocks(l, b, kBlocks);
    };
    Buffers alone1(p, kTotal), alone2(p, kTotal), together1(p, kTotal), together2(p, kTotal);
    render(alone1, 1);
    render(alone2, 2);
    std::thread t1([&] { render(together1, 1); });
    std::thread t2([&] { render(together2, 2); });
    t1.join();
    t2.join();
    for (uint32_t ch = 0; ch < p.channels(); ++ch) {
      EXPECT_TRUE(same_bits(together1.out[ch], alone1.out[ch]));
      EXPECT_TRUE(same_bits(together2.out[ch], alone2.out[ch]));
    }
  }
}

#if !defined(KEZ_NO_REALTIME_WATCH)
// ---- real-time safety ----------------------------------------------------------
// The test program defines the allocator's and the locks' entry points
// itself (exported, so the plug-ins' calls reach them) and counts the calls
// made while `watching`; a forked child runs the plug-in under a seccomp
// filter that traps every system call but the report's write and the exit.

struct Report {
  int allocations;
  int locks;
  int syscall;  // the trapped call's number, or -1
};
int report_fd = -1;
std::atomic<bool> watching{false};
Report counts{0, 0, -1};

void on_syscall(int, siginfo_t *info, void *) {
  watching = false;
  counts.syscall = info->si_syscall;
  ::syscall(SYS_write, report_fd, &counts, sizeof counts);
  ::syscall(SYS_exit_group, 3);
}

void watch_system_calls() {
  struct sigaction sa {};
  sa.sa_sigaction = on_syscall;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSYS, &sa, nullptr);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(report_fd), 4, 5),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 1, 2),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) ::syscall(SYS_exit_group, 4);
}

// In the child: a plug-in set up outside the watch, then its blocks (with a
// control moved between two of them and the ports reconnected before each)
// under it.
[[noreturn]] void run_watched(const Case &c) {
  const Plugin &p = all()[c.index];
  Buffers b(p, kTotal);
  fill_input(b);
  set_other(b);
  Loaded l = load(c.format, c.index);
  if (!l.instantiate(48000)) ::syscall(SYS_exit_group, 5);
  b.connect_controls(l);
  l.activate();
  watch_system_calls();
  watching = true;
  size_t at = 0;
  for (size_t i = 0; i < std::size(kBlocks); ++i) {
    if (i == 3 && !b.controls.empty()) b.controls[0] = b.plugin.effect().params[0].default_value;
    b.connect(l, at);
    l.run(kBlocks[i]);
    at += kBlocks[i];
  }
  watching = false;
  ::syscall(SYS_write, report_fd, &counts, sizeof counts);
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

TEST(PluginRealtime, RunAllocatesNothingLocksNothingAndMakesNoSystemCall) {
  for (const Case &c : every_plugin()) {
    SCOPED_TRACE(std::string(format_name(c.format)) + " " + all()[c.index].uri());
    libraries();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      report_fd = fds[1];
      run_watched(c);
    }
    close(fds[1]);
    Report r{-1, -1, -1};
    const ssize_t got = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "system call " << r.syscall << " in run() (3), or no filter (4), or "
                                      << "no instance (5)";
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof r));
    EXPECT_EQ(r.allocations, 0);
    EXPECT_EQ(r.locks, 0);
    EXPECT_EQ(r.syscall, -1);
  }
}
#endif  // !KEZ_NO_REALTIME_WATCH

}  // namespace
}  // namespace kez::plugins::test

#if !defined(KEZ_NO_REALTIME_WATCH)
// The interposed entry points: counted while watching, then the C library's.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
void allocation() {
  if (kez::plugins::test::watching) ++kez::plugins::test::counts.allocations;
}
void lock() {
  if (kez::plugins::test::watching) ++kez::plugins::test::counts.locks;
}
template <class F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
void *malloc(size_t n) {
  allocation();
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  allocation();
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
  allocation();
  return __libc_realloc(p, n);
}
void free(void *p) {
  if (p != nullptr) allocation();
  __libc_free(p);
}
void *aligned_alloc(size_t align, size_t n) {
  allocation();
  return __libc_memalign(align, n);
}
void *memalign(size_t align, size_t n) {
  allocation();
  return __libc_memalign(align, n);
}
int posix_memalign(void **out, size_t align, size_t n) {
  allocation();
  *out = __libc_memalign(align, n);
  return *out != nullptr ? 0 : ENOMEM;
}

int pthread_mutex_lock(pthread_mutex_t *m) {
  static const auto real = next<int (*)(pthread_mutex_t *)>("pthread_mutex_lock");
  lock();
  return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t *m) {
  static const auto real = next<int (*)(pthread_mutex_t *)>("pthread_mutex_trylock");
  lock();
  return real(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t *l) {
  static const auto real = next<int (*)(pthread_rwlock_t *)>("pthread_rwlock_rdlock");
  lock();
  return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t *l) {
  static const auto real = next<int (*)(pthread_rwlock_t *)>("pthread_rwlock_wrlock");
  lock();
  return real(l);
}
int pthread_spin_lock(pthread_spinlock_t *l) {
  static const auto real = next<int (*)(pthread_spinlock_t *)>("pthread_spin_lock");
  lock();
  return real(l);
}
int sem_wait(sem_t *s) {
  static const auto real = next<int (*)(sem_t *)>("sem_wait");
  lock();
  return real(s);
}
}
#endif  // !KEZ_NO_REALTIME_WATCH
