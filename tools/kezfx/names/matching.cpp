#include "names/matching.h"

#include <algorithm>
#include <limits>

#include "kezfx.h"

namespace kezfx {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The name and each of its tails after a space: "Stereo Delay TimeL",
// "Delay TimeL", "TimeL".
std::vector<std::string_view> tails(std::string_view name) {
  std::vector<std::string_view> out{name};
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == ' ' && i + 1 < name.size() && name[i + 1] != ' ') out.push_back(name.substr(i + 1));
  return out;
}

NameMatch decide(std::vector<size_t> fits) {
  NameMatch m;
  if (fits.size() == 1) {
    m.kind = NameMatch::Found;
    m.index = fits[0];
  } else if (fits.size() > 1) {
    m.kind = NameMatch::Ambiguous;
    m.candidates = std::move(fits);
  }
  return m;
}

std::string with_spaces(std::string_view query, std::string_view stand_ins) {
  std::string out(query);
  for (char &c : out)
    if (stand_ins.find(c) != std::string_view::npos) c = ' ';
  return out;
}

// The lower-case words of a name, split at spaces, '-' and '_'.
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (char c : lower(name) + " ") {
    if (c == ' ' || c == '-' || c == '_') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// What a person may have meant to type for a name: each word, and the name
// from each word on, joined by '-' ("mono-delay", "delay", "mono"). The word
// every provider name ends in says nothing and is left out.
std::vector<std::string> typed_forms(std::string_view name) {
  std::vector<std::string> words = words_of(name);
  if (words.size() > 1 && words.back() == "filter") words.pop_back();
  std::vector<std::string> forms(words.begin(), words.end());
  for (size_t from = 0; from + 1 < words.size(); ++from) {
    std::string tail = words[from];
    for (size_t i = from + 1; i < words.size(); ++i) tail += "-" + words[i];
    forms.push_back(tail);
  }
  return forms;
}

}  // namespace

NameMatch match_filter_name(std::string_view query_text, std::span<const std::string> names) {
  const std::string query = with_spaces(query_text, "-_");
  if (query.empty()) return {};
  for (size_t i = 0; i < names.size(); ++i)
    if (iequals(names[i], query)) return decide({i});
  std::vector<size_t> fits;
  for (size_t i = 0; i < names.size(); ++i)
    if (starts_with_ci(names[i], query)) fits.push_back(i);
  if (!fits.empty()) return decide(std::move(fits));
  for (size_t i = 0; i < names.size(); ++i)
    for (std::string_view tail : tails(names[i]))
      if (starts_with_ci(tail, query)) {
        fits.push_back(i);
        break;
      }
  return decide(std::move(fits));
}

NameMatch match_param_name(std::string_view query_text, std::span<const std::string> names,
                           std::span<const std::string> labels) {
  const std::string query = with_spaces(query_text, "_");
  if (query.empty()) return {};
  for (size_t i = 0; i < names.size(); ++i)
    if (iequals(names[i], query)) return decide({i});
  for (size_t i = 0; i < labels.size(); ++i)
    if (iequals(labels[i], query_text)) return decide({i});
  std::vector<size_t> fits;
  for (size_t i = 0; i < names.size(); ++i)
    for (std::string_view tail : tails(names[i]))
      if (starts_with_ci(tail, query)) {
        fits.push_back(i);
        break;
      }
  return decide(std::move(fits));
}

size_t edit_distance(std::string_view a_text, std::string_view b_text) {
  const std::string a = lower(a_text), b = lower(b_text);
  // Three rows of the optimal-string-alignment table.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

std::vector<size_t> nearest_names(std::string_view query_text, std::span<const std::string> names) {
  const std::vector<std::string> query_words = words_of(query_text);
  if (query_words.empty()) return {};
  std::string query = query_words[0];
  for (size_t i = 1; i < query_words.size(); ++i) query += "-" + query_words[i];
  // Short queries are near too much: one edit from four letters, two from
  // five or more, none below three.
  const size_t allowed = query.size() < 3 ? 0 : query.size() < 5 ? 1 : 2;
  if (allowed == 0) return {};
  constexpr size_t kFar = std::numeric_limits<size_t>::max();
  std::vector<size_t> distance(names.size(), kFar);
  for (size_t i = 0; i < names.size(); ++i)
    for (const std::string &form : typed_forms(names[i])) {
      size_t d = edit_distance(query, form);
      // A slip in the first letters of a longer name.
      if (query.size() >= 4 && form.size() > query.size())
        d = std::min(d, edit_distance(query, std::string_view(form).substr(0, query.size())));
      distance[i] = std::min(distance[i], d);
    }
  const size_t best = *std::min_element(distance.begin(), distance.end());
  std::vector<size_t> out;
  if (best > allowed) return out;
  for (size_t i = 0; i < names.size(); ++i)
    if (distance[i] == best) out.push_back(i);
  return out;
}

std::string join_names(std::span<const std::string> names, std::span<const size_t> indices) {
  std::string out;
  auto add = [&](const std::string &name) {
    if (!out.empty()) out += ", ";
    out += name;
  };
  if (indices.empty())
    for (const auto &n : names) add(n);
  else
    for (size_t i : indices) add(names[i]);
  return out;
}

namespace {

std::string listed(std::span<const std::string> words, std::string_view last) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? last : ", ";
    out += "'" + words[i] + "'";
  }
  return out;
}

}  // namespace

std::string one_of(std::span<const std::string> words) { return listed(words, " or "); }
std::string all_of(std::span<const std::string> words) { return listed(words, " and "); }

}  // namespace kezfx
