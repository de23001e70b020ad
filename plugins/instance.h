// One running plug-in, as both plug-in formats drive it: an effect instance
// behind float ports. Each block converts the inputs to mix values, runs the
// effect over them in place and converts the results back
// (framework/float_samples.h), a chunk of frames at a time, so that any block
// length works without a buffer of the block's size and the output buffers
// may be the input buffers. A control value reaches the effect only when it
// differs from the last one it was given (several effects restart a sweep or
// clear their memories on every parameter call).
#pragma once

#include <cstdint>

#include "framework/effect.h"
#include "plugins/catalog.h"

namespace kez::plugins {

inline constexpr uint32_t kChunkFrames = 512;

// The highest rate a plug-in is instantiated at: 1.536 MHz (32 times 48 kHz).
// The delays' lines grow with the rate (the stereo delay's hold seconds of
// it), so a rate far beyond any audio device's would only ask for memory
// that no use of it needs.
inline constexpr double kHighestRate = 1536000.0;

struct PluginInstance {
  const Plugin *plugin;
  float rate;
  void *effect_instance;  // null once a fresh start failed: the outputs are then silent
  bool dirty;             // a block has run since the effect instance was opened

  const float *input[2];
  float *output[2];
  const float *control[kMostParams];
  uint32_t given[kMostParams];  // the bits of the last value given to the effect

  int32_t values[2 * kChunkFrames];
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
