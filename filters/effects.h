// The effects, each in the per-instance form of framework/effect.h: what the
// module registers as its per-sample providers, and what any other program
// runs an effect through.
#pragma once

#include <span>
#include <string_view>

#include "framework/effect.h"

namespace kez::effects {

extern const Effect bandpass;
extern const Effect chorus;
extern const Effect compressor;
extern const Effect flange;
extern const Effect highpass;
extern const Effect interpolator;  // no `process`: see `resample`
extern const Effect mono_delay;
extern const Effect stereo_delay;
extern const Effect parametric_eq;
extern const Effect phaser;
extern const Effect resonator_eq;
extern const Effect ring_modulator;
extern const Effect shelving;
extern const Effect surround;
extern const Effect autopan;

// All fifteen, in the order the module registers them.
std::span<const Effect *const> all();
// The effect with this provider name, or null.
const Effect *find(std::string_view name);

// The interpolator reads a voice's 16-bit source itself, at the ratio of the
// voice's playback rate to its instance's output rate, and adds its results
// shifted to the mix scale into the destination. Both cursors move on by what
// it used and produced.
struct ResampleCall {
  const void **source_cursor;
  const void *source_end;
  int32_t **dest_cursor;
  const void *dest_end;
  int32_t playback_rate;
  bool stereo_source;
  bool stereo_dest;
};
void resample(void *instance, const ResampleCall &call);

}  // namespace kez::effects
