// kezfx's handling of the signals that end it: the engine keeps its pending
// outputs in a table a handler can read, and installing the handler is the
// program's choice. The batch's worker processes are stopped first.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>

#include "engine/files/outputs.h"

namespace kezfx {

using kez::engine::kEndingSignals;

// The ending signals stop the watched workers (waiting for each and
// removing what it left pending), remove this process's pending outputs
// and the folders made for them, left empty, and then end the program by
// the same signal (status 128 + the signal's number); SIGPIPE is left
// ignored when the program was started with it ignored (a write to a
// closed pipe is then an error, EPIPE). SIGXFSZ is ignored, so that a file
// size limit is an ordinary write error ("File too large").
void install_signal_handlers();

// A worker process that the signal handlers stop with the same signal and
// wait for before this process ends, then remove what it left pending.
struct WorkerProcess {
  volatile pid_t pid = 0;  // 0: none
  kez::engine::PendingNames *pending = nullptr;
};
// The workers the signal handlers look after (none: nullptr, 0).
void watch_workers(WorkerProcess *workers, size_t count);

}  // namespace kezfx
