// The LADSPA library: one descriptor per plug-in of the catalog, its ports
// described from the effect's parameter table.
#include <ladspa.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "plugins/catalog.h"
#include "plugins/instance.h"

namespace kez::plugins {
namespace {

// Owns the text and arrays that a descriptor points into. port_names points into the strings of
// port_name_text, so an object may be moved, which keeps those strings in place, but a copy would
// still point into the original.
struct LadspaPlugin {
  std::string label;
  std::string name;
  std::vector<LADSPA_PortDescriptor> port_kinds;
  std::vector<std::string> port_name_text;
  std::vector<const char *> port_names;
  std::vector<LADSPA_PortRangeHint> hints;
};

// Both vectors run in the order of all(), so one index finds the plug-in, its texts and its
// descriptor.
struct LadspaTable {
  std::vector<LadspaPlugin> plugins;
  std::vector<LADSPA_Descriptor> descriptors;
};

// Declared early because ladspa_instantiate needs the table, while building the table needs the
// address of ladspa_instantiate.
const LadspaTable &table();

// The hint a LADSPA host reads for a parameter. The format states a default
// only as one of a few points of the range; the nearest one is chosen (the
// table's default where it is one of them), on a logarithmic scale for a
// frequency. Rate-bound upper bounds are given at kDescribedRate.
LADSPA_PortRangeHint control_hint(const ParamInfo &info) {
  if (info.control == Control::Toggle)
    return {
        LADSPA_HINT_TOGGLED | (info.default_value != 0.0f ? LADSPA_HINT_DEFAULT_1 : LADSPA_HINT_DEFAULT_0),
        0.0f, 0.0f};
  const float lower = info.lower;
  const float upper = declared_upper(info);
  const bool logarithmic = is_logarithmic(info);
  LADSPA_PortRangeHintDescriptor d = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;
  if (logarithmic) d |= LADSPA_HINT_LOGARITHMIC;
  // Gives the point a given share of the way up the range, by ratio on a logarithmic scale. From
  // 20 to 20000 the half-way point is about 632, where a linear scale would give 10010.
  auto between = [&](double share) {
    if (logarithmic) return std::exp(std::log(lower) * (1.0 - share) + std::log(upper) * share);
    return lower * (1.0 - share) + upper * share;
  };
  const std::array<std::pair<LADSPA_PortRangeHintDescriptor, double>, 9> points = {{
      {LADSPA_HINT_DEFAULT_MINIMUM, lower},
      {LADSPA_HINT_DEFAULT_MAXIMUM, upper},
      {LADSPA_HINT_DEFAULT_0, 0.0},
      {LADSPA_HINT_DEFAULT_1, 1.0},
      {LADSPA_HINT_DEFAULT_100, 100.0},
      {LADSPA_HINT_DEFAULT_440, 440.0},
      {LADSPA_HINT_DEFAULT_LOW, between(0.25)},
      {LADSPA_HINT_DEFAULT_MIDDLE, between(0.5)},
      {LADSPA_HINT_DEFAULT_HIGH, between(0.75)},
  }};
  const double wanted = info.default_value;
  // On a logarithmic scale closeness is a matter of ratio, and a point at 0 is infinitely far. For
  // a default of 1000 in the range 20 to 20000, the middle point 632 is at 0.46 and 440 at 0.82,
  // so the middle is chosen.
  auto distance = [&](double v) {
    if (logarithmic) return v > 0.0 ? std::abs(std::log(v / wanted)) : HUGE_VAL;
    return std::abs(v - wanted);
  };
  // The minimum is a sound start because it lies in the range. Only a strictly nearer point
  // replaces it, so on a tie the earlier entry wins: a default of 0 in a range from 0 is stated as
  // the minimum.
  auto best = points[0];
  for (const auto &point : points) {
    // Fixed points such as 440 may fall outside this parameter's range and cannot be its default.
    if (point.second < lower || point.second > upper) continue;
    if (distance(point.second) < distance(best.second)) best = point;
  }
  return {d | best.first, lower, upper};
}

// Finds the plug-in from the descriptor's position in the table, so the host must pass the very
// pointer that ladspa_descriptor returned, not a copy of the structure. A failure reaches the host
// as a null handle.
LADSPA_Handle ladspa_instantiate(const LADSPA_Descriptor *descriptor, unsigned long rate) {
  const auto index = static_cast<size_t>(descriptor - table().descriptors.data());
  return instantiate(all()[index], static_cast<double>(rate));
}
void ladspa_connect_port(LADSPA_Handle h, unsigned long port, LADSPA_Data *data) {
  connect_port(*static_cast<PluginInstance *>(h), static_cast<uint32_t>(port), data);
}
void ladspa_activate(LADSPA_Handle h) { activate(*static_cast<PluginInstance *>(h)); }
void ladspa_run(LADSPA_Handle h, unsigned long frames) {
  run(*static_cast<PluginInstance *>(h), static_cast<uint32_t>(frames));
}
void ladspa_cleanup(LADSPA_Handle h) { cleanup(static_cast<PluginInstance *>(h)); }

// Lists the ports in the order connect_port decodes them: audio inputs, audio outputs, then the
// parameters in table order. The kinds, names and hints must stay the same length, since the
// descriptor gives one count for them.
LadspaPlugin describe_ports(const Plugin &p) {
  LadspaPlugin d;
  d.label = p.ladspa_label();
  d.name = p.name();
  const uint32_t channels = p.channels();
  for (uint32_t port = 0; port < 2 * channels; ++port) {
    d.port_kinds.push_back(LADSPA_PORT_AUDIO | (port < channels ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT));
    d.port_name_text.push_back(audio_name(p, port));
    d.hints.push_back({0, 0.0f, 0.0f});
  }
  for (const ParamInfo &info : p.effect().params) {
    d.port_kinds.push_back(LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT);
    std::string name = info.name;
    if (info.unit == Unit::Ratio)
      name += " (n:1)";
    else if (*unit_symbol(info.unit) != '\0')
      name += std::string(" (") + unit_symbol(info.unit) + ")";
    d.port_name_text.push_back(name);
    d.hints.push_back(control_hint(info));
  }
  // The pointers are taken only once all the names are in place: a growing vector moves its
  // strings, and a short string may keep its characters inside the object itself.
  for (const std::string &n : d.port_name_text) d.port_names.push_back(n.c_str());
  return d;
}

const LadspaTable &table() {
  static const LadspaTable t = [] {
    LadspaTable made;
    made.plugins.reserve(all().size());
    for (const Plugin &p : all()) made.plugins.push_back(describe_ports(p));
    // A separate pass, because label and name pointers are stable only after the plug-in vector
    // has stopped growing.
    for (size_t i = 0; i < made.plugins.size(); ++i) {
      const LadspaPlugin &d = made.plugins[i];
      // Zeroed, so the optional functions not set below, such as deactivate and run_adding, are
      // null, which tells the host they are absent.
      LADSPA_Descriptor desc{};
      desc.UniqueID = all()[i].ladspa_id();
      desc.Label = d.label.c_str();
      desc.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
      desc.Name = d.name.c_str();
      desc.Maker = kMaker;
      desc.Copyright = kCopyright;
      desc.PortCount = d.port_kinds.size();
      desc.PortDescriptors = d.port_kinds.data();
      desc.PortNames = d.port_names.data();
      desc.PortRangeHints = d.hints.data();
      desc.instantiate = ladspa_instantiate;
      desc.connect_port = ladspa_connect_port;
      desc.activate = ladspa_activate;
      desc.run = ladspa_run;
      desc.cleanup = ladspa_cleanup;
      made.descriptors.push_back(desc);
    }
    return made;
  }();
  return t;
}

}  // namespace
}  // namespace kez::plugins

// Hosts count up from index 0 until they get null. The first call builds the table, and the
// pointers returned stay valid while the library is loaded.
extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor *ladspa_descriptor(
    unsigned long index) {
  const auto &descriptors = kez::plugins::table().descriptors;
  return index < descriptors.size() ? &descriptors[index] : nullptr;
}
