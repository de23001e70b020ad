// The test program's entry point on Windows, in place of GoogleTest's own:
// the same run, then an end with the main thread alone.
//
// GoogleTest's Windows build watches every thread that holds its per-thread
// values from a thread of its own, the main thread's included, and that
// watcher waits for as long as the process lives. Under wine a process that
// ends while another of its threads waits is now and then killed by SIGSEGV
// in the emulator's own exit, after its tests have passed (1 run in about
// 2,000 with the suite under load). So every other thread is ended, and
// waited for, before main returns.
#include <windows.h>
// windows.h first
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "gtest/gtest.h"

namespace {

void end_other_threads() {
  const DWORD self = GetCurrentThreadId(), process = GetCurrentProcessId();
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::vector<DWORD> others;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self)
      others.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  for (const DWORD id : others) {
    const HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (thread == nullptr) continue;  // ended meanwhile
    TerminateThread(thread, 0);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
  }
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  end_other_threads();
  return status;
}
