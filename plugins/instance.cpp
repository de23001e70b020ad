#include "plugins/instance.h"

#include <algorithm>
#include <bit>
#include <new>

#include "engine/names.h"

namespace kez::plugins {
namespace {

// A chain of the plug-in's one stage at the host's rate, on the C heap.
engine::Chain *open_chain(const Plugin &plugin, double rate) {
  engine::Chain *chain = nullptr;
  if (engine::Chain::create(rate, plugin.channels(), nullptr, &chain) != KEZ_OK) return nullptr;
  const kez_layout layout = plugin.dual     ? KEZ_LAYOUT_DUAL
                            : plugin.stereo ? KEZ_LAYOUT_STEREO
                                            : KEZ_LAYOUT_MONO;
  const auto effect = engine::find_effect(plugin.effect());
  if (!effect || chain->add_effect(*effect, layout, nullptr) != KEZ_OK) {
    engine::Chain::destroy(chain);
    return nullptr;
  }
  return chain;
}

// What the effect holds when it opens: its defaults.
void reset_given(PluginInstance &p) {
  const auto params = p.plugin->effect().params;
  for (size_t i = 0; i < params.size(); ++i) p.given[i] = std::bit_cast<uint32_t>(params[i].default_value);
}

void hand_changed_controls(PluginInstance &p) {
  const auto params = p.plugin->effect().params;
  for (uint32_t i = 0; i < params.size(); ++i) {
    if (p.control[i] == nullptr) continue;
    const float value = *p.control[i];
    const auto bits = std::bit_cast<uint32_t>(value);
    if (bits == p.given[i]) continue;
    p.given[i] = bits;
    p.chain->set_param(0, i, value);
  }
}

}  // namespace

PluginInstance *instantiate(const Plugin &plugin, double rate) {
  if (!(rate > 0.0 && rate <= kHighestRate)) return nullptr;
  auto *p = new (std::nothrow) PluginInstance{};
  if (p == nullptr) return nullptr;
  p->plugin = &plugin;
  p->rate = rate;
  p->chain = open_chain(plugin, rate);
  if (p->chain == nullptr) {
    delete p;
    return nullptr;
  }
  reset_given(*p);
  return p;
}

void cleanup(PluginInstance *p) {
  if (p == nullptr) return;
  engine::Chain::destroy(p->chain);
  delete p;
}

// A stereo plug-in with three parameters has inputs 0 and 1, outputs 2 and 3, and controls 4 to 6.
// Higher numbers are ignored.
void connect_port(PluginInstance &p, uint32_t port, void *data) {
  const uint32_t channels = p.plugin->channels();
  if (port < channels)
    p.input[port] = static_cast<const float *>(data);
  else if (port < 2 * channels)
    p.output[port - channels] = static_cast<float *>(data);
  else if (port < p.plugin->port_count())
    p.control[port - 2 * channels] = static_cast<const float *>(data);
}

void activate(PluginInstance &p) {
  if (!p.dirty && p.chain != nullptr) return;
  engine::Chain::destroy(p.chain);
  p.chain = open_chain(*p.plugin, p.rate);
  p.dirty = false;
  reset_given(p);
}

void run(PluginInstance &p, uint32_t frames) {
  const uint32_t channels = p.plugin->channels();
  for (uint32_t c = 0; c < channels; ++c)
    if (p.input[c] == nullptr || p.output[c] == nullptr) return;
  if (p.chain == nullptr) {
    for (uint32_t c = 0; c < channels; ++c) std::fill_n(p.output[c], frames, 0.0f);
    return;
  }
  hand_changed_controls(p);
  p.dirty = true;
  p.chain->process_planar(p.input, p.output, frames);
}

}  // namespace kez::plugins
