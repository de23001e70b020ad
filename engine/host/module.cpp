#include "engine/host/module.h"

#include <memory>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "engine/files/messages.h"

namespace kez::engine {
namespace {

// The module resolves the host's functions in the process's global scope.
// A program that was itself loaded into a local scope (a Python extension,
// a plug-in) brought libkez32 in there too: it is made global first.
void make_host_global() {
#if !defined(_WIN32)
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&kez::host::find_module), &info) != 0 && info.dli_fname != nullptr)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
#endif
}

}  // namespace

const std::vector<Provider> &loaded_providers() {
  // Never unloaded: the module's providers stay registered with the
  // process-wide broker until the process ends.
  static kez::host::Module *module = nullptr;
  static std::vector<Provider> providers;
  if (module == nullptr) {
    std::string path, error;
    if (!kez::host::find_module(&path, &error)) throw ModuleMissing(error);
    make_host_global();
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
