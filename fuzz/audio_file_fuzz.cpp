// Fuzz target: the engine's reading of audio files, as kezfx reads them.
// The input is the file: it is read by the engine's own reader (libsndfile,
// the header's declared length, the exact-mix scan, the 16-bit, mix and
// double reads) from a file, from a pipe on standard input, and from
// standard input kept whole in a temporary file, as `kezfx apply` reads
// each.
//
// Checked for every input: an error is the tool's own (a Failure naming the
// input, no other exception); an open file is mono or stereo at a rate the
// tool plays; each read fills whole frames of the buffer it is given and
// leaves a part frame at its end alone; the 16-bit values are the doubles of a second
// reader rounded as the tool rounds them, and an exact mix is those doubles
// times 2^26; a second pass after a rewind reads the same; a file read whole
// never holds more frames than its header declares, nor passes the
// completeness check with fewer; nothing is left open or in the temporary
// folder afterwards.
//
// KEZ_FUZZ_WRITE_SEEDS=FOLDER writes small valid files of every type the
// tool writes and of the other types libsndfile writes, and exits.
#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "engine/files/audio_io.h"
#include "fuzz_input.h"

namespace {

using namespace kez;
namespace fs = std::filesystem;

// Reads stop here: a small compressed file may hold hours of audio.
constexpr uint64_t kMostFrames = uint64_t{1} << 20;

fs::path folder;  // $TMPDIR while the target runs: the kept standard input goes here
int input_fd = -1;
std::string input_path;

void remove_folder() {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

size_t open_descriptors() {
  size_t n = 0;
  if (DIR *d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

bool folder_empty() { return fs::directory_iterator(folder) == fs::directory_iterator(); }

uint64_t mix_hash(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

// The buffer lengths a reader is handed in turn, in values: whole frames of
// the sizes a mixer asks for, single frames, and lengths that end inside a
// frame.
size_t buffer_values(size_t call, uint32_t channels) {
  static constexpr size_t kFrames[] = {1024, 1, 7, 8193, 4099, 300};
  return kFrames[call % std::size(kFrames)] * channels + (call % 4 == 3 ? channels - 1 : 0);
}

// What one pass over a reader saw.
struct Pass {
  uint64_t frames = 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  bool capped = false;
};

// A read writes whole frames only: a value past the last whole frame of the
// buffer keeps its bits. (Within them, libsndfile may clear what a short
// read did not fill.)
template <class T>
void check_untouched(const std::vector<T> &values, uint32_t channels, T sentinel) {
  for (size_t i = values.size() / channels * channels; i < values.size(); ++i)
    KEZ_CHECK(std::memcmp(&values[i], &sentinel, sizeof(T)) == 0);
}

// Doubles from `twin` for exactly `frames` frames (fewer only at its end).
std::vector<double> twin_values(kez::engine::AudioReader &twin, size_t frames) {
  std::vector<double> values(frames * twin.channels());
  size_t got = 0;
  while (got < frames) {
    const size_t n = twin.read_double(std::span(values).subspan(got * twin.channels()));
    if (n == 0) break;
    got += n;
  }
  values.resize(got * twin.channels());
  return values;
}

// Reads `reader` to its end as the tool's mixer does (its exact mix, or
// 16-bit values), each block compared with the doubles `twin` reads.
Pass first_pass(kez::engine::AudioReader &reader, bool exact, kez::engine::AudioReader *twin) {
  Pass pass;
  const uint32_t channels = reader.channels();
  uint64_t clipped = 0;
  for (size_t call = 0;; ++call) {
    if (pass.frames >= kMostFrames) {
      pass.capped = true;
      break;
    }
    const size_t size = buffer_values(call, channels);
    size_t got;
    std::vector<double> expected;
    if (exact) {
      constexpr int32_t kSentinel = 0x5a5a5a5a;
      std::vector<int32_t> values(size, kSentinel);
      got = reader.read_mix(values);
      KEZ_CHECK(got <= size / channels);
      check_untouched(values, channels, kSentinel);
      if (twin != nullptr) {
        expected = twin_values(*twin, got);
        KEZ_CHECK(expected.size() == got * channels);
        // The scan saw whole mix values; those libsndfile gives again after
        // its seek to the start come through unchanged. (A damaged AU header
        // makes the seek land elsewhere: the conversion of what is read
        // there is watched by the sanitizer alone.)
        for (size_t i = 0; i < expected.size(); ++i) {
          const double m = expected[i] * kMixFullScale;
          if (m >= -0x1p31 && m < 0x1p31 && m == std::nearbyint(m)) KEZ_CHECK(values[i] == m);
        }
      }
      for (size_t i = 0; i < got * channels; ++i)
        pass.hash = mix_hash(pass.hash, static_cast<uint32_t>(values[i]));
    } else {
      constexpr int16_t kSentinel = 0x5a5a;
      std::vector<int16_t> values(size, kSentinel);
      got = reader.read16(values);
      KEZ_CHECK(got <= size / channels);
      check_untouched(values, channels, kSentinel);
      if (twin != nullptr) {
        expected = twin_values(*twin, got);
        KEZ_CHECK(expected.size() == got * channels);
        // libsndfile's 16-bit reads of a MIDI sample dump cut its wider
        // samples down (rounded towards minus infinity) where its doubles
        // keep them: the 16-bit voice is that, as it has always been.
        const bool cut_down = (reader.format() & SF_FORMAT_TYPEMASK) == SF_FORMAT_SDS;
        for (size_t i = 0; i < expected.size(); ++i)
          KEZ_CHECK(cut_down ? values[i] == std::clamp(std::floor(expected[i] * 32768.0), -32768.0, 32767.0)
                             : values[i] == kez::engine::voice_value(expected[i], clipped));
      }
      for (size_t i = 0; i < got * channels; ++i)
        pass.hash = mix_hash(pass.hash, static_cast<uint16_t>(values[i]));
    }
    if (got == 0) break;
    pass.frames += got;
  }
  KEZ_CHECK(reader.frames_read() == pass.frames);
  if (twin != nullptr && !pass.capped) {
    KEZ_CHECK(twin_values(*twin, 1).empty());  // the twin ends where the reader does
    if (!exact) KEZ_CHECK(reader.clipped() == clipped);
  }
  return pass;
}

// The completeness check as the tool makes it after the last read, with and
// without --allow-short; true when it passes.
bool complete(const kez::engine::AudioReader &reader, const Pass &pass) {
  const kez::engine::JobReport quiet;
  bool passed = true, passed_allowing_short = true;
  try {
    reader.check_complete(false, quiet);
  } catch (const kez::engine::Failure &e) {
    KEZ_CHECK(std::string(e.what()).find(reader.name()) != std::string::npos);
    passed = false;
  }
  try {
    reader.check_complete(true, quiet);
  } catch (const kez::engine::Failure &e) {
    KEZ_CHECK(std::string(e.what()).find(reader.name()) != std::string::npos);
    passed_allowing_short = false;
  }
  KEZ_CHECK(passed_allowing_short || !passed);
  if (const auto declared = reader.declared_frames(); declared && !pass.capped) {
    KEZ_CHECK(pass.frames <= *declared);
    if (passed) KEZ_CHECK(pass.frames == *declared);
  }
  return passed;
}

void check_opened(const kez::engine::AudioReader &reader) {
  KEZ_CHECK(reader.channels() == 1 || reader.channels() == 2);
  KEZ_CHECK(reader.rate() >= 1000 && reader.rate() <= 384000);
  KEZ_CHECK(reader.frames_read() == 0);
}

// How libsndfile takes the input as a file: whether it opens; whether as
// MPEG audio; whether as a lossy stream (MPEG, Ogg Vorbis or Opus), whose
// decoder gives other values for other read lengths (MPEG) or after a seek
// back to the start of a damaged stream.
struct Taken {
  bool opens = false;
  bool mpeg = false;
  bool lossy = false;
};
Taken taken_as_file() {
  SF_INFO info{};
  SNDFILE *file = sf_open(input_path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  sf_close(file);
  const int container = info.format & SF_FORMAT_TYPEMASK;
  return {true, container == SF_FORMAT_MPEG, container == SF_FORMAT_MPEG || container == SF_FORMAT_OGG};
}
Taken input_taken;

// After a rewind: a file read whole, as long as its header declares, reads
// the same again. (Of a damaged file libsndfile may decode more after a
// seek to the start than it did after the open, and say nothing of it; a
// damaged lossy stream, other values and fewer frames.)
void same_again(kez::engine::AudioReader &reader, bool exact, const Pass &first, bool passed) {
  const Pass second = first_pass(reader, exact, nullptr);
  const bool complete_again = complete(reader, second);
  if (!passed || !reader.declared_frames() || input_taken.lossy) return;
  KEZ_CHECK(second.frames == first.frames && second.hash == first.hash);
  KEZ_CHECK(complete_again);
}

// A named file: the exact-mix scan, a pass as the mixer reads it against a
// second reader's doubles, the completeness check, and a second pass (as
// --norm reads it).
void read_file() {
  kez::engine::AudioReader reader(input_path);
  check_opened(reader);
  const bool exact = reader.scan_exact_mix();
  KEZ_CHECK(reader.frames_read() == 0);
  std::unique_ptr<kez::engine::AudioReader> twin;
  try {
    twin = std::make_unique<kez::engine::AudioReader>(input_path);
  } catch (const kez::engine::Failure &) {
    fuzz::broken("a file that opened once does not open again", __FILE__, __LINE__);
  }
  KEZ_CHECK(twin->rate() == reader.rate() && twin->channels() == reader.channels());
  KEZ_CHECK(twin->declared_frames() == reader.declared_frames());
  // Every pass starts after a seek to the start, the twin's too: libsndfile
  // may decode other values after one than after the open (an AU header's
  // data offset within the header), which is none of the reader's doing.
  KEZ_CHECK(twin->scan_exact_mix() == exact);
  reader.rewind();
  twin->rewind();
  const Pass first = first_pass(reader, exact, input_taken.lossy ? nullptr : twin.get());
  const bool passed = complete(reader, first);
  reader.rewind();
  KEZ_CHECK(reader.frames_read() == 0 && reader.clipped() == 0);
  same_again(reader, exact, first, passed);
}

// Standard input replaced by a pipe that holds the input and has ended.
class PipedStandardInput {
 public:
  explicit PipedStandardInput(std::span<const uint8_t> bytes) : saved_(::dup(STDIN_FILENO)) {
    int ends[2];
    KEZ_CHECK(saved_ >= 0 && ::pipe(ends) == 0);
    KEZ_CHECK(::write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    KEZ_CHECK(::dup2(ends[0], STDIN_FILENO) == STDIN_FILENO);
    ::close(ends[0]);
  }
  ~PipedStandardInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  PipedStandardInput(const PipedStandardInput &) = delete;
  PipedStandardInput &operator=(const PipedStandardInput &) = delete;

 private:
  int saved_;
};

// "-" on a pipe: read once as it arrives (`rewindable` false; FLAC and a
// MIDI sample dump, which libsndfile reads only from a file it can seek in,
// are kept whole all the same), or kept whole in a temporary file first, and
// then read twice.
void read_standard_input(bool rewindable, std::span<const uint8_t> bytes) {
  kez::engine::AudioReader reader("-", rewindable);
  KEZ_CHECK(reader.name() == "standard input");
  check_opened(reader);
  KEZ_CHECK(!reader.declared_frames());  // a stream's header cannot know its length
  const bool exact = reader.scan_exact_mix();
  const bool kept =
      rewindable || (bytes.size() >= 4 && (std::memcmp(bytes.data(), "fLaC", 4) == 0 ||
                                           (bytes[0] == 0xF0 && bytes[1] == 0x7E && bytes[3] == 0x01)));
  if (!kept) KEZ_CHECK(!exact);
  const Pass first = first_pass(reader, exact, nullptr);
  const bool passed = complete(reader, first);
  if (!kept) {
    bool refused = false;
    try {
      reader.rewind();
    } catch (const kez::engine::Failure &) {
      refused = true;
    }
    KEZ_CHECK(refused);
    return;
  }
  reader.rewind();
  same_again(reader, exact, first, passed);
}

// Runs one way of reading: the tool's own errors end it quietly, anything
// else it throws is a fault.
template <class Read>
void guarded(const char *what, const std::string &name, Read &&read) {
  try {
    read();
  } catch (const kez::engine::Failure &e) {
    KEZ_CHECK(std::string(e.what()).find(name) != std::string::npos);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", what, e.what());
    fuzz::broken("an exception that is not the tool's own error", __FILE__, __LINE__);
  }
}

// ------------------------------------------------------------------ seeds

std::vector<int32_t> seed_mix(size_t frames, uint32_t channels) {
  std::vector<int32_t> values(frames * channels);
  fuzz::Noise noise(frames * channels);
  for (size_t i = 0; i < values.size(); ++i) {
    // A ramp with noise, full-scale values and silence in it.
    const auto n = static_cast<int32_t>(noise.next() >> 8) - (1 << 23);
    values[i] = i % 97 == 5 ? INT32_MAX : i % 89 == 3 ? INT32_MIN : i % 13 == 0 ? 0 : n * 4;
  }
  return values;
}

void write_seed_with_tool(const fs::path &path, const char *type, const char *encoding, uint32_t channels,
                          int32_t rate, size_t frames) {
  const kez::engine::OutputFormat format =
      kez::engine::output_format(path, type, encoding, std::nullopt, channels);
  kez::engine::AudioWriter out(path, format, rate, channels, frames);
  out.write(seed_mix(frames, channels));
  out.commit();
}

void write_seed_with_library(const fs::path &path, int format, uint32_t channels, int32_t rate,
                             size_t frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(channels);
  info.format = format;
  if (!sf_format_check(&info)) return;  // a type this libsndfile does not write
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return;
  std::vector<short> values(frames * channels);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<short>((static_cast<int32_t>(i * 2654435761u >> 16) & 0xffff) - 32768);
  sf_writef_short(file, values.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
}

// A copy of `from` whose bytes at `at` are replaced, or cut at `size`.
void patched_copy(const fs::path &from, const fs::path &to, size_t at, std::span<const uint8_t> bytes,
                  size_t size = SIZE_MAX) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return;
  const int fd = ::open(to.c_str(), O_WRONLY);
  if (fd < 0) return;
  if (!bytes.empty() && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) < 0) fs::remove(to);
  if (size != SIZE_MAX && ::ftruncate(fd, static_cast<off_t>(size)) != 0) fs::remove(to);
  ::close(fd);
}

void write_seeds(const fs::path &to) {
  fs::create_directories(to);
  // What the tool writes: every type and encoding, mono and stereo.
  struct ToolSeed {
    const char *name, *type, *encoding;
    uint32_t channels;
    int32_t rate;
  };
  const ToolSeed tool_seeds[] = {
      {"wav16-mono.wav", "wav", "16", 1, 8000},          {"wav24-stereo.wav", "wav", "24", 2, 44100},
      {"wavfloat-mono.wav", "wav", "float", 1, 48000},   {"mix-stereo.wav", "wav", "mix", 2, 48000},
      {"mix-mono.wav", "wav", "mix", 1, 22050},          {"rf64-stereo.rf64", "rf64", "16", 2, 8000},
      {"rf64mix-mono.rf64", "rf64", "mix", 1, 8000},     {"flac16-stereo.flac", "flac", "16", 2, 44100},
      {"flac24-mono.flac", "flac", "24", 1, 96000},      {"vorbis-mono.ogg", "ogg", "", 1, 8000},
      {"opus-stereo.opus", "opus", "", 2, 8000},         {"aiff16-stereo.aiff", "aiff", "16", 2, 11025},
      {"aifffloat-mono.aiff", "aiff", "float", 1, 8000}, {"au16-mono.au", "au", "16", 1, 8000},
      {"au24-stereo.au", "au", "24", 2, 16000},          {"aumix-mono.au", "au", "mix", 1, 8000},
  };
  for (const ToolSeed &s : tool_seeds)
    write_seed_with_tool(to / s.name, s.type, s.encoding, s.channels, s.rate, 160);
  // What else libsndfile writes and so reads: other containers and encodings.
  struct LibrarySeed {
    const char *name;
    int format;
    uint32_t channels;
  };
  const LibrarySeed library_seeds[] = {
      {"w64-16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2},
      {"w64-float.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 1},
      {"caf-16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2},
      {"caf-alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 1},
      {"wavex-24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2},
      {"wav-u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
      {"wav-32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1},
      {"wav-ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},
      {"wav-ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2},
      {"wav-msadpcm.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1},
      {"wav-gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1},
      {"aiff-s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1},
      {"aifc-alaw.aifc", SF_FORMAT_AIFF | SF_FORMAT_ALAW, 2},
      {"au-g721.au", SF_FORMAT_AU | SF_FORMAT_G721_32, 1},
      {"flac-8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 1},
      {"mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1},
      {"nist.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 1},
      {"ircam.sf", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, 2},
      {"voc.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 1},
      {"paf.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_24, 1},
      {"svx.svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1},
      {"mat5.mat", SF_FORMAT_MAT5 | SF_FORMAT_DOUBLE, 2},
      {"pvf.pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16, 1},
      {"htk.htk", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 1},
      {"sds.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 1},
      {"avr.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 2},
      {"wve.wve", SF_FORMAT_WVE | SF_FORMAT_ALAW, 1},
      {"mpc2k.mpc", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, 2},
      {"xi.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1},
  };
  for (const LibrarySeed &s : library_seeds)
    write_seed_with_library(to / s.name, s.format, s.channels, 8000, 160);
  // Headers the reader takes apart itself: a WAV and an AU of unknown length
  // (as written to a pipe), and files cut short of what they declare.
  const uint8_t stream_size[] = {0x00, 0xf0, 0xff, 0x7f};
  const uint8_t unknown_au_size[] = {0xff, 0xff, 0xff, 0xff};
  patched_copy(to / "wav16-mono.wav", to / "wav-stream.wav", 40, stream_size);
  patched_copy(to / "au16-mono.au", to / "au-stream.au", 8, unknown_au_size);
  patched_copy(to / "wav24-stereo.wav", to / "wav-cut.wav", 0, {}, 300);
  patched_copy(to / "aiff16-stereo.aiff", to / "aiff-cut.aiff", 0, {}, 200);
  patched_copy(to / "w64-16.w64", to / "w64-cut.w64", 0, {}, 200);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *to = std::getenv("KEZ_FUZZ_WRITE_SEEDS"); to != nullptr && *to != '\0') {
    write_seeds(to);
    std::exit(0);
  }
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kezfuzz-audio-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  folder = pattern;
  std::atexit(remove_folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
  input_fd = ::memfd_create("kezfuzz-input", MFD_CLOEXEC);
  if (input_fd < 0) {
    std::perror("memfd_create");
    std::exit(1);
  }
  input_path = "/proc/self/fd/" + std::to_string(input_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t descriptors = open_descriptors();
  KEZ_CHECK(::ftruncate(input_fd, 0) == 0);
  KEZ_CHECK(::pwrite(input_fd, data, size, 0) == static_cast<ssize_t>(size));
  input_taken = taken_as_file();
  guarded("a file", input_path, read_file);
  // A pipe takes the whole input at once only within its capacity. Only
  // what libsndfile opens as a file, and not as MPEG audio, is read from
  // one, or a few bytes (no type's marker): libsndfile 1.2.0 reads before
  // the start of its header buffer when it takes what is on a pipe for MPEG
  // audio.
  if (size <= 65536 && (size < 4 || (input_taken.opens && !input_taken.mpeg))) {
    for (const bool rewindable : {false, true}) {
      PipedStandardInput piped({data, size});
      guarded("standard input", "standard input", [&] { read_standard_input(rewindable, {data, size}); });
    }
  }
  KEZ_CHECK(open_descriptors() == descriptors);
  KEZ_CHECK(folder_empty());
  return 0;
}
