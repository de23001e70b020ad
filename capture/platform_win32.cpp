// The platform layer on Windows: the kernel's own calls.
#if defined(_WIN32)

#include <windows.h>

#include "capture/platform.h"

namespace kez::platform {

// The interlocked calls below work on a LONG through the counter's address.
static_assert(sizeof(Counter) == sizeof(LONG));

bool file_create(File &file, const char *name) {
  // Share mode 0 refuses other opens for reading, writing or deleting while this handle lives, and
  // CREATE_ALWAYS empties an existing file. Failure is INVALID_HANDLE_VALUE, not null, so it must
  // not reach file.handle, where null means closed.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  file.handle = h;
  return true;
}

bool file_seek(File file, uint32_t offset) {
  // Passing a high half makes the low half count as unsigned: an offset of 2147483648 turns
  // negative in the cast, yet still means 2 GiB from the start.
  LONG high = 0;
  const DWORD low = SetFilePointer(file.handle, static_cast<LONG>(offset), &high, FILE_BEGIN);
  // INVALID_SET_FILE_POINTER is also a possible low half of a position, so the last error decides.
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

uint32_t file_write(File file, const void *data, uint32_t bytes) {
  DWORD written = 0;
  WriteFile(file.handle, data, bytes, &written, nullptr);
  return static_cast<uint32_t>(written);
}

void file_close(File &file) {
  if (file.handle != nullptr) CloseHandle(file.handle);
  file.handle = nullptr;
}

bool event_create(Event &event) {
  // TRUE makes it manual reset: a stop signalled while the writer is flushing is still seen at its
  // next wait.
  event.handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event.handle != nullptr;
}

void event_signal(Event event) { SetEvent(event.handle); }

WaitResult event_wait(Event event, uint32_t milliseconds) {
  switch (WaitForSingleObject(event.handle, milliseconds)) {
    case WAIT_OBJECT_0:
      return WaitResult::Signalled;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

void event_close(Event &event) {
  if (event.handle != nullptr) CloseHandle(event.handle);
  event.handle = nullptr;
}

namespace {
DWORD WINAPI thread_entry(LPVOID argument) {
  auto *t = static_cast<Thread *>(argument);
  return t->routine(t->argument);
}
}  // namespace

bool thread_start(Thread &thread, ThreadRoutine routine, void *argument) {
  thread.routine = routine;
  thread.argument = argument;
  // routine and argument are set first, because the new thread may read them through &thread
  // before CreateThread returns.
  thread.handle = CreateThread(nullptr, 0, &thread_entry, &thread, 0, nullptr);
  return thread.handle != nullptr;
}

void thread_wait(Thread &thread) {
  // The handle stays open after the wait; thread_close releases it.
  if (thread.handle != nullptr) WaitForSingleObject(thread.handle, INFINITE);
}

void thread_close(Thread &thread) {
  if (thread.handle != nullptr) CloseHandle(thread.handle);
  thread.handle = nullptr;
}

void sleep_ms(uint32_t milliseconds) { Sleep(milliseconds); }

int32_t atomic_increment(Counter &counter) { return InterlockedIncrement(&counter); }
int32_t atomic_decrement(Counter &counter) { return InterlockedDecrement(&counter); }

}  // namespace kez::platform

#endif
