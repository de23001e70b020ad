// The edit stages of a studio chain: a gain, a peak normalisation, a fade
// and a remix, which change values, and a trim and a pad, which change the
// number of frames. Each works on a chunk of interleaved mix values in
// place, at a known position in its input; the arithmetic is the one
// include/kez/engine.h defines for each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kez/engine.h"

namespace kez::engine {

inline constexpr uint64_t kUnknownLength = KEZ_UNKNOWN_LENGTH;

// The word that names a kind: "gain", "norm", "trim", "pad", "fade", "remix".
const char *edit_word(kez_edit_kind kind);

// pow(10, db / 20), correctly rounded: the factor of a level in dB, as the
// gain and norm stages and the file job's -g and --norm take it.
double level_factor(double db);

struct Edit {
  kez_edit given;  // as the caller gave it
  // Resolved at the chain's rate: times[0] and times[1] in frames.
  uint64_t first = 0;
  uint64_t second = 0;
  bool open_ended = false;  // a trim without a length
  double factor = 1.0;      // gain, and norm once its peak is known
  uint32_t in_channels = 0;
  uint32_t out_channels = 0;
  // Where the stream is: frames taken from the stage before, frames given.
  uint64_t taken = 0;
  uint64_t given_silence = 0;           // a pad's: of START, then of END
  uint64_t signal_in = kUnknownLength;  // the stage's input's length, when declared
  uint32_t found_peak = 0;              // a norm's largest |m| so far
};

// Checks a record and resolves it at a rate for `channels` input channels;
// false with `why` set for a record the chain cannot take.
bool make_edit(const kez_edit &record, float rate, uint32_t channels, Edit &edit, const char **why);

// The stage's output length for its input's length (kUnknownLength stays).
uint64_t edit_output_length(const Edit &edit, uint64_t length);
// Whether it needs to know where its input ends (a fade-out, a pad's END).
bool edit_needs_length(const Edit &edit);
// Whether it changes the number of frames.
bool edit_moves_frames(const Edit &edit);
// Whether it changes any value.
bool edit_changes_values(const Edit &edit);

// A value edit (gain, norm, fade, remix) over `frames` frames of `values`
// (in_channels each, interleaved), giving out_channels each in place;
// `values` holds 2 * frames values. Advances the position.
void run_value_edit(Edit &edit, int32_t *values, size_t frames);
// A trim over `frames` frames: keeps those it lets through at the front of
// `values` and returns their number. Advances the position.
size_t run_trim(Edit &edit, int32_t *values, size_t frames);

// The found peak on the full scale 1.
double found_peak(const Edit &edit);
// Back to the stream's start.
void restart_edit(Edit &edit);

}  // namespace kez::engine
