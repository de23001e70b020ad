// Declarative parameter tables. A provider lists each parameter once: name,
// token, default, range and the state field that holds it. The table drives
// the registration rows, the attribute and preference calls and the clamping.
#pragma once

#include <cstdint>
#include <span>

namespace kez {

template <class State>
struct Param {
  const char *name;
  int32_t token;
  float default_value;
  float lower;
  float upper;
  float State::*field;
  // Where the upper bound follows the driver's rate: computed at every call.
  float (*upper_of)(const State &) = nullptr;
  // Where a provider snaps instead of clamping: replaces the clamp rule.
  float (*store_rule)(float value) = nullptr;
};

// Which set-preference calls rerun the provider's `recompute`.
enum class Recompute {
  Never,      // nothing is derived from the parameters
  OwnTokens,  // after a call with one of the provider's tokens
  AnyToken    // after every call, an unknown token included
};

// The clamp rule: store, then replace by the upper bound if greater, else by
// the lower bound if less. A value equal to a bound stays.
inline float clamp_param(float v, float lower, float upper) {
  if (v > upper) return upper;
  if (v < lower) return lower;
  return v;
}

template <class State>
constexpr const Param<State> *find_param(std::span<const Param<State>> params, intptr_t token) {
  for (const auto &p : params)
    if (p.token == token) return &p;
  return nullptr;
}

}  // namespace kez
