// Audio files in and out through libsndfile: WAV, FLAC, AIFF, OGG and what
// else libsndfile reads; WAV and FLAC written at 16-bit, 24-bit, float, or as
// the exact 32-bit mix ("mix": 64-bit float samples that read back unchanged).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common.h"
#include "framework/float_samples.h"

namespace kezfx {

// Mix values are 16-bit sample values shifted left by 11: full scale 2^26.
using kez::kMixFullScale;
inline constexpr int kMixShift = 11;

// A file as the host plays it: a voice of 16-bit values at the file's rate,
// or, for a file that holds exact mix values, those 32-bit values themselves.
struct InputAudio {
  int32_t rate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> pcm16;  // interleaved; always filled
  bool exact_mix = false;      // the file holds exact mix values, in `mix`
  std::vector<int32_t> mix;    // interleaved
  uint64_t clipped = 0;        // samples beyond full scale, clipped in pcm16
  size_t frames() const { return channels ? pcm16.size() / channels : 0; }
};

// An interleaved mix at a rate.
struct MixAudio {
  int32_t rate = 0;
  uint32_t channels = 0;
  std::vector<int32_t> values;
  size_t frames() const { return channels ? values.size() / channels : 0; }
};

enum class Encoding { Pcm16, Pcm24, Float, Mix };
// "16", "24", "float", "mix"; throws UsageError for anything else.
Encoding parse_encoding(std::string_view text);
// "8" or "16" for a capture; throws UsageError otherwise.
int parse_capture_bits(std::string_view text);

struct OutputFormat {
  int sndfile_format = 0;  // container and encoding, as libsndfile names them
  Encoding encoding = Encoding::Pcm16;
};
// Checks the destination's type (.wav or .flac) against the encoding before
// any work starts; throws UsageError when they do not fit.
OutputFormat output_format(const fs::path &path, Encoding encoding, uint32_t channels);

InputAudio read_audio(const fs::path &path);
// Writes the mix in the format (under a temporary name, then renamed);
// returns the number of samples clipped to fit the encoding.
uint64_t write_audio(const fs::path &path, const MixAudio &audio, const OutputFormat &format);
// A 16-bit voice written as a 16-bit WAV (the demo's dry voice).
void write_pcm16(const fs::path &path, const std::vector<int16_t> &pcm, int32_t rate, uint32_t channels);

}  // namespace kezfx
