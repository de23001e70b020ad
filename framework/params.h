// Declarative parameter tables. An effect lists each parameter once: name,
// short symbol, token, default, range, unit and the state field that holds
// it. The table drives the module's registration rows, the attribute and
// parameter calls with their clamping, and every description of the
// parameter elsewhere (the tool's listing, the plug-in descriptions).
#pragma once

#include <cstdint>
#include <span>

namespace kez {

// What a host shows beside a value.
enum class Unit : uint8_t {
  None,
  Hz,
  Ms,
  Db,
  Factor,  // a gain or a width, 1 being the whole (no symbol)
  Octaves,
  Frames,       // values of the output rate
  MsPerSecond,  // milliseconds of delay change per second of output
  Ratio,        // a compression ratio, n:1
  Mix,          // the wet share of the output: 0 the input alone, 1 the effect alone
};

constexpr const char *unit_symbol(Unit unit) {
  switch (unit) {
    case Unit::Hz:
      return "Hz";
    case Unit::Ms:
      return "ms";
    case Unit::Db:
      return "dB";
    case Unit::Octaves:
      return "oct";
    case Unit::Frames:
      return "frames";
    case Unit::MsPerSecond:
      return "ms/s";
    case Unit::Ratio:
      return ":1";
    case Unit::Mix:
      return "wet";
    case Unit::None:
    case Unit::Factor:
      break;
  }
  return "";
}

// The unit in words, for a listing: what a value of it measures where the
// symbol alone does not say ("" for none).
constexpr const char *unit_words(Unit unit) {
  switch (unit) {
    case Unit::Factor:
      return "factor";
    case Unit::Octaves:
      return "octaves";
    case Unit::Frames:
      return "frames at the output rate";
    case Unit::MsPerSecond:
      return "ms/s: ms of delay change per second";
    case Unit::Ratio:
      return "n:1";
    case Unit::Mix:
      return "wet share: 0 dry, 1 wet";
    case Unit::None:
    case Unit::Hz:
    case Unit::Ms:
    case Unit::Db:
      break;
  }
  return unit_symbol(unit);
}

// Where the upper bound comes from. A rate-bound one follows the output rate
// the parameter call sees, rounded to a float afresh at every call.
enum class UpperBound : uint8_t {
  Fixed,            // `upper`
  HalfRate,         // rate / 2
  HalfRateLessOne,  // rate / 2 - 1
};

// How a host offers the value: a range, or a switch whose off is exactly 0
// (any other value is on).
enum class Control : uint8_t { Range, Toggle };

// A parameter as it is described to hosts and tools, without the field that
// holds it.
struct ParamInfo {
  const char *name;    // the registered name: "Chorus Depth"
  const char *symbol;  // short label, unique in its effect: [a-z][a-z0-9_]*
  int32_t token;
  float default_value;
  float lower;
  float upper;  // where `upper_bound` is Fixed (else 0: see upper_at)
  Unit unit;
  UpperBound upper_bound = UpperBound::Fixed;
  Control control = Control::Range;
  // Where an effect snaps instead of clamping: replaces the clamp rule.
  float (*store_rule)(float value) = nullptr;
};

// One row of an effect's table: the description, then the field.
template <class State>
struct Param {
  const char *name;
  const char *symbol;
  int32_t token;
  float default_value;
  float lower;
  float upper;
  Unit unit;
  float State::*field;
  UpperBound upper_bound = UpperBound::Fixed;
  Control control = Control::Range;
  float (*store_rule)(float value) = nullptr;

  constexpr ParamInfo info() const {
    return {name, symbol, token, default_value, lower, upper, unit, upper_bound, control, store_rule};
  }
};

// Which parameter calls rerun the effect's derivation.
enum class Recompute {
  Never,      // nothing is derived from the parameters
  OwnTokens,  // after a call with one of the effect's tokens
  AnyToken    // after every call, an unknown token included
};

// The upper bound at an output rate.
inline float upper_at(const ParamInfo &p, float rate) {
  switch (p.upper_bound) {
    case UpperBound::HalfRate:
      return static_cast<float>(static_cast<double>(rate) * 0.5);
    case UpperBound::HalfRateLessOne:
      return static_cast<float>(static_cast<double>(rate) * 0.5 - 1.0);
    case UpperBound::Fixed:
      break;
  }
  return p.upper;
}

// The clamp rule: store, then replace by the upper bound if greater, else by
// the lower bound if less. A value equal to a bound stays.
inline float clamp_param(float v, float lower, float upper) {
  if (v > upper) return upper;
  if (v < lower) return lower;
  return v;
}

// What a parameter call stores for v (not a NaN) at an output rate.
inline float stored_value(const ParamInfo &p, float v, float rate) {
  if (p.store_rule != nullptr) return p.store_rule(v);
  return clamp_param(v, p.lower, upper_at(p, rate));
}

template <class Row, size_t N>
constexpr const Row *find_param(std::span<const Row, N> params, intptr_t token) {
  for (const auto &p : params)
    if (p.token == token) return &p;
  return nullptr;
}

}  // namespace kez
