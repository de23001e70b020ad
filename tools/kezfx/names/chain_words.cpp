#include "names/chain_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/host/providers.h"
#include "engine/names.h"
#include "filters/effects.h"
#include "kezfx.h"
#include "names/edit_words.h"
#include "names/matching.h"

namespace kezfx {
namespace {

std::vector<Filter> made_filters() {
  std::vector<Filter> out;
  const auto all = kez::effects::all();
  for (uint32_t i = 0; i < all.size(); ++i) {
    const kez::Effect &e = *all[i];
    Filter f{e.name, short_name_of(i), &e, i, {}, {}};
    for (const kez::ParamInfo &p : e.params) {
      f.params.push_back(p.name);
      f.labels.push_back(p.symbol);
    }
    out.push_back(std::move(f));
  }
  // The capture: no effect of a chain, but a name people type.
  out.push_back({std::string(kCaptureName), short_name(kCaptureName), nullptr, 0, {}, {}});
  std::sort(out.begin(), out.end(),
            [](const Filter &a, const Filter &b) { return a.short_name < b.short_name; });
  return out;
}

// A filter as messages name it: as it is typed ('mono-delay').
std::string typed(const Filter &filter) { return as_typed(filter.short_name); }

std::vector<std::string> names_of(const std::vector<const Filter *> &pool) {
  std::vector<std::string> names;
  for (const Filter *f : pool) names.push_back(f->name);
  return names;
}

const std::vector<std::string> &all_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (const Filter &f : filters()) made.push_back(f.name);
    return made;
  }();
  return names;
}

std::vector<std::string> short_names(const std::vector<const Filter *> &pool) {
  std::vector<std::string> names;
  for (const Filter *f : pool) names.push_back(f->short_name);
  return names;
}

bool is_number(std::string_view word) {
  if (word.starts_with('+') || word.starts_with('-')) word.remove_prefix(1);
  float value = 0.0f;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && result.ptr == word.data() + word.size() && !std::isnan(value);
}

// A word that is a value, with or without its unit ("80", "-6dB", ".5",
// "1.5s", "inf"), and so never a filter's name, which begins with a letter.
bool is_value_word(std::string_view word) {
  if (word.starts_with('+') || word.starts_with('-')) word.remove_prefix(1);
  if (word.starts_with('.')) word.remove_prefix(1);
  return !word.empty() && ((word[0] >= '0' && word[0] <= '9') || iequals(word.substr(0, 3), "inf"));
}

// The filters a chain may hold: the per-voice ones.
const std::vector<const Filter *> &chain_filters() {
  static const std::vector<const Filter *> pool = [] {
    std::vector<const Filter *> made;
    for (const Filter &f : filters())
      if (f.per_voice()) made.push_back(&f);
    return made;
  }();
  return pool;
}

// " (filters: autopan, bandpass, ...)" with "; did you mean 'chorus'?"
// before it when a filter's name is near the query.
std::string unknown_filter(std::string_view query, const std::vector<const Filter *> &pool) {
  std::string text = "unknown filter " + as_typed(query);
  const std::vector<std::string> shorts = short_names(pool);
  std::vector<std::string> near;
  for (size_t i : nearest_names(query, names_of(pool))) near.push_back(shorts[i]);
  if (!near.empty()) text += "; did you mean " + one_of(near) + "?";
  return text + " (filters: " + join_names(shorts) + ")";
}

// The filters among `pool` with a parameter that `query` names.
std::vector<const Filter *> owners_of(std::string_view query, const std::vector<const Filter *> &pool) {
  std::vector<const Filter *> out;
  for (const Filter *f : pool)
    if (match_param_name(query, f->params, f->labels).kind != NameMatch::Unknown) out.push_back(f);
  return out;
}

// The full name that the query gives each owner's parameter, or the owner's
// own names for it: "Chorus Depth, Flange Depth".
std::string owned_names(std::string_view query, const std::vector<const Filter *> &owners) {
  std::vector<std::string> names;
  for (const Filter *f : owners) {
    const NameMatch m = match_param_name(query, f->params, f->labels);
    if (m.kind == NameMatch::Found)
      names.push_back(f->params[m.index]);
    else
      for (size_t i : m.candidates) names.push_back(f->params[i]);
  }
  return join_names(names);
}

uint32_t param_of(std::string_view query, const Filter &filter) {
  const NameMatch m = match_param_name(query, filter.params, filter.labels);
  if (m.kind == NameMatch::Found) return static_cast<uint32_t>(m.index);
  if (m.kind == NameMatch::Ambiguous)
    throw UsageError("parameter " + as_typed(query) + " of " + typed(filter) +
                     " is ambiguous: " + join_names(filter.labels, m.candidates));
  if (filter.params.empty()) throw UsageError(typed(filter) + " has no parameters (" + as_typed(query) + ")");
  std::vector<std::string> near;
  for (size_t i : nearest_names(query, filter.params)) near.push_back(filter.labels[i]);
  std::string text = typed(filter) + " has no parameter " + as_typed(query);
  if (!near.empty()) text += "; did you mean " + one_of(near) + "?";
  throw UsageError(text + " (its parameters: " + join_names(filter.labels) + ")");
}

kez::engine::StageSpec::Value setting_of(std::string_view word, const Filter &filter) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos) throw UsageError("expected NAME=VALUE, got " + as_typed(word));
  const uint32_t param = param_of(word.substr(0, eq), filter);
  return {param, parse_value(word.substr(eq + 1), filter, param)};
}

constexpr std::string_view kLayoutWord = "layout=";

bool is_layout_word(std::string_view word) {
  return word.size() >= kLayoutWord.size() && iequals(word.substr(0, kLayoutWord.size()), kLayoutWord);
}

kez_layout layout_of(std::string_view word, const Filter &filter) {
  const std::string value = lower(word.substr(kLayoutWord.size()));
  if (value == "mono") return KEZ_LAYOUT_MONO;
  if (value == "stereo") return KEZ_LAYOUT_STEREO;
  if (value == "dual") return KEZ_LAYOUT_DUAL;
  throw UsageError("layout of " + filter.short_name + " is mono, stereo or dual, not " +
                   as_typed(word.substr(kLayoutWord.size())));
}

// A NAME=VALUE word after `filter`, whose name it does not have: says which
// filter has it, in the chain or not.
[[noreturn]] void misplaced_setting(std::string_view word, const Filter &filter,
                                    std::span<const std::string> words) {
  const std::string name(word.substr(0, word.find('=')));
  std::vector<const Filter *> in_chain;
  for (const std::string &w : words) {
    const NameMatch m = match_filter_name(w, all_names());
    if (w.find('=') == std::string::npos && m.kind == NameMatch::Found) {
      const Filter *f = &filters()[m.index];
      if (f != &filter && std::find(in_chain.begin(), in_chain.end(), f) == in_chain.end())
        in_chain.push_back(f);
    }
  }
  const std::string me = as_typed(filter.short_name);
  if (const auto owners = owners_of(name, in_chain); !owners.empty()) {
    const std::vector<std::string> shorts = short_names(owners);
    throw UsageError(as_typed(word) + " follows " + me + ", which has no parameter " + as_typed(name) +
                     "; it is a parameter of " + all_of(shorts) + " (" + owned_names(name, owners) +
                     "): write it after " + (owners.size() == 1 ? shorts.front() : "the filter it is for"));
  }
  if (const auto owners = owners_of(name, chain_filters()); !owners.empty())
    throw UsageError(typed(filter) + " has no parameter " + as_typed(name) +
                     " (its parameters: " + join_names(filter.labels) + "); it is a parameter of " +
                     all_of(short_names(owners)) + " (" + owned_names(name, owners) + "), not in the chain");
  param_of(name, filter);  // throws: no such parameter, with those it has
  throw UsageError("unknown parameter " + as_typed(name));
}

// A word in the place of a filter that names none.
[[noreturn]] void not_a_filter(std::span<const std::string> words, size_t at) {
  const std::string &word = words[at];
  const std::string next = at + 1 < words.size() && is_number(words[at + 1]) ? words[at + 1] : "VALUE";
  if (is_value_word(word))
    throw UsageError(as_typed(word) +
                     " comes before any filter (FILTER [VALUE ...] [NAME=VALUE ...] expected)");
  if (const auto owners = owners_of(word, chain_filters()); !owners.empty())
    throw UsageError(as_typed(word) + " is not a filter but a parameter of " + all_of(short_names(owners)) +
                     " (" + owned_names(word, owners) + "): write " + word + "=" + next +
                     " after its filter");
  throw UsageError(unknown_filter(word, chain_filters()));
}

[[noreturn]] void before_any_filter(std::string_view word) {
  const std::string name(word.substr(0, word.find('=')));
  const auto owners = owners_of(name, chain_filters());
  if (owners.empty() || name.empty())
    throw UsageError(as_typed(word) + " comes before any filter (FILTER [NAME=VALUE ...] expected)");
  const std::vector<std::string> shorts = short_names(owners);
  throw UsageError(as_typed(word) + " comes before any filter; " + as_typed(name) + " is a parameter of " +
                   all_of(shorts) + ": name the filter first (" + shorts.front() + " " + std::string(word) +
                   ")");
}

// A value without a name after `filter`, which takes the parameter of the
// next place in the table: refused after a named value, and beyond the
// table's end.
void positional_value(std::string_view word, const Filter &filter, uint32_t place, const std::string &named) {
  const std::string order = join_names(filter.labels);
  if (!named.empty())
    throw UsageError(as_typed(word) + " follows " + as_typed(named) +
                     ": give the values without names first, in " + "the order of " + typed(filter) +
                     "'s parameters (" + order + "), the named ones after them");
  if (place >= filter.labels.size())
    throw UsageError("too many values for " + typed(filter) + " at " + as_typed(word) + ": it takes " +
                     (filter.labels.size() == 1
                          ? "one (" + order + ")"
                          : std::to_string(filter.labels.size()) + ", in the order " + order));
}

// "depth = 30", "depth =30" and "depth= 30": a person's spacing around '='.
void check_spacing(std::span<const std::string> words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    const std::string before = i > 0 && words[i - 1].find('=') == std::string::npos ? words[i - 1] : "";
    const std::string after = i + 1 < words.size() ? words[i + 1] : "";
    if (w.starts_with('=')) {
      const std::string value = w.size() > 1 ? w.substr(1) : after.empty() ? "VALUE" : after;
      const bool names_param = !before.empty() && !owners_of(before, chain_filters()).empty() &&
                               match_filter_name(before, all_names()).kind != NameMatch::Found;
      if (!names_param)
        throw UsageError(as_typed(w) + " has no parameter name before it: write NAME=" + value +
                         ", without spaces, after the filter");
      throw UsageError("write " + as_typed(before + "=" + value) + " without spaces around '='");
    }
    if (w.ends_with('=') && w.find('=') == w.size() - 1 && is_number(after))
      throw UsageError("write " + as_typed(w + after) + " without spaces around '='");
  }
}

const Filter &find_in(std::string_view query, const std::vector<const Filter *> &pool) {
  const NameMatch m = match_filter_name(query, all_names());
  if (m.kind == NameMatch::Found) return filters()[m.index];
  if (m.kind == NameMatch::Ambiguous) {
    std::vector<std::string> shorts;
    for (size_t i : m.candidates) shorts.push_back(filters()[i].short_name);
    throw UsageError("filter " + as_typed(query) + " is ambiguous: " + join_names(shorts));
  }
  throw UsageError(unknown_filter(query, pool));
}

}  // namespace

const std::vector<Filter> &filters() {
  static const std::vector<Filter> made = made_filters();
  return made;
}

const Filter &find_filter(std::string_view query) {
  std::vector<const Filter *> all;
  for (const Filter &f : filters()) all.push_back(&f);
  return find_in(query, all);
}

uint32_t find_param(std::string_view query, const Filter &filter) { return param_of(query, filter); }

const Filter &filter_of(const kez::engine::StageSpec &stage) {
  for (const Filter &f : filters())
    if (f.per_voice() && f.index == stage.effect) return f;
  return filters().front();
}

float parse_value(std::string_view text, const Filter &filter, uint32_t param) {
  const kez::ParamInfo &info = filter.effect->params[param];
  const kez::engine::ValueReading read = kez::engine::read_value(info, text);
  if (!read.ok)
    throw UsageError("bad value " + as_typed(text) + " for " + filter.labels[param] + " of " + typed(filter) +
                     ": " + kez::engine::value_forms(info));
  return read.value;
}

std::vector<kez::engine::StageSpec::Value> parse_settings(std::span<const std::string> words,
                                                          const Filter &filter) {
  std::vector<kez::engine::StageSpec::Value> out;
  for (const std::string &word : words) out.push_back(setting_of(word, filter));
  return out;
}

kez::engine::ChainSpec parse_chain(std::span<const std::string> words) {
  check_spacing(words);
  kez::engine::ChainSpec stages;
  size_t i = 0;
  while (i < words.size()) {
    if (is_edit_word(words[i])) {
      stages.emplace_back();
      i = parse_edit(words, i, stages.back());
      continue;
    }
    if (words[i].find('=') != std::string::npos) before_any_filter(words[i]);
    if (match_filter_name(words[i], all_names()).kind == NameMatch::Unknown) not_a_filter(words, i);
    const Filter &f = find_in(words[i], chain_filters());
    if (!f.per_voice()) {
      if (f.name == kCaptureName) throw UsageError(typed(f) + " records a whole driver: use kezfx capture");
      throw UsageError(typed(f) + " is not a per-voice filter");
    }
    if (!stages.empty() && reads_voice_source(f.name))
      throw UsageError(typed(f) + " reads the 16-bit voice itself, so it can only be the first filter");
    kez::engine::StageSpec stage{f.index, KEZ_LAYOUT_DEFAULT, {}, std::nullopt};
    size_t end = i + 1;
    uint32_t positional = 0;  // values given without names, in table order
    std::string named;        // the first NAME=VALUE word of the stage
    for (; end < words.size(); ++end) {
      const std::string &word = words[end];
      if (word.find('=') == std::string::npos) {
        if (!is_value_word(word)) break;
        positional_value(word, f, positional, named);
        stage.values.push_back({positional, parse_value(word, f, positional)});
        ++positional;
        continue;
      }
      if (is_layout_word(word)) {
        stage.layout = layout_of(word, f);
        continue;
      }
      const std::string name = word.substr(0, word.find('='));
      if (match_param_name(name, f.params, f.labels).kind == NameMatch::Unknown)
        misplaced_setting(word, f, words);
      stage.values.push_back(setting_of(word, f));
      if (named.empty()) named = word;
    }
    stages.push_back(std::move(stage));
    i = end;
  }
  return stages;
}

}  // namespace kezfx
