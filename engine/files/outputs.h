// Outputs that appear only when they are complete: a file written under a
// temporary name and renamed into place (or copied into a device or a pipe),
// a folder of files moved into place, a scratch folder, and the folders an
// output needed that are removed again when nothing went into them. The
// temporary names are kept in a table that a signal handler can read:
// remove_pending_outputs() removes them. Installing that handler is the
// program's choice (kezfx does; a library such as the Python package does
// not).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/files/messages.h"

namespace kez::engine {

// The signals that end a program once its pending outputs are removed (a
// program's handlers, such as kezfx's, act on these). SIGPIPE is one: a
// reader that goes away ends the run without leaving a partial file.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The ending signals held back for a while (until release() or the end of
// the scope), so that a handler sees a step either done or not begun: a
// worker started or put away, a temporary file made and named.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld() { release(); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
  void release();

 private:
  sigset_t before_;
  bool released_ = false;
};

// The temporary names of a process's pending outputs, in fixed slots that a
// signal handler reads without allocating or locking. Each name is kept as
// the file was made, relative to the working folder (which the engine never
// changes) when it was given so: the system accepted it, so it fits a slot
// and can be removed however long the folder's absolute name is.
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
// Removes this process's pending outputs and the folders made for them that
// are still empty (see MadeFolders). Safe in a signal handler: what a
// program's handler of the ending signals calls before it ends the program.
void remove_pending_outputs();

// The file a path names once its symbolic links are followed (the link's
// target, made or replaced in its own folder); the path itself when it is no
// link.
fs::path link_target(const fs::path &path);

// Whether an output's path names an existing file that is not a regular file
// or a folder (a device, a named pipe, a socket; or a link to one): such an
// output is opened and written as it is, never replaced.
bool written_in_place(const fs::path &path);
// Opens such an output for writing; throws Failure naming `shown`.
int open_in_place(const fs::path &path, const std::string &shown);

// Writes all the bytes (through short writes and interruptions); 0, or the
// system's reason for the failure.
int write_all(int fd, const void *data, size_t bytes);
// Copies a complete file into a descriptor (standard output, a device, a
// pipe); 0, or the system's reason for the failure.
int copy_file_into(const fs::path &file, int to);

// One file, whatever names it: its device and inode (links followed).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileIdentity &) const = default;
};
// None when the path names no file.
std::optional<FileIdentity> file_identity(const fs::path &path);

// An output written under a temporary name in the destination's folder
// (".kezfx-XXXXXX", which fits wherever the destination's name does) and
// renamed over the destination by commit(); removed if never committed, or
// when a signal ends the program, so that a failure leaves no half-written
// file. Messages name the destination as it was given, never the temporary
// file. A destination that is a symbolic link is followed: its target is
// written. One written in place (a device, a named pipe) is made in the
// temporary folder and copied into it by commit().
class PendingFile {
 public:
  explicit PendingFile(const fs::path &destination);
  // A file of the run's own in the temporary folder, never committed (what
  // is copied to standard output, standard input kept whole).
  struct Scratch {};
  explicit PendingFile(Scratch);
  ~PendingFile();
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;

  const fs::path &temp_path() const { return temp_; }
  // The open descriptor of the temporary file (handed over by release_fd).
  int release_fd();
  void commit();

 private:
  std::string shown_;      // the destination as given
  fs::path destination_;   // its links followed
  bool in_place_ = false;  // copied into the destination, not renamed over it
  fs::path temp_;
  int fd_ = -1;
  int slot_ = -1;  // where the signal handlers find the temporary name
  bool committed_ = false;

  void make_in(const fs::path &folder);
};

// Writes a whole text file through a PendingFile; "-" writes it to standard
// output. Throws Failure naming the destination and the cause.
void write_text_file(const fs::path &destination, std::string_view text);

// The folders of an output's path that were missing, made by the
// constructor (as `mkdir -p` makes them) and removed again, deepest first, by
// the destructor or by a signal that ends the program, when they are still
// empty: a run that wrote nothing into them leaves no trace. One at a time.
class MadeFolders {
 public:
  explicit MadeFolders(const fs::path &folder);
  ~MadeFolders();
  MadeFolders(const MadeFolders &) = delete;
  MadeFolders &operator=(const MadeFolders &) = delete;

  // In a process forked while one lives (a batch's worker): the folders are
  // left to the process that made them, whatever signal ends this one.
  static void leave_to_maker();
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

}  // namespace kez::engine
