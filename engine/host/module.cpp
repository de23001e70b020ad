#include "engine/host/module.h"

#include <memory>

#include "engine/files/messages.h"

namespace kez::engine {

const std::vector<Provider> &loaded_providers() {
  // Never unloaded: the module's providers stay registered with the
  // process-wide broker until the process ends.
  static kez::host::Module *module = nullptr;
  static std::vector<Provider> providers;
  if (module == nullptr) {
    std::string path, error;
    if (!kez::host::find_module(&path, &error)) throw ModuleMissing(error);
    try {
      module = new kez::host::Module(path);
    } catch (const std::exception &e) {
      throw ModuleMissing(e.what());
    }
    providers = registered_providers();
  }
  return providers;
}

std::mutex &host_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace kez::engine
