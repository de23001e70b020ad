#include "matching.h"

#include "common.h"

namespace kezfx {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The name and each of its tails after a space: "Stereo Delay TimeL",
// "Delay TimeL", "TimeL".
std::vector<std::string_view> tails(std::string_view name) {
  std::vector<std::string_view> out{name};
  // A tail has to begin with something other than a space, so doubled or trailing spaces add no
  // empty tails, which would fit nothing useful.
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] == ' ' && i + 1 < name.size() && name[i + 1] != ' ') out.push_back(name.substr(i + 1));
  return out;
}

// An Unknown or Ambiguous result keeps index 0, which is also a real position, so kind has to be
// read before index.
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

}  // namespace

NameMatch match_filter_name(std::string_view query, std::span<const std::string> names) {
  if (query.empty()) return {};
  for (size_t i = 0; i < names.size(); ++i)
    if (iequals(names[i], query)) return decide({i});
  std::vector<size_t> fits;
  for (size_t i = 0; i < names.size(); ++i)
    if (starts_with_ci(names[i], query)) fits.push_back(i);
  return decide(std::move(fits));
}

NameMatch match_param_name(std::string_view query_text, std::span<const std::string> names) {
  std::string query(query_text);
  for (char &c : query)
    if (c == '_') c = ' ';
  if (query.empty()) return {};
  for (size_t i = 0; i < names.size(); ++i)
    if (iequals(names[i], query)) return decide({i});
  std::vector<size_t> fits;
  for (size_t i = 0; i < names.size(); ++i)
    for (std::string_view tail : tails(names[i]))
      if (starts_with_ci(tail, query)) {
        fits.push_back(i);
        break;
      }
  return decide(std::move(fits));
}

std::string list_names(std::span<const std::string> names, std::span<const size_t> indices) {
  std::string out;
  auto add = [&](const std::string &name) {
    if (!out.empty()) out += ", ";
    out += in_quotes(name);
  };
  if (indices.empty())
    for (const auto &n : names) add(n);
  else
    for (size_t i : indices) add(names[i]);
  return out;
}

}  // namespace kezfx
