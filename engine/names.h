// How effects and their parameters are named: the short name people type
// (`mono-delay`), made from the provider's name, and the lookups of an
// effect and a parameter by their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A value as people write it: a decimal number ("80", "-1.5e3", "inf";
// a leading '+' allowed), then, where the parameter has a unit, one of
// that unit's suffixes in any case, which scales the decimal before it is
// rounded once to a float (so "1.5k" is exactly the float nearest 1500):
//   Hz           Hz, k, kHz (k = 1000)
//   ms           ms, s (s = 1000 ms)
//   dB           dB
//   wet share    % (30% = 0.3)
//   factor       % (50% = 0.5)
//   octaves      oct
//   frames       frames
//   ms/s         ms/s
// A parameter without a unit (a switch, the compressor's ratio, the
// parametric equaliser's gain) takes a plain number alone.
struct ValueSuffix {
  std::string_view text;  // as a listing writes it: "kHz"
  int decimal_exponent;   // the power of ten it scales by
};
std::vector<ValueSuffix> value_suffixes(const ParamInfo &param);

struct ValueReading {
  bool ok = false;
  float value = 0.0f;
};
ValueReading read_value(const ParamInfo &param, std::string_view text);
// What read_value takes for the parameter, for a message: "a number in Hz,
// or with Hz, k or kHz (1k is 1000 Hz)".
const char *value_forms(const ParamInfo &param);

}  // namespace kez::engine
