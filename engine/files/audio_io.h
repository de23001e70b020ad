// Audio files in and out through libsndfile, a block at a time: WAV, FLAC,
// AIFF, OGG and what else libsndfile reads; WAV (RF64 when it would not fit),
// RF64, FLAC, AIFF and AU written at 16-bit, 24-bit, float, or as the exact
// 32-bit mix ("mix": 64-bit float samples that read back unchanged), and OGG
// Vorbis and Opus at a quality. What is written is either the host's 32-bit
// mix values (host mode: converted as the host's driver plays them) or a
// studio chain's exact values (converted once by the engine's final
// conversion, optionally with dither). "-" reads standard input or writes standard
// output, streamed where a pipe allows it. Memory does not depend on a file's
// length, and no buffer is sized by what a file declares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/files/outputs.h"
#include "framework/float_samples.h"
#include "kez/engine.h"

struct sf_private_tag;

namespace kez::engine {

// A block of values that a resize leaves as it finds them: the reader and
// the writer fill every value they use, and a short file's run touches
// (maps) only the pages its values take, not a whole block's.
template <class T>
struct Uninitialized : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  template <class U>
  void construct(U *at) noexcept {
    ::new (static_cast<void *>(at)) U;
  }
  template <class U, class... Args>
  void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using Block = std::vector<T, Uninitialized<T>>;

// "-" names standard input (for reading) or standard output (for writing).
inline bool is_standard_stream(const fs::path &path) { return path == "-"; }

// Mix values are 16-bit sample values shifted left by 11: full scale 2^26.
using kez::kMixFullScale;
inline constexpr int kMixShift = 11;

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
  int sndfile_format = 0;               // container and encoding, as libsndfile names them
  Encoding encoding = Encoding::Pcm16;  // Float for the lossy types, which take floats
  std::optional<double> quality;        // 0 to 1, for the lossy types
};
// The output's type from `type` (-t) or else from the destination's extension
// (WAV for "-"), its encoding from `encoding` (-e; empty: 16 bits, or the
// lossy types' own) and the quality of the lossy types from `quality` (-q, 0
// to 10). Checked before any work starts: UsageError when they do not fit,
// naming the types there are for an unknown one.
OutputFormat output_format(const fs::path &path, std::string_view type, std::string_view encoding,
                           std::optional<double> quality, uint32_t channels);
// The extension that names an output type of -t ("flac": ".flac");
// UsageError for an unknown type.
std::string_view type_extension(std::string_view type);
// A WAV or FLAC file of that encoding (by its extension).
OutputFormat output_format(const fs::path &path, Encoding encoding, uint32_t channels);
// Some types hold only some rates (Opus); UsageError otherwise.
void check_output_rate(const fs::path &path, const OutputFormat &format, int32_t rate);

// A value as a 16-bit voice holds it: rounded to nearest, ties to even, and
// clipped. `clipped` counts values beyond full scale.
int16_t voice_value(double full_scale_one, uint64_t &clipped);

// An input file, read front to back as the host plays it: 16-bit voice
// values (16-bit and 8-bit files as they are, wider integers and floats
// rounded to nearest, ties to even), or, for a file of 64-bit floats that are
// all whole mix values (as kezfx writes with -e mix), those 32-bit values; or
// its values as they stand, for a rate converter.
//
// "-" reads standard input. A pipe (standard input, a named pipe, a process
// substitution) or a device is read as it arrives (a stream's header cannot
// know its length, so none is checked, and an exact mix is not looked for),
// or first kept whole in a temporary file when it must be read twice
// (`rewindable`) or is FLAC, which libsndfile does not read from a pipe:
// once its first bytes show a sound file, and as far as the free space
// there allows.
class AudioReader {
 public:
  explicit AudioReader(const fs::path &path, bool rewindable = false);
  ~AudioReader();
  AudioReader(const AudioReader &) = delete;
  AudioReader &operator=(const AudioReader &) = delete;

  const fs::path &path() const { return path_; }
  // The input as messages name it ("standard input" for "-").
  const std::string &name() const { return name_; }
  int32_t rate() const { return rate_; }
  uint32_t channels() const { return channels_; }
  // libsndfile's format word (container and encoding).
  int format() const { return format_; }
  // The number of frames the file's header declares, when it declares one.
  std::optional<uint64_t> declared_frames() const { return declared_; }
  // Reads the whole file once and starts again at its beginning: whether it
  // holds the exact mix (64-bit floats, every one a whole mix value).
  bool scan_exact_mix();
  // Starts again at the first frame (a second pass over a file).
  void rewind();

  // Up to values.size() / channels() frames into `values`; the number of
  // frames read, 0 at the end. Throws Failure when the file cannot be read.
  size_t read16(std::span<int16_t> values);
  size_t read_mix(std::span<int32_t> values);
  // The values as libsndfile gives them, full scale 1: as doubles, or as
  // floats (8-, 16- and 24-bit integers and floats exactly, wider values
  // rounded once).
  size_t read_double(std::span<double> values);
  size_t read_float(std::span<float> values);

  uint64_t frames_read() const { return frames_read_; }
  uint64_t clipped() const { return clipped_; }
  // After the last read: a file that ended before what its header declares
  // (or inside its header) fails ("IN ends early: read N of M frames"), or,
  // when allowed, says so as a warning and counts as read.
  void check_complete(bool allow_short, const JobReport &report) const;

 private:
  enum class Mode { Short, Int, Double };
  // Frames read into ints_ or doubles_; a failed read ends the file.
  size_t read_block(Mode mode, size_t frames);
  // Up to `frames`, but none past what the header declares: the library may
  // give more (a compressed block decoded from nothing after the last one).
  size_t readable(size_t frames) const;
  void close_file();
  // A stream (`fd`, taken over): its descriptor, or that of a temporary
  // copy of it.
  int open_stream(int fd, bool rewindable);

  fs::path path_;
  std::string name_;
  std::unique_ptr<PendingFile> kept_;  // a stream kept whole
  bool piped_ = false;                 // read as it arrives, once
  int fd_ = -1;
  sf_private_tag *file_ = nullptr;
  int32_t rate_ = 0;
  uint32_t channels_ = 0;
  int format_ = 0;
  Mode mode_ = Mode::Double;
  bool floats_from_shorts_ = false;  // read_float may take the 16-bit values
  std::optional<uint64_t> declared_;
  bool open_ended_ = false;  // a stream that stops without its end mark
  bool header_cut_ = false;  // a file that ends inside its header
  bool mpeg_ = false;        // read with the MPEG decoder's own prints held back
  uint64_t frames_read_ = 0;
  uint64_t clipped_ = 0;
  bool read_failed_ = false;
  Block<int32_t> ints_;
  Block<double> doubles_;
  Block<int16_t> shorts_;
};

// An output file written as the mix arrives, under a temporary name that is
// renamed over the destination by commit(); a writer never committed removes
// it. WAV becomes RF64 when its data may not fit a RIFF header (4 GiB) or its
// length is not known ahead.
//
// "-" writes standard output: a file there is written in place; a pipe gets
// WAV, AU, FLAC, OGG and Opus as they are made (WAV and AU with the data size
// that marks a stream, which readers take as "to the end"), and RF64 and
// AIFF, whose headers must be completed at the end, once they are whole. A
// destination that is a device or a named pipe is written the same way,
// never replaced; one that is a symbolic link has its target replaced.
// Triangular dither of a 16-bit output of write_exact (see
// kez_converter_init), from a seed.
struct OutputDither {
  bool on = false;
  uint64_t seed = 0;
};

class AudioWriter {
 public:
  AudioWriter(const fs::path &path, const OutputFormat &format, int32_t rate, uint32_t channels,
              std::optional<uint64_t> expected_frames, OutputDither dither = {});
  ~AudioWriter();
  AudioWriter(const AudioWriter &) = delete;
  AudioWriter &operator=(const AudioWriter &) = delete;

  // Interleaved mix values, whole frames, each converted as the host's
  // driver plays it (16 bits), rounded to nearest (24 bits) or as a float.
  // Throws Failure on a write error.
  void write(std::span<const int32_t> values);
  // Interleaved exact values (full scale 1), whole frames, each converted
  // once by the final conversion: integers rounded to nearest with ties to
  // even (16 bits dithered when asked), floats rounded once, "mix" as they
  // are.
  void write_exact(std::span<const double> values);
  // Completes the file and renames it into place; returns the number of
  // samples clipped to fit the encoding.
  uint64_t commit();
  // The largest magnitude among the values clipped (full scale 1; 0 when
  // none was).
  double clipped_peak() const { return clipped_peak_; }

  struct Io;  // the descriptor libsndfile writes through, with its last error

 private:
  // Where the values go: a file (or standard output that is a file), a WAV
  // or AU stream written here, another type's stream written by libsndfile,
  // or a temporary file copied to standard output when complete.
  enum class Target { File, WavStream, AuStream, Stream, CopiedOut };
  void flush_block();
  void write_stream_block();
  [[noreturn]] void fail() const;

  std::optional<PendingFile> pending_;
  std::string name_;  // the destination as messages name it
  Target target_ = Target::File;
  Encoding encoding_;
  uint32_t channels_;
  std::unique_ptr<Io> io_;
  sf_private_tag *file_ = nullptr;
  bool riff_limited_ = false;  // a plain WAV: its data must stay under 4 GiB
  uint64_t data_bytes_ = 0;
  uint32_t bytes_per_value_ = 2;
  uint64_t clipped_ = 0;
  double clipped_peak_ = 0.0;
  kez_converter converter_;  // write_exact's
  size_t held_ = 0;          // values waiting in the block
  Block<short> shorts_;
  Block<int> ints_;
  Block<float> floats_;
  Block<double> doubles_;
};

// Copies a complete file to standard output.
void copy_to_standard_output(const fs::path &file);

// Writes a whole mix in the format; returns the number of samples clipped.
uint64_t write_audio(const fs::path &path, const MixAudio &audio, const OutputFormat &format);
// A 16-bit voice written as a 16-bit WAV (the demo's dry voice).
void write_pcm16(const fs::path &path, const std::vector<int16_t> &pcm, int32_t rate, uint32_t channels);

}  // namespace kez::engine
