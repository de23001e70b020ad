// Host-mode chains behind the C interface (KEZ_MODE_HOST; the header says
// what they do and what they cannot): each stage a mixer of the reference
// host's with the module's filter on its voice, driven block by block from
// the blocks the caller gives, their output delayed by what the mixers hold
// ahead.
#pragma once

#include <optional>

#include "engine/chain_spec.h"
#include "kez/engine.h"

namespace kez::engine {

// The stages and settings of a host-mode chain, or nothing when `handle` is
// none.
std::optional<ChainSpec> host_chain_spec(const kez_chain *handle);

}  // namespace kez::engine
