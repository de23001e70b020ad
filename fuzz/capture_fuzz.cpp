// Fuzz target: the capture provider. File names (ordinary, empty, longer
// than the name buffer, in a missing folder), driver formats (any bits) and
// rates, mix buffers of any size (odd byte counts and empty ones included),
// up to two captures open at once, refused allocations, mixes of any values.
// Every file a capture closed is checked: a complete header that describes
// what the file holds, and, where nothing can have been dropped, exactly the
// samples the mixes convert to. Does nothing while the module has no capture
// provider.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_host.h"

namespace {

using namespace kez;
namespace fs = std::filesystem;

// Drives the capture provider with calls chosen by the input and compares the files it writes with
// a model kept here. Initialization finds the provider and makes a temporary folder; each input
// then runs one CaptureSession between a start-up and its shutdown. The session remembers the name
// last accepted, which the next open uses, and for each open capture the converted samples it
// expects. Closing a capture reads its file back and checks header and data. This constant is the
// size of the provider's capture buffer, and so bounds how much data is certain to arrive.
constexpr uint32_t kRingBytes = 1048576;

const host::ProviderRecord *capture = nullptr;
// Constructed before remove_folder is registered with atexit, so it is still alive when that
// handler runs.
fs::path folder;

void remove_folder() {
  // The error-code overload keeps a file system error from being thrown inside an exit handler.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Does no bounds check: close first requires 44 bytes, and the last field it reads covers bytes 40
// to 43.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t le16(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}

// What the post-mix hook stores for one mix value.
void convert(int32_t v, bool sixteen, std::vector<uint8_t> &out) {
  if (sixteen) {
    // The mix scale is 2048 per 16-bit step: 10240 gives 5, while INT32_MAX gives 1048575 and is
    // clamped to 32767.
    const int32_t s = std::clamp(v >> 11, -32768, 32767);
    out.push_back(static_cast<uint8_t>(s & 0xff));
    out.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
  } else {
    // Eight-bit samples are unsigned with silence at 128: a mix value of 0 gives 128, INT32_MIN
    // gives 0 and INT32_MAX gives 255.
    out.push_back(static_cast<uint8_t>(std::clamp(v >> 19, -128, 127) + 128));
  }
}

struct Capture {
  DriverHandle handle;
  void *state;
  // The provider is given this buffer's address at open, so it must live until close_driver has
  // returned.
  std::unique_ptr<fuzz::ExactBuffer> mix;
  std::string path;
  int32_t rate;
  int32_t format;
  std::vector<uint8_t> expected;  // the data, when nothing may have been dropped
  uint64_t offered = 0;           // bytes the mixes would convert to
  bool shared_path = false;       // another capture was opened on the same name
};

class CaptureSession {
 public:
  // The first four input bytes seed the noise; the operations are read from what follows.
  explicit CaptureSession(fuzz::Input &in) : api_(host::filter_api(*capture)), in_(in), noise_(in.u32()) {}

  void run() {
    host::clear_fault_injection();
    fuzz::NoLeaks leaks;
    KEZ_CHECK(api_.startup() == 0);
    // The provider may still hold a name from an earlier input. Setting one here makes it known,
    // so every later reply can be compared.
    set_name(0, (folder / "first.wav").string());
    for (int op = 0; op < 64 && !in_.empty(); ++op) step();
    while (!open_.empty()) close(0);
    KEZ_CHECK(api_.shutdown() == 0);
    fuzz::balance_startups(api_);
    leaks.check();
    // Clears what close left behind, such as files of shared names, so the next input starts with
    // an empty folder.
    for (const auto &entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  }

 private:
  void step() {
    switch (in_.byte() % 8) {
      case 0:
        name();
        break;
      case 1:
      case 2:
        open();
        break;
      case 3:
        // With nothing open, below(0) gives 0 and close returns at its range check.
        close(in_.below(static_cast<uint32_t>(open_.size())));
        break;
      case 4:
        api_.premix(open_.empty() ? nullptr : open_[0].state);
        break;
      default:
        mix();
        break;
    }
    fuzz::check_error_text(api_);
  }

  // The name the next open uses: what was set, or its first 255 characters.
  std::string effective_name() const { return name_.size() > 255 ? name_.substr(0, 255) : name_; }

  void set_name(KezWord token, const std::string &text) {
    const KezWord r = api_.set_provider_preference(token, text.c_str());
    if (token != 0) {
      // Only token 0 sets the file name; any other must be answered with -1 and leaves the model
      // unchanged.
      KEZ_CHECK(r == -1);
      return;
    }
    if (r == -1) {
      KEZ_CHECK(text.size() > 255);  // only an overlong name may be refused
      return;
    }
    // For token 0 the reply is the address of the previous name, not a number.
    const char *previous = reinterpret_cast<const char *>(r);
    KEZ_CHECK(strnlen(previous, 256) < 256);
    // Must come before name_ is overwritten, since the reply is the name held before this call.
    if (known_) KEZ_CHECK(effective_name() == previous);
    name_ = text;
    known_ = true;
  }

  void name() {
    const KezWord token = in_.below(8) == 0 ? static_cast<KezWord>(static_cast<int32_t>(in_.u32())) : 0;
    std::string text;
    switch (in_.byte() % 5) {
      case 0:
        text = "";
        break;
      case 1:
        text = (folder / "missing" / "x.wav").string();
        break;
      case 2:
        // The folder and slash take 28 characters, so the whole path has 228 to 347 and falls on
        // both sides of the 255 limit.
        text = (folder / std::string(200 + in_.below(120), 'n')).string();
        break;
      default:
        // Only four names, so that two open captures often meet on the same file.
        text = (folder / ("c" + std::to_string(in_.below(4)) + ".wav")).string();
        break;
    }
    set_name(token, text);
  }

  void open() {
    if (open_.size() >= 2) return;
    const int32_t rate = fuzz::any_rate(in_);
    // Either any bits or just 0 to 3; the checks use bit 0 for 16-bit samples and bit 1 for
    // stereo.
    const auto format = static_cast<int32_t>(in_.flag() ? in_.u32() : in_.below(4));
    size_t bytes;
    switch (in_.byte() % 4) {
      case 0:
        bytes = in_.below(16);
        break;
      case 1:
        bytes = in_.below(8193);
        break;
      case 2:
        bytes = 4096 * (1 + in_.below(4));
        break;
      default:
        bytes = in_.below(kRingBytes + 4096);
        break;
    }
    const DriverHandle handle = host::create_driver(rate, format);
    auto buffer = std::make_unique<fuzz::ExactBuffer>(bytes, noise_);
    const std::string path = effective_name();
    const bool shared =
        std::any_of(open_.begin(), open_.end(), [&](const Capture &c) { return c.path == path; });

    // An armed refusal may never fire if the open allocates less often, so the counter tells
    // whether one really did.
    const uint64_t refused = host::alloc_stats().failed_calls;
    if (in_.below(4) == 0) host::fail_nth_allocation(1 + in_.below(3));
    void *state =
        api_.open_driver(handle, reinterpret_cast<int32_t *>(buffer->begin()), static_cast<uint32_t>(bytes));
    host::clear_fault_injection();
    const bool failed = host::alloc_stats().failed_calls != refused;

    if (state == nullptr) {
      const char *text = api_.error();
      KEZ_CHECK(text != nullptr);
      // An empty name must be reported as such even when an allocation was refused too.
      if (path.empty()) KEZ_CHECK(std::strcmp(text, "NULL filename") == 0);
      // The size of the refused block decides the text. With no refusal, as for a missing folder,
      // any text will do.
      if (failed && !path.empty())
        KEZ_CHECK(std::strcmp(text, host::last_failed_allocation_bytes() == kRingBytes
                                        ? "Could not allocate capture buffer"
                                        : "Out of memory") == 0);
      host::destroy_driver(handle);
      return;
    }
    KEZ_CHECK(!path.empty());
    // Marks the earlier capture; the new one gets its mark from shared. Both keep it even after
    // the other has closed.
    for (auto &c : open_)
      if (c.path == path) c.shared_path = true;
    open_.push_back({handle, state, std::move(buffer), path, rate, format, {}, 0, shared});
  }

  void mix() {
    if (open_.empty()) return;
    Capture &c = open_[in_.below(static_cast<uint32_t>(open_.size()))];
    // Whole values only: a buffer of 10 bytes holds 2, and its last 2 bytes are left alone.
    const size_t values = c.mix->size() / 4;
    const uint32_t pattern = in_.below(4);
    for (size_t i = 0; i < values; ++i) {
      const uint32_t r = noise_.next();
      int32_t v;
      switch (pattern) {
        case 0:
          v = static_cast<int32_t>(r);
          break;
        case 1:
          v = (r & 1) ? INT32_MAX : INT32_MIN;
          break;
        case 2:
          // Values from -2048 to 2047 lie next to zero, where the shift rounds down: -1 becomes
          // sample -1, not 0.
          v = static_cast<int32_t>(r % 4096) - 2048;
          break;
        default:
          v = static_cast<int32_t>(static_cast<int16_t>(r)) * 2048;
          break;
      }
      std::memcpy(c.mix->begin() + 4 * i, &v, 4);
    }
    api_.postmix(c.state);
    const bool sixteen = (c.format & 1) != 0;
    c.offered += values * (sixteen ? 2 : 1);
    // Up to this total the data fits in the ring even if the writer never woke. With 8192
    // converted bytes per mix, 127 mixes (1040384) are compared and the 128th (1048576) ends it.
    // The total never shrinks, so close skips the then incomplete expected data by the same test.
    if (c.offered <= kRingBytes - 2) {
      for (size_t i = 0; i < values; ++i) {
        int32_t v;
        std::memcpy(&v, c.mix->begin() + 4 * i, 4);
        convert(v, sixteen, c.expected);
      }
    }
    if (in_.below(16) == 0) usleep(in_.below(2000));  // lets a writer wake meanwhile
  }

  void close(size_t which) {
    if (which >= open_.size()) return;
    Capture c = std::move(open_[which]);
    open_.erase(open_.begin() + static_cast<ptrdiff_t>(which));
    // The file is read right after this, so it must be complete by the time close_driver returns.
    KEZ_CHECK(api_.close_driver(c.state) == 0);
    host::destroy_driver(c.handle);
    if (c.shared_path) return;  // two captures on one name: the file is not ours to judge

    std::ifstream file(c.path, std::ios::binary);
    KEZ_CHECK(file.good());
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    KEZ_CHECK(bytes.size() >= 44);
    const uint32_t data_bytes = le32(bytes, 40);
    const uint32_t channels = (c.format & 2) ? 2 : 1;
    const uint32_t bits = (c.format & 1) ? 16 : 8;
    KEZ_CHECK(std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) == 0);
    KEZ_CHECK(std::memcmp(bytes.data() + 36, "data", 4) == 0);
    // The RIFF size leaves out the first 8 of the 44 header bytes: 100 data bytes give 136 in a
    // file of 144.
    KEZ_CHECK(le32(bytes, 4) == data_bytes + 36 && le32(bytes, 16) == 16 && le16(bytes, 20) == 1);
    KEZ_CHECK(le16(bytes, 22) == channels && le32(bytes, 24) == static_cast<uint32_t>(c.rate));
    // Bytes per second: 16-bit stereo at 44100 gives 32 * 44100 / 8 = 176400.
    KEZ_CHECK(le32(bytes, 28) == static_cast<uint32_t>(static_cast<int32_t>(channels * bits) * c.rate / 8));
    KEZ_CHECK(le16(bytes, 32) == channels * bits / 8 && le16(bytes, 34) == bits);
    KEZ_CHECK(data_bytes == bytes.size() - 44);
    if (c.offered <= kRingBytes - 2) {
      // Equal sizes are established first, so the comparison below cannot run past the end of the
      // file's bytes.
      KEZ_CHECK(data_bytes == c.expected.size());
      KEZ_CHECK(std::equal(c.expected.begin(), c.expected.end(), bytes.begin() + 44));
    }
    // A later capture on this name then cannot pass on the strength of this one's file.
    fs::remove(c.path);
  }

  host::FilterApi api_;
  fuzz::Input &in_;
  fuzz::Noise noise_;
  std::string name_;
  bool known_ = false;
  std::vector<Capture> open_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::module();
  capture = host::find_provider("Capture Filter");
  if (capture == nullptr) {
    std::fprintf(stderr, "\"Capture Filter\" is not registered: nothing to do\n");
    return 0;
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/kezfuzz-capture-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  folder = pattern;
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (capture == nullptr) return 0;
  // Declared before the session, which keeps a reference to it.
  fuzz::Input in({data, size});
  CaptureSession session(in);
  session.run();
  return 0;
}
