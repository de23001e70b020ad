// Running plug-in hosts and kezfx on files in a scratch folder, and reading
// and writing the float WAV files they exchange.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kez::plugins::test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;  // stdout and stderr together
  std::string command;
};

// Runs a program (found on PATH unless the name has a slash) in `folder`,
// with NAME=VALUE entries of `environment` replacing or adding to ours.
Outcome run_program(const std::vector<std::string> &args, const fs::path &folder,
                    const std::vector<std::string> &environment = {});

struct FloatAudio {
  int rate = 0;
  int channels = 0;
  int format = 0;             // libsndfile's format word
  std::vector<float> values;  // interleaved
};
FloatAudio read_float_audio(const fs::path &path);
void write_float_wav(const fs::path &path, int rate, int channels, const std::vector<float> &values);

// The first value where two files differ (rate, channels and length first),
// or an empty text when they hold the same values.
std::string first_difference(const FloatAudio &expected, const FloatAudio &got);

// A float as text that reads back as the same float.
std::string shortest(float v);

}  // namespace kez::plugins::test
