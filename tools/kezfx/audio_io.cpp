#include "audio_io.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/numeric.h"
#include "progress.h"

namespace kezfx {
namespace {

constexpr size_t kBlockFrames = 8192;

// ------------------------------------------------------- declared lengths

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t le64(const uint8_t *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
uint32_t be32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool read_at(int fd, uint64_t offset, uint8_t *into, size_t bytes) {
  return ::pread(fd, into, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// The frames a RIFF or RF64 WAV file's data chunk declares (its size, or the
// ds64 chunk's for RF64, over the frame size of its format chunk).
std::optional<uint64_t> declared_by_wav(int fd) {
  uint8_t head[12];
  if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return std::nullopt;
  uint64_t offset = 12, ds64_data = 0;
  uint32_t block_align = 0;
  for (int chunks = 0; chunks < 256; ++chunks) {
    uint8_t chunk[8];
    if (!read_at(fd, offset, chunk, sizeof chunk)) return std::nullopt;
    const uint32_t size = le32(chunk + 4);
    uint8_t body[16];
    if (std::memcmp(chunk, "ds64", 4) == 0 && read_at(fd, offset + 8, body, 16)) ds64_data = le64(body + 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && read_at(fd, offset + 8, body, 14))
      block_align = body[12] | body[13] << 8;
    if (std::memcmp(chunk, "data", 4) == 0) {
      const uint64_t bytes = rf64 && size == 0xffffffffu ? ds64_data : size;
      if (block_align == 0) return std::nullopt;
      return bytes / block_align;
    }
    offset += 8 + uint64_t{size} + (size & 1);
  }
  return std::nullopt;
}

// The frames an AIFF file's common chunk declares.
std::optional<uint64_t> declared_by_aiff(int fd) {
  uint8_t head[12];
  if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head, "FORM", 4) != 0) return std::nullopt;
  uint64_t offset = 12;
  for (int chunks = 0; chunks < 256; ++chunks) {
    uint8_t chunk[14];
    if (!read_at(fd, offset, chunk, sizeof chunk)) return std::nullopt;
    const uint32_t size = be32(chunk + 4);
    if (std::memcmp(chunk, "COMM", 4) == 0) return be32(chunk + 10);
    offset += 8 + uint64_t{size} + (size & 1);
  }
  return std::nullopt;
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

}  // namespace

// The descriptor libsndfile writes through; it keeps the system's reason for
// the first failed write, which libsndfile itself does not pass on.
struct AudioWriter::Io {
  int fd = -1;
  int error = 0;

  static sf_count_t length(void *user) { return io_length(&static_cast<Io *>(user)->fd); }
  static sf_count_t seek(sf_count_t offset, int whence, void *user) {
    return ::lseek(static_cast<Io *>(user)->fd, offset, whence);
  }
  static sf_count_t read(void *into, sf_count_t bytes, void *user) {
    const ssize_t got = ::read(static_cast<Io *>(user)->fd, into, static_cast<size_t>(bytes));
    return got < 0 ? 0 : got;
  }
  static sf_count_t write(const void *from, sf_count_t bytes, void *user) {
    Io &io = *static_cast<Io *>(user);
    const auto *p = static_cast<const uint8_t *>(from);
    sf_count_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::write(io.fd, p + done, static_cast<size_t>(bytes - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (io.error == 0) io.error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += n;
    }
    return done;
  }
  static sf_count_t tell(void *user) { return ::lseek(static_cast<Io *>(user)->fd, 0, SEEK_CUR); }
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

int16_t voice_value(double full_scale_one, uint64_t &clipped) {
  const double s = kez::round_half_even(full_scale_one * 32768.0);
  if (s >= -32768.0 && s <= 32767.0) return static_cast<int16_t>(s);
  ++clipped;
  if (s > 0) return 32767;
  return s < 0 ? -32768 : 0;  // a NaN is silence
}

// ---------------------------------------------------------------- reading

AudioReader::AudioReader(const fs::path &path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  SF_INFO info{};
  file_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
  if (file_ == nullptr) {
    ::close(fd_);
    throw Failure("cannot read " + path.string() + ": " + sf_strerror(nullptr));
  }
  auto refuse = [&](const std::string &why) {
    close_file();
    throw Failure("cannot read " + path.string() + ": " + why);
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

  // libsndfile reports what the file holds; the header's own claim is what
  // tells a cut file from a short one.
  if (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64)
    declared_ = declared_by_wav(fd_);
  else if (container == SF_FORMAT_AIFF)
    declared_ = declared_by_aiff(fd_);
  if (!declared_ && info.frames >= 0 && info.frames != SF_COUNT_MAX)
    declared_ = static_cast<uint64_t>(info.frames);
  // An Ogg stream whose length cannot be found lacks its last page.
  open_ended_ = container == SF_FORMAT_OGG && info.frames == SF_COUNT_MAX && is_regular(fd_);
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

size_t AudioReader::read16(std::span<int16_t> values) {
  const size_t frames = values.size() / channels_;
  if (read_failed_ || frames == 0) return 0;
  size_t got = 0;
  if (mode_ == Mode::Short) {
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
  const size_t frames = values.size() / channels_;
  if (read_failed_ || frames == 0) return 0;
  const size_t got = read_block(Mode::Double, std::min(frames, kBlockFrames));
  for (size_t i = 0; i < got * channels_; ++i) values[i] = static_cast<int32_t>(doubles_[i] * kMixFullScale);
  frames_read_ += got;
  return got;
}

bool AudioReader::scan_exact_mix() {
  if ((format_ & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE) return false;
  bool exact = true;
  while (exact) {
    const size_t got = read_block(Mode::Double, kBlockFrames);
    if (got == 0) break;
    for (size_t i = 0; i < got * channels_; ++i) {
      const double m = doubles_[i] * kMixFullScale;
      if (!(m >= -2147483648.0 && m < 2147483648.0 && m == kez::round_half_even(m))) exact = false;
    }
  }
  rewind();
  return exact;
}

void AudioReader::rewind() {
  if (sf_seek(file_, 0, SEEK_SET) != 0)
    throw Failure("cannot read " + path_.string() + ": " + sf_strerror(file_));
  read_failed_ = false;
  frames_read_ = 0;
  clipped_ = 0;
}

void AudioReader::check_complete(bool allow_short, Progress &progress) const {
  const bool short_of_declared = declared_ && frames_read_ < *declared_;
  if (short_of_declared || open_ended_) {
    const std::string what = path_.string() + " ends early: read " + std::to_string(frames_read_) +
                             (short_of_declared ? " of " + std::to_string(*declared_) + " frames"
                                                : " frames, and the stream has no end");
    if (!allow_short) throw Failure(what);
    progress.message("kezfx: warning: " + what);
    return;
  }
  if (read_failed_) throw Failure("cannot read " + path_.string() + ": " + sf_strerror(file_));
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

AudioWriter::AudioWriter(const fs::path &path, const OutputFormat &format, int32_t rate, uint32_t channels,
                         std::optional<uint64_t> expected_frames)
    : pending_(path),
      encoding_(format.encoding),
      channels_(channels),
      io_(std::make_unique<Io>()),
      bytes_per_value_(bytes_per_value(format.encoding)) {
  io_->fd = pending_.release_fd();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(channels);
  info.format = format.sndfile_format;
  bool rf64 = false;
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    const uint64_t frame_bytes = uint64_t{bytes_per_value_} * channels;
    rf64 = !expected_frames || *expected_frames > kPlainWavPlanned / frame_bytes;
    if (rf64) info.format = SF_FORMAT_RF64 | (info.format & SF_FORMAT_SUBMASK);
    riff_limited_ = !rf64;
  }
  static SF_VIRTUAL_IO vio{&Io::length, &Io::seek, &Io::read, &Io::write, &Io::tell};
  file_ = sf_open_virtual(&vio, SFM_WRITE, &info, io_.get());
  if (file_ == nullptr) {
    ::close(io_->fd);
    io_->fd = -1;
    throw Failure("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  }
  // A short file is still a plain WAV.
  if (rf64) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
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
}

AudioWriter::~AudioWriter() {
  if (file_ != nullptr) sf_close(file_);
  if (io_ && io_->fd >= 0) ::close(io_->fd);
}

void AudioWriter::fail() const {
  const std::string cause = io_->error != 0 ? std::strerror(io_->error) : sf_strerror(file_);
  throw Failure("cannot write " + pending_.destination().string() + ": " + cause);
}

void AudioWriter::write(std::span<const int32_t> values) {
  const size_t block = kBlockFrames * channels_;
  while (!values.empty()) {
    const size_t n = std::min(values.size(), block - held_);
    const int32_t *m = values.data();
    // Rounded to nearest (ties to even) at the encoding's step, then clipped.
    switch (encoding_) {
      case Encoding::Pcm16:
        clipped_ += to_step<11>(m, n, -32768, 32767, shorts_.data() + held_);
        break;
      case Encoding::Pcm24:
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
    held_ += n;
    values = values.subspan(n);
    if (held_ == block) flush_block();
  }
}

void AudioWriter::flush_block() {
  if (held_ == 0) return;
  const auto frames = static_cast<sf_count_t>(held_ / channels_);
  const uint64_t bytes = uint64_t(held_) * bytes_per_value_;
  if (riff_limited_ && data_bytes_ + bytes > kRiffDataLimit)
    throw Failure("cannot write " + pending_.destination().string() +
                  ": the output is longer than a WAV file holds (4 GiB)");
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
  data_bytes_ += bytes;
  held_ = 0;
}

uint64_t AudioWriter::commit() {
  flush_block();
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0 || io_->error != 0) {
    if (io_->error == 0) io_->error = EIO;
    fail();
  }
  const int fd = io_->fd;
  io_->fd = -1;
  if (::close(fd) != 0) {
    io_->error = errno;
    fail();
  }
  pending_.commit();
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

}  // namespace kezfx
