// The providers of the module, each defined in its own unit.
#pragma once

#include "host/kez_host.h"

namespace kez {

using RegisterFn = int32_t(KEZ_CALL *)(ProviderHandle provider, int32_t flag);

int32_t KEZ_CALL register_bandpass(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_capture(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_chorus(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_compressor(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_flange(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_highpass(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_lagrange(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_mono_delay(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_stereo_delay(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_parametric_eq(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_phaser(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_resonator_eq(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_ring_modulator(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_shelving(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_surround(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_autopan(ProviderHandle provider, int32_t flag);

}  // namespace kez
