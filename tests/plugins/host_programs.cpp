/*
 * Starts a program in a given folder and collects its exit status and output, and moves float
 * samples between memory and sound files through libsndfile. A test can write an input file, run
 * programs on it, read their results back and compare two of them. A program that fails is
 * reported in the returned outcome, whereas a sound file that cannot be opened throws.
 */
#include "host_programs.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace kez::plugins::test {

Outcome run_program(const std::vector<std::string> &args, const fs::path &folder,
                    const std::vector<std::string> &environment) {
  Outcome run;
  for (const std::string &a : args) run.command += (run.command.empty() ? "" : " ") + a;
  std::vector<std::string> env_words = environment;
  // Our own entries follow only where the caller gave no entry of the same name, so a given
  // LV2_PATH=x displaces ours instead of standing beside it.
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(environment.begin(), environment.end(),
                     [&](const std::string &x) { return x.substr(0, x.find('=')) == name; }))
      env_words.push_back(entry);
  }
  // These pointers reach into the strings of env_words, which must not change from here until the
  // spawn. The null ends the list.
  std::vector<char *> envp;
  for (auto &w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = args;
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const fs::path log = folder / ".program-output";
  // The actions run in the child in the order added: the log is opened before the change of
  // folder, so a relative folder still resolves against our own directory.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Sharing one open file gives both streams one write position, so neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The spawn call returns its error number rather than setting errno. The status stays at -1.
  if (rc != 0) {
    run.out = std::string("cannot start: ") + std::strerror(rc);
    return run;
  }
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  run.out = s.str();
  return run;
}

FloatAudio read_float_audio(const fs::path &path) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
  FloatAudio a;
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.format = info.format;
  a.values.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_float(f, a.values.data(), info.frames);
  sf_close(f);
  // Drops the zeros left at the end when fewer frames were read than the header announced.
  a.values.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  return a;
}

void write_float_wav(const fs::path &path, int rate, int channels, const std::vector<float> &values) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  // libsndfile counts frames, not values: 8 stereo values are 4 frames. The channel count must not
  // be zero.
  const auto frames = static_cast<sf_count_t>(values.size() / static_cast<size_t>(channels));
  const sf_count_t put = sf_writef_float(f, values.data(), frames);
  sf_close(f);
  if (put != frames) throw std::runtime_error("cannot write " + path.string());
}

std::string first_difference(const FloatAudio &expected, const FloatAudio &got) {
  std::ostringstream s;
  if (expected.rate != got.rate) s << "rate " << got.rate << ", expected " << expected.rate;
  if (expected.channels != got.channels)
    s << "channels " << got.channels << ", expected " << expected.channels;
  if (expected.values.size() != got.values.size())
    s << got.values.size() << " values, expected " << expected.values.size();
  // Past this point both hold equally many values, so one index serves both.
  if (!s.str().empty()) return s.str();
  for (size_t i = 0; i < expected.values.size(); ++i) {
    // Compares bits, so 0.0 and -0.0 differ while identical NaNs match.
    if (std::memcmp(&expected.values[i], &got.values[i], sizeof(float)) != 0) {
      // In stereo, index 5 is frame 2, channel 1.
      const size_t c = static_cast<size_t>(expected.channels);
      s << "frame " << i / c << " channel " << i % c << ": " << shortest(got.values[i]) << ", expected "
        << shortest(expected.values[i]);
      return s.str();
    }
  }
  return {};
}

std::string shortest(float v) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

}  // namespace kez::plugins::test
