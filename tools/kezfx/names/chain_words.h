// The words of a chain, from the command line to the chain the engine runs:
// FILTER [VALUE ...] [NAME=VALUE ...] [FILTER ...]. Values without names
// take the filter's parameters in table order; a word that begins as a
// number does ("80", "1.5s", "-6dB"), and any other word without '=' starts
// the next filter (no filter's name begins with a digit or a sign). The
// chain's words follow INPUT and OUTPUT, so a file's name is never read as
// a value. A filter is found among the filters people can
// name (every effect of the engine's, and the capture, which no chain
// holds) as matching.h finds names, a parameter by its name or label, and
// a word that names nothing is answered with what it was most likely meant
// to be. parse_chain is the one way in; the engine's ChainSpec the one way
// out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chain_spec.h"
#include "framework/effect.h"

namespace kezfx {

// One filter people can name.
struct Filter {
  std::string name;                     // the provider's: "Mono Delay Filter"
  std::string short_name;               // "mono-delay"
  const kez::Effect *effect = nullptr;  // null for the capture
  uint32_t index = 0;                   // the effect's in effects::all()
  std::vector<std::string> params;      // registered names, in table order
  std::vector<std::string> labels;      // their short labels ("depth"), in the same order
  bool per_voice() const { return effect != nullptr; }
};

// Every filter people can name, in the order of their short names.
const std::vector<Filter> &filters();
// The filter the query names (see match_filter_name); UsageError that lists
// the candidates, or the nearest names, otherwise.
const Filter &find_filter(std::string_view query);
// The index of the filter's parameter the query names (its name, its label
// or a prefix, see match_param_name); UsageError that lists the candidates,
// or the nearest names, otherwise.
uint32_t find_param(std::string_view query, const Filter &filter);

// Reads a value of the filter's parameter (its index in the table) as people
// write it, with or without its unit's suffix (engine/names.h: "1k", "1.5s",
// "30%"); throws UsageError, with the forms it takes, otherwise.
float parse_value(std::string_view text, const Filter &filter, uint32_t param);

// NAME=VALUE settings for one filter.
std::vector<kez::engine::StageSpec::Value> parse_settings(std::span<const std::string> words,
                                                          const Filter &filter);
// The chain's words. A stage's layout may be asked for with layout=mono,
// layout=stereo or layout=dual among its settings. Only per-voice filters;
// one that reads the 16-bit voice itself (the interpolator) only first.
// Throws UsageError.
kez::engine::ChainSpec parse_chain(std::span<const std::string> words);

// The filter of a stage.
const Filter &filter_of(const kez::engine::StageSpec &stage);

}  // namespace kezfx
