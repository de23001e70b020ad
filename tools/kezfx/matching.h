// Finding a filter or a parameter from what a person typed: the full name, or
// a unique case-insensitive prefix (of a parameter's name, also of its name
// with leading words dropped: "depth" for "Chorus Depth").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kezfx {

struct NameMatch {
  enum Kind { Found, Ambiguous, Unknown };
  Kind kind = Unknown;
  size_t index = 0;                // Found: the name chosen
  std::vector<size_t> candidates;  // Ambiguous: every name that fits
};

// A provider: its full name (any case), else a unique prefix of it.
NameMatch match_filter_name(std::string_view query, std::span<const std::string> names);
// A parameter: its full name (any case), else a unique prefix of its name or
// of its name with one or more leading words dropped. '_' in the query stands
// for a space.
NameMatch match_param_name(std::string_view query, std::span<const std::string> names);

// "a, b, c" of the names at the indices (all of them when indices is empty).
std::string list_names(std::span<const std::string> names, std::span<const size_t> indices = {});

}  // namespace kezfx
