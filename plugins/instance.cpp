#include "plugins/instance.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>

#include "framework/float_samples.h"

namespace kez::plugins {
namespace {

// What the effect holds when it opens: its defaults.
void reset_given(PluginInstance &p) {
  const auto params = p.plugin->effect().params;
  for (size_t i = 0; i < params.size(); ++i) p.given[i] = std::bit_cast<uint32_t>(params[i].default_value);
}

void hand_changed_controls(PluginInstance &p) {
  const Effect &effect = p.plugin->effect();
  for (size_t i = 0; i < effect.params.size(); ++i) {
    if (p.control[i] == nullptr) continue;
    const uint32_t bits = std::bit_cast<uint32_t>(*p.control[i]);
    if (bits == p.given[i]) continue;
    p.given[i] = bits;
    effect.set_param(p.effect_instance, effect.params[i].token, p.control[i]);
  }
}

}  // namespace

PluginInstance *instantiate(const Plugin &plugin, double rate) {
  if (!(rate > 0.0 && rate <= kHighestRate)) return nullptr;
  const Effect &effect = plugin.effect();
  if (effect.instance_align > alignof(std::max_align_t)) return nullptr;
  auto *p = new (std::nothrow) PluginInstance{};
  if (p == nullptr) return nullptr;
  p->plugin = &plugin;
  p->rate = static_cast<float>(rate);
  p->effect_instance = create_instance(effect, p->rate, heap_allocator);
  if (p->effect_instance == nullptr) {
    delete p;
    return nullptr;
  }
  reset_given(*p);
  return p;
}

void cleanup(PluginInstance *p) {
  if (p == nullptr) return;
  if (p->effect_instance != nullptr) destroy_instance(p->plugin->effect(), p->effect_instance);
  delete p;
}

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
  if (!p.dirty && p.effect_instance != nullptr) return;
  const Effect &effect = p.plugin->effect();
  if (p.effect_instance != nullptr) destroy_instance(effect, p.effect_instance);
  p.effect_instance = create_instance(effect, p.rate, heap_allocator);
  p.dirty = false;
  reset_given(p);
}

void run(PluginInstance &p, uint32_t frames) {
  const bool stereo = p.plugin->stereo;
  const uint32_t channels = p.plugin->channels();
  for (uint32_t c = 0; c < channels; ++c)
    if (p.input[c] == nullptr || p.output[c] == nullptr) return;
  if (p.effect_instance == nullptr) {
    for (uint32_t c = 0; c < channels; ++c) std::fill_n(p.output[c], frames, 0.0f);
    return;
  }
  hand_changed_controls(p);
  p.dirty = true;
  const Effect &effect = p.plugin->effect();
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(frames - done, kChunkFrames);
    // All inputs of the chunk are read before any output is written: the
    // buffers may alias.
    if (stereo) {
      const float *left = p.input[0] + done;
      const float *right = p.input[1] + done;
      for (uint32_t i = 0; i < n; ++i) {
        p.values[2 * i] = mix_from_float(left[i]);
        p.values[2 * i + 1] = mix_from_float(right[i]);
      }
    } else {
      const float *in = p.input[0] + done;
      for (uint32_t i = 0; i < n; ++i) p.values[i] = mix_from_float(in[i]);
    }
    effect.process(p.effect_instance, p.values, p.values, n * channels, stereo, Output::Store);
    if (stereo) {
      float *left = p.output[0] + done;
      float *right = p.output[1] + done;
      for (uint32_t i = 0; i < n; ++i) {
        left[i] = float_from_mix(p.values[2 * i]);
        right[i] = float_from_mix(p.values[2 * i + 1]);
      }
    } else {
      float *out = p.output[0] + done;
      for (uint32_t i = 0; i < n; ++i) out[i] = float_from_mix(p.values[i]);
    }
    done += n;
  }
}

}  // namespace kez::plugins
