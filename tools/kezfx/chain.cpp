// The filters and settings named on the command line (declared in render.h):
// FILTER [NAME=VALUE ...] words made into stages, and, for a word that names
// nothing, a message that says what it was most likely meant to be.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "matching.h"
#include "render.h"

namespace kezfx {
namespace {

// Tells whether the whole word has the form of a float. The sign is stripped first because
// from_chars takes no leading '+'. The empty test is needed since an empty word, or a lone "-",
// would otherwise count as fully read. Only the form matters, not the range: "1e99" overflows a
// float, yet the parse reaches the word's end and it passes. NaN is refused.
bool is_number(std::string_view word) {
  if (word.starts_with('+') || word.starts_with('-')) word.remove_prefix(1);
  float value = 0.0f;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && result.ptr == word.data() + word.size() && !std::isnan(value);
}

// The filters a chain may hold: the per-voice ones.
std::vector<const Provider *> chain_filters(const std::vector<Provider> &providers) {
  std::vector<const Provider *> out;
  for (const Provider &p : providers)
    if (p.per_sample) out.push_back(&p);
  return out;
}

std::vector<std::string> names_of(const std::vector<const Provider *> &providers) {
  std::vector<std::string> names;
  for (const Provider *p : providers) names.push_back(p->name);
  return names;
}

// Keeps the order of `providers`, as names_of does, so an index into one list is valid in the
// other.
std::vector<std::string> short_names(const std::vector<const Provider *> &providers) {
  std::vector<std::string> names;
  for (const Provider *p : providers) names.push_back(short_filter_name(p->name));
  return names;
}

// " (filters: autopan, bandpass, ...)" with "; did you mean 'chorus'?"
// before it when a filter's name is near the query.
std::string unknown_filter(std::string_view query, const std::vector<const Provider *> &pool) {
  std::string text = "unknown filter " + as_typed(query);
  const std::vector<std::string> shorts = short_names(pool);
  std::vector<std::string> near;
  // The query is compared with the full names but the suggestion shows the short ones; the indices
  // fit both lists because both are built from `pool` in order.
  for (size_t i : nearest_names(query, names_of(pool))) near.push_back(shorts[i]);
  if (!near.empty()) text += "; did you mean " + one_of(near) + "?";
  return text + " (filters: " + join_names(shorts) + ")";
}

// The providers among `pool` with a parameter that `query` names.
std::vector<const Provider *> owners_of(std::string_view query, const std::vector<const Provider *> &pool) {
  std::vector<const Provider *> out;
  for (const Provider *p : pool)
    if (match_param_name(query, p->params, p->labels).kind != NameMatch::Unknown) out.push_back(p);
  return out;
}

// The full name that the query gives each owner's parameter, or the owner's
// own names for it: "Chorus Depth, Flange Depth".
std::string owned_names(std::string_view query, const std::vector<const Provider *> &owners) {
  std::vector<std::string> names;
  for (const Provider *p : owners) {
    const NameMatch m = match_param_name(query, p->params, p->labels);
    if (m.kind == NameMatch::Found)
      names.push_back(p->params[m.index]);
    else
      for (size_t i : m.candidates) names.push_back(p->params[i]);
  }
  return join_names(names);
}

// Resolves the query to one parameter's full name or throws. The reference points into
// `provider.params`, so the provider must outlive it.
const std::string &param_of(std::string_view query, const Provider &provider) {
  const NameMatch m = match_param_name(query, provider.params, provider.labels);
  if (m.kind == NameMatch::Found) return provider.params[m.index];
  if (m.kind == NameMatch::Ambiguous)
    throw UsageError("parameter " + as_typed(query) + " of " + provider.name +
                     " is ambiguous: " + join_names(provider.params, m.candidates));
  if (provider.params.empty())
    throw UsageError(provider.name + " has no parameters (" + as_typed(query) + ")");
  const std::vector<std::string> &labels = provider.labels;
  std::vector<std::string> near;
  // Nearness is judged on the full names while the message shows labels, which relies on `labels`
  // running parallel to `params`.
  for (size_t i : nearest_names(query, provider.params)) near.push_back(labels[i]);
  std::string text = provider.name + " has no parameter " + as_typed(query);
  if (!near.empty()) text += "; did you mean " + one_of(near) + "?";
  throw UsageError(text + " (its parameters: " + join_names(labels) + ")");
}

// Splits at the first '=', so in "depth=a=b" the value is "a=b". The name is resolved before the
// value is parsed, so a wrong name is reported ahead of a bad number. The setting stores the
// provider's full name, not the word as typed.
Setting setting_of(std::string_view word, const Provider &provider) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos) throw UsageError("expected NAME=VALUE, got " + as_typed(word));
  const std::string &name = param_of(word.substr(0, eq), provider);
  return {name, parse_float(word.substr(eq + 1), in_quotes(name))};
}

// A NAME=VALUE word after `provider`, whose name it does not have: says which
// filter has it, in the chain or not.
[[noreturn]] void misplaced_setting(std::string_view word, const Provider &provider,
                                    std::span<const std::string> words,
                                    const std::vector<Provider> &providers) {
  // The search widens step by step: the other filters named anywhere in the words, later ones
  // included, then every per-voice filter, and last the plain message listing this filter's own
  // parameters.
  const std::string name(word.substr(0, word.find('=')));
  const std::vector<std::string> names = provider_names(providers);
  std::vector<const Provider *> in_chain;
  for (const std::string &w : words) {
    const NameMatch m = match_filter_name(w, names);
    if (w.find('=') == std::string::npos && m.kind == NameMatch::Found) {
      const Provider *p = &providers[m.index];
      // Comparing addresses is enough, since `provider` is itself an element of `providers`. A
      // filter used twice in the chain is listed once.
      if (p != &provider && std::find(in_chain.begin(), in_chain.end(), p) == in_chain.end())
        in_chain.push_back(p);
    }
  }
  const std::string me = as_typed(short_filter_name(provider.name));
  if (const auto owners = owners_of(name, in_chain); !owners.empty()) {
    const std::vector<std::string> shorts = short_names(owners);
    throw UsageError(as_typed(word) + " follows " + me + ", which has no parameter " + as_typed(name) +
                     "; it is a parameter of " + all_of(shorts) + " (" + owned_names(name, owners) +
                     "): write it after " + (owners.size() == 1 ? shorts.front() : "the filter it is for"));
  }
  if (const auto owners = owners_of(name, chain_filters(providers)); !owners.empty())
    throw UsageError(provider.name + " has no parameter " + as_typed(name) +
                     " (its parameters: " + join_names(provider.labels) + "); it is a parameter of " +
                     all_of(short_names(owners)) + " (" + owned_names(name, owners) + "), not in the chain");
  // parse_chain comes here only when the name is unknown to this provider, so this call throws;
  // the throw below it keeps the [[noreturn]] promise for any other name.
  param_of(name, provider);  // throws: no such parameter, with those it has
  throw UsageError("unknown parameter " + as_typed(name));
}

// A word in the place of a filter that names none.
[[noreturn]] void not_a_filter(std::span<const std::string> words, size_t at,
                               const std::vector<Provider> &providers) {
  const std::string &word = words[at];
  // The suggestion borrows the following word when it is a number: "depth 30" gives "write
  // depth=30", while "depth" followed by a word or by nothing gives "depth=VALUE".
  const std::string next = at + 1 < words.size() && is_number(words[at + 1]) ? words[at + 1] : "VALUE";
  if (is_number(word)) throw UsageError(as_typed(word) + " is a value, not a filter: write NAME=" + word);
  const auto pool = chain_filters(providers);
  if (const auto owners = owners_of(word, pool); !owners.empty())
    throw UsageError(as_typed(word) + " is not a filter but a parameter of " + all_of(short_names(owners)) +
                     " (" + owned_names(word, owners) + "): write " + word + "=" + next +
                     " after its filter");
  throw UsageError(unknown_filter(word, pool));
}

// In parse_chain this can only concern the first word, because each stage takes in all the
// NAME=VALUE words that follow its filter.
[[noreturn]] void before_any_filter(std::string_view word, const std::vector<Provider> &providers) {
  const std::string name(word.substr(0, word.find('=')));
  const auto owners = owners_of(name, chain_filters(providers));
  if (owners.empty() || name.empty())
    throw UsageError(as_typed(word) + " comes before any filter (FILTER [NAME=VALUE ...] expected)");
  const std::vector<std::string> shorts = short_names(owners);
  throw UsageError(as_typed(word) + " comes before any filter; " + as_typed(name) + " is a parameter of " +
                   all_of(shorts) + ": name the filter first (" + shorts.front() + " " + std::string(word) +
                   ")");
}

// "depth = 30", "depth =30" and "depth= 30": a person's spacing around '='.
void check_spacing(std::span<const std::string> words, const std::vector<Provider> &providers) {
  const auto pool = chain_filters(providers);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    // A neighbour that already holds '=' is a complete setting, so it is not taken as the name for
    // a detached '='.
    const std::string before = i > 0 && words[i - 1].find('=') == std::string::npos ? words[i - 1] : "";
    const std::string after = i + 1 < words.size() ? words[i + 1] : "";
    if (w.starts_with('=')) {
      // For "depth = 30" the word is "=" and the value comes from the next word; for "depth =30"
      // it is the rest of this word. With neither, the message shows VALUE.
      const std::string value = w.size() > 1 ? w.substr(1) : after.empty() ? "VALUE" : after;
      // A word that names a filter is not read as a parameter name, so "chorus =30" is told that
      // the name is missing rather than to write "chorus=30".
      const bool names_param = !before.empty() && !owners_of(before, pool).empty() &&
                               match_filter_name(before, provider_names(providers)).kind != NameMatch::Found;
      if (!names_param)
        throw UsageError(as_typed(w) + " has no parameter name before it: write NAME=" + value +
                         ", without spaces, after the filter");
      throw UsageError("write " + as_typed(before + "=" + value) + " without spaces around '='");
    }
    // This covers "depth= 30". The only '=' must be the last character and the next word a number;
    // otherwise the word is left for the later parsing to judge.
    if (w.ends_with('=') && w.find('=') == w.size() - 1 && is_number(after))
      throw UsageError("write " + as_typed(w + after) + " without spaces around '='");
  }
}

// Matches against all providers, while `pool` only limits what an unknown name is answered with.
// That lets parse_chain recognise a filter that is not per-voice and explain why it cannot be
// used.
const Provider &find_in(std::string_view query, const std::vector<Provider> &providers,
                        const std::vector<const Provider *> &pool) {
  const auto names = provider_names(providers);
  const NameMatch m = match_filter_name(query, names);
  if (m.kind == NameMatch::Found) return providers[m.index];
  if (m.kind == NameMatch::Ambiguous)
    throw UsageError("filter " + as_typed(query) + " is ambiguous: " + join_names(names, m.candidates));
  throw UsageError(unknown_filter(query, pool));
}

}  // namespace

// Unlike parse_chain, this offers every provider in its suggestions, per-voice or not.
const Provider &find_filter(std::string_view query, const std::vector<Provider> &providers) {
  std::vector<const Provider *> all;
  for (const Provider &p : providers) all.push_back(&p);
  return find_in(query, providers, all);
}

const std::string &find_param(std::string_view query, const Provider &provider) {
  return param_of(query, provider);
}

// Keeps the settings in the order given; a repeated name gives two entries. The first word that
// does not fit throws.
std::vector<Setting> parse_settings(std::span<const std::string> words, const Provider &provider) {
  std::vector<Setting> out;
  for (const std::string &word : words) out.push_back(setting_of(word, provider));
  return out;
}

// Each pass takes one filter and the settings after it: for "chorus depth=30 flange", `end` stops
// at 2, chorus gets one setting, and the next pass starts at flange. The stages point into
// `providers`, which must outlive them and not be reallocated.
std::vector<Stage> parse_chain(std::span<const std::string> words, const std::vector<Provider> &providers) {
  // Must run first. In "chorus depth = 30" the loop below would take "depth" for a filter and
  // answer "write depth=VALUE", hiding the real mistake, the spaces.
  check_spacing(words, providers);
  std::vector<Stage> stages;
  size_t i = 0;
  while (i < words.size()) {
    if (words[i].find('=') != std::string::npos) before_any_filter(words[i], providers);
    // Only unknown names go this way; an ambiguous one passes on to find_in, which lists its
    // candidates.
    if (match_filter_name(words[i], provider_names(providers)).kind == NameMatch::Unknown)
      not_a_filter(words, i, providers);
    const Provider &p = find_in(words[i], providers, chain_filters(providers));
    if (!p.per_sample) {
      if (p.name == kCaptureName)
        throw UsageError(in_quotes(p.name) + " records a whole driver: use kezfx capture");
      throw UsageError(in_quotes(p.name) + " is not a per-voice filter");
    }
    if (!stages.empty() && reads_voice_source(p.name))
      throw UsageError(in_quotes(p.name) +
                       " reads the 16-bit voice itself, so it can only be the first filter");
    Stage stage{&p, {}};
    size_t end = i + 1;
    for (; end < words.size() && words[end].find('=') != std::string::npos; ++end) {
      const std::string name = words[end].substr(0, words[end].find('='));
      // An ambiguous name is not misplaced: setting_of reports it with the parameters it could
      // mean.
      if (match_param_name(name, p.params, p.labels).kind == NameMatch::Unknown)
        misplaced_setting(words[end], p, words, providers);
      stage.settings.push_back(setting_of(words[end], p));
    }
    stages.push_back(std::move(stage));
    i = end;
  }
  return stages;
}

}  // namespace kezfx
