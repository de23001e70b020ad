// Finding a filter or a parameter from what a person typed: the full name, or
// a unique case-insensitive prefix (of a parameter's name, also of its name
// with leading words dropped: "depth" for "Chorus Depth"); the names nearest
// to a mistyped one; and the short forms the tool offers for each name.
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

// A provider: its full name (any case), else a prefix of it, else a prefix of
// the name from any of its words on ("delay" fits "Mono Delay Filter" and
// "Stereo Delay Filter"). The first of these that any name fits decides, so
// that a prefix of a whole name is never made ambiguous by the words of
// others. '-' and '_' in the query stand for spaces ("mono-delay").
NameMatch match_filter_name(std::string_view query, std::span<const std::string> names);
// A parameter: its full name or its label (any case), else a unique prefix of
// its name or of its name with one or more leading words dropped. '_' in the
// query stands for a space. `labels`, when given, are in the order of `names`.
NameMatch match_param_name(std::string_view query, std::span<const std::string> names,
                           std::span<const std::string> labels = {});

// Edit distance between two words, any case: insertions, deletions,
// substitutions and swaps of neighbouring letters count one each.
size_t edit_distance(std::string_view a, std::string_view b);
// The names nearest to a mistyped query (an edit or two away from a short
// form, a word, or the start of one), nearest first, in their order among
// equals; empty when none is near.
std::vector<size_t> nearest_names(std::string_view query, std::span<const std::string> names);

// "a, b, c" of the names at the indices (all of them when indices is empty).
std::string join_names(std::span<const std::string> names, std::span<const size_t> indices = {});
// "'a'", "'a' or 'b'", "'a', 'b' or 'c'" (with "and" for all_of).
std::string one_of(std::span<const std::string> words);
std::string all_of(std::span<const std::string> words);

}  // namespace kezfx
