#include "audio_io.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kezfx {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE *f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr sf_count_t kBlockFrames = 16384;

// Opens the pending file for writing; libsndfile takes over its descriptor.
Sndfile open_for_write(PendingFile &pending, SF_INFO &info) {
  SNDFILE *f = sf_open_fd(pending.release_fd(), SFM_WRITE, &info, SF_TRUE);
  if (f == nullptr)
    throw Failure("cannot write " + pending.destination().string() + ": " + sf_strerror(nullptr));
  return Sndfile(f);
}

void check_written(sf_count_t written, sf_count_t wanted, SNDFILE *f, const fs::path &path) {
  if (written != wanted) throw Failure("cannot write " + path.string() + ": " + sf_strerror(f));
}

}  // namespace

Encoding parse_encoding(std::string_view text) {
  if (text == "16") return Encoding::Pcm16;
  if (text == "24") return Encoding::Pcm24;
  if (text == "float") return Encoding::Float;
  if (text == "mix") return Encoding::Mix;
  throw UsageError("unknown encoding '" + std::string(text) + "' (16, 24, float or mix)");
}

int parse_capture_bits(std::string_view text) {
  if (text == "16") return 16;
  if (text == "8") return 8;
  throw UsageError("a capture records 8- or 16-bit samples, not '" + std::string(text) + "'");
}

OutputFormat output_format(const fs::path &path, Encoding encoding, uint32_t channels) {
  const std::string ext = lower(path.extension().string());
  int container = 0;
  if (ext == ".wav")
    container = SF_FORMAT_WAV;
  else if (ext == ".flac")
    container = SF_FORMAT_FLAC;
  else
    throw UsageError("cannot write '" + path.string() + "': the output must be a .wav or .flac file");
  int subtype = SF_FORMAT_PCM_16;
  switch (encoding) {
    case Encoding::Pcm16:
      subtype = SF_FORMAT_PCM_16;
      break;
    case Encoding::Pcm24:
      subtype = SF_FORMAT_PCM_24;
      break;
    case Encoding::Float:
      subtype = SF_FORMAT_FLOAT;
      break;
    case Encoding::Mix:
      subtype = SF_FORMAT_DOUBLE;
      break;
  }
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = static_cast<int>(channels);
  info.format = container | subtype;
  if (!sf_format_check(&info))
    throw UsageError("cannot write '" + path.string() + "': FLAC holds 16- or 24-bit samples only");
  return {container | subtype, encoding};
}

InputAudio read_audio(const fs::path &path) {
  SF_INFO info{};
  SNDFILE *raw = sf_open(path.c_str(), SFM_READ, &info);
  if (raw == nullptr) throw Failure("cannot read " + path.string() + ": " + sf_strerror(nullptr));
  Sndfile file(raw);
  if (info.channels < 1 || info.channels > 2)
    throw Failure("cannot read " + path.string() + ": " + std::to_string(info.channels) +
                  " channels (mono or stereo only)");
  if (info.samplerate < 1000 || info.samplerate > 384000)
    throw Failure("cannot read " + path.string() + ": unsupported rate " + std::to_string(info.samplerate));

  InputAudio in;
  in.rate = info.samplerate;
  in.channels = static_cast<uint32_t>(info.channels);
  if (info.frames > 0) in.pcm16.reserve(static_cast<size_t>(info.frames) * in.channels);
  // A 64-bit float file whose every sample is a whole mix value (as kezfx
  // writes with -e mix) is the 32-bit mix itself.
  in.exact_mix = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
  std::vector<double> block(static_cast<size_t>(kBlockFrames) * in.channels);
  for (;;) {
    const sf_count_t got = sf_readf_double(file.get(), block.data(), kBlockFrames);
    if (got < 0) throw Failure("cannot read " + path.string() + ": " + sf_strerror(file.get()));
    if (got == 0) break;
    for (size_t i = 0; i < static_cast<size_t>(got) * in.channels; ++i) {
      const double v = block[i];
      if (in.exact_mix) {
        const double m = v * kMixFullScale;
        if (m >= -2147483648.0 && m < 2147483648.0 && m == std::floor(m)) {
          in.mix.push_back(static_cast<int32_t>(m));
        } else {
          in.exact_mix = false;
          in.mix = {};
        }
      }
      const double s = std::nearbyint(v * 32768.0);
      if (!(s >= -32768.0 && s <= 32767.0)) ++in.clipped;
      in.pcm16.push_back(static_cast<int16_t>(std::isnan(s) ? 0.0 : std::clamp(s, -32768.0, 32767.0)));
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR)
    throw Failure("cannot read " + path.string() + ": " + sf_strerror(file.get()));
  return in;
}

uint64_t write_audio(const fs::path &path, const MixAudio &audio, const OutputFormat &format) {
  PendingFile pending(path);
  SF_INFO info{};
  info.samplerate = audio.rate;
  info.channels = static_cast<int>(audio.channels);
  info.format = format.sndfile_format;
  Sndfile file = open_for_write(pending, info);

  uint64_t clipped = 0;
  const size_t n = audio.values.size();
  const auto frames = static_cast<sf_count_t>(audio.frames());
  // Rounded to nearest (ties to even) at the encoding's step, then clipped.
  auto rounded = [&](int32_t m, double step, double lo, double hi) {
    const double v = std::nearbyint(static_cast<double>(m) / step);
    if (v < lo || v > hi) ++clipped;
    return std::clamp(v, lo, hi);
  };
  switch (format.encoding) {
    case Encoding::Pcm16: {
      std::vector<short> pcm(n);
      for (size_t i = 0; i < n; ++i)
        pcm[i] = static_cast<short>(rounded(audio.values[i], 2048.0, -32768.0, 32767.0));
      check_written(sf_writef_short(file.get(), pcm.data(), frames), frames, file.get(), path);
      break;
    }
    case Encoding::Pcm24: {
      std::vector<int> pcm(n);
      for (size_t i = 0; i < n; ++i)
        pcm[i] = static_cast<int>(rounded(audio.values[i], 8.0, -8388608.0, 8388607.0)) * 256;
      check_written(sf_writef_int(file.get(), pcm.data(), frames), frames, file.get(), path);
      break;
    }
    case Encoding::Float: {
      std::vector<float> pcm(n);
      for (size_t i = 0; i < n; ++i) pcm[i] = kez::float_from_mix(audio.values[i]);
      check_written(sf_writef_float(file.get(), pcm.data(), frames), frames, file.get(), path);
      break;
    }
    case Encoding::Mix: {
      std::vector<double> pcm(n);
      for (size_t i = 0; i < n; ++i) pcm[i] = audio.values[i] / kMixFullScale;
      check_written(sf_writef_double(file.get(), pcm.data(), frames), frames, file.get(), path);
      break;
    }
  }
  if (sf_close(file.release()) != 0) throw Failure("cannot write " + path.string());
  pending.commit();
  return clipped;
}

void write_pcm16(const fs::path &path, const std::vector<int16_t> &pcm, int32_t rate, uint32_t channels) {
  MixAudio audio{rate, channels, {}};
  audio.values.reserve(pcm.size());
  for (int16_t s : pcm) audio.values.push_back(static_cast<int32_t>(s) * 2048);
  write_audio(path, audio, output_format(path, Encoding::Pcm16, channels));
}

}  // namespace kezfx
