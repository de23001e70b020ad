// Shared pieces of kezfx: its two kinds of error, number formatting and the
// output file that appears only when it is complete.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kezfx {

namespace fs = std::filesystem;

// A mistake in the command line (unknown filter or parameter, bad value):
// exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Anything else that stops the work (a file, the module): exit status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A parameter by its registered name and a value for it.
struct Setting {
  std::string param;
  float value = 0.0f;
};

std::string lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
// The shortest text that reads back as the same float ("0.01", "2000").
std::string format_float(float value);
std::string format_double(double value, int precision = 6);
// "name" in double quotes, as the module's own strings are shown.
std::string in_quotes(std::string_view name);
// 'word' in single quotes, as a word of the command line is shown.
std::string as_typed(std::string_view word);
// "mono" or "stereo".
std::string channels_word(uint32_t channels);
// A file-name-friendly form of a provider name: "Mono Delay Filter" -> "mono-delay".
std::string slug(std::string_view provider_name);

// Reads "VALUE" as a float (decimal or "inf"); throws UsageError otherwise.
float parse_float(std::string_view text, std::string_view what);

// The program's handling of signals: SIGINT, SIGTERM and SIGHUP remove the
// temporary files of pending outputs and then end the program by the same
// signal (status 128 + the signal's number); SIGXFSZ is ignored, so that a
// file size limit is an ordinary write error ("File too large").
void install_signal_handlers();

// The temporary names of a process's pending outputs, in fixed slots that a
// signal handler reads without allocating or locking.
struct PendingNames {
  static constexpr int kSlots = 16;
  char names[kSlots][4096];
  volatile std::sig_atomic_t used[kSlots];
};
// From now on this process keeps its pending names in `table` (zeroed; a
// worker's table lives in memory it shares with the process that started it).
void keep_pending_names_in(PendingNames &table);
// Removes every file the table still names, and empties it. Safe in a signal
// handler.
void remove_pending(PendingNames &table);

// A worker process that the signal handlers stop with the same signal and
// wait for before this process ends, then remove what it left pending.
struct WorkerProcess {
  volatile pid_t pid = 0;  // 0: none
  PendingNames *pending = nullptr;
};
// The workers the signal handlers look after (none: nullptr, 0).
void watch_workers(WorkerProcess *workers, size_t count);

// An output written under a temporary name in the destination's folder
// (".kezfx-XXXXXX", which fits wherever the destination's name does) and
// renamed over the destination by commit(); removed if never committed, or
// when a signal ends the program, so that a failure leaves no half-written
// file. Messages name the destination, never the temporary file.
class PendingFile {
 public:
  explicit PendingFile(const fs::path &destination);
  ~PendingFile();
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;

  const fs::path &temp_path() const { return temp_; }
  const fs::path &destination() const { return destination_; }
  // The open descriptor of the temporary file (handed over by release_fd).
  int release_fd();
  void commit();

 private:
  fs::path destination_;
  fs::path temp_;
  int fd_ = -1;
  int slot_ = -1;  // where the signal handlers find the temporary name
  bool committed_ = false;
};

// A folder of outputs made under a temporary name beside the destination and
// moved into place by commit(): renamed to the destination when there is none
// yet, or its files moved into the existing folder (which keeps its other
// files). Removed with everything in it if never committed, so that a failure
// leaves no half-made folder.
class PendingFolder {
 public:
  explicit PendingFolder(const fs::path &destination);
  ~PendingFolder();
  PendingFolder(const PendingFolder &) = delete;
  PendingFolder &operator=(const PendingFolder &) = delete;

  const fs::path &path() const { return temp_; }
  void commit();

 private:
  fs::path destination_;
  fs::path temp_;
  bool committed_ = false;
};

// The cause of a file's last writes failing, when the system shows one: the
// process's file size limit reached ("File too large") or the file's device
// full ("No space left on device"); empty otherwise.
std::string write_failure_cause(const fs::path &file);

// The folder for temporary files: $TMPDIR, or /tmp.
fs::path temporary_folder();

// A private scratch folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace kezfx
