// What the engine's file path and host mode say when something goes wrong
// or needs a word: the two kinds of error the C++ rooms throw (the C
// interface turns them into status codes), where a job's warnings and
// progress go, and the few words every message is made of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kez::engine {

namespace fs = std::filesystem;

// A request that cannot be carried out as given (an unknown output type, a
// rate a type cannot hold, a setting that fits nothing): a mistake of the
// caller's, found before any work starts.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Anything else that stops the work (a file, the module, the system).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a job tells its caller as it goes; each part may be empty.
struct JobReport {
  // A warning or a note, one line without a prefix ("in.wav: 3 samples
  // beyond full scale clipped to 16 bits").
  std::function<void(const std::string &line)> message;
  // Frames the job expects to write, told once before it starts (0 when it
  // cannot know), and frames written as they are.
  std::function<void(uint64_t frames)> planned;
  std::function<void(uint64_t frames)> advanced;

  void say(const std::string &line) const {
    if (message) message(line);
  }
  void plan(uint64_t frames) const {
    if (planned) planned(frames);
  }
  void advance(uint64_t frames) const {
    if (advanced) advanced(frames);
  }
};

std::string lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
// The shortest text that reads back as the same float ("0.01", "2000").
std::string format_float(float value);
std::string format_double(double value, int precision = 6);
// "name" in double quotes, as the module's own strings are shown.
std::string in_quotes(std::string_view name);
// 'word' in single quotes, as a word of a command is shown.
std::string as_typed(std::string_view word);
// A value a filter stored otherwise than given, in the words a chain is
// typed with: "chorus: depth=5000 is out of range; stored 1000".
std::string stored_otherwise(std::string_view filter, std::string_view label, float given, float stored);
// A filter of a chain that gives its input back as it came, and why:
// "autopan leaves this input unchanged: it works on a stereo signal alone, ...".
std::string unchanged_text(std::string_view filter, std::string_view why);
// "mono" or "stereo".
std::string channels_word(uint32_t channels);

}  // namespace kez::engine
