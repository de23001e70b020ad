// The operating-system services the capture provider needs, behind one small
// interface: an exclusive file, a manual-reset event, a thread, a sleep and an
// atomic counter. One implementation per system (platform_win32.cpp,
// platform_posix.cpp); each compiles to nothing on the other.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kez::platform {

using ThreadRoutine = uint32_t (*)(void *argument);

#if defined(_WIN32)
struct File {
  void *handle = nullptr;  // null when closed
};
struct Event {
  void *handle = nullptr;
};
struct Thread {
  void *handle = nullptr;
  ThreadRoutine routine = nullptr;
  void *argument = nullptr;
};
using Counter = long;  // the interlocked functions' own type, 32 bits here
#else
struct File {
  int fd = -1;
};
// A pipe: signalled once a byte is in it; nothing ever reads it back, so it
// stays signalled (manual reset).
struct Event {
  int read_fd = -1;
  int write_fd = -1;
};
struct Thread {
  pthread_t id{};
  bool running = false;  // started and not yet waited for
  ThreadRoutine routine = nullptr;
  void *argument = nullptr;
};
using Counter = int32_t;
#endif
static_assert(sizeof(Counter) == 4);

// Creates `name` for writing, shared with no other open of it in any
// process, replacing what the file held. The lock is taken before the old
// contents are dropped, so a refused open leaves the file untouched.
bool file_create(File &file, const char *name);
// Moves the write position to `offset` bytes from the start.
bool file_seek(File file, uint32_t offset);
// Writes `bytes` bytes; returns how many the system reports written (all of
// them unless the write failed).
uint32_t file_write(File file, const void *data, uint32_t bytes);
void file_close(File &file);

// Manual-reset event, not signalled at creation.
bool event_create(Event &event);
void event_signal(Event event);
enum class WaitResult { Signalled, TimedOut, Failed };
WaitResult event_wait(Event event, uint32_t milliseconds);
void event_close(Event &event);

// Starts `routine(argument)` at once with the default stack size. `thread`
// must stay where it is until thread_close.
bool thread_start(Thread &thread, ThreadRoutine routine, void *argument);
// Waits without a time limit for the thread to end.
void thread_wait(Thread &thread);
void thread_close(Thread &thread);

void sleep_ms(uint32_t milliseconds);

// Full-barrier atomic increment and decrement; both return the new value.
int32_t atomic_increment(Counter &counter);
int32_t atomic_decrement(Counter &counter);

}  // namespace kez::platform
