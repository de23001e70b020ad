#include "engine/edits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/numeric.h"
#include "math/kezmath.h"

namespace kez::engine {
namespace {

constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kLowestGainDb = -120.0;
constexpr double kHighestGainDb = 60.0;
// Frames are counted in doubles below this (exactly).
constexpr double kMostFrames = 0x1p53;

// A time in frames at `rate`, or false.
bool frames_of(const kez_time &time, float rate, uint64_t &frames) {
  if (!(time.value >= 0.0 && time.value < kMostFrames)) return false;
  const double value =
      time.frames != 0 ? time.value : round_half_even(time.value * static_cast<double>(rate));
  if (time.frames != 0 && round_half_even(value) != value) return false;
  if (!(value < kMostFrames)) return false;
  frames = static_cast<uint64_t>(value);
  return true;
}

double shape_at(kez_fade_shape shape, double x) {
  switch (shape) {
    case KEZ_FADE_LINEAR:
      return x;
    case KEZ_FADE_QUARTER_SINE:
      return kez::math::sin(x * kHalfPi);
    case KEZ_FADE_HALF_SINE:
      return (1.0 - kez::math::cos(x * kPi)) * 0.5;
    case KEZ_FADE_LOGARITHMIC:
      return kez::math::pow(10.0, 5.0 * (x - 1.0));
    case KEZ_FADE_PARABOLA:
      return 1.0 - (1.0 - x) * (1.0 - x);
    case KEZ_FADE_MAX_ENUM:
      break;
  }
  return 1.0;
}

// The fade's gain at frame `i` of its input.
double fade_weight(const Edit &e, uint64_t i) {
  if (e.signal_in != kUnknownLength && i >= e.signal_in) return 0.0;
  double w = 1.0;
  if (i < e.first) w = shape_at(e.given.shape, u64_to_double(i) / u64_to_double(e.first));
  if (e.second > 0 && e.signal_in != kUnknownLength && e.signal_in - i <= e.second)
    w *= shape_at(e.given.shape, u64_to_double(e.signal_in - i) / u64_to_double(e.second));
  return w;
}

int32_t scaled(int32_t m, double factor) {
  return round_clamped(static_cast<double>(m) * factor, INT32_MIN, INT32_MAX);
}

// (a + b) / 2 to the nearest integer, ties to even.
int32_t mean_of(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  const int64_t half = sum >> 1;  // rounded down
  if ((sum & 1) == 0) return static_cast<int32_t>(half);
  return static_cast<int32_t>((half & 1) == 0 ? half : half + 1);
}

int32_t source_value(kez_remix_source source, const int32_t *frame, uint32_t in_channels) {
  if (in_channels == 1) return frame[0];
  switch (source) {
    case KEZ_REMIX_RIGHT:
      return frame[1];
    case KEZ_REMIX_MEAN:
      return mean_of(frame[0], frame[1]);
    case KEZ_REMIX_LEFT:
    case KEZ_REMIX_MAX_ENUM:
      break;
  }
  return frame[0];
}

uint32_t magnitude(int32_t m) {
  return m < 0 ? static_cast<uint32_t>(-(static_cast<int64_t>(m))) : static_cast<uint32_t>(m);
}

}  // namespace

const char *edit_word(kez_edit_kind kind) {
  switch (kind) {
    case KEZ_EDIT_GAIN:
      return "gain";
    case KEZ_EDIT_NORM:
      return "norm";
    case KEZ_EDIT_TRIM:
      return "trim";
    case KEZ_EDIT_PAD:
      return "pad";
    case KEZ_EDIT_FADE:
      return "fade";
    case KEZ_EDIT_REMIX:
      return "remix";
    case KEZ_EDIT_MAX_ENUM:
      break;
  }
  return "edit";
}

double level_factor(double db) { return kez::math::pow(10.0, db / 20.0); }

bool make_edit(const kez_edit &record, float rate, uint32_t channels, Edit &edit, const char **why) {
  edit = Edit{};
  edit.given = record;
  edit.in_channels = edit.out_channels = channels;
  switch (record.kind) {
    case KEZ_EDIT_GAIN:
      if (!(record.db >= kLowestGainDb && record.db <= kHighestGainDb)) {
        *why = "a gain is from -120 to 60 dB";
        return false;
      }
      edit.factor = level_factor(record.db);
      return true;
    case KEZ_EDIT_NORM:
      if (!(record.db >= kLowestGainDb && record.db <= kHighestGainDb)) {
        *why = "a norm's level is from -120 to 60 dBFS";
        return false;
      }
      if (!(record.peak >= 0.0 && record.peak < 0x1p32)) {
        *why = "a norm's peak is 0 (to be found) or a positive number";
        return false;
      }
      edit.factor = record.peak > 0.0 ? level_factor(record.db) / record.peak : 1.0;
      return true;
    case KEZ_EDIT_TRIM:
      edit.open_ended = record.times[1].value < 0.0;
      if (!frames_of(record.times[0], rate, edit.first) ||
          (!edit.open_ended && !frames_of(record.times[1], rate, edit.second))) {
        *why = "a trim's start and length are times from 0 on (frames whole), the length negative for all";
        return false;
      }
      return true;
    case KEZ_EDIT_PAD:
    case KEZ_EDIT_FADE:
      if (!frames_of(record.times[0], rate, edit.first) || !frames_of(record.times[1], rate, edit.second)) {
        *why = record.kind == KEZ_EDIT_PAD ? "a pad's silences are times from 0 on (frames whole)"
                                           : "a fade's lengths are times from 0 on (frames whole)";
        return false;
      }
      if (record.kind == KEZ_EDIT_FADE &&
          !(record.shape >= KEZ_FADE_LINEAR && record.shape <= KEZ_FADE_PARABOLA)) {
        *why = "a fade's shape is linear, quarter sine, half sine, logarithmic or parabola";
        return false;
      }
      return true;
    case KEZ_EDIT_REMIX:
      if (record.channels != 1 && record.channels != 2) {
        *why = "a remix gives one or two channels";
        return false;
      }
      for (uint32_t c = 0; c < record.channels; ++c) {
        const kez_remix_source s = record.sources[c];
        if (s != KEZ_REMIX_LEFT && s != KEZ_REMIX_RIGHT && s != KEZ_REMIX_MEAN) {
          *why = "a remix's source is the left channel, the right one or their mean";
          return false;
        }
      }
      edit.out_channels = record.channels;
      return true;
    case KEZ_EDIT_MAX_ENUM:
      break;
  }
  *why = "not an edit's kind";
  return false;
}

uint64_t edit_output_length(const Edit &e, uint64_t length) {
  if (length == kUnknownLength) return length;
  switch (e.given.kind) {
    case KEZ_EDIT_TRIM: {
      if (length <= e.first) return 0;
      const uint64_t rest = length - e.first;
      return e.open_ended ? rest : std::min(rest, e.second);
    }
    case KEZ_EDIT_PAD:
      return length + e.first + e.second;
    default:
      return length;
  }
}

bool edit_needs_length(const Edit &e) {
  return (e.given.kind == KEZ_EDIT_FADE || e.given.kind == KEZ_EDIT_PAD) && e.second > 0;
}

bool edit_moves_frames(const Edit &e) {
  return e.given.kind == KEZ_EDIT_TRIM || e.given.kind == KEZ_EDIT_PAD;
}

bool edit_changes_values(const Edit &e) {
  switch (e.given.kind) {
    case KEZ_EDIT_GAIN:
    case KEZ_EDIT_NORM:
      return e.factor != 1.0 || e.given.kind == KEZ_EDIT_NORM;
    case KEZ_EDIT_FADE:
      return true;
    case KEZ_EDIT_REMIX:
      return e.in_channels != e.out_channels ||
             (e.in_channels == 2 &&
              (e.given.sources[0] != KEZ_REMIX_LEFT || e.given.sources[1] != KEZ_REMIX_RIGHT));
    default:
      return false;
  }
}

void run_value_edit(Edit &e, int32_t *values, size_t frames) {
  const size_t count = frames * e.in_channels;
  switch (e.given.kind) {
    case KEZ_EDIT_GAIN:
      for (size_t i = 0; i < count; ++i) values[i] = scaled(values[i], e.factor);
      break;
    case KEZ_EDIT_NORM:
      if (e.given.peak > 0.0) {
        for (size_t i = 0; i < count; ++i) values[i] = scaled(values[i], e.factor);
      } else {
        for (size_t i = 0; i < count; ++i) e.found_peak = std::max(e.found_peak, magnitude(values[i]));
      }
      break;
    case KEZ_EDIT_FADE:
      for (size_t f = 0; f < frames; ++f) {
        const double w = fade_weight(e, e.taken + f);
        if (w == 1.0) continue;
        for (uint32_t c = 0; c < e.in_channels; ++c)
          values[f * e.in_channels + c] = scaled(values[f * e.in_channels + c], w);
      }
      break;
    case KEZ_EDIT_REMIX: {
      const uint32_t in = e.in_channels;
      const uint32_t out = e.out_channels;
      if (out <= in) {
        for (size_t f = 0; f < frames; ++f) {
          const int32_t *frame = values + f * in;
          const int32_t a = source_value(e.given.sources[0], frame, in);
          const int32_t b = out == 2 ? source_value(e.given.sources[1], frame, in) : 0;
          values[f * out] = a;
          if (out == 2) values[f * out + 1] = b;
        }
      } else {
        // One channel onto two: from the end, so that no value is overwritten before it is read.
        for (size_t f = frames; f-- > 0;) {
          const int32_t v = values[f];
          values[2 * f] = v;
          values[2 * f + 1] = v;
        }
      }
      break;
    }
    default:
      break;
  }
  e.taken += frames;
}

size_t run_trim(Edit &e, int32_t *values, size_t frames) {
  const uint32_t ch = e.in_channels;
  size_t kept = 0;
  for (size_t f = 0; f < frames; ++f) {
    const uint64_t at = e.taken + f;
    const bool inside = at >= e.first && (e.open_ended || at - e.first < e.second);
    const bool tail = e.signal_in != kUnknownLength && at >= e.signal_in;
    if (!inside && !tail) continue;
    int32_t *to = values + kept * ch;
    if (inside)
      std::memmove(to, values + f * ch, ch * sizeof(int32_t));
    else
      std::fill_n(to, ch, 0);
    ++kept;
  }
  e.taken += frames;
  return kept;
}

double found_peak(const Edit &e) { return static_cast<double>(e.found_peak) * 0x1p-26; }

void restart_edit(Edit &e) {
  e.taken = 0;
  e.given_silence = 0;
  e.found_peak = 0;
}

}  // namespace kez::engine
