// The platform layer on POSIX systems.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "capture/platform.h"

namespace kez::platform {

// "Shared with nobody": an exclusive lock on the open file description. A
// flock lock holds against every other open of the file, in this process or
// another, and, unlike a record lock, is not dropped when some other
// descriptor of the file is closed. It is taken before the truncation, so a
// capture that loses the race leaves the holder's data alone.
bool file_create(File &file, const char *name) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  int locked;
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  struct stat info;
  bool ok = locked == 0 && ::fstat(fd, &info) == 0;
  // Devices and pipes have nothing to replace.
  if (ok && S_ISREG(info.st_mode)) ok = ::ftruncate(fd, 0) == 0;
  if (!ok) {
    ::close(fd);
    return false;
  }
  file.fd = fd;
  return true;
}

bool file_seek(File file, uint32_t offset) {
  return ::lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// A short write is continued, so that only a failure (a full device, the
// size limit) ends it early, as a synchronous write on the other system does.
uint32_t file_write(File file, const void *data, uint32_t bytes) {
  const auto *p = static_cast<const uint8_t *>(data);
  uint32_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(file.fd, p + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

void file_close(File &file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

bool event_create(Event &event) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  event.read_fd = fds[0];
  event.write_fd = fds[1];
  return true;
}

void event_signal(Event event) {
  const uint8_t byte = 1;
  while (::write(event.write_fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

namespace {
int64_t now_ms() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
}  // namespace

// An interrupted wait goes on for the time that is left: only a signalled
// event, the time-out or a real failure end it.
WaitResult event_wait(Event event, uint32_t milliseconds) {
  const int64_t deadline = now_ms() + milliseconds;
  for (;;) {
    pollfd p{event.read_fd, POLLIN, 0};
    const int64_t left = deadline - now_ms();
    const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r > 0) return (p.revents & POLLIN) != 0 ? WaitResult::Signalled : WaitResult::Failed;
    if (r == 0) return WaitResult::TimedOut;
    if (errno != EINTR) return WaitResult::Failed;
  }
}

void event_close(Event &event) {
  if (event.read_fd >= 0) ::close(event.read_fd);
  if (event.write_fd >= 0) ::close(event.write_fd);
  event.read_fd = event.write_fd = -1;
}

namespace {
void *thread_entry(void *argument) {
  auto *t = static_cast<Thread *>(argument);
  t->routine(t->argument);
  return nullptr;
}
}  // namespace

bool thread_start(Thread &thread, ThreadRoutine routine, void *argument) {
  thread.routine = routine;
  thread.argument = argument;
  if (::pthread_create(&thread.id, nullptr, &thread_entry, &thread) != 0) return false;
  thread.running = true;
  return true;
}

void thread_wait(Thread &thread) {
  if (thread.running) ::pthread_join(thread.id, nullptr);
  thread.running = false;
}

// A joined thread leaves nothing to release.
void thread_close(Thread &thread) { thread = Thread{}; }

void sleep_ms(uint32_t milliseconds) {
  timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int32_t atomic_increment(Counter &counter) { return std::atomic_ref<Counter>(counter).fetch_add(1) + 1; }
int32_t atomic_decrement(Counter &counter) { return std::atomic_ref<Counter>(counter).fetch_sub(1) - 1; }

}  // namespace kez::platform

#endif
