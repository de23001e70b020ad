// The module as host mode loads it: once for the process, through the
// reference host (which is process-wide: one broker, one allocator), found
// where kez::host::find_module looks ($KEZ_MODULE, beside the program, the
// installation's module folder), and kept until the process ends.
#pragma once

#include <mutex>
#include <vector>

#include "engine/files/messages.h"
#include "engine/host/providers.h"

namespace kez::engine {

// The module could not be found or loaded.
struct ModuleMissing : Failure {
  using Failure::Failure;
};

// The registered providers, the module loaded first if it is not. Throws
// ModuleMissing when it cannot be found or loaded.
const std::vector<Provider> &loaded_providers();

// Host mode drives the reference host and the module's providers, which
// must be called from one thread at a time: every host-mode call of the
// engine's C interface holds this lock.
std::mutex &host_lock();

}  // namespace kez::engine
