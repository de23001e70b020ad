#include "engine/files/outputs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace kez::engine {

// ------------------------------------------------------------ pending names

namespace {

PendingNames own_pending;
PendingNames *pending = &own_pending;

// The deepest of the folders MadeFolders made, and how many levels of it it
// made, for the signal handlers.
char made_folder[4096];
volatile std::sig_atomic_t made_levels = 0;

int hold_pending(const fs::path &temp) {
  const std::string name = temp.string();
  if (name.size() >= sizeof pending->names[0]) return -1;
  for (int i = 0; i < PendingNames::kSlots; ++i) {
    if (pending->used[i]) continue;
    std::memcpy(pending->names[i], name.c_str(), name.size() + 1);
    pending->used[i] = 1;
    return i;
  }
  return -1;
}

void let_go(int slot) {
  if (slot >= 0) pending->used[slot] = 0;
}

// Removes the folders MadeFolders made, deepest first, that are empty (rmdir
// leaves any other). Safe in a signal handler.
void remove_made_folders() {
  const int levels = made_levels;
  made_levels = 0;
  char path[sizeof made_folder];
  std::memcpy(path, made_folder, sizeof path);
  for (int level = 0; level < levels; ++level) {
    if (::rmdir(path) != 0) return;
    char *slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    *slash = '\0';
  }
}

}  // namespace

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kEndingSignals) sigaddset(&held, s);
  ::sigprocmask(SIG_BLOCK, &held, &before_);
}

void SignalsHeld::release() {
  if (released_) return;
  released_ = true;
  ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void keep_pending_names_in(PendingNames &table) { pending = &table; }

void remove_pending(PendingNames &table) {
  for (int i = 0; i < PendingNames::kSlots; ++i)
    if (table.used[i]) {
      ::unlink(table.names[i]);
      table.used[i] = 0;
    }
}

void remove_pending_outputs() {
  remove_pending(*pending);
  remove_made_folders();
}

// --------------------------------------------------------- outputs in place

fs::path link_target(const fs::path &path) {
  fs::path at = path;
  std::error_code ec;
  // As the system follows links: at most 40 of them.
  for (int links = 0; links < 40 && fs::is_symlink(at, ec); ++links) {
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) break;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return at;
}

bool written_in_place(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int open_in_place(const fs::path &path, const std::string &shown) {
  int fd = -1;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
  }
  if (fd < 0) throw Failure("cannot write " + shown + ": " + std::strerror(errno));
  return fd;
}

int write_all(int fd, const void *data, size_t bytes) {
  const auto *p = static_cast<const char *>(data);
  for (size_t done = 0; done < bytes;) {
    const ssize_t n = ::write(fd, p + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int copy_file_into(const fs::path &file, int to) {
  const int from = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return errno;
  std::vector<char> block(1 << 16);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(from, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    if ((error = write_all(to, block.data(), static_cast<size_t>(n))) != 0) break;
  }
  ::close(from);
  return error;
}

std::optional<FileIdentity> file_identity(const fs::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// ---------------------------------------------------------------- PendingFile

PendingFile::PendingFile(const fs::path &destination)
    : shown_(destination.string()),
      destination_(link_target(destination)),
      in_place_(written_in_place(destination_)) {
  make_in(in_place_                        ? temporary_folder()
          : destination_.has_parent_path() ? destination_.parent_path()
                                           : fs::path("."));
}

PendingFile::PendingFile(Scratch) : shown_("a temporary file in " + temporary_folder().string()) {
  make_in(temporary_folder());
}

void PendingFile::make_in(const fs::path &folder) {
  std::string pattern = (folder / ".kezfx-XXXXXX").string();
  {
    // A signal between the making and the naming would leave the file behind.
    SignalsHeld held;
    fd_ = ::mkstemp(pattern.data());
    if (fd_ >= 0) slot_ = hold_pending(pattern);
  }
  if (fd_ < 0) throw Failure("cannot write " + shown_ + ": " + std::strerror(errno));
  temp_ = pattern;
  // mkstemp makes the file private; give it the mode a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) {
    std::error_code ec;
    fs::remove(temp_, ec);
  }
  let_go(slot_);
}

int PendingFile::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void PendingFile::commit() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (in_place_) {
    const int to = open_in_place(destination_, shown_);
    int error = copy_file_into(temp_, to);
    if (::close(to) != 0 && error == 0) error = errno;
    if (error != 0) throw Failure("cannot write " + shown_ + ": " + std::strerror(error));
    return;  // the temporary file goes with the destructor
  }
  std::error_code ec;
  fs::rename(temp_, destination_, ec);
  if (ec) throw Failure("cannot write " + shown_ + ": " + ec.message());
  committed_ = true;
  let_go(slot_);
  slot_ = -1;
}

void write_text_file(const fs::path &destination, std::string_view text) {
  if (destination == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;  // checked with the rest of standard output, at the end
  }
  PendingFile pending(destination);
  const int fd = pending.release_fd();
  int error = write_all(fd, text.data(), text.size());
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw Failure("cannot write " + destination.string() + ": " + std::strerror(error));
  pending.commit();
}

std::string write_failure_cause(const fs::path &file) {
  constexpr uint64_t kRoom = 65536;  // more than one write of a writer
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  struct rlimit limit {};
  if (!ec && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size + kRoom > limit.rlim_cur)
    return std::strerror(EFBIG);
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  struct statvfs fsys {};
  if (::statvfs(folder.c_str(), &fsys) == 0) {
    const uint64_t blocks = ::geteuid() == 0 ? fsys.f_bfree : fsys.f_bavail;
    if (blocks * fsys.f_frsize < kRoom) return std::strerror(ENOSPC);
  }
  return {};
}

// ---------------------------------------------------------------- MadeFolders

MadeFolders::MadeFolders(const fs::path &folder) {
  fs::path deepest = folder.lexically_normal();
  if (deepest.filename().empty()) deepest = deepest.parent_path();  // "out/"
  int missing = 0;
  std::error_code ec;
  for (fs::path p = deepest; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) ++missing;
  // Noted first, so that a signal during the making removes what was made.
  const std::string name = deepest.string();
  if (missing > 0 && name.size() < sizeof made_folder) {
    std::memcpy(made_folder, name.c_str(), name.size() + 1);
    made_levels = missing;
  }
  fs::create_directories(folder, ec);
  if (ec) {
    remove_made_folders();
    throw Failure("cannot make " + folder.string() + ": " + ec.message());
  }
}

MadeFolders::~MadeFolders() { remove_made_folders(); }

void MadeFolders::leave_to_maker() { made_levels = 0; }

// -------------------------------------------------------------- PendingFolder

PendingFolder::PendingFolder(const fs::path &destination) {
  std::error_code ec;
  destination_ = fs::absolute(destination, ec).lexically_normal();
  if (destination_.filename().empty()) destination_ = destination_.parent_path();  // "out/"
  fs::path folder = destination_;
  std::string name;
  if (fs::exists(destination_, ec)) {
    // Made inside the existing folder, where the files will go.
    if (!fs::is_directory(destination_, ec))
      throw Failure("cannot write " + destination.string() + ": it is not a folder");
  } else {
    folder = destination_.parent_path();
    name = "." + destination_.filename().string();
    fs::create_directories(folder, ec);
    if (ec) throw Failure("cannot make " + folder.string() + ": " + ec.message());
  }
  std::string pattern = (folder / (name + ".kezfx-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw Failure("cannot write " + destination.string() + ": " + std::strerror(errno));
  temp_ = pattern;
  // mkdtemp makes the folder private; give it the mode a new folder would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temp_.c_str(), 0777 & ~mask);
}

PendingFolder::~PendingFolder() {
  if (!committed_) {
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }
}

void PendingFolder::commit() {
  std::error_code ec;
  if (!fs::exists(destination_, ec)) {
    fs::rename(temp_, destination_, ec);
    if (ec) throw Failure("cannot write " + destination_.string() + ": " + ec.message());
    committed_ = true;
    return;
  }
  for (const auto &entry : fs::directory_iterator(temp_)) {
    fs::rename(entry.path(), destination_ / entry.path().filename(), ec);
    if (ec)
      throw Failure("cannot write " + (destination_ / entry.path().filename()).string() + ": " +
                    ec.message());
  }
  fs::remove_all(temp_, ec);
  committed_ = true;
}

// -------------------------------------------------------------------- TempDir

fs::path temporary_folder() {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : folder;
}

TempDir::TempDir() {
  std::string pattern = (temporary_folder() / "kezfx-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw Failure(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace kez::engine
