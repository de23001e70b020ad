#include "kezfx/tool.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

extern char **environ;

namespace kezfx::test {

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// Starts a program (`words`: its path and its arguments) in `cwd`, reading
// nothing, its output and messages into files.
pid_t start_process(std::vector<std::string> words, const fs::path &cwd, const fs::path &out,
                    const fs::path &err, const Limits &limits = {}) {
  // These pointers refer into `words`, taken by value so that its strings are writable and outlive
  // the spawn call. The list must end with a null.
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child, so relative `out` and `err` paths are resolved
  // before the change to `cwd`.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child inherits the limit; this process sets it only around the spawn.
  struct rlimit before {};
  // Lowering the soft limit alone lets it be raised again afterwards, which a lowered hard limit
  // would not allow an ordinary process. Until then the limit holds for this whole process, its
  // other threads included.
  getrlimit(RLIMIT_FSIZE, &before);
  if (limits.file_bytes != 0) {
    struct rlimit limited = before;
    limited.rlim_cur = limits.file_bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Overrides go first, then the inherited entries whose name none of them has: with A=1 given and
  // A=2, B=3 inherited, the child gets A=1, B=3.
  std::vector<std::string> env_words = limits.environment;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(limits.environment.begin(), limits.environment.end(),
                     [&](const std::string &x) { return x.substr(0, x.find('=')) == name; }))
      env_words.push_back(entry);
  }
  // Pointers are taken once `env_words` is complete, as a later push_back could move the strings.
  std::vector<char *> envp;
  for (auto &w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, and takes words[0] as a path without searching
  // PATH.
  const int rc = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  if (limits.file_bytes != 0) setrlimit(RLIMIT_FSIZE, &before);
  posix_spawn_file_actions_destroy(&actions);
  // The limit is already restored here, on failure too. The -1 makes Running::wait() return at
  // once with the default Outcome.
  if (rc != 0) {
    ADD_FAILURE() << "spawn failed: " << std::strerror(rc);
    return -1;
  }
  return pid;
}

pid_t start_kezfx(const std::vector<std::string> &args, const fs::path &cwd, const fs::path &out,
                  const fs::path &err, const Limits &limits = {}, const fs::path &peak = {}) {
  std::vector<std::string> words;
  // The memory figure goes to a file of its own, so that it does not mix with the program's
  // messages in `err`.
  if (limits.measure_peak) words = {"/usr/bin/time", "-f", "%M", "-o", peak.string()};
  words.push_back(KEZFX_PATH);
  words.insert(words.end(), args.begin(), args.end());
  return start_process(std::move(words), cwd, out, err, limits);
}

Outcome spawn(const std::vector<std::string> &args, const fs::path &cwd, const fs::path &out,
              const fs::path &err, const Limits &limits = {}) {
  const fs::path peak = limits.measure_peak ? fs::path(out.string() + ".peak") : fs::path();
  return Running(start_kezfx(args, cwd, out, err, limits, peak), out, err, peak).wait();
}

struct Listing {
  std::vector<std::string> providers;
  std::vector<bool> per_sample;
};

// The static runs the program at the first call and keeps the result. The process id in the file
// names keeps test processes running side by side apart.
const Listing &listing_of_module() {
  static const Listing listing = [] {
    Listing l;
    const fs::path tmp = fs::temp_directory_path();
    const std::string tag = std::to_string(::getpid());
    const Outcome r =
        spawn({"list"}, tmp, tmp / ("kezfx-list-" + tag + ".out"), tmp / ("kezfx-list-" + tag + ".err"));
    fs::remove(tmp / ("kezfx-list-" + tag + ".out"));
    fs::remove(tmp / ("kezfx-list-" + tag + ".err"));
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      // A heading such as "Chorus Filter  (per-voice filter, version 1.0)" gives the name before
      // the two spaces and true for per_sample. Indented parameter and note lines are passed over.
      const size_t mark = line.find("  (");
      if (line.empty() || line[0] == ' ' || line[0] == '(' || mark == std::string::npos) continue;
      l.providers.push_back(line.substr(0, mark));
      l.per_sample.push_back(line.find("per-voice filter") != std::string::npos);
    }
    return l;
  }();
  return listing;
}

}  // namespace

void ToolTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "kezfx-test-XXXXXX").string();
  // mkdtemp replaces the X's in `pattern` itself, so the folder's real name is there afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ToolTest::TearDown() {
  std::error_code ec;
  // The error_code forms do not throw when a test left no such file. The capture files lie outside
  // the folder and need their own removal.
  fs::remove_all(dir_, ec);
  fs::remove(dir_.string() + ".out", ec);
  fs::remove(dir_.string() + ".err", ec);
}

// Gives a result once: pid_ is then -1, and a second call returns status -1 with empty text.
Outcome Running::wait() {
  Outcome run;
  if (pid_ <= 0) return run;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // An exit with 3 gives 3, an end by signal 9 gives 137, as a shell reports it.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = slurp(out_);
  run.err = slurp(err_);
  if (!peak_.empty()) {
    // The last line of GNU time's report (earlier ones tell of a failure).
    std::istringstream report(slurp(peak_));
    for (std::string line; std::getline(report, line);) run.peak_kib = std::atol(line.c_str());
    fs::remove(peak_);
  }
  return run;
}

Outcome ToolTest::kezfx(const std::vector<std::string> &args, const Limits &limits) const {
  return spawn(args, dir_, dir_.string() + ".out", dir_.string() + ".err", limits);
}

Outcome ToolTest::shell(const std::string &command) const {
  const fs::path out = dir_.string() + ".out", err = dir_.string() + ".err";
  // The assignment is part of the shell line, so `command` can use $KEZFX; the quotes keep a path
  // with spaces whole.
  const std::string line = "KEZFX='" KEZFX_PATH "' && " + command;
  return Running(start_process({"/bin/sh", "-c", line}, dir_, out, err), out, err).wait();
}

// The run shares its capture files with kezfx() and shell(), which truncate them, so wait for it
// before starting another in the same test.
Running ToolTest::start(const std::vector<std::string> &args) const {
  const fs::path out = dir_.string() + ".out", err = dir_.string() + ".err";
  return Running(start_kezfx(args, dir_, out, err), out, err);
}

std::vector<std::string> ToolTest::listing() const {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

bool registered(const std::string &provider) {
  const auto &l = listing_of_module();
  return std::find(l.providers.begin(), l.providers.end(), provider) != l.providers.end();
}

std::vector<std::string> registered_providers() { return listing_of_module().providers; }

bool is_per_sample(const std::string &provider) {
  const auto &l = listing_of_module();
  // The two vectors run in parallel by index. An unknown provider gives false, like a known one of
  // another kind.
  for (size_t i = 0; i < l.providers.size(); ++i)
    if (l.providers[i] == provider) return l.per_sample[i];
  return false;
}

Audio read_audio(const fs::path &path) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  Audio a;
  if (f == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return a;
  }
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.format = info.format;
  // Block by block: a stream's header may not know its length.
  std::vector<double> block(4096 * static_cast<size_t>(info.channels));
  // libsndfile counts frames here, not values: 100 stereo frames append 200 values.
  for (sf_count_t got; (got = sf_readf_double(f, block.data(), 4096)) > 0;)
    a.values.insert(a.values.end(), block.begin(), block.begin() + got * info.channels);
  sf_close(f);
  return a;
}

std::vector<int> read_pcm16(const fs::path &path) {
  std::vector<int> out;
  // Undoes the scaling to full scale 1.0: -0.5 becomes -16384.
  for (double v : read_audio(path).values) out.push_back(static_cast<int>(std::lround(v * 32768.0)));
  return out;
}

namespace {

sf_count_t write_frames(SNDFILE *f, const int16_t *v, sf_count_t n) { return sf_writef_short(f, v, n); }
sf_count_t write_frames(SNDFILE *f, const int *v, sf_count_t n) { return sf_writef_int(f, v, n); }
sf_count_t write_frames(SNDFILE *f, const float *v, sf_count_t n) { return sf_writef_float(f, v, n); }
sf_count_t write_frames(SNDFILE *f, const double *v, sf_count_t n) { return sf_writef_double(f, v, n); }

// A file of `format` (container | encoding) with interleaved samples as
// libsndfile's writer of their type takes them.
template <class Sample>
void write_samples(const fs::path &path, int format, int rate, int channels,
                   const std::vector<Sample> &samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  write_frames(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(f);
}

}  // namespace

void write_pcm16(const fs::path &path, int rate, int channels, const std::vector<int16_t> &samples,
                 int container) {
  write_samples(path, (container ? container : SF_FORMAT_WAV) | SF_FORMAT_PCM_16, rate, channels, samples);
}

void write_as(const fs::path &path, int format, int rate, int channels, const std::vector<int16_t> &samples) {
  write_samples(path, format, rate, channels, samples);
}

void write_pcm24(const fs::path &path, int rate, int channels, const std::vector<int32_t> &samples) {
  std::vector<int> shifted;
  for (int32_t s : samples) shifted.push_back(static_cast<int>(static_cast<uint32_t>(s) << 8));
  write_samples(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, rate, channels, shifted);
}

void write_float(const fs::path &path, int rate, int channels, const std::vector<float> &samples) {
  write_samples(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels, samples);
}

void write_double(const fs::path &path, int rate, int channels, const std::vector<double> &samples) {
  write_samples(path, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, rate, channels, samples);
}

// The amplitude is in 16-bit steps and must stay within 32767. At 12000 Hz, rate 48000 and
// amplitude 1000 the values run 0, 1000, 0, -1000, repeated for each channel.
std::vector<int16_t> sine16(double freq, int rate, size_t frames, double amplitude, int channels) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < frames; ++i) {
    const auto v =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate)));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

double sine_amplitude(const std::vector<double> &x, double freq, int rate, size_t from, size_t to) {
  const double w = 2 * std::numbers::pi * freq / rate;
  // Cuts the range to whole periods, over which sine and cosine do not disturb each other: 1000
  // values of 1000 Hz at 48000 hold 20.8 periods, so 960 are used. The range must hold at least
  // one period, or the final division is by zero.
  const auto periods = static_cast<size_t>(std::floor((to - from) * freq / rate));
  to = from + static_cast<size_t>(std::llround(periods * rate / freq));
  double re = 0, im = 0;
  // Values missing past the end of `x` count as zeros, since the divisor stays the full length.
  for (size_t n = from; n < to && n < x.size(); ++n) {
    re += x[n] * std::cos(w * n);
    im += x[n] * std::sin(w * n);
  }
  // A sine of amplitude A correlates to A times half the length, hence the 2; hypot makes the
  // phase irrelevant.
  return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

}  // namespace kezfx::test
