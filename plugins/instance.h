// One running plug-in, as both plug-in formats drive it: a studio chain of
// one stage, the plug-in's effect in its layout (engine/chain.h), behind
// float ports. The chain converts the inputs to mix values, runs the effect
// over them and converts the results back, a chunk of frames at a time, so
// that any block length works without a buffer of the block's size and the
// output buffers may be the input buffers. A control value reaches the
// effect only when it differs from the last one it was given (several
// effects restart a sweep or clear their memories on every parameter call).
#pragma once

#include <cstdint>

#include "engine/chain.h"
#include "framework/effect.h"
#include "plugins/catalog.h"

namespace kez::plugins {

// The highest rate a plug-in is instantiated at: 1.536 MHz (32 times 48 kHz),
// the engine's. The delays' lines grow with the rate (the stereo delay's hold
// seconds of it), so a rate far beyond any audio device's would only ask for
// memory that no use of it needs.
inline constexpr double kHighestRate = engine::kHighestRate;

struct PluginInstance {
  const Plugin *plugin;
  double rate;
  engine::Chain *chain;  // null once a fresh start failed: the outputs are then silent
  bool dirty;            // a block has run since the chain was opened

  const float *input[2];
  float *output[2];
  const float *control[kMostParams];
  uint32_t given[kMostParams];  // the bits of the last value given to the effect
};

// Null when memory is short or the rate cannot be an output rate (above 0
// and at most kHighestRate).
PluginInstance *instantiate(const Plugin &plugin, double rate);
void cleanup(PluginInstance *instance);
// Port numbers as in Plugin: audio inputs, audio outputs, controls.
void connect_port(PluginInstance &instance, uint32_t port, void *data);
// Before processing starts again: the effect starts afresh (as at
// instantiation) if it has run since it was opened.
void activate(PluginInstance &instance);
// Allocates nothing, takes no lock, makes no system call.
void run(PluginInstance &instance, uint32_t frames);

}  // namespace kez::plugins
