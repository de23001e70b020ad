#include "names/listing.h"

#include <cmath>

namespace kezfx {
namespace {

// The text, then spaces up to `width` (none when it is as wide or wider).
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

const kez::ParamInfo *param_info(const Provider &provider, KezWord token) {
  return provider.effect ? kez::find_param(provider.effect->params, token) : nullptr;
}

const kez::ParamInfo *param_info(const Provider &provider, std::string_view param_name) {
  if (provider.effect == nullptr) return nullptr;
  for (const kez::ParamInfo &p : provider.effect->params)
    if (param_name == p.name) return &p;
  return nullptr;
}

std::string unit_text(const kez::ParamInfo *info) {
  if (info == nullptr) return "";
  if (info->control == kez::Control::Toggle) return "switch: 0 is off";
  const std::string words = kez::unit_words(info->unit);
  return words.empty() ? "no unit" : words;
}

std::string value_text(float value, const kez::ParamInfo *info) {
  const std::string symbol = info ? kez::unit_symbol(info->unit) : "";
  return format_float(value) + (symbol.empty() ? "" : " " + symbol);
}

std::string written_forms(float value, const kez::ParamInfo *info) {
  if (info == nullptr || !std::isfinite(value)) return "";
  std::string out;
  for (const kez::engine::ValueSuffix &s : kez::engine::value_suffixes(*info))
    if (s.decimal_exponent != 0)
      out += (out.empty() ? "" : ", ") + format_double(value * std::pow(10.0, -s.decimal_exponent), 7) +
             std::string(s.text);
  return out;
}

std::string version_text(uint32_t version) {
  return std::to_string(version >> 8) + "." + std::to_string(version & 0xffu);
}

std::string provider_note(const Provider &provider) {
  return provider.effect && provider.effect->note ? provider.effect->note : "";
}

std::string listing_text(const std::vector<const Provider *> &providers, const MixerSetup &setup) {
  std::string out;
  for (const Provider *p : providers) {
    out += p->name + "  (" + short_name(p->name) + ": " +
           (p->per_sample ? "per-voice filter" : "driver-level") + ", version " +
           version_text(provider_version(*p)) + ")\n";
    const std::vector<ParamFacts> facts = param_facts(*p, setup);
    for (size_t i = 0; i < facts.size(); ++i) {
      const ParamFacts &f = facts[i];
      const std::string range = "range " + format_float(f.lowest) + " to " + format_float(f.highest);
      const kez::ParamInfo *info = param_info(*p, f.token);
      const std::string forms = written_forms(f.default_value, info);
      const std::string unit = unit_text(info) + (forms.empty() ? "" : " (" + forms + ")");
      std::string text = "    " + padded(p->labels[i], 12) + " " + padded(in_quotes(f.name), 24) +
                         " default " + padded(format_float(f.default_value), 10) + " " + padded(range, 21) +
                         " " + unit;
      text.erase(text.find_last_not_of(' ') + 1);
      out += text + "\n";
    }
    if (const std::string note = provider_note(*p); !note.empty()) out += "    note: " + note + "\n";
    for (const DriverPreference &pref : driver_preferences(*p)) {
      const char *kind = pref.value_kind == KEZ_VALUE_STRING  ? "text"
                         : pref.value_kind == KEZ_VALUE_FLOAT ? "number"
                                                              : "integer";
      out += "    " + padded(in_quotes(pref.name), 24) + " driver preference (" + kind + ")" +
             (pref.current.empty() ? "" : ", now " + in_quotes(pref.current)) + "\n";
    }
  }
  out += "(ranges as stored at " + std::to_string(setup.rate) + " Hz " +
         (setup.channels == 2 ? "stereo" : "mono") + "; -r and -c change the output)\n";
  out +=
      "(a filter answers to its short name, a parameter to its label or its name, or a prefix of either "
      "that fits one; a value is in the unit shown, or with a suffix: 1k, 1.5s, 30%, -3dB)\n";
  return out;
}

}  // namespace kezfx
