// Loading the filter module and calling its entry point.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kez/refhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kez::host {

// Returns true only once the library is mapped, HUX_Main is resolved and its start call has been
// made; both failure paths fill `error` and return before the entry point is called.
bool Module::load(const std::string &path, std::string *error) {
#if defined(_WIN32)
  HMODULE lib = LoadLibraryA(path.c_str());
  if (lib == nullptr) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  library_ = lib;
  entry_ = reinterpret_cast<HUX_Main_fn>(reinterpret_cast<void *>(GetProcAddress(lib, "HUX_Main")));
#else
  // RTLD_NOW makes unresolved symbols fail here, with a dlerror text, instead of at a later call;
  // RTLD_LOCAL keeps the module's symbols from resolving references in libraries loaded
  // afterwards.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    *error = "cannot load " + path + ": " + dlerror();
    return false;
  }
  entry_ = reinterpret_cast<HUX_Main_fn>(dlsym(library_, "HUX_Main"));
#endif
  if (entry_ == nullptr) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library_));
#else
    dlclose(library_);
#endif
    *error = path + " has no HUX_Main";
    return false;
  }
  // The handle is kept in a member because the destructor passes the same one with 0 to match the
  // 1 passed here.
  main_handle_ = HUX_alloc_provider_handle(0);
  entry_(main_handle_, 1);
  return true;
}

Module::~Module() {
  // This call must precede the unload, since entry_ points into the library's code.
  entry_(main_handle_, 0);
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library_));
#else
  dlclose(library_);
#endif
}

namespace {

namespace fs = std::filesystem;

constexpr const char *kModuleFile = "kezdsp.flt";

fs::path running_program() {
#if defined(_WIN32)
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  // A result equal to MAX_PATH means the name was cut off, so it yields an empty path just as a
  // failure (0) does; find_module then skips this place.
  return n > 0 && n < MAX_PATH ? fs::path(buf) : fs::path();
#else
  std::error_code ec;
  // On error read_symlink returns an empty path rather than throwing.
  return fs::read_symlink("/proc/self/exe", ec);
#endif
}

// This library's own file, wherever the loader found it.
fs::path this_library() {
#if defined(_WIN32)
  HMODULE self = nullptr;
  // The address of find_module identifies the binary holding this code. The refcount stays
  // unchanged, so there is no handle to release.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&find_module), &self))
    return {};
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(self, buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? fs::path(buf) : fs::path();
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&find_module), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  // The loader may report a relative name, which is resolved here against the current directory.
  const fs::path found = fs::absolute(info.dli_fname, ec);
  return ec ? fs::path() : found;
#endif
}

// One folder to search, with the phrase that explains it in the error message.
struct Place {
  fs::path folder;
  std::string why;
};

}  // namespace

// A non-empty KEZ_MODULE wins outright and is not checked for existence, so a wrong value surfaces
// in Module::load. Otherwise the first place holding the file wins, in the order they are added.
bool find_module(std::string *path, std::string *error) {
  if (const char *env = std::getenv("KEZ_MODULE"); env && *env) {
    *path = env;
    return true;
  }
  std::vector<Place> places;
  if (const fs::path exe = running_program(); !exe.empty())
    places.push_back({exe.parent_path(), "beside the program"});
  // An installation keeps the module at a fixed place relative to this
  // library, so a moved prefix still finds its own module.
  if (const fs::path lib = this_library(); !lib.empty())
    places.push_back({(lib.parent_path() / KEZ_MODULE_FROM_LIBRARY).lexically_normal(),
                      "the module folder of " + lib.string()});
#ifdef KEZ_MODULE_INSTALL_FOLDER
  places.push_back({fs::path(KEZ_MODULE_INSTALL_FOLDER), "where it was installed"});
#endif
  std::string looked;
  std::vector<fs::path> seen;
  for (const Place &place : places) {
    const fs::path candidate = place.folder / kModuleFile;
    // Places can coincide, for example when the library sits in the install folder; a repeat is
    // neither tested nor listed twice.
    if (std::find(seen.begin(), seen.end(), candidate) != seen.end()) continue;
    seen.push_back(candidate);
    std::error_code ec;
    // With `ec`, an unreadable or missing folder counts as not found instead of throwing.
    if (fs::is_regular_file(candidate, ec)) {
      *path = candidate.string();
      return true;
    }
    // Two misses read like "/a (beside the program), /b (where it was installed)".
    looked += (looked.empty() ? "" : ", ") + place.folder.string() + " (" + place.why + ")";
  }
  *error = std::string("cannot find ") + kModuleFile + ": KEZ_MODULE is not set, and it is not in " + looked;
  return false;
}

}  // namespace kez::host
