// The input converted to the output rate by libsoxr, at its very high
// quality, before the chain: the effects then run at the output rate on
// input without images or aliases, where the host's own resampler (what a
// game's mixer does, kept as --host-resampler) leaves both. The converted
// voice plays as 32-bit mix values, rounded to nearest from libsoxr's
// doubles, and lasts the input's duration at the output rate, rounded to the
// nearest frame.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "render.h"

namespace kezfx {

// Reads up to values.size() / channels frames of the input's values (full
// scale 1); the number of frames, 0 at the end.
using ValueReader = std::function<size_t(std::span<double> values)>;

// The input at `rate` as a mix at `output_rate`. Throws Failure when libsoxr
// refuses the rates.
StreamSource converted(ValueReader input, uint32_t channels, int32_t rate, int32_t output_rate);

}  // namespace kezfx
