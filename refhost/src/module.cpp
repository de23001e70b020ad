// Loading the filter module and calling its entry point.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "kez/refhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kez::host {

Module::Module(const std::string &path) {
#if defined(_WIN32)
  HMODULE lib = LoadLibraryA(path.c_str());
  if (lib == nullptr) throw std::runtime_error("cannot load " + path);
  library_ = lib;
  entry_ = reinterpret_cast<HUX_Main_fn>(reinterpret_cast<void *>(GetProcAddress(lib, "HUX_Main")));
#else
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  entry_ = reinterpret_cast<HUX_Main_fn>(dlsym(library_, "HUX_Main"));
#endif
  if (entry_ == nullptr) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library_));
#else
    dlclose(library_);
#endif
    throw std::runtime_error(path + " has no HUX_Main");
  }
  main_handle_ = HUX_alloc_provider_handle(0);
  entry_(main_handle_, 1);
}

Module::~Module() {
  entry_(main_handle_, 0);
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library_));
#else
  dlclose(library_);
#endif
}

std::string default_module_path() {
  if (const char *env = std::getenv("KEZ_MODULE"); env && *env) return env;
  namespace fs = std::filesystem;
  std::error_code ec;
#if defined(_WIN32)
  char buf[MAX_PATH];
  fs::path exe = GetModuleFileNameA(nullptr, buf, MAX_PATH) ? fs::path(buf) : fs::path();
#else
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#endif
  const fs::path dir = exe.parent_path();
  for (const fs::path &candidate : {dir / "kezdsp.flt", dir / ".." / "lib" / "kezdsp" / "kezdsp.flt"})
    if (fs::exists(candidate, ec)) return candidate.string();
  return (dir / "kezdsp.flt").string();
}

}  // namespace kez::host
