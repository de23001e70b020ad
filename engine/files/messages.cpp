#include "engine/files/messages.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kez::engine {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string format_float(float value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

std::string format_double(double value, int precision) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", precision, value);
  return buf;
}

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string as_typed(std::string_view word) { return "'" + std::string(word) + "'"; }

std::string stored_otherwise(std::string_view filter, std::string_view label, float given, float stored) {
  return std::string(filter) + ": " + std::string(label) + "=" + format_float(given) +
         " is out of range; stored " + format_float(stored);
}

std::string unchanged_text(std::string_view filter, std::string_view why) {
  return std::string(filter) + " leaves this input unchanged: " + std::string(why);
}

std::string channels_word(uint32_t channels) { return channels == 2 ? "stereo" : "mono"; }

}  // namespace kez::engine
