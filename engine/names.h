// How effects and their parameters are named: the short name people type
// (`mono-delay`), made from the provider's name, and the lookups of an
// effect and a parameter by their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/effect.h"

namespace kez::engine {

// The provider's name without its " Filter", in lower case, every run of
// other characters than letters and digits turned into one '-', none at
// either end: "Mono Delay Filter" -> "mono-delay", "ShelvingEQ Filter" ->
// "shelvingeq", "Lagrangian Interpolator" -> "lagrangian-interpolator".
std::string short_name(std::string_view provider_name);

// Every effect's short name, in the order of effects::all(); made once.
const std::string &short_name_of(uint32_t effect_index);

// The index in effects::all() of the effect with this short name or this
// provider name (exactly), if any.
std::optional<uint32_t> find_effect(std::string_view name);
// The index of this effect's table in effects::all(), if it is there.
std::optional<uint32_t> find_effect(const Effect &effect);

// The index in the effect's table of the parameter with this symbol or
// this registered name (exactly), or with this token, if any.
std::optional<uint32_t> find_param(const Effect &effect, std::string_view name);
std::optional<uint32_t> find_param(const Effect &effect, int32_t token);

}  // namespace kez::engine
