// kezfx list --json: the providers, their parameters and their preferences
// for programs to read.
#pragma once

#include <string>
#include <vector>

#include "kezfx.h"
#include "names/listing.h"

namespace kezfx {

// One JSON document: the rate and channels the ranges were read at, and each
// provider with its name, short name, kind, version (the attribute, and as
// text), note, parameters (name, label, token, default, lowest and highest
// value stored, unit symbol, unit in words, control) and driver preferences.
std::string listing_json(const std::vector<const Provider *> &providers, const MixerSetup &setup);

}  // namespace kezfx
