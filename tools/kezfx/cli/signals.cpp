#include "cli/signals.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kezfx {
namespace {

WorkerProcess *watched_workers = nullptr;
size_t watched_count = 0;

extern "C" void remove_pending_and_die(int signal) {
  // Workers first: each removes its own files as it ends; what one could not
  // (killed before its handler ran) is removed here.
  for (size_t i = 0; i < watched_count; ++i)
    if (watched_workers[i].pid > 0) ::kill(watched_workers[i].pid, signal);
  for (size_t i = 0; i < watched_count; ++i) {
    const pid_t pid = watched_workers[i].pid;
    if (pid <= 0) continue;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (watched_workers[i].pending != nullptr) kez::engine::remove_pending(*watched_workers[i].pending);
  }
  kez::engine::remove_pending_outputs();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void install_signal_handlers() {
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kEndingSignals) {
    struct sigaction before {};
    if (s == SIGPIPE && ::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

void watch_workers(WorkerProcess *workers, size_t count) {
  watched_count = 0;
  watched_workers = workers;
  watched_count = count;
}

}  // namespace kezfx
