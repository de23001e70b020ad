#include "engine/names.h"

#include <vector>

#include "filters/effects.h"

namespace kez::engine {

std::string short_name(std::string_view provider_name) {
  constexpr std::string_view kSuffix = " Filter";
  if (provider_name.size() > kSuffix.size() && provider_name.ends_with(kSuffix))
    provider_name.remove_suffix(kSuffix.size());
  std::string out;
  for (char c : provider_name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

namespace {
const std::vector<std::string> &short_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (const Effect *e : effects::all()) made.push_back(short_name(e->name));
    return made;
  }();
  return names;
}
}  // namespace

const std::string &short_name_of(uint32_t effect_index) { return short_names()[effect_index]; }

std::optional<uint32_t> find_effect(std::string_view name) {
  const auto all = effects::all();
  for (uint32_t i = 0; i < all.size(); ++i)
    if (name == all[i]->name || name == short_names()[i]) return i;
  return std::nullopt;
}

std::optional<uint32_t> find_effect(const Effect &effect) {
  const auto all = effects::all();
  for (uint32_t i = 0; i < all.size(); ++i)
    if (all[i] == &effect) return i;
  return std::nullopt;
}

std::optional<uint32_t> find_param(const Effect &effect, std::string_view name) {
  for (uint32_t i = 0; i < effect.params.size(); ++i)
    if (name == effect.params[i].symbol || name == effect.params[i].name) return i;
  return std::nullopt;
}

std::optional<uint32_t> find_param(const Effect &effect, int32_t token) {
  for (uint32_t i = 0; i < effect.params.size(); ++i)
    if (effect.params[i].token == token) return i;
  return std::nullopt;
}

}  // namespace kez::engine
