// The module's one export. At load it makes a handle for every provider but
// the last, the autopan filter, which registers under the handle the host
// passed in; at unload every provider withdraws under the same handles.
#include <cstddef>
#include <iterator>

#include "module/providers.h"

#if defined(_WIN32)
#include <windows.h>
#define KEZ_EXPORT
#else
#define KEZ_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Registration order. The last row registers under the host's handle.
constexpr kez::RegisterFn kProviders[] = {
    kez::register_bandpass,        // 1
    kez::register_capture,         // 2
    kez::register_chorus,          // 3
    kez::register_compressor,      // 4
    kez::register_flange,          // 5
    kez::register_highpass,        // 6
    kez::register_lagrange,        // 7
    kez::register_mono_delay,      // 8
    kez::register_stereo_delay,    // 9
    kez::register_parametric_eq,   // 10
    kez::register_phaser,          // 11
    kez::register_resonator_eq,    // 12
    kez::register_ring_modulator,  // 13
    kez::register_shelving,        // 14
    kez::register_surround,        // 15
    kez::register_autopan,         // 16, under the host's handle
};
constexpr size_t kOwnHandles = std::size(kProviders) - 1;

ProviderHandle own_handles[kOwnHandles > 0 ? kOwnHandles : 1];

}  // namespace

extern "C" KEZ_EXPORT int32_t KEZ_CALL HUX_Main(ProviderHandle provider, int32_t flag) {
  if (flag != 0)
    for (size_t i = 0; i < kOwnHandles; ++i) own_handles[i] = HUX_alloc_provider_handle(0);
  for (size_t i = 0; i < kOwnHandles; ++i) kProviders[i](own_handles[i], flag);
  kProviders[kOwnHandles](provider, flag);
  return 1;
}

#if defined(_WIN32)
// No thread notifications are wanted: the module keeps no per-thread state.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
