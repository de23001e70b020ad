// Fuzz target: the plug-ins' float front end (plugins/instance), as an LV2
// or LADSPA host drives it. The first input byte picks the plug-in from the
// catalog (KEZ_FUZZ_PLUGIN=<stem>, "chorus-stereo", fixes it;
// KEZ_FUZZ_LIST=1 prints the stems and exits); then an instance at any rate
// and up to 64 host calls: control values of any bits (NaN, infinities, the
// bounds, values within the range) between runs, control ports connected,
// moved or left unconnected, runs of any block length from 0 (buffers of
// exactly that length, inputs of any bits, outputs that are the inputs'
// buffers, crossed, or one input buffer for both channels), activations.
//
// A twin instance gets the same calls with buffers of its own and each block
// split in two runs; checked after every run: the plug-in's outputs are the
// twin's bit for bit (aliased buffers, block lengths and chunking change
// nothing; an activation starts afresh, as a new instance), every output is
// a whole mix value (finite), the inputs that are not outputs are unchanged,
// nothing is written past the block, and run() allocates nothing.
//
// KEZ_FUZZ_WRITE_SEEDS=FOLDER writes a control sequence for every plug-in
// and exits.
#include <sanitizer/allocator_interface.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/float_samples.h"
#include "framework/params.h"
#include "fuzz_input.h"
#include "plugins/instance.h"

namespace {

using namespace kez;

// Rates past this are not fuzzed: lines sized for the longest delay grow
// with the rate, and a host asks for no such rate.
constexpr double kHighestRate = 1536000.0;

// Allocations counted while `counting` is set.
bool counting = false;
uint64_t allocations = 0;
void on_malloc(const volatile void *, size_t) {
  if (counting) ++allocations;
}
void on_free(const volatile void *) {}

const plugins::Plugin *fixed = nullptr;

enum class Op : uint8_t { SetControl, ConnectControl, Run, Activate, Count };

// The plug-in's rates: the usual ones, edges (0, negative, NaN, infinite,
// subnormal, 2^31), any rate below the highest, and any bits.
double any_plugin_rate(fuzz::Input &in) {
  static constexpr double kRates[] = {44100, 48000, 8000,   96000,  192000,
                                      22050, 1000,  384000, 768000, 1536000};
  static constexpr double kEdges[] = {0.0,
                                      -1.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      1.0,
                                      0.5,
                                      1e-300,
                                      std::numeric_limits<double>::denorm_min(),
                                      0x1p31,
                                      0x1p31 - 1,
                                      1e9};
  switch (in.byte() % 4) {
    case 0:
      return kRates[in.below(std::size(kRates))];
    case 1:
      return kEdges[in.below(std::size(kEdges))];
    case 2:
      return in.below(static_cast<uint32_t>(kHighestRate)) + in.u16() / 65536.0;
    default:
      return std::bit_cast<double>(static_cast<uint64_t>(in.u32()) | static_cast<uint64_t>(in.u32()) << 32);
  }
}

// Block lengths: the chunk's edges, short ones, any up to eight chunks.
uint32_t any_block(fuzz::Input &in) {
  static constexpr uint32_t kLengths[] = {0, 1, 2, 511, 512, 513, 1023, 1024, 1025, 4096};
  switch (in.byte() % 3) {
    case 0:
      return kLengths[in.below(std::size(kLengths))];
    case 1:
      return in.below(64);
    default:
      return in.below(4097);
  }
}

// Exactly `frames` floats (never a null address), so that AddressSanitizer
// sees any access past the block.
struct Block {
  fuzz::ExactBuffer bytes;
  Block(uint32_t frames, fuzz::Noise &noise) : bytes(size_t{frames} * sizeof(float), noise) {}
  float *data() { return reinterpret_cast<float *>(bytes.begin()); }
};

// An input signal of `kind`: within full scale (noise, a ramp, impulses,
// the extremes, silence, subnormals) or any bits (NaN, infinities, huge).
void fill(float *v, uint32_t frames, uint8_t kind, fuzz::Noise &noise) {
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t r = noise.next();
    switch (kind % 7) {
      case 0:
        v[i] = static_cast<float>(static_cast<int32_t>(r)) * 0x1p-31f;
        break;
      case 1:
        v[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
        break;
      case 2:
        v[i] = i % 97 == 0 ? 1.0f : 0.0f;
        break;
      case 3:
        v[i] = (i & 1) != 0 ? 1.0f : -1.0f;
        break;
      case 4:
        v[i] = 0.0f;
        break;
      case 5:
        v[i] = fuzz::bits_float(r & 0x807fffffu);
        break;
      default:
        v[i] = fuzz::bits_float(r);
        break;
    }
  }
}

// (An empty vector's data may be null, which memcmp may not be given.)
bool same_bits(const float *a, const float *b, uint32_t frames) {
  return frames == 0 || std::memcmp(a, b, frames * sizeof(float)) == 0;
}

bool is_mix_value(float v) {
  return std::isfinite(v) &&
         std::bit_cast<uint32_t>(float_from_mix(mix_from_float(v))) == std::bit_cast<uint32_t>(v);
}

// How a run's audio ports meet their buffers.
enum class Layout : uint8_t { Separate, InPlace, Crossed, OneInput, OneInputInPlace, Count };

class PluginSession {
 public:
  PluginSession(const plugins::Plugin &plugin, double rate, fuzz::Input &in)
      : plugin_(plugin), rate_(rate), in_(in), noise_(in.u32()) {
    const auto params = plugin.effect().params;
    for (size_t i = 0; i < params.size(); ++i) {
      banks_[0][i] = banks_[1][i] = params[i].default_value;
      where_[i] = &banks_[0][i];
    }
  }
  ~PluginSession() {
    plugins::cleanup(main_);
    plugins::cleanup(twin_);
  }
  PluginSession(const PluginSession &) = delete;
  PluginSession &operator=(const PluginSession &) = delete;

  void run() {
    main_ = plugins::instantiate(plugin_, rate_);
    twin_ = plugins::instantiate(plugin_, rate_);
    KEZ_CHECK((main_ == nullptr) == (twin_ == nullptr));
    if (main_ == nullptr) return;
    connect_controls(*main_);
    connect_controls(*twin_);
    for (int op = 0; op < 64 && !in_.empty(); ++op) step();
  }

 private:
  uint32_t channels() const { return plugin_.channels(); }
  size_t param_count() const { return plugin_.effect().params.size(); }

  void connect_controls(plugins::PluginInstance &p) {
    for (size_t i = 0; i < param_count(); ++i)
      plugins::connect_port(p, plugin_.first_control() + static_cast<uint32_t>(i), where_[i]);
  }

  void step() {
    switch (static_cast<Op>(in_.byte() % static_cast<uint8_t>(Op::Count))) {
      case Op::SetControl:
        set_control();
        break;
      case Op::ConnectControl:
        connect_control();
        break;
      case Op::Activate:
        activate();
        break;
      default:
        run_block();
        break;
    }
  }

  void set_control() {
    if (param_count() == 0) return;
    const size_t i = in_.below(static_cast<uint32_t>(param_count()));
    const ParamInfo &p = plugin_.effect().params[i];
    const float upper = upper_at(p, static_cast<float>(rate_));
    float v;
    switch (in_.byte() % 4) {
      case 0:
        v = fuzz::any_float(in_);
        break;
      case 1:
        v = std::array{p.lower, upper, p.default_value}[in_.below(3)];
        break;
      default:  // within the range
        v = static_cast<float>(p.lower + (static_cast<double>(upper) - p.lower) * (in_.u16() / 65535.0));
        break;
    }
    banks_[in_.flag()][i] = v;
  }

  // A control port moved to the other bank, or left unconnected.
  void connect_control() {
    if (param_count() == 0) return;
    const size_t i = in_.below(static_cast<uint32_t>(param_count()));
    const uint32_t choice = in_.below(3);
    where_[i] = choice == 2 ? nullptr : &banks_[choice][i];
    const uint32_t port = plugin_.first_control() + static_cast<uint32_t>(i);
    plugins::connect_port(*main_, port, where_[i]);
    plugins::connect_port(*twin_, port, where_[i]);
  }

  // The plug-in starts afresh; the twin is a new instance.
  void activate() {
    plugins::activate(*main_);
    plugins::cleanup(twin_);
    twin_ = plugins::instantiate(plugin_, rate_);
    KEZ_CHECK(twin_ != nullptr);
    connect_controls(*twin_);
  }

  void run_counted(plugins::PluginInstance &p, uint32_t frames) {
    allocations = 0;
    counting = true;
    plugins::run(p, frames);
    counting = false;
    KEZ_CHECK(allocations == 0);
  }

  void run_block() {
    const uint32_t frames = any_block(in_);
    const uint32_t n = channels();
    const auto layout = n == 1 ? (in_.flag() ? Layout::InPlace : Layout::Separate)
                               : static_cast<Layout>(in_.byte() % static_cast<uint8_t>(Layout::Count));
    const uint8_t kinds[2] = {in_.byte(), in_.byte()};
    const uint32_t split = in_.below(frames + 1);
    const bool unconnected = in_.below(16) == 0;  // one audio port left without a buffer

    // The plug-in's buffers: inputs a and b, outputs c and d, some of them
    // the same buffer as the layout says.
    std::vector<std::unique_ptr<Block>> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(std::make_unique<Block>(frames, noise_));
    float *in[2] = {blocks[0]->data(), blocks[1]->data()};
    float *out[2] = {blocks[2]->data(), blocks[3]->data()};
    switch (layout) {
      case Layout::InPlace:
        out[0] = in[0], out[1] = in[1];
        break;
      case Layout::Crossed:
        out[0] = in[1], out[1] = in[0];
        break;
      case Layout::OneInput:
        in[1] = in[0];
        break;
      case Layout::OneInputInPlace:
        in[1] = in[0], out[0] = in[0];
        break;
      default:
        break;
    }
    fill(in[0], frames, kinds[0], noise_);
    if (in[1] != in[0]) fill(in[1], frames, kinds[1], noise_);
    std::vector<float> given[2];
    for (uint32_t c = 0; c < n; ++c) given[c].assign(in[c], in[c] + frames);
    std::vector<float> before[4];
    for (int i = 0; i < 4; ++i) before[i].assign(blocks[i]->data(), blocks[i]->data() + frames);

    for (uint32_t c = 0; c < n; ++c) {
      plugins::connect_port(*main_, c, in[c]);
      plugins::connect_port(*main_, n + c, out[c]);
    }
    if (unconnected) plugins::connect_port(*main_, in_.below(2 * n), nullptr);
    run_counted(*main_, frames);
    if (unconnected) {
      // A run with a port missing does nothing at all.
      for (int i = 0; i < 4; ++i) KEZ_CHECK(same_bits(before[i].data(), blocks[i]->data(), frames));
      return;
    }

    // The twin: buffers of its own (a slot more, so that none is null: a
    // port without a buffer stops a run), the block in two runs.
    std::vector<float> twin_in[2], twin_out[2];
    for (uint32_t c = 0; c < n; ++c) {
      twin_in[c] = given[c];
      twin_in[c].push_back(0.0f);
      twin_out[c].assign(frames + 1, 0.0f);
    }
    uint32_t done = 0;
    for (const uint32_t length : {split, frames - split}) {
      for (uint32_t c = 0; c < n; ++c) {
        plugins::connect_port(*twin_, c, twin_in[c].data() + done);
        plugins::connect_port(*twin_, n + c, twin_out[c].data() + done);
      }
      run_counted(*twin_, length);
      done += length;
    }

    for (uint32_t c = 0; c < n; ++c) {
      KEZ_CHECK(same_bits(out[c], twin_out[c].data(), frames));
      for (uint32_t i = 0; i < frames; ++i) KEZ_CHECK(is_mix_value(out[c][i]));
    }
    // Inputs that are no output's buffer keep their values.
    for (uint32_t c = 0; c < n; ++c) {
      bool is_output = false;
      for (uint32_t d = 0; d < n; ++d) is_output = is_output || in[c] == out[d];
      if (!is_output) KEZ_CHECK(same_bits(in[c], given[c].data(), frames));
    }
  }

  const plugins::Plugin &plugin_;
  double rate_;
  fuzz::Input &in_;
  fuzz::Noise noise_;
  plugins::PluginInstance *main_ = nullptr;
  plugins::PluginInstance *twin_ = nullptr;
  float banks_[2][kMostParams] = {};
  float *where_[kMostParams] = {};
};

// ------------------------------------------------------------------ seeds

// A sequence for one plug-in at 48 kHz: blocks in every layout, with the
// defaults, every control at its lower bound, at its upper bound and
// within its range, and after an activation.
std::vector<uint8_t> seed_for(uint8_t index, const plugins::Plugin &plugin) {
  std::vector<uint8_t> b = {index, 0, 1, 1, 2, 3, 4};  // the plug-in, 48 kHz, the noise's seed
  auto run = [&](uint8_t length, uint8_t layout, uint8_t kind) {
    b.insert(b.end(), {static_cast<uint8_t>(Op::Run), 0, length});
    if (plugin.stereo)
      b.push_back(layout);
    else
      b.push_back(layout & 1);
    b.insert(b.end(), {kind, kind, 77, 0, 1});  // the kinds, where the twin splits, no port left out
  };
  auto set_all = [&](uint8_t how, uint8_t low, uint8_t high) {
    for (size_t i = 0; i < plugin.effect().params.size(); ++i) {
      b.insert(b.end(), {static_cast<uint8_t>(Op::SetControl), static_cast<uint8_t>(i), how});
      if (how == 1)
        b.push_back(low);
      else
        b.insert(b.end(), {low, high});
      b.push_back(0);  // the bank the port reads
    }
  };
  run(7, 0, 0);            // 1024 frames, noise
  set_all(1, 0, 0);        // the lower bounds
  run(5, 1, 1);            // 513 frames, in place, a ramp
  set_all(1, 1, 0);        // the upper bounds
  run(4, 2, 2);            // 512 frames, crossed, impulses
  set_all(2, 0x00, 0x80);  // within the range
  run(9, 3, 3);            // 4096 frames, one input, the extremes
  b.push_back(static_cast<uint8_t>(Op::Activate));
  run(8, 4, 0);  // 1025 frames, one input in place
  return b;
}

void write_seeds(const std::filesystem::path &to) {
  std::filesystem::create_directories(to);
  const auto all = plugins::all();
  for (size_t i = 0; i < all.size(); ++i) {
    const std::vector<uint8_t> bytes = seed_for(static_cast<uint8_t>(i), all[i]);
    std::ofstream(to / all[i].stem(), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (std::getenv("KEZ_FUZZ_LIST") != nullptr) {
    for (const plugins::Plugin &p : plugins::all()) std::printf("%s\n", p.stem().c_str());
    std::exit(0);
  }
  if (const char *to = std::getenv("KEZ_FUZZ_WRITE_SEEDS"); to != nullptr && *to != '\0') {
    write_seeds(to);
    std::exit(0);
  }
  if (const char *stem = std::getenv("KEZ_FUZZ_PLUGIN"); stem != nullptr && *stem != '\0') {
    for (const plugins::Plugin &p : plugins::all())
      if (p.stem() == stem) fixed = &p;
    if (fixed == nullptr) {
      std::fprintf(stderr, "no plug-in \"%s\"\n", stem);
      std::exit(1);
    }
  }
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in({data, size});
  const auto all = plugins::all();
  const uint8_t pick = in.byte();
  const plugins::Plugin &plugin = fixed != nullptr ? *fixed : all[pick % all.size()];
  const double rate = any_plugin_rate(in);
  if (rate > kHighestRate) return 0;
  PluginSession session(plugin, rate, in);
  session.run();
  return 0;
}
