// A pass-through filter built from the module's framework templates but
// compiled into the benchmark alone: it adds the voice unchanged, so that
// its cost is the frame's (scratch clear, merge, loop, cursor).
#pragma once

#include "kez/refhost.h"

namespace kezbench {

inline constexpr const char *kPassThroughName = "Pass-through Filter";

// Registers the provider with the reference host's broker under a fresh
// handle; find it afterwards with kez::host::find_provider.
void register_pass_through();

}  // namespace kezbench
