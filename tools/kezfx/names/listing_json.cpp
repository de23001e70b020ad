#include "names/listing_json.h"

#include <cmath>
#include <cstdio>

#include "names/matching.h"

namespace kezfx {
namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The shortest decimal that reads back as the same float; JSON has no
// infinities, so those are null.
std::string json_number(float value) { return std::isfinite(value) ? format_float(value) : "null"; }

// The suffixes a value of the parameter may carry: ["ms", "s"].
std::string json_suffixes(const kez::ParamInfo &info) {
  std::string out = "[";
  for (const kez::engine::ValueSuffix &s : kez::engine::value_suffixes(info))
    out += (out.size() > 1 ? ", " : "") + json_string(s.text);
  return out + "]";
}

}  // namespace

std::string listing_json(const std::vector<const Provider *> &providers, const MixerSetup &setup) {
  std::string out = "{\n  \"rate\": " + std::to_string(setup.rate) +
                    ",\n  \"channels\": " + std::to_string(setup.channels) + ",\n  \"providers\": [";
  for (size_t n = 0; n < providers.size(); ++n) {
    const Provider &p = *providers[n];
    const std::string note = provider_note(p);
    out += std::string(n ? "," : "") + "\n    {\n      \"name\": " + json_string(p.name) +
           ",\n      \"short_name\": " + json_string(short_name(p.name)) +
           ",\n      \"kind\": " + json_string(p.per_sample ? "per-voice filter" : "driver-level") +
           ",\n      \"version\": " + std::to_string(provider_version(p)) +
           ",\n      \"version_text\": " + json_string(version_text(provider_version(p))) +
           ",\n      \"note\": " + (note.empty() ? "null" : json_string(note)) + ",\n      \"parameters\": [";
    const std::vector<ParamFacts> facts = param_facts(p, setup);
    for (size_t i = 0; i < facts.size(); ++i) {
      const ParamFacts &f = facts[i];
      // The unit's symbol as the effect's table gives it ("" for none), its
      // words as the text listing shows them, and how a host offers the
      // value; null for an effect kezfx does not know.
      const kez::ParamInfo *info = param_info(p, f.token);
      out += std::string(i ? "," : "") + "\n        {\"name\": " + json_string(f.name) +
             ", \"label\": " + json_string(p.labels[i]) + ", \"token\": " + std::to_string(f.token) +
             ", \"default\": " + json_number(f.default_value) + ", \"lowest\": " + json_number(f.lowest) +
             ", \"highest\": " + json_number(f.highest) +
             ", \"unit\": " + (info ? json_string(kez::unit_symbol(info->unit)) : "null") +
             ", \"unit_text\": " + (info ? json_string(unit_text(info)) : "null") +
             ", \"suffixes\": " + (info ? json_suffixes(*info) : "null") + ", \"control\": " +
             (info ? json_string(info->control == kez::Control::Toggle ? "switch" : "range") : "null") + "}";
    }
    out += std::string(facts.empty() ? "" : "\n      ") + "],\n      \"driver_preferences\": [";
    const std::vector<DriverPreference> prefs = driver_preferences(p);
    for (size_t i = 0; i < prefs.size(); ++i) {
      const DriverPreference &d = prefs[i];
      const char *type = d.value_kind == KEZ_VALUE_STRING  ? "text"
                         : d.value_kind == KEZ_VALUE_FLOAT ? "number"
                                                           : "integer";
      out += std::string(i ? "," : "") + "\n        {\"name\": " + json_string(d.name) +
             ", \"type\": " + json_string(type) +
             ", \"value\": " + (d.value_kind == KEZ_VALUE_STRING ? json_string(d.current) : "null") + "}";
    }
    out += std::string(prefs.empty() ? "" : "\n      ") + "]\n    }";
  }
  return out + "\n  ]\n}\n";
}

}  // namespace kezfx
