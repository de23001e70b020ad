// kezfx list: the providers as a person reads them, and the words for a
// parameter's unit and a provider's version that every listing and chart
// title uses.
#pragma once

#include <string>
#include <vector>

#include "kezfx.h"

namespace kezfx {

// The description of the provider's parameter with this token, where kezfx
// knows the effect.
const kez::ParamInfo *param_info(const Provider &provider, KezWord token);
const kez::ParamInfo *param_info(const Provider &provider, std::string_view param_name);

// The unit in words for a listing: "ms", "wet share: 0 dry, 1 wet", "switch:
// 0 is off", "no unit"; "" where kezfx does not know the effect.
std::string unit_text(const kez::ParamInfo *info);
// A value with its unit's symbol, for a line of settings: "20 ms", "0.5 wet".
std::string value_text(float value, const kez::ParamInfo *info);

// The value written with each suffix of its unit that scales it
// (engine/names.h): "2k, 2kHz", "0.2s", "50%"; "" where none does.
std::string written_forms(float value, const kez::ParamInfo *info);

// The version attribute as the provider's version: 256 (0x100) is "1.0".
std::string version_text(uint32_t version);

// What a setting of the effect does that a user would not expect, or "".
std::string provider_note(const Provider &provider);

// One block a provider: its name, its short name, kind and version; each
// parameter by its label and its name, with its default, its range as stored
// at the setup's rate, its unit and the default written with the unit's
// suffixes; its note; its
// driver preferences. Then a line on the rate the ranges were read at.
std::string listing_text(const std::vector<const Provider *> &providers, const MixerSetup &setup);

}  // namespace kezfx
