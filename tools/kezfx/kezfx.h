// What every room of kezfx shares: the engine's errors, words, pending
// outputs and host-mode records, under kezfx's own namespace.
#pragma once

#include "engine/files/messages.h"
#include "engine/files/outputs.h"
#include "engine/host/providers.h"
#include "engine/names.h"

namespace kezfx {

using namespace kez::engine;

}  // namespace kezfx
