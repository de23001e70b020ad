#include "engine/names.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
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

std::vector<ValueSuffix> value_suffixes(const ParamInfo &param) {
  if (param.control == Control::Toggle) return {};
  switch (param.unit) {
    case Unit::Hz:
      return {{"Hz", 0}, {"k", 3}, {"kHz", 3}};
    case Unit::Ms:
      return {{"ms", 0}, {"s", 3}};
    case Unit::Db:
      return {{"dB", 0}};
    case Unit::Mix:
    case Unit::Factor:
      return {{"%", -2}};
    case Unit::Octaves:
      return {{"oct", 0}};
    case Unit::Frames:
      return {{"frames", 0}};
    case Unit::MsPerSecond:
      return {{"ms/s", 0}};
    case Unit::Ratio:
    case Unit::None:
      break;
  }
  return {};
}

namespace {

bool ends_with_any_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view end = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < end.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(end[i]) != fold(suffix[i])) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as people write one: a sign, digits with at most one
// point (a digit beside it), an exponent; or an infinity. No hexadecimal,
// no spaces, no NaN: what the C library's strtof would also take is refused.
bool is_decimal(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.size() == 3 || t.size() == 8) {
    const std::string_view word = t.size() == 3 ? "inf" : "infinity";
    if (ends_with_any_case(t, word)) return true;
  }
  size_t i = 0, digits = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) ++digits;
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && is_digit(t[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent_digits = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == t.size();
}

// The float nearest the decimal `number` times 10^exponent, rounded once:
// the exponent joins the decimal's own before the one conversion (strtof,
// correctly rounded; an overflow gives an infinity, an underflow zero or a
// subnormal, as the float conversion does).
ValueReading read_number(std::string_view number, int exponent) {
  if (!is_decimal(number)) return {};
  std::string text(number);
  if (exponent != 0 && text.find_first_of("0123456789") != std::string::npos) {
    int own = 0;
    const size_t e = text.find_first_of("eE");
    if (e != std::string::npos) {
      const char *begin = text.data() + e + 1;
      const char *end = text.data() + text.size();
      if (*begin == '+') ++begin;
      const auto r = std::from_chars(begin, end, own);
      if (r.ec != std::errc() || r.ptr != end || own > 100000 || own < -100000) return {};
      text.resize(e);
    }
    text += "e" + std::to_string(own + exponent);
  }
  // strtof reads the decimal point of the C locale a program may have set.
  if (const char *point = std::localeconv()->decimal_point;
      point != nullptr && std::string_view(point) != ".")
    if (const size_t at = text.find('.'); at != std::string::npos) text.replace(at, 1, point);
  return {true, std::strtof(text.c_str(), nullptr)};
}

}  // namespace

ValueReading read_value(const ParamInfo &param, std::string_view text) {
  // The longest suffix that fits decides ("kHz" before "Hz", "ms" before "s").
  std::optional<ValueSuffix> suffix;
  for (const ValueSuffix &s : value_suffixes(param))
    if (ends_with_any_case(text, s.text) && (!suffix || s.text.size() > suffix->text.size())) suffix = s;
  if (suffix) text.remove_suffix(suffix->text.size());
  return read_number(text, suffix ? suffix->decimal_exponent : 0);
}

const char *value_forms(const ParamInfo &param) {
  if (param.control == Control::Toggle) return "a number: 0 is off, any other on";
  switch (param.unit) {
    case Unit::Hz:
      return "a number in Hz, or with Hz, k or kHz (1k is 1000 Hz)";
    case Unit::Ms:
      return "a number in ms, or with ms or s (1.5s is 1500 ms)";
    case Unit::Db:
      return "a number in dB, or with dB";
    case Unit::Mix:
      return "a wet share from 0 to 1, or a percentage (30% is 0.3)";
    case Unit::Factor:
      return "a factor, or a percentage (50% is 0.5)";
    case Unit::Octaves:
      return "a number of octaves, or with oct";
    case Unit::Frames:
      return "a number of frames, or with frames";
    case Unit::MsPerSecond:
      return "a number in ms/s, or with ms/s";
    case Unit::Ratio:
    case Unit::None:
      break;
  }
  return "a plain number, without a unit";
}

}  // namespace kez::engine
