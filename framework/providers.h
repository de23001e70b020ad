// The providers of the module, each defined in its own unit.
#pragma once

#include "host/kez_host.h"

namespace kez {

using RegisterFn = int32_t(KEZ_CALL *)(ProviderHandle provider, int32_t flag);

int32_t KEZ_CALL register_bandpass(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_highpass(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_shelving(ProviderHandle provider, int32_t flag);
int32_t KEZ_CALL register_autopan(ProviderHandle provider, int32_t flag);

}  // namespace kez
