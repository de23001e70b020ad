#include "audio_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "engine/final_conversion.h"
#include "framework/numeric.h"

namespace kez::engine {
namespace {

constexpr size_t kBlockFrames = 8192;

// ------------------------------------------------------- declared lengths

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t le64(const uint8_t *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
uint32_t be32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool read_at(int fd, uint64_t offset, uint8_t *into, size_t bytes) {
  return ::pread(fd, into, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// The data size a WAV stream's header gives when its length is not known
// (as sox and kezfx write it to a pipe; sox rounds it down to whole frames).
constexpr uint32_t kStreamDataBytes = 0x7ffff000;

// What a file's header says of its length.
struct DeclaredLength {
  std::optional<uint64_t> frames;  // the frames it declares
  bool stream = false;             // a length of "not known", as a stream's header gives it
  bool cut = false;                // the file ends inside its header, before its data
};

// Reads a chunk's header at `offset`: false when the file holds no whole
// one there, `cut` set when it holds only part of one.
bool read_chunk_header(int fd, uint64_t offset, uint8_t *into, size_t bytes, DeclaredLength &length) {
  const ssize_t got = ::pread(fd, into, bytes, static_cast<off_t>(offset));
  length.cut = got > 0 && got < static_cast<ssize_t>(bytes);
  return got == static_cast<ssize_t>(bytes);
}

// The frames a RIFF or RF64 WAV file's data chunk declares (its size, or the
// ds64 chunk's for RF64, over the block size of its format chunk, times the
// frames in a block). A size that marks a stream of unknown length sets
// `stream` instead.
DeclaredLength declared_by_wav(int fd) {
  DeclaredLength length;
  uint8_t head[12];
  if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0) return length;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return length;
  uint64_t offset = 12, ds64_data = 0;
  uint32_t block_align = 0;
  // A block of samples (PCM, floats, A-law, mu-law) is one frame; a block of
  // a compressed encoding holds as many frames as the format chunk says (the
  // ADPCM and GSM encodings), or an unknown number (0: nothing declared).
  uint32_t block_frames = 0;
  for (int chunks = 0; chunks < 256; ++chunks) {
    uint8_t chunk[8];
    if (!read_chunk_header(fd, offset, chunk, sizeof chunk, length)) return length;
    const uint32_t size = le32(chunk + 4);
    uint8_t body[20];
    if (std::memcmp(chunk, "ds64", 4) == 0 && read_at(fd, offset + 8, body, 16)) ds64_data = le64(body + 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && read_at(fd, offset + 8, body, 14)) {
      block_align = body[12] | body[13] << 8;
      const uint32_t tag = body[0] | body[1] << 8;
      constexpr uint32_t kPcm = 1, kMsAdpcm = 2, kFloat = 3, kAlaw = 6, kMulaw = 7, kImaAdpcm = 0x11,
                         kGsm = 0x31, kExtensible = 0xfffe;
      if (tag == kPcm || tag == kFloat || tag == kAlaw || tag == kMulaw || tag == kExtensible)
        block_frames = 1;
      else if ((tag == kMsAdpcm || tag == kImaAdpcm || tag == kGsm) && size >= 20 &&
               read_at(fd, offset + 8, body, 20))
        block_frames = body[18] | body[19] << 8;  // after the extension's size
      else
        block_frames = 0;
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (block_align == 0 || block_frames == 0) return length;
      if (!rf64 && (size == 0xffffffffu || size == kStreamDataBytes ||
                    size == kStreamDataBytes - kStreamDataBytes % block_align)) {
        length.stream = true;
        return length;
      }
      const uint64_t bytes = rf64 && size == 0xffffffffu ? ds64_data : size;
      length.frames = bytes / block_align * block_frames;
      return length;
    }
    offset += 8 + uint64_t{size} + (size & 1);
  }
  return length;
}

// The frames a Wave64 file's data chunk declares. Its chunks are named by
// GUIDs, their sizes (64-bit, the 24-byte chunk header included) padded to
// 8 bytes.
DeclaredLength declared_by_w64(int fd) {
  constexpr uint8_t kGuidTail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  constexpr uint8_t kRiff[16] = {'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
  auto named = [&](const uint8_t *guid, const char *name) {
    return std::memcmp(guid, name, 4) == 0 && std::memcmp(guid + 4, kGuidTail, sizeof kGuidTail) == 0;
  };
  DeclaredLength length;
  uint8_t head[40];
  if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head, kRiff, 16) != 0 || !named(head + 24, "wave"))
    return length;
  uint64_t offset = sizeof head;
  uint32_t block_align = 0;
  for (int chunks = 0; chunks < 256; ++chunks) {
    uint8_t chunk[24];
    if (!read_chunk_header(fd, offset, chunk, sizeof chunk, length)) return length;
    const uint64_t size = le64(chunk + 16);
    if (size < sizeof chunk) return length;
    uint8_t body[14];
    if (named(chunk, "fmt ") && read_at(fd, offset + 24, body, sizeof body))
      block_align = body[12] | body[13] << 8;
    if (named(chunk, "data")) {
      if (block_align != 0) length.frames = (size - sizeof chunk) / block_align;
      return length;
    }
    if (size > UINT64_MAX - offset - 7) return length;
    offset += (size + 7) & ~uint64_t{7};
  }
  return length;
}

// The frames an AU file's header declares: its data size (all ones: not
// known) over the frame size of its encoding, for the encodings of whole
// bytes.
DeclaredLength declared_by_au(int fd) {
  DeclaredLength length;
  uint8_t head[24];
  if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head, ".snd", 4) != 0) return length;
  const uint32_t bytes = be32(head + 8), encoding = be32(head + 12), channels = be32(head + 20);
  if (bytes == 0xffffffffu) {
    length.stream = true;
    return length;
  }
  uint32_t sample_bytes = 0;
  switch (encoding) {
    case 1:   // mu-law
    case 2:   // 8-bit linear
    case 27:  // A-law
      sample_bytes = 1;
      break;
    case 3:
      sample_bytes = 2;
      break;
    case 4:
      sample_bytes = 3;
      break;
    case 5:  // 32-bit linear
    case 6:  // float
      sample_bytes = 4;
      break;
    case 7:
      sample_bytes = 8;
      break;
    default:  // ADPCM and the like: no whole bytes to a frame
      return length;
  }
  if (channels == 0 || channels > 1024) return length;
  length.frames = bytes / (sample_bytes * channels);
  return length;
}

// The frames an AIFF file's common chunk declares.
DeclaredLength declared_by_aiff(int fd) {
  DeclaredLength length;
  uint8_t head[12];
  if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head, "FORM", 4) != 0) return length;
  uint64_t offset = 12;
  for (int chunks = 0; chunks < 256; ++chunks) {
    uint8_t chunk[14];
    if (!read_at(fd, offset, chunk, sizeof chunk)) return length;
    const uint32_t size = be32(chunk + 4);
    if (std::memcmp(chunk, "COMM", 4) == 0) {
      length.frames = be32(chunk + 10);
      return length;
    }
    offset += 8 + uint64_t{size} + (size & 1);
  }
  return length;
}

// What the header of a file of libsndfile's container type declares.
DeclaredLength declared_by_header(int fd, int container) {
  switch (container) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      return declared_by_wav(fd);
    case SF_FORMAT_W64:
      return declared_by_w64(fd);
    case SF_FORMAT_AU:
      return declared_by_au(fd);
    case SF_FORMAT_AIFF:
      return declared_by_aiff(fd);
    default:
      return {};
  }
}

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// --------------------------------------------------------- writing through

sf_count_t io_length(void *user) {
  struct stat st {};
  return ::fstat(*static_cast<int *>(user), &st) == 0 ? st.st_size : -1;
}

// libsndfile's WAV and AIFF headers of floats carry a peak chunk that holds
// the time they were written: it is set to 0 (the chunk kept), so that the
// same run gives the same bytes.
void clear_peak_time(std::span<uint8_t> header) {
  const bool big_endian = header.size() >= 4 && std::memcmp(header.data(), "FORM", 4) == 0;
  size_t at = 12;  // the first chunk after RIFF/RF64/FORM, its size and type
  for (int chunk = 0; chunk < 16 && at + 8 <= header.size(); ++chunk) {
    const uint8_t *id = header.data() + at;
    if (std::memcmp(id, "data", 4) == 0 || std::memcmp(id, "SSND", 4) == 0) return;
    if (std::memcmp(id, "PEAK", 4) == 0) {
      if (at + 16 <= header.size()) std::fill_n(header.begin() + static_cast<ptrdiff_t>(at + 12), 4, 0);
      return;
    }
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= uint32_t{id[4 + i]} << (big_endian ? 24 - 8 * i : 8 * i);
    at += size_t{8} + size + (size & 1u);
  }
}

}  // namespace

// The descriptor libsndfile writes through; it keeps the system's reason for
// the first failed write, which libsndfile itself does not pass on.
//
// On a pipe (`stream`) the first bytes are held back until there are enough
// of them, and go out in one write, so that a reader that tells the type
// from its first read of the pipe (sox without -t) finds the whole header
// there; libsndfile may seek and rewrite within them meanwhile. Past them a
// stream can only go on: a seek elsewhere fails, and what libsndfile writes
// after it (the header it would complete at the start) is left out.
struct AudioWriter::Io {
  static constexpr size_t kStreamStart = 16384;

  int fd = -1;
  int error = 0;
  bool stream = false;
  sf_count_t position = 0;     // where the next write goes (a file's too: every one starts at 0)
  sf_count_t end = 0;          // of a stream: its length so far
  std::vector<uint8_t> start;  // a stream's first bytes, while they are held back
  bool started = false;        // they have gone out
  bool past_end = false;       // a seek back has failed: writes are dropped
  bool peak_time = false;      // a header written at the start may hold a peak chunk's time

  static sf_count_t length(void *user) {
    Io &io = *static_cast<Io *>(user);
    return io.stream ? io.end : io_length(&io.fd);
  }
  static sf_count_t seek(sf_count_t offset, int whence, void *user) {
    Io &io = *static_cast<Io *>(user);
    if (!io.stream) {
      const sf_count_t to = ::lseek(io.fd, offset, whence);
      if (to >= 0) io.position = to;
      return to;
    }
    const sf_count_t to = offset + (whence == SEEK_CUR ? io.position : whence == SEEK_END ? io.end : 0);
    if (to == io.position || (!io.started && to >= 0 && to <= io.end)) return io.position = to;
    io.past_end = true;
    return -1;
  }
  static sf_count_t read(void *into, sf_count_t bytes, void *user) {
    Io &io = *static_cast<Io *>(user);
    const ssize_t got = ::read(io.fd, into, static_cast<size_t>(bytes));
    if (got <= 0) return 0;
    if (!io.stream) io.position += got;
    return got;
  }
  static sf_count_t write(const void *from, sf_count_t bytes, void *user) {
    Io &io = *static_cast<Io *>(user);
    if (io.past_end) return bytes;
    const auto *p = static_cast<const uint8_t *>(from);
    std::vector<uint8_t> header;
    if (io.peak_time && io.position == 0) {
      header.assign(p, p + bytes);
      clear_peak_time(header);
      p = header.data();
    }
    if (io.stream && !io.started) {
      const auto at = static_cast<size_t>(io.position);
      io.start.resize(std::max(io.start.size(), at + static_cast<size_t>(bytes)));
      std::copy_n(p, bytes, io.start.begin() + static_cast<ptrdiff_t>(at));
      io.position += bytes;
      io.end = static_cast<sf_count_t>(io.start.size());
      if (io.position == io.end && io.start.size() >= kStreamStart) io.send_start();
      return bytes;
    }
    const sf_count_t done = io.put(p, bytes);
    io.position += done;
    io.end = io.position;
    return done;
  }
  static sf_count_t tell(void *user) {
    const Io &io = *static_cast<Io *>(user);
    return io.stream ? io.position : ::lseek(io.fd, 0, SEEK_CUR);
  }

  // What a stream holds back, at once (at the end: however little it is).
  void send_start() {
    started = true;
    put(start.data(), static_cast<sf_count_t>(start.size()));
    start = {};
  }

 private:
  sf_count_t put(const uint8_t *p, sf_count_t bytes) {
    sf_count_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::write(fd, p + done, static_cast<size_t>(bytes - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (error == 0) error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += n;
    }
    return done;
  }
};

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

namespace {

// The types written: the name -t takes, libsndfile's format word (its
// container, and the codec of the lossy ones), the extensions that choose it.
struct OutputType {
  std::string_view name;
  std::string_view shown;  // in messages
  int sndfile_format;
  std::array<std::string_view, 3> extensions;
  bool lossy = false;
};
constexpr OutputType kOutputTypes[] = {
    {"wav", "WAV", SF_FORMAT_WAV, {".wav"}},
    {"rf64", "RF64", SF_FORMAT_RF64, {".rf64"}},
    {"flac", "FLAC", SF_FORMAT_FLAC, {".flac"}},
    {"ogg", "OGG Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {".ogg", ".oga"}, true},
    {"opus", "Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, {".opus"}, true},
    {"aiff", "AIFF", SF_FORMAT_AIFF, {".aiff", ".aif", ".aifc"}},
    {"au", "AU", SF_FORMAT_AU, {".au", ".snd"}},
};

constexpr double kDefaultQuality = 5;

std::string type_names() {
  std::string out;
  for (const OutputType &t : kOutputTypes) out += (out.empty() ? "" : ", ") + std::string(t.name);
  return out;
}

const OutputType &named_type(std::string_view type) {
  for (const OutputType &t : kOutputTypes)
    if (iequals(type, t.name)) return t;
  throw UsageError("unknown output type '" + std::string(type) + "' for -t (" + type_names() + ")");
}

const OutputType &output_type(const fs::path &path, std::string_view type) {
  const std::string shown = "cannot write '" + path.string() + "': ";
  if (!type.empty()) return named_type(type);
  if (is_standard_stream(path)) return kOutputTypes[0];
  const std::string ext = lower(path.extension().string());
  for (const OutputType &t : kOutputTypes)
    for (std::string_view e : t.extensions)
      if (!e.empty() && ext == e) return t;
  if (ext.empty())
    throw UsageError(shown + "no output type: name it by its extension or give -t (" + type_names() + ")");
  throw UsageError(shown + "unknown output type '" + ext + "' (" + type_names() + ", by extension or -t)");
}

int subtype_of(Encoding encoding) {
  switch (encoding) {
    case Encoding::Pcm16:
      return SF_FORMAT_PCM_16;
    case Encoding::Pcm24:
      return SF_FORMAT_PCM_24;
    case Encoding::Float:
      return SF_FORMAT_FLOAT;
    case Encoding::Mix:
      return SF_FORMAT_DOUBLE;
  }
  return SF_FORMAT_PCM_16;
}

}  // namespace

OutputFormat output_format(const fs::path &path, std::string_view type, std::string_view encoding,
                           std::optional<double> quality, uint32_t channels) {
  const OutputType &t = output_type(path, type);
  const std::string shown = "cannot write '" + path.string() + "': ";
  if (quality && !t.lossy) throw UsageError("-q sets the quality of OGG Vorbis and Opus only");
  if (quality && !(*quality >= 0 && *quality <= 10)) throw UsageError("the quality must be 0 to 10");
  if (t.lossy) {
    if (!encoding.empty())
      throw UsageError(shown + std::string(t.shown) +
                       " is lossy and has no sample size (-q sets its quality)");
    return {t.sndfile_format, Encoding::Float, quality.value_or(kDefaultQuality) / 10};
  }
  const Encoding e = encoding.empty() ? Encoding::Pcm16 : parse_encoding(encoding);
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = static_cast<int>(channels);
  info.format = t.sndfile_format | subtype_of(e);
  if (!sf_format_check(&info)) {
    if (t.sndfile_format == SF_FORMAT_FLAC) throw UsageError(shown + "FLAC holds 16- or 24-bit samples only");
    throw UsageError(shown + std::string(t.shown) + " cannot hold that encoding");
  }
  return {info.format, e, std::nullopt};
}

std::string_view type_extension(std::string_view type) { return named_type(type).extensions[0]; }

OutputFormat output_format(const fs::path &path, Encoding encoding, uint32_t channels) {
  const std::string ext = lower(path.extension().string());
  if (ext != ".wav" && ext != ".flac")
    throw UsageError("cannot write '" + path.string() + "': the output must be a .wav or .flac file");
  constexpr std::string_view kNames[] = {"16", "24", "float", "mix"};  // in the order of Encoding
  return output_format(path, "", kNames[static_cast<int>(encoding)], std::nullopt, channels);
}

void check_output_rate(const fs::path &path, const OutputFormat &format, int32_t rate) {
  if ((format.sndfile_format & SF_FORMAT_SUBMASK) != SF_FORMAT_OPUS) return;
  for (int32_t r : {8000, 12000, 16000, 24000, 48000})
    if (rate == r) return;
  throw UsageError("cannot write '" + path.string() +
                   "': Opus holds 8000, 12000, 16000, 24000 or 48000 Hz, not " + std::to_string(rate) +
                   " (give -r 48000)");
}

int16_t voice_value(double full_scale_one, uint64_t &clipped) {
  const double s = kez::round_half_even(full_scale_one * 32768.0);
  if (s >= -32768.0 && s <= 32767.0) return static_cast<int16_t>(s);
  ++clipped;
  if (s > 0) return 32767;
  return s < 0 ? -32768 : 0;  // a NaN is silence
}

// ---------------------------------------------------------------- reading

namespace {

// Whether a pipe's first bytes begin a type that libsndfile reads only from
// a file it can seek in, looked at without taking them out of the pipe
// (duplicated into a pipe of our own): FLAC, and a MIDI sample dump (F0 7E,
// a channel, 01), whose reader on a pipe reads on past the stream's end
// without ever stopping. False when the descriptor is no pipe.
bool pipe_starts_with_a_seeking_type(int fd) {
  int copy[2];
  if (::pipe2(copy, O_CLOEXEC) != 0) return false;
  char head[4] = {};
  ssize_t seen = 0;
  // Until the first four bytes have arrived, or the pipe has ended (no
  // writer left: what it holds is all there is).
  for (int wait_ms = 0; wait_ms < 60000; ++wait_ms) {
    seen = ::tee(fd, copy[1], sizeof head, 0);
    if (seen > 0 && ::read(copy[0], head, static_cast<size_t>(seen)) != seen) seen = -1;
    if (seen < 0 && errno == EINTR) continue;
    if (seen <= 0 || seen == static_cast<ssize_t>(sizeof head)) break;
    pollfd ended{fd, POLLIN, 0};
    if (::poll(&ended, 1, 0) == 1 && (ended.revents & POLLHUP) != 0) break;
    ::usleep(1000);
  }
  ::close(copy[0]);
  ::close(copy[1]);
  if (seen != static_cast<ssize_t>(sizeof head)) return false;
  const auto byte = [&](int i) { return static_cast<unsigned char>(head[i]); };
  return std::memcmp(head, "fLaC", 4) == 0 || (byte(0) == 0xF0 && byte(1) == 0x7E && byte(3) == 0x01);
}

// While it lives, what the libraries print on stderr themselves (the MPEG
// decoder's notes on a damaged stream) goes nowhere: the reader says what went
// wrong in a line of its own.
class LibraryPrintsHeld {
 public:
  explicit LibraryPrintsHeld(bool hold = true) {
    if (!hold) return;
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~LibraryPrintsHeld() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  LibraryPrintsHeld(const LibraryPrintsHeld &) = delete;
  LibraryPrintsHeld &operator=(const LibraryPrintsHeld &) = delete;

 private:
  int saved_ = -1;
};

// The first bytes of a stream, read to look at them before it is kept.
struct StreamHead {
  std::vector<uint8_t> bytes;
  sf_count_t position = 0;

  static sf_count_t length(void *user) { return static_cast<sf_count_t>(of(user).bytes.size()); }
  static sf_count_t seek(sf_count_t offset, int whence, void *user) {
    StreamHead &h = of(user);
    const sf_count_t to = offset + (whence == SEEK_CUR   ? h.position
                                    : whence == SEEK_END ? static_cast<sf_count_t>(h.bytes.size())
                                                         : 0);
    if (to < 0) return -1;
    return h.position = to;
  }
  static sf_count_t read(void *into, sf_count_t bytes, void *user) {
    StreamHead &h = of(user);
    const auto size = static_cast<sf_count_t>(h.bytes.size());
    const sf_count_t n = std::clamp<sf_count_t>(size - h.position, 0, bytes);
    std::copy_n(h.bytes.data() + h.position, n, static_cast<uint8_t *>(into));
    h.position += n;
    return n;
  }
  static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
  static sf_count_t tell(void *user) { return of(user).position; }
  static StreamHead &of(void *user) { return *static_cast<StreamHead *>(user); }

  // Whether libsndfile knows the type these bytes begin. Only an
  // unrecognised type counts against them: a header that needs more than
  // the head to be read whole is for the whole stream to show. An ID3 tag
  // (which may be longer than the head) begins MPEG audio.
  bool begins_a_known_type() {
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "ID3", 3) == 0) return true;
    static SF_VIRTUAL_IO vio{&length, &seek, &read, &write, &tell};
    SF_INFO info{};
    position = 0;
    LibraryPrintsHeld held;
    SNDFILE *file = sf_open_virtual(&vio, SFM_READ, &info, this);
    if (file != nullptr) {
      sf_close(file);
      return true;
    }
    return sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
  }
};

// Reads up to `bytes` of a stream (fewer at its end).
std::vector<uint8_t> read_head(int fd, size_t bytes, const std::string &name) {
  std::vector<uint8_t> head(bytes);
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::read(fd, head.data() + got, bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("cannot read " + name + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return head;
}

// What a stream kept whole may take of the free space where it is kept: all
// but a sixteenth of it (at most 64 MiB), so that it never fills the device.
uint64_t room_to_keep(const fs::path &folder) {
  struct statvfs fsys {};
  if (::statvfs(folder.c_str(), &fsys) != 0) return UINT64_MAX;
  const uint64_t free = uint64_t{fsys.f_bavail} * fsys.f_frsize;
  return free - std::min<uint64_t>(free / 16, uint64_t{64} << 20);
}

std::string megabytes(uint64_t bytes) { return format_double(static_cast<double>(bytes) / 1e6, 3) + " MB"; }

}  // namespace

int AudioReader::open_stream(int fd, bool rewindable) {
  if (!(rewindable || pipe_starts_with_a_seeking_type(fd))) {
    piped_ = true;
    return fd;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } input{fd};
  // Kept whole in a temporary file, which then reads like any other: once
  // its first bytes show that it is a sound file, and only as far as the
  // free space there allows.
  constexpr size_t kHeadBytes = 1 << 20;
  StreamHead head{read_head(fd, kHeadBytes, name_)};
  if (!head.begins_a_known_type())
    throw Failure("cannot read " + name_ + ": " + sf_error_number(SF_ERR_UNRECOGNISED_FORMAT));
  kept_ = std::make_unique<PendingFile>(PendingFile::Scratch{});
  const fs::path folder = kept_->temp_path().parent_path();
  const int kept = kept_->release_fd();
  const uint64_t room = room_to_keep(folder);
  auto fail = [&](const std::string &why) {
    ::close(kept);
    throw Failure("cannot keep " + name_ + " in " + folder.string() + ": " + why);
  };
  auto keep = [&](const uint8_t *bytes, size_t n) {
    if (const int error = write_all(kept, bytes, n); error != 0) fail(std::strerror(error));
  };
  uint64_t total = head.bytes.size();
  if (total > room) fail("it is longer than the " + megabytes(room) + " free there");
  keep(head.bytes.data(), head.bytes.size());
  std::vector<uint8_t> block(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(kept);
      throw Failure("cannot read " + name_ + ": " + std::strerror(error));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > room) fail("it is longer than the " + megabytes(room) + " free there");
    keep(block.data(), static_cast<size_t>(n));
  }
  if (::lseek(kept, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(kept);
    throw Failure("cannot read " + name_ + ": " + std::strerror(error));
  }
  return kept;
}

AudioReader::AudioReader(const fs::path &path, bool rewindable)
    : path_(path), name_(is_standard_stream(path) ? "standard input" : path.string()) {
  fd_ = is_standard_stream(path) ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
  // A pipe (standard input, a named pipe, a process substitution), a
  // device: read as it arrives, or kept whole to be read again.
  if (!is_regular(fd_)) fd_ = open_stream(fd_, rewindable);
  SF_INFO info{};
  const bool regular = is_regular(fd_);
  {
    LibraryPrintsHeld held;
    file_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
  }
  if (file_ == nullptr) {
    // Of a regular file, libsndfile says "not a regular file" when its MPEG
    // decoder finds no frame in what it took for MPEG audio (and has then
    // closed the descriptor itself).
    constexpr std::string_view kNotRegular = "File does not exist or is not a regular file";
    const bool no_mpeg_frame = regular && std::string_view(sf_strerror(nullptr)).starts_with(kNotRegular);
    const std::string why = no_mpeg_frame
                                ? "damaged MPEG audio (no frame the decoder can read), or not a sound file"
                                : sf_strerror(nullptr);
    if (::fcntl(fd_, F_GETFD) >= 0) ::close(fd_);
    fd_ = -1;
    throw Failure("cannot read " + name_ + ": " + why);
  }
  auto refuse = [&](const std::string &why) {
    close_file();
    throw Failure("cannot read " + name_ + ": " + why);
  };
  if (info.channels < 1 || info.channels > 2)
    refuse(std::to_string(info.channels) + " channels (mono or stereo only)");
  if (info.samplerate < 1000 || info.samplerate > 384000)
    refuse("unsupported rate " + std::to_string(info.samplerate));
  rate_ = info.samplerate;
  channels_ = static_cast<uint32_t>(info.channels);
  format_ = info.format;

  // 16- and 8-bit integers are 16-bit voice values as they stand; wider
  // integers are read whole and rounded here; everything else (floats,
  // compressed streams) in double, the widest form libsndfile gives.
  const int container = format_ & SF_FORMAT_TYPEMASK, subtype = format_ & SF_FORMAT_SUBMASK;
  if (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8)
    mode_ = Mode::Short;
  else if (subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32)
    mode_ = Mode::Int;
  mpeg_ = container == SF_FORMAT_MPEG;
  // libsndfile's MIDI sample dumps hold wider samples than its 16-bit reads
  // give (those are cut down): their floats come from the wider values.
  floats_from_shorts_ = mode_ == Mode::Short && container != SF_FORMAT_SDS;

  // A stream's header is written before its length is known: what came from
  // a pipe is taken as long as it is.
  if (piped_ || kept_ != nullptr) return;
  // libsndfile reports what the file holds; the header's own claim is what
  // tells a cut file from a short one.
  const DeclaredLength length = declared_by_header(fd_, container);
  declared_ = length.frames;
  header_cut_ = length.cut;
  // An MPEG stream's count is libsndfile's estimate, not the decoder's (an
  // encoder's own tag gives more or fewer frames than it decodes): none.
  if (!declared_ && !length.stream && info.frames >= 0 && info.frames != SF_COUNT_MAX &&
      container != SF_FORMAT_MPEG)
    declared_ = static_cast<uint64_t>(info.frames);
  // An Ogg stream whose length cannot be found lacks its last page.
  open_ended_ = container == SF_FORMAT_OGG && info.frames == SF_COUNT_MAX;
}

AudioReader::~AudioReader() { close_file(); }

void AudioReader::close_file() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

size_t AudioReader::read_block(Mode mode, size_t frames) {
  sf_count_t got = 0;
  const auto n = static_cast<sf_count_t>(frames);
  LibraryPrintsHeld held(mpeg_);
  if (mode == Mode::Int) {
    ints_.resize(frames * channels_);
    got = sf_readf_int(file_, ints_.data(), n);
  } else {
    doubles_.resize(frames * channels_);
    got = sf_readf_double(file_, doubles_.data(), n);
  }
  if (got < n && sf_error(file_) != SF_ERR_NO_ERROR) read_failed_ = true;
  return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t AudioReader::readable(size_t frames) const {
  if (!declared_) return frames;
  return static_cast<size_t>(std::min<uint64_t>(frames, *declared_ - std::min(*declared_, frames_read_)));
}

size_t AudioReader::read16(std::span<int16_t> values) {
  const size_t frames = readable(values.size() / channels_);
  if (read_failed_ || frames == 0) return 0;
  size_t got = 0;
  if (mode_ == Mode::Short) {
    LibraryPrintsHeld held(mpeg_);
    const sf_count_t n = sf_readf_short(file_, values.data(), static_cast<sf_count_t>(frames));
    if (n < static_cast<sf_count_t>(frames) && sf_error(file_) != SF_ERR_NO_ERROR) read_failed_ = true;
    got = n > 0 ? static_cast<size_t>(n) : 0;
  } else {
    got = read_block(mode_, std::min(frames, kBlockFrames));
    const size_t count = got * channels_;
    if (mode_ == Mode::Int) {
      // A 32-bit integer of full scale 2^31: exact in double.
      for (size_t i = 0; i < count; ++i) values[i] = voice_value(ints_[i] * 0x1p-31, clipped_);
    } else {
      for (size_t i = 0; i < count; ++i) values[i] = voice_value(doubles_[i], clipped_);
    }
  }
  frames_read_ += got;
  return got;
}

size_t AudioReader::read_mix(std::span<int32_t> values) {
  const size_t frames = readable(values.size() / channels_);
  if (read_failed_ || frames == 0) return 0;
  const size_t got = read_block(Mode::Double, std::min(frames, kBlockFrames));
  // Whole mix values, as the scan found them; rounded and clamped all the
  // same, since libsndfile may decode other values after its seek back to
  // the start (an AU header whose data offset lies within the header).
  for (size_t i = 0; i < got * channels_; ++i)
    values[i] = kez::round_clamped(doubles_[i] * kMixFullScale, INT32_MIN, INT32_MAX);
  frames_read_ += got;
  return got;
}

size_t AudioReader::read_double(std::span<double> values) {
  const size_t frames = readable(values.size() / channels_);
  if (read_failed_ || frames == 0) return 0;
  const auto n = static_cast<sf_count_t>(frames);
  LibraryPrintsHeld held(mpeg_);
  const sf_count_t got = sf_readf_double(file_, values.data(), n);
  if (got < n && sf_error(file_) != SF_ERR_NO_ERROR) read_failed_ = true;
  const size_t frames_got = got > 0 ? static_cast<size_t>(got) : 0;
  frames_read_ += frames_got;
  return frames_got;
}

size_t AudioReader::read_float(std::span<float> values) {
  const size_t frames = readable(values.size() / channels_);
  if (read_failed_ || frames == 0) return 0;
  const auto n = static_cast<sf_count_t>(frames);
  LibraryPrintsHeld held(mpeg_);
  if (floats_from_shorts_) {
    // 16-bit values as they stand, each times 2^-15 (exact), several at once.
    shorts_.resize(frames * channels_);
    const sf_count_t got = sf_readf_short(file_, shorts_.data(), n);
    if (got < n && sf_error(file_) != SF_ERR_NO_ERROR) read_failed_ = true;
    const size_t frames_got = got > 0 ? static_cast<size_t>(got) : 0;
    for (size_t i = 0; i < frames_got * channels_; ++i) values[i] = static_cast<float>(shorts_[i]) * 0x1p-15f;
    frames_read_ += frames_got;
    return frames_got;
  }
  const sf_count_t got = sf_readf_float(file_, values.data(), n);
  if (got < n && sf_error(file_) != SF_ERR_NO_ERROR) read_failed_ = true;
  const size_t frames_got = got > 0 ? static_cast<size_t>(got) : 0;
  frames_read_ += frames_got;
  return frames_got;
}

bool AudioReader::scan_exact_mix() {
  // A pipe is read once: what it holds is not looked at ahead.
  if (piped_ || (format_ & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE) return false;
  bool exact = true;
  while (exact) {
    const size_t frames = readable(kBlockFrames);
    const size_t got = frames == 0 ? 0 : read_block(Mode::Double, frames);
    if (got == 0) break;
    frames_read_ += got;
    for (size_t i = 0; i < got * channels_; ++i) {
      const double m = doubles_[i] * kMixFullScale;
      if (!(m >= -2147483648.0 && m < 2147483648.0 && m == kez::round_half_even(m))) exact = false;
    }
  }
  rewind();
  return exact;
}

void AudioReader::rewind() {
  if (piped_) throw Failure("cannot read " + name_ + " twice: it is a pipe");
  LibraryPrintsHeld held(mpeg_);
  if (sf_seek(file_, 0, SEEK_SET) != 0) throw Failure("cannot read " + name_ + ": " + sf_strerror(file_));
  read_failed_ = false;
  frames_read_ = 0;
  clipped_ = 0;
}

void AudioReader::check_complete(bool allow_short, const JobReport &report) const {
  const bool short_of_declared = declared_ && frames_read_ < *declared_;
  if (short_of_declared || open_ended_ || header_cut_) {
    const std::string what = name_ + " ends early: read " + std::to_string(frames_read_) +
                             (short_of_declared ? " of " + std::to_string(*declared_) + " frames"
                              : header_cut_     ? " frames, and its header is cut short"
                                                : " frames, and the stream has no end");
    if (!allow_short) throw Failure(what);
    report.say("warning: " + what);
    return;
  }
  // The MPEG decoder gives no cause of its own for a frame it cannot read.
  if (read_failed_ && mpeg_)
    throw Failure("cannot read " + name_ + ": damaged MPEG audio after " + std::to_string(frames_read_) +
                  " frames");
  if (read_failed_) throw Failure("cannot read " + name_ + ": " + sf_strerror(file_));
}

// ---------------------------------------------------------------- writing

namespace {

// A plain WAV's data chunk and RIFF size are 32-bit numbers; past this the
// writer would wrap them.
constexpr uint64_t kRiffDataLimit = 0xffffffffull - 4096;
// The expected length is an estimate: leave room for its error.
constexpr uint64_t kPlainWavPlanned = kRiffDataLimit - (uint64_t{1} << 26);

// Mix values divided by 2^Shift, rounded to nearest with ties to even (as
// kez::round_half_even rounds the exact quotient) and clipped into [lo, hi];
// returns how many were clipped. In 32-bit integers, without a branch, so
// that the loop runs several values at a time.
template <int Shift, class Out>
uint32_t to_step(const int32_t *m, size_t n, int32_t lo, int32_t hi, Out *out) {
  constexpr int32_t half = 1 << (Shift - 1), mask = (1 << Shift) - 1;
  uint32_t clipped = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t below = m[i] >> Shift;  // the quotient rounded down
    // Up when the rest is over half, or half with an odd quotient below.
    const int32_t q = below + (((m[i] & mask) + (below & 1)) > half);
    const int32_t c = q < lo ? lo : (q > hi ? hi : q);
    clipped += c != q;
    out[i] = static_cast<Out>(c);
  }
  return clipped;
}

// What a driver plays of each mix value at 16 bits, as the capture provider
// records it: shifted right by 11 bits (rounded towards minus infinity) and
// clipped; returns how many were clipped.
uint32_t to_driver16(const int32_t *m, size_t n, short *out) {
  uint32_t clipped = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t s = m[i] >> kMixShift;
    const int32_t c = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
    clipped += c != s;
    out[i] = static_cast<short>(c);
  }
  return clipped;
}

// The final conversion that gives an encoding's samples from exact values
// (the mix encoding takes them as they are).
kez_sample_format final_format(Encoding e) {
  switch (e) {
    case Encoding::Pcm16:
      return KEZ_FORMAT_PCM16;
    case Encoding::Pcm24:
      return KEZ_FORMAT_PCM24;
    case Encoding::Float:
    case Encoding::Mix:
      break;
  }
  return KEZ_FORMAT_FLOAT32;
}

uint32_t bytes_per_value(Encoding e) {
  switch (e) {
    case Encoding::Pcm16:
      return 2;
    case Encoding::Pcm24:
      return 3;
    case Encoding::Float:
      return 4;
    case Encoding::Mix:
      return 8;
  }
  return 2;
}

}  // namespace

void copy_to_standard_output(const fs::path &file) {
  if (const int error = copy_file_into(file, STDOUT_FILENO); error != 0)
    throw Failure("cannot write standard output: " + std::string(std::strerror(error)));
}

namespace {

// A regular file whose position is its start: written like any file.
bool is_file_at_start(int fd) { return is_regular(fd) && ::lseek(fd, 0, SEEK_CUR) == 0; }

int duplicate_standard_output() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw Failure("cannot write standard output: " + std::string(std::strerror(errno)));
  return fd;
}

void put16(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The header of a WAV stream whose length is not known: integer PCM, or IEEE
// floats with the format chunk's extension size (which readers look for), and
// the data size that marks a stream.
std::vector<uint8_t> wav_stream_header(Encoding encoding, int32_t rate, uint32_t channels) {
  const bool floats = encoding == Encoding::Float || encoding == Encoding::Mix;
  const uint32_t bits = 8 * bytes_per_value(encoding), block = channels * bits / 8;
  const uint32_t format_bytes = floats ? 18 : 16;
  std::vector<uint8_t> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  put32(h, kStreamDataBytes + 20 + format_bytes);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(h, format_bytes);
  put16(h, floats ? 3 : 1);
  put16(h, channels);
  put32(h, static_cast<uint32_t>(rate));
  put32(h, static_cast<uint32_t>(rate) * block);
  put16(h, block);
  put16(h, bits);
  if (floats) put16(h, 0);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  put32(h, kStreamDataBytes);
  return h;
}

void put32_big(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The header of an AU stream: its data size all ones, "not known", and the
// shortest annotation readers expect (four bytes).
std::vector<uint8_t> au_stream_header(Encoding encoding, int32_t rate, uint32_t channels) {
  // Linear 16 and 24 bits, 32- and 64-bit floats, in the order of Encoding.
  const uint32_t codes[] = {3, 4, 6, 7};
  std::vector<uint8_t> h{'.', 's', 'n', 'd'};
  put32_big(h, 28);
  put32_big(h, 0xffffffffu);
  put32_big(h, codes[static_cast<int>(encoding)]);
  put32_big(h, static_cast<uint32_t>(rate));
  put32_big(h, channels);
  put32_big(h, 0);
  return h;
}

}  // namespace

AudioWriter::AudioWriter(const fs::path &path, const OutputFormat &format, int32_t rate, uint32_t channels,
                         std::optional<uint64_t> expected_frames, OutputDither dither)
    : name_(is_standard_stream(path) ? "standard output" : path.string()),
      encoding_(format.encoding),
      channels_(channels),
      io_(std::make_unique<Io>()),
      bytes_per_value_(bytes_per_value(format.encoding)) {
  init_converter(converter_, final_format(format.encoding), dither.on, dither.seed);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(channels);
  info.format = format.sndfile_format;
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const bool standard = is_standard_stream(path);
  // A device or a named pipe is written as standard output is: a stream
  // where the type allows it, else a copy of the whole file (PendingFile's).
  const bool in_place = !standard && written_in_place(path);
  const bool streamed = container == SF_FORMAT_WAV || container == SF_FORMAT_AU ||
                        container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG;
  if (!standard && !(in_place && streamed)) {
    pending_.emplace(path);
    io_->fd = pending_->release_fd();
  } else if (standard && is_file_at_start(STDOUT_FILENO)) {
    io_->fd = duplicate_standard_output();
  } else if (streamed) {
    // Written as they are made: libsndfile's WAV and AU headers would need
    // completing at the end, so those streams are written here.
    target_ = container == SF_FORMAT_WAV  ? Target::WavStream
              : container == SF_FORMAT_AU ? Target::AuStream
                                          : Target::Stream;
    io_->fd = standard ? duplicate_standard_output() : open_in_place(path, name_);
    io_->stream = true;
  } else {
    target_ = Target::CopiedOut;
    pending_.emplace(PendingFile::Scratch{});
    io_->fd = pending_->release_fd();
  }
  const size_t n = kBlockFrames * channels;
  switch (encoding_) {
    case Encoding::Pcm16:
      shorts_.resize(n);
      break;
    case Encoding::Pcm24:
      ints_.resize(n);
      break;
    case Encoding::Float:
      floats_.resize(n);
      break;
    case Encoding::Mix:
      doubles_.resize(n);
      break;
  }
  if (target_ == Target::WavStream || target_ == Target::AuStream) {
    const std::vector<uint8_t> header = target_ == Target::WavStream
                                            ? wav_stream_header(encoding_, rate, channels)
                                            : au_stream_header(encoding_, rate, channels);
    Io::write(header.data(), static_cast<sf_count_t>(header.size()), io_.get());
    if (io_->error != 0) fail();
    return;
  }
  bool rf64 = false;
  if (container == SF_FORMAT_WAV) {
    const uint64_t frame_bytes = uint64_t{bytes_per_value_} * channels;
    rf64 = !expected_frames || *expected_frames > kPlainWavPlanned / frame_bytes;
    if (rf64) info.format = SF_FORMAT_RF64 | (info.format & SF_FORMAT_SUBMASK);
    riff_limited_ = !rf64;
  }
  io_->peak_time =
      (container == SF_FORMAT_WAV || container == SF_FORMAT_RF64 || container == SF_FORMAT_AIFF) &&
      (format.encoding == Encoding::Float || format.encoding == Encoding::Mix);
  static SF_VIRTUAL_IO vio{&Io::length, &Io::seek, &Io::read, &Io::write, &Io::tell};
  file_ = sf_open_virtual(&vio, SFM_WRITE, &info, io_.get());
  if (file_ == nullptr) {
    ::close(io_->fd);
    io_->fd = -1;
    throw Failure("cannot write " + name_ + ": " + sf_strerror(nullptr));
  }
  // A short file is still a plain WAV.
  if (rf64) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  if (format.quality) {
    double quality = *format.quality;
    sf_command(file_, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  }
}

AudioWriter::~AudioWriter() {
  if (file_ != nullptr) sf_close(file_);
  if (io_ && io_->fd >= 0) ::close(io_->fd);
}

void AudioWriter::fail() const {
  const std::string cause = io_->error != 0 ? std::strerror(io_->error) : sf_strerror(file_);
  throw Failure("cannot write " + name_ + ": " + cause);
}

void AudioWriter::write(std::span<const int32_t> values) {
  const size_t block = kBlockFrames * channels_;
  while (!values.empty()) {
    const size_t n = std::min(values.size(), block - held_);
    const int32_t *m = values.data();
    const uint64_t clipped_before = clipped_;
    switch (encoding_) {
      case Encoding::Pcm16:
        clipped_ += to_driver16(m, n, shorts_.data() + held_);
        break;
      case Encoding::Pcm24:
        // Rounded to nearest (ties to even) at the encoding's step, then clipped.
        clipped_ += to_step<3>(m, n, -8388608, 8388607, ints_.data() + held_);
        for (size_t i = 0; i < n; ++i) ints_[held_ + i] *= 256;
        break;
      case Encoding::Float:
        for (size_t i = 0; i < n; ++i) floats_[held_ + i] = kez::float_from_mix(m[i]);
        break;
      case Encoding::Mix:
        for (size_t i = 0; i < n; ++i) doubles_[held_ + i] = m[i] / kMixFullScale;
        break;
    }
    if (clipped_ != clipped_before)
      for (size_t i = 0; i < n; ++i) clipped_peak_ = std::max(clipped_peak_, std::abs(m[i] / kMixFullScale));
    held_ += n;
    values = values.subspan(n);
    if (held_ == block) flush_block();
  }
}

void AudioWriter::write_exact(std::span<const double> values) {
  const size_t block = kBlockFrames * channels_;
  while (!values.empty()) {
    const size_t n = std::min(values.size(), block - held_);
    const uint64_t clipped_before = converter_.clipped;
    switch (encoding_) {
      case Encoding::Pcm16:
        run_converter(converter_, values.data(), shorts_.data() + held_, n);
        break;
      case Encoding::Pcm24:
        run_converter(converter_, values.data(), ints_.data() + held_, n);
        // libsndfile takes 24-bit samples in the top bytes of an int.
        for (size_t i = 0; i < n; ++i) ints_[held_ + i] *= 256;
        break;
      case Encoding::Float:
        run_converter(converter_, values.data(), floats_.data() + held_, n);
        break;
      case Encoding::Mix:
        std::copy_n(values.data(), n, doubles_.data() + held_);
        break;
    }
    if (converter_.clipped != clipped_before) {
      clipped_ += converter_.clipped - clipped_before;
      for (size_t i = 0; i < n; ++i) clipped_peak_ = std::max(clipped_peak_, std::abs(values[i]));
    }
    held_ += n;
    values = values.subspan(n);
    if (held_ == block) flush_block();
  }
}

void AudioWriter::write_stream_block() {
  static_assert(std::endian::native == std::endian::little, "WAV data is little-endian, as this machine");
  std::vector<uint8_t> bytes(held_ * bytes_per_value_);
  switch (encoding_) {
    case Encoding::Pcm16:
      std::memcpy(bytes.data(), shorts_.data(), bytes.size());
      break;
    case Encoding::Pcm24:
      // The value's three bytes above the low one it was shifted into.
      for (size_t i = 0; i < held_; ++i)
        std::memcpy(&bytes[3 * i], reinterpret_cast<uint8_t *>(&ints_[i]) + 1, 3);
      break;
    case Encoding::Float:
      std::memcpy(bytes.data(), floats_.data(), bytes.size());
      break;
    case Encoding::Mix:
      std::memcpy(bytes.data(), doubles_.data(), bytes.size());
      break;
  }
  if (target_ == Target::AuStream)  // big-endian
    for (size_t i = 0; i < bytes.size(); i += bytes_per_value_)
      std::reverse(bytes.begin() + static_cast<ptrdiff_t>(i),
                   bytes.begin() + static_cast<ptrdiff_t>(i + bytes_per_value_));
  if (Io::write(bytes.data(), static_cast<sf_count_t>(bytes.size()), io_.get()) !=
          static_cast<sf_count_t>(bytes.size()) ||
      io_->error != 0)
    fail();
}

void AudioWriter::flush_block() {
  if (held_ == 0) return;
  const auto frames = static_cast<sf_count_t>(held_ / channels_);
  const uint64_t bytes = uint64_t(held_) * bytes_per_value_;
  if (riff_limited_ && data_bytes_ + bytes > kRiffDataLimit)
    throw Failure("cannot write " + name_ + ": the output is longer than a WAV file holds (4 GiB)");
  if (target_ == Target::WavStream || target_ == Target::AuStream) {
    write_stream_block();
  } else {
    sf_count_t written = 0;
    switch (encoding_) {
      case Encoding::Pcm16:
        written = sf_writef_short(file_, shorts_.data(), frames);
        break;
      case Encoding::Pcm24:
        written = sf_writef_int(file_, ints_.data(), frames);
        break;
      case Encoding::Float:
        written = sf_writef_float(file_, floats_.data(), frames);
        break;
      case Encoding::Mix:
        written = sf_writef_double(file_, doubles_.data(), frames);
        break;
    }
    if (written != frames || io_->error != 0) fail();
  }
  data_bytes_ += bytes;
  held_ = 0;
}

uint64_t AudioWriter::commit() {
  flush_block();
  if (file_ != nullptr) {
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0 || io_->error != 0) {
      if (io_->error == 0) io_->error = EIO;
      fail();
    }
  }
  if (io_->stream && !io_->started) io_->send_start();
  if (io_->error != 0) fail();
  const int fd = io_->fd;
  io_->fd = -1;
  if (::close(fd) != 0) {
    io_->error = errno;
    fail();
  }
  if (target_ == Target::CopiedOut)
    copy_to_standard_output(pending_->temp_path());
  else if (pending_)
    pending_->commit();
  return clipped_;
}

uint64_t write_audio(const fs::path &path, const MixAudio &audio, const OutputFormat &format) {
  AudioWriter out(path, format, audio.rate, audio.channels, audio.frames());
  out.write(audio.values);
  return out.commit();
}

void write_pcm16(const fs::path &path, const std::vector<int16_t> &pcm, int32_t rate, uint32_t channels) {
  MixAudio audio{rate, channels, {}};
  audio.values.reserve(pcm.size());
  for (int16_t s : pcm) audio.values.push_back(static_cast<int32_t>(s) * 2048);
  write_audio(path, audio, output_format(path, Encoding::Pcm16, channels));
}

}  // namespace kez::engine
