// The LV2 library of the bundle: one descriptor per plug-in of the catalog,
// in catalog order (the bundle's descriptions name the same URIs).
#include <lv2/core/lv2.h>

#include <string>
#include <vector>

#include "plugins/catalog.h"
#include "plugins/instance.h"

namespace kez::plugins {
namespace {

// Each descriptor's URI pointer refers to the string at the same index of uris, so the two vectors
// belong together and uris must not change once descriptors is filled.
struct Lv2Table {
  std::vector<std::string> uris;
  std::vector<LV2_Descriptor> descriptors;
};

// Declared ahead because plugin_of() needs the table, while building the table needs the callbacks
// below.
const Lv2Table &table();

const Plugin &plugin_of(const LV2_Descriptor *descriptor) {
  // The descriptor's offset within the table is its catalog index, so the pointer must be one that
  // lv2_descriptor() returned, not a copy held elsewhere.
  return all()[static_cast<size_t>(descriptor - table().descriptors.data())];
}

LV2_Handle lv2_instantiate(const LV2_Descriptor *descriptor, double rate, const char *,
                           const LV2_Feature *const *) {
  return instantiate(plugin_of(descriptor), rate);
}
void lv2_connect_port(LV2_Handle h, uint32_t port, void *data) {
  connect_port(*static_cast<PluginInstance *>(h), port, data);
}
void lv2_activate(LV2_Handle h) { activate(*static_cast<PluginInstance *>(h)); }
void lv2_run(LV2_Handle h, uint32_t frames) { run(*static_cast<PluginInstance *>(h), frames); }
void lv2_cleanup(LV2_Handle h) { cleanup(static_cast<PluginInstance *>(h)); }
const void *lv2_extension_data(const char *) { return nullptr; }

const Lv2Table &table() {
  static const Lv2Table t = [] {
    Lv2Table made;
    for (const Plugin &p : all()) made.uris.push_back(p.uri());
    // Needs its own loop: growing uris may move short strings, whose characters lie inside the
    // string object, and that would leave earlier c_str() pointers dangling.
    for (const std::string &uri : made.uris)
      made.descriptors.push_back({uri.c_str(), lv2_instantiate, lv2_connect_port, lv2_activate, lv2_run,
                                  nullptr, lv2_cleanup, lv2_extension_data});
    return made;
  }();
  return t;
}

}  // namespace
}  // namespace kez::plugins

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
  const auto &descriptors = kez::plugins::table().descriptors;
  // A host counts up from 0 until it gets null.
  return index < descriptors.size() ? &descriptors[index] : nullptr;
}
