// Running the built kezfx on small generated files: a scratch folder per
// test, the tool's exit status and output, audio files in and out.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kezfx::test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  long peak_kib = 0;  // peak resident memory, when measured (Limits::measure_peak)
};

// How a run of kezfx is started: a file size limit on it (RLIMIT_FSIZE, with
// SIGXFSZ ignored as kezfx ignores it).
// Measuring its peak memory runs it under GNU time: a child's own count would
// include this process's, which it starts as a copy of.
struct Limits {
  uint64_t file_bytes = 0;  // 0: none
  bool measure_peak = false;
  // NAME=VALUE entries that replace or add to the test's own environment.
  std::vector<std::string> environment = {};
};

// A kezfx running in the background.
class Running {
 public:
  Running(pid_t pid, fs::path out, fs::path err, fs::path peak = {})
      : pid_(pid), out_(std::move(out)), err_(std::move(err)), peak_(std::move(peak)) {}
  pid_t pid() const { return pid_; }
  // Waits for it to end.
  Outcome wait();

 private:
  pid_t pid_;
  fs::path out_, err_, peak_;
};

// A scratch folder for one test, removed afterwards.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path file(const std::string &name) const { return dir_ / name; }
  // Runs kezfx with the arguments (in the scratch folder).
  Outcome kezfx(const std::vector<std::string> &args, const Limits &limits = {}) const;
  Outcome kezfx(const std::vector<std::string> &args, const std::vector<std::string> &environment) const {
    return kezfx(args, Limits{.environment = environment});
  }
  Running start(const std::vector<std::string> &args) const;
  // Runs a shell command line in the scratch folder, with $KEZFX naming the
  // tool (for pipelines with other programs).
  Outcome shell(const std::string &command) const;
  // The files in the scratch folder, hidden ones included.
  std::vector<std::string> listing() const;

  fs::path dir_;
};

// Whether the module registers a provider of this name (read from `kezfx list`).
bool registered(const std::string &provider);
std::vector<std::string> registered_providers();
bool is_per_sample(const std::string &provider);

struct Audio {
  int rate = 0;
  int channels = 0;
  int format = 0;              // libsndfile's format word
  std::vector<double> values;  // interleaved, full scale 1.0
  size_t frames() const { return channels ? values.size() / static_cast<size_t>(channels) : 0; }
};
Audio read_audio(const fs::path &path);
// 16-bit samples as integers.
std::vector<int> read_pcm16(const fs::path &path);
void write_pcm16(const fs::path &path, int rate, int channels, const std::vector<int16_t> &samples,
                 int container = 0);
// Any format libsndfile writes (container | encoding), from 16-bit values.
void write_as(const fs::path &path, int format, int rate, int channels, const std::vector<int16_t> &samples);
// 24-bit samples (full scale 2^23).
void write_pcm24(const fs::path &path, int rate, int channels, const std::vector<int32_t> &samples);
// 32-bit float samples.
void write_float(const fs::path &path, int rate, int channels, const std::vector<float> &samples);
// 64-bit float samples (the tool's exact mix files when the values are
// multiples of 2^-26).
void write_double(const fs::path &path, int rate, int channels, const std::vector<double> &samples);

// A file's bytes, whole (empty when it cannot be read).
std::string slurp(const fs::path &path);

// Signals.
std::vector<int16_t> sine16(double freq, int rate, size_t frames, double amplitude, int channels = 1);
// Amplitude of a sine at freq in a series (least squares over whole periods).
double sine_amplitude(const std::vector<double> &x, double freq, int rate, size_t from, size_t to);

}  // namespace kezfx::test
