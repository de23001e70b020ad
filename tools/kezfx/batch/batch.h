// Many files through one chain at once: where each input's result goes, and
// the worker processes that write them.
//
// Each file runs in a process forked from the one that read the chain,
// writing its output exactly as the single-file command does. In host mode
// that process has loaded the module, and processes are what lets files run
// side by side: the reference host is process-wide (one broker, one
// allocator, mixers driven from one thread) and each of the module's
// providers keeps statics of its own that two calls must never use at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kezfx.h"

namespace kezfx {

struct BatchFile {
  std::string input;
  fs::path output;
};

// Where each input goes in `folder`: under its own name, with the extension
// of the output type `type` (-t) when one is given. UsageError for standard
// input, an input given twice, two inputs that would write one output (the
// same name from different folders), and an input that an output would
// replace.
std::vector<BatchFile> plan_batch(const std::vector<std::string> &inputs, const fs::path &folder,
                                  std::string_view type);

// The number of processors this process may run on.
unsigned processors();

// Runs `render` on every file, each in a process of its own, `jobs` at a
// time, with one progress line for the batch on a terminal. `render` returns
// the exit status of the single-file command or throws as it does. The
// files' messages are passed on (a line that every file repeats, once);
// the batch ends with a summary of the files that failed and why. Returns 0
// when every file was written, 1 otherwise.
int run_batch(const std::vector<BatchFile> &files, unsigned jobs,
              const std::function<int(const BatchFile &)> &render);

}  // namespace kezfx
