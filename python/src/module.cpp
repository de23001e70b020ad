// kezdsp._kezdsp: the engine's effects for the Python package, on the
// engine's C interface (kez/engine.h). An effect object holds one engine
// chain of one stage, opened at the rate and channels of the audio it last
// ran on (48 kHz stereo before any), with its settings and running state;
// a chain of effects runs each effect's own chain in turn over the block,
// which gives the values of one engine chain of those stages (between
// stages the values are floats either way). An edit stage that changes the
// frames or the channels runs through kez_chain_run into rows of its own,
// and a whole call runs each norm's first pass before the signal's own. The package's Python side
// (kezdsp/__init__.py) makes a class per effect on top of `Effect` and the
// list-like `Chain` on top of `ChainBase`.
//
// Audio comes as NumPy arrays (channels, frames), or (frames,) for mono:
// float32 as it is, float64 rounded once to float32, int16 times 2^-15
// (exact). The engine runs with the GIL released. Every object has a lock,
// taken with the GIL released, so that calls into one object from several
// threads take turns; distinct objects run at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kez/engine.h"

namespace py = pybind11;

namespace {

constexpr double kDefaultRate = 48000.0;

[[noreturn]] void raise_engine(kez_status status, const kez_chain *chain) {
  if (status == KEZ_E_NO_MEMORY) throw std::bad_alloc();
  const std::string message = std::string(kez_status_text(status)) +
                              (chain != nullptr ? std::string(": ") + kez_chain_last_error(chain) : "");
  if (status == KEZ_E_BAD_SNAPSHOT) throw py::value_error(message);
  throw std::runtime_error(message);
}
void check(kez_status status, const kez_chain *chain) {
  if (status != KEZ_OK) raise_engine(status, chain);
}

// A double rounded to the nearest float, ties to even, as IEEE arithmetic
// rounds it (beyond the largest float: infinity), without the conversion
// C++ leaves undefined out of range.
float nearest_float(double v) {
  if (v >= 0x1.ffffffp127) return INFINITY;
  if (v <= -0x1.ffffffp127) return -INFINITY;
  return static_cast<float>(v);
}

const char *layout_text(kez_layout layout) {
  switch (layout) {
    case KEZ_LAYOUT_STEREO:
      return "stereo";
    case KEZ_LAYOUT_DUAL:
      return "dual";
    default:
      return "default";
  }
}

// The modes of a call: "studio", the effects on floats as the engine's
// studio chain runs them, and "host", the module through the reference host
// as `kezfx apply --host` plays it.
kez_mode mode_of(py::handle mode) {
  if (PyUnicode_Check(mode.ptr()) && PyUnicode_CompareWithASCIIString(mode.ptr(), "studio") == 0)
    return KEZ_MODE_STUDIO;
  if (!py::isinstance<py::str>(mode))
    throw py::type_error("mode must be \"studio\" or \"host\", not " +
                         std::string(py::str(py::type::handle_of(mode).attr("__name__"))));
  const std::string m = mode.cast<std::string>();
  if (m == "host") return KEZ_MODE_HOST;
  throw py::value_error("mode must be \"studio\" or \"host\", not \"" + m + "\"");
}

// A stream of blocks runs in studio mode alone: the host's mixers look
// ahead of what they mix, so that a block's result would come out later.
void check_stream_mode(py::handle mode) {
  if (mode_of(mode) == KEZ_MODE_STUDIO) return;
  PyErr_SetString(PyExc_NotImplementedError,
                  "process() runs studio mode alone: the host's mixers hold frames ahead, so a block's "
                  "result comes out later. Host mode runs whole signals (chain(audio, rate, mode=\"host\")) "
                  "and files (kezdsp.apply_file(..., mode=\"host\"))");
  throw py::error_already_set();
}

double sample_rate_of(py::handle value) {
  // Plain numbers first: every call takes this path.
  if (PyFloat_CheckExact(value.ptr()) || PyLong_CheckExact(value.ptr())) {
    const double rate =
        PyFloat_CheckExact(value.ptr()) ? PyFloat_AS_DOUBLE(value.ptr()) : PyLong_AsDouble(value.ptr());
    if (rate >= KEZ_LOWEST_RATE && rate <= KEZ_HIGHEST_RATE) return rate;
    PyErr_Clear();  // a huge int: refused below
  }
  if (py::isinstance<py::bool_>(value) ||
      !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
        py::hasattr(value, "__float__")))
    throw py::type_error("sample_rate must be a number of Hz, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  const double rate = value.cast<double>();
  if (std::isnan(rate)) throw py::value_error("sample_rate is NaN");
  if (!(rate >= KEZ_LOWEST_RATE && rate <= KEZ_HIGHEST_RATE))
    throw py::value_error("sample_rate " + std::string(py::repr(value)) +
                          " Hz is outside 1 Hz to 1,536,000 Hz");
  return rate;
}

// ---- one effect ----

class Effect {
 public:
  Effect(uint32_t effect, int layout) : effect_(effect), layout_(static_cast<kez_layout>(layout)) {
    const kez_effect_info *info = kez_effect_at(effect);
    if (info == nullptr || info->layouts == 0)
      throw py::value_error("no effect of index " + std::to_string(effect));
    if (layout_ != KEZ_LAYOUT_DEFAULT && layout_ != KEZ_LAYOUT_STEREO && layout_ != KEZ_LAYOUT_DUAL)
      throw py::value_error("layout " + std::to_string(layout));
    if (layout_ == KEZ_LAYOUT_DUAL && !(info->layouts & KEZ_LAYOUT_BIT(KEZ_LAYOUT_DUAL)))
      throw py::value_error(std::string(info->short_name) + " has no dual layout");
    chain_ = open(kDefaultRate, 2);
    rate_ = kDefaultRate;
    channels_ = 2;
  }
  // An edit stage (kez_chain_add_edit) in place of an effect: its times in
  // seconds at the rate of the audio. Its input ends `length` frames after a
  // fresh start; when `length` is negative, a stage that needs the end (a
  // fade-out, a pad's END) takes it at the end of the first block, and any
  // other runs on unbounded.
  Effect(const kez_edit &edit, int64_t length)
      : effect_(KEZ_EDIT_STAGE), layout_(KEZ_LAYOUT_DEFAULT), is_edit_(true), edit_(edit), length_(length) {
    chain_ = open(kDefaultRate, 2);
    rate_ = kDefaultRate;
    channels_ = 2;
  }
  ~Effect() { kez_chain_destroy(chain_); }
  Effect(const Effect &) = delete;
  Effect &operator=(const Effect &) = delete;

  std::mutex &mutex() { return mutex_; }
  uint32_t effect() const { return effect_; }
  int layout() const { return layout_; }
  bool is_edit() const { return is_edit_; }
  const kez_edit &edit() const { return edit_; }
  // The channels it gives for `channels` in: a remix's own.
  uint32_t out_channels(uint32_t channels) const {
    return is_edit_ && edit_.kind == KEZ_EDIT_REMIX ? edit_.channels : channels;
  }
  // Whether it changes a block's frames (a trim, a pad) or its channels (a
  // remix): it runs through kez_chain_run, into a block of another shape.
  bool reshapes(uint32_t channels) const {
    return is_edit_ &&
           (edit_.kind == KEZ_EDIT_TRIM || edit_.kind == KEZ_EDIT_PAD || out_channels(channels) != channels);
  }
  // A norm with no peak given: it finds the peak of its whole input first.
  bool finds_peak() const { return is_edit_ && edit_.kind == KEZ_EDIT_NORM && edit_.peak == 0.0; }

  // The calls below expect the object's lock held.

  float set(int32_t token, double value) {
    float stored = 0.0f;
    check(kez_chain_set_param_token(chain_, 0, token, nearest_float(value), &stored), chain_);
    return stored;
  }
  float get(const char *symbol) const {
    float value = 0.0f;
    check(kez_chain_get_param(chain_, 0, symbol, &value), chain_);
    return value;
  }

  // Whether a block of this rate and channels may run: it does when it
  // fits the chain, when the stream has not started, or afresh.
  bool fits(double rate, uint32_t channels) const { return rate == rate_ && channels == channels_; }
  std::string stream_refusal(double rate, uint32_t channels, bool reset) const {
    if (reset || !running_ || fits(rate, channels)) return "";
    char text[256];
    std::snprintf(
        text, sizeof text,
        "%s is in the middle of a %s stream at %g Hz; this block is %s at %g Hz (give reset=True, or "
        "call reset(), to start afresh)",
        name(), channels_ == 1 ? "mono" : "stereo", rate_, channels == 1 ? "mono" : "stereo", rate);
    return text;
  }
  // Makes the chain ready for a block: the same chain, continued or started
  // afresh; or a new one at the block's rate and channels with the same
  // settings.
  void prepare(double rate, uint32_t channels, bool reset) {
    if (fits(rate, channels)) {
      if (reset) this->reset();
      return;
    }
    const std::vector<kez_setting> kept = settings();
    kez_chain *made = open(rate, channels);
    for (const kez_setting &s : kept) {
      const kez_status status = kez_chain_set_param_token(made, 0, s.token, s.value, nullptr);
      if (status != KEZ_OK) {
        kez_chain_destroy(made);
        raise_engine(status, nullptr);
      }
    }
    kez_chain_destroy(chain_);
    chain_ = made;
    rate_ = rate;
    channels_ = channels;
    running_ = false;
  }
  void run(const float *const *in, float *const *out, size_t frames) {
    declare_length(frames);
    check(kez_chain_process_planar(chain_, in, out, frames), chain_);
    running_ = true;
  }
  // A block of `channels` planar rows through kez_chain_run, whatever frames
  // and channels come out (a pad's END comes with the block its input ends in).
  std::vector<std::vector<float>> run_reshaping(const std::vector<std::vector<float>> &in) {
    const size_t frames = in.empty() ? 0 : in[0].size();
    const auto channels = static_cast<uint32_t>(in.size());
    declare_length(frames);
    std::vector<float> interleaved(frames * channels + 1);
    for (uint32_t c = 0; c < channels; ++c)
      for (size_t f = 0; f < frames; ++f) interleaved[f * channels + c] = in[c][f];
    const uint32_t out_channels = kez_chain_output_channels(chain_);
    std::vector<std::vector<float>> out(out_channels);
    constexpr size_t kCapacity = 4096;
    std::vector<float> made_values(kCapacity * out_channels);
    for (size_t taken = 0;;) {
      size_t used = 0, made = 0;
      check(kez_chain_run(chain_, interleaved.data() + taken * channels, frames - taken, &used,
                          made_values.data(), kCapacity, &made),
            chain_);
      taken += used;
      for (uint32_t c = 0; c < out_channels; ++c)
        for (size_t f = 0; f < made; ++f) out[c].push_back(made_values[f * out_channels + c]);
      if (used == 0 && made == 0) break;
    }
    running_ = true;
    return out;
  }
  // A norm's first pass: its peak to be found afresh, then the peak found
  // taken for the next pass.
  void forget_peak() { check(kez_chain_set_edit(chain_, 0, &edit_), chain_); }
  void take_found_peak() {
    kez_edit record = edit_;
    check(kez_chain_found_peak(chain_, 0, &record.peak), chain_);
    check(kez_chain_set_edit(chain_, 0, &record), chain_);
  }
  void reset() {
    if (!running_) return;
    check(kez_chain_reset(chain_), chain_);
    running_ = false;
  }

  double rate() const { return rate_; }
  uint32_t channels() const { return channels_; }
  bool running() const { return running_; }

  // The settings the effect keeps, in the order of their last calls.
  std::vector<kez_setting> settings() const {
    uint32_t count = 0;
    check(kez_chain_settings(chain_, 0, nullptr, 0, &count), chain_);
    std::vector<kez_setting> out(count);
    check(kez_chain_settings(chain_, 0, out.data(), count, &count), chain_);
    return out;
  }
  // The layout of its stage in a chain of `channels` in a mode: the host
  // plays the module's own form of a voice's channels.
  kez_layout stage_layout(uint32_t channels, kez_mode mode) const {
    return mode == KEZ_MODE_HOST ? KEZ_LAYOUT_DEFAULT : resolved_layout(channels);
  }

  std::string save() const {
    size_t size = 0;
    check(kez_chain_save_size(chain_, &size), chain_);
    std::string bytes(size, '\0');
    check(kez_chain_save(chain_, bytes.data(), bytes.size(), nullptr), chain_);
    return bytes;
  }
  void restore(const std::string &bytes, bool running) {
    kez_chain_config config;
    kez_chain_config_init(&config);
    const char *reason = nullptr;
    if (kez_snapshot_config(bytes.data(), bytes.size(), &config, &reason) != KEZ_OK)
      throw py::value_error(std::string("not an effect's saved state: ") + reason);
    kez_chain *made = nullptr;
    check(kez_chain_create(&config, &made), nullptr);
    const kez_status status = kez_chain_restore(made, bytes.data(), bytes.size());
    kez_stage_info info{};
    std::string refusal;
    if (status != KEZ_OK)
      refusal = kez_chain_last_error(made);
    else if (kez_chain_stage_count(made) != 1 || kez_chain_stage_info(made, 0, &info) != KEZ_OK ||
             info.effect != effect_ || !same_edit_kind(made))
      refusal = "the saved state is not of one " + std::string(name());
    else if (!is_edit_ && config.channels == 2 && info.layout != resolved_layout(2))
      refusal = std::string("the saved state is of the ") + layout_text(info.layout) + " layout";
    if (!refusal.empty()) {
      kez_chain_destroy(made);
      if (status == KEZ_E_NO_MEMORY) throw std::bad_alloc();
      throw py::value_error(refusal);
    }
    kez_chain_destroy(chain_);
    chain_ = made;
    rate_ = config.rate;
    channels_ = config.channels;
    running_ = running;
  }

 private:
  kez_layout resolved_layout(uint32_t channels) const {
    if (channels == 1) return KEZ_LAYOUT_MONO;
    if (layout_ != KEZ_LAYOUT_DEFAULT) return layout_;
    return (kez_effect_at(effect_)->layouts & KEZ_LAYOUT_BIT(KEZ_LAYOUT_DUAL)) ? KEZ_LAYOUT_DUAL
                                                                               : KEZ_LAYOUT_STEREO;
  }
  // An edit's saved state must be of its kind (a remix's of its channels).
  bool same_edit_kind(const kez_chain *made) const {
    if (!is_edit_) return true;
    kez_edit record;
    kez_edit_init(&record, KEZ_EDIT_GAIN);
    return kez_chain_get_edit(made, 0, &record) == KEZ_OK && record.kind == edit_.kind &&
           (record.kind != KEZ_EDIT_REMIX || record.channels == edit_.channels);
  }
  kez_chain *open(double rate, uint32_t channels) const {
    kez_chain_config config;
    kez_chain_config_init(&config);
    config.rate = rate;
    config.channels = channels;
    kez_chain *chain = nullptr;
    check(kez_chain_create(&config, &chain), nullptr);
    const kez_status status = is_edit_ ? kez_chain_add_edit(chain, &edit_, nullptr)
                                       : kez_chain_add_effect(chain, kez_effect_at(effect_)->short_name,
                                                              resolved_layout(channels), nullptr);
    if (status != KEZ_OK) {
      const std::string message = kez_chain_last_error(chain);
      kez_chain_destroy(chain);
      if (status == KEZ_E_NO_MEMORY) throw std::bad_alloc();
      if (status == KEZ_E_BAD_ARGUMENT) throw py::value_error(message);
      throw std::runtime_error(message);
    }
    return chain;
  }

  const char *name() const {
    if (!is_edit_) return kez_effect_at(effect_)->short_name;
    const char *word = kez_edit_name(edit_.kind);
    return word != nullptr ? word : "edit";
  }

  // Where its input ends, at a fresh start: as given, or at the end of the
  // first block for a stage that needs it.
  void declare_length(size_t frames) {
    if (!is_edit_ || running_) return;
    const bool needs_end =
        (edit_.kind == KEZ_EDIT_FADE || edit_.kind == KEZ_EDIT_PAD) && edit_.times[1].value > 0;
    if (length_ >= 0)
      check(kez_chain_set_length(chain_, static_cast<uint64_t>(length_)), chain_);
    else
      check(kez_chain_set_length(chain_, needs_end ? frames : KEZ_UNKNOWN_LENGTH), chain_);
  }

  uint32_t effect_;
  kez_layout layout_;
  bool is_edit_ = false;
  kez_edit edit_{};
  int64_t length_ = -1;
  kez_chain *chain_ = nullptr;
  double rate_ = 0.0;
  uint32_t channels_ = 0;
  bool running_ = false;  // values have run since the chain was fresh
  std::mutex mutex_;
};

// Runs `f` with the GIL released and the object's lock held.
template <class F>
auto locked(Effect &effect, F &&f) {
  py::gil_scoped_release released;
  std::lock_guard<std::mutex> lock(effect.mutex());
  return f();
}

// ---- audio in and out ----

// A block as the engine takes it: the input's rows, and the new output
// array with its rows. An input that is not float32 is converted into the
// output first, and the stages then run in place there.
struct Block {
  py::array input;  // C-contiguous, of its own dtype
  py::array_t<float> output;
  enum class Kind { Float32, Float64, Int16 } kind;
  uint32_t channels;
  size_t frames;

  const void *row(uint32_t c) const {
    return static_cast<const char *>(input.data()) + c * frames * static_cast<size_t>(input.itemsize());
  }
  float *out_row(uint32_t c) { return output.mutable_data() + c * frames; }

  // With the GIL released.
  void convert() {
    for (uint32_t c = 0; c < channels; ++c) {
      float *out = out_row(c);
      if (kind == Kind::Float64) {
        const auto *in = static_cast<const double *>(row(c));
        for (size_t i = 0; i < frames; ++i) out[i] = nearest_float(in[i]);
      } else if (kind == Kind::Int16) {
        const auto *in = static_cast<const int16_t *>(row(c));
        for (size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(in[i]) * 0x1p-15f;
      } else {
        std::memcpy(out, row(c), frames * sizeof(float));
      }
    }
  }
};

std::string type_name(py::handle h) { return py::str(py::type::handle_of(h).attr("__name__")); }

// A new float32 array of these dimensions, uninitialised.
py::array_t<float> float_array(int dimensions, const ssize_t *sizes) {
  const auto &api = py::detail::npy_api::get();
  PyObject *made = api.PyArray_NewFromDescr_(api.PyArray_Type_,
                                             api.PyArray_DescrFromType_(py::detail::npy_api::NPY_FLOAT_),
                                             dimensions, sizes, nullptr, nullptr, 0, nullptr);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::array_t<float>>(made);
}

// Whether an array's values are in this machine's byte order.
bool native_order(char byteorder) {
  constexpr char kOwn = std::endian::native == std::endian::little ? '<' : '>';
  return byteorder == '=' || byteorder == '|' || byteorder == kOwn;
}

Block take_block(py::handle audio) {
  // The common case first, without a new reference: a C-contiguous, aligned
  // float32 array of one or two rows in the machine's byte order.
  const auto &api = py::detail::npy_api::get();
  if (api.PyArray_Check_(audio.ptr())) {
    const auto *proxy = py::detail::array_proxy(audio.ptr());
    const auto *descr = py::detail::array_descriptor_proxy(proxy->descr);
    constexpr int kDirect =
        py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    const bool rows =
        proxy->nd == 1 || (proxy->nd == 2 && (proxy->dimensions[0] == 1 || proxy->dimensions[0] == 2));
    if (descr->type_num == py::detail::npy_api::NPY_FLOAT_ && native_order(descr->byteorder) &&
        (proxy->flags & kDirect) == kDirect && rows && proxy->dimensions[proxy->nd - 1] > 0) {
      Block b{};
      b.kind = Block::Kind::Float32;
      b.input = py::reinterpret_borrow<py::array>(audio);
      b.channels = proxy->nd == 1 ? 1 : static_cast<uint32_t>(proxy->dimensions[0]);
      b.frames = static_cast<size_t>(proxy->dimensions[proxy->nd - 1]);
      b.output = float_array(proxy->nd, proxy->dimensions);
      return b;
    }
  }
  if (!py::isinstance<py::array>(audio))
    throw py::type_error(
        "audio must be a NumPy array of shape (channels, frames), or (frames,) for mono; got " +
        type_name(audio));
  auto array = py::reinterpret_borrow<py::array>(audio);
  // The taken types in the other byte order are read as their values.
  const py::dtype dtype = array.dtype();
  if ((dtype.kind() == 'f' && (dtype.itemsize() == 4 || dtype.itemsize() == 8)) ||
      (dtype.kind() == 'i' && dtype.itemsize() == 2))
    if (dtype.byteorder() == '>' || dtype.byteorder() == '<')
      array = array.attr("astype")(dtype.attr("newbyteorder")("="));
  Block b{};
  if (py::array_t<float>::check_(array)) {
    b.kind = Block::Kind::Float32;
    b.input = py::array_t<float, py::array::c_style>::ensure(array);
  } else if (py::array_t<double>::check_(array)) {
    b.kind = Block::Kind::Float64;
    b.input = py::array_t<double, py::array::c_style>::ensure(array);
  } else if (py::array_t<int16_t>::check_(array)) {
    b.kind = Block::Kind::Int16;
    b.input = py::array_t<int16_t, py::array::c_style>::ensure(array);
  } else {
    throw py::type_error("audio must be float32, float64 or int16 (full scale 32768); got " +
                         std::string(py::str(array.dtype())));
  }
  if (!b.input) throw py::error_already_set();
  const auto shape_text = [&] {
    std::string s = "(";
    for (ssize_t d = 0; d < array.ndim(); ++d) s += (d ? ", " : "") + std::to_string(array.shape(d));
    return s + (array.ndim() == 1 ? ",)" : ")");
  };
  if (array.ndim() == 1) {
    b.channels = 1;
    b.frames = static_cast<size_t>(array.shape(0));
  } else if (array.ndim() == 2) {
    if (array.shape(0) > 2)
      throw py::value_error("audio of shape " + shape_text() + " has " + std::to_string(array.shape(0)) +
                            " channels; at most 2. The shape is (channels, frames): for (frames, channels), "
                            "give audio.T");
    b.channels = static_cast<uint32_t>(array.shape(0));
    b.frames = static_cast<size_t>(array.shape(1));
  } else {
    throw py::value_error("audio must be 1-D (mono) or 2-D (channels, frames); this one has " +
                          std::to_string(array.ndim()) + " dimensions, shape " + shape_text());
  }
  if (b.channels == 0 || b.frames == 0) throw py::value_error("audio of shape " + shape_text() + " is empty");
  const ssize_t sizes[2] = {static_cast<ssize_t>(b.channels), static_cast<ssize_t>(b.frames)};
  b.output = array.ndim() == 1 ? float_array(1, sizes + 1) : float_array(2, sizes);
  return b;
}

// ---- running a block through effects ----

// The effects of a run: in the order they run, and once each in the order
// their locks are taken (by address, so that no two runs wait on each other
// whatever their orders).
struct Stages {
  std::vector<Effect *> in_order;
  std::vector<Effect *> lock_order;
  std::vector<py::object> held;  // keeps the effects alive

  explicit Stages(const py::sequence &effects) {
    for (const py::handle e : effects) {
      in_order.push_back(e.cast<Effect *>());
      held.push_back(py::reinterpret_borrow<py::object>(e));
    }
    lock_order = in_order;
    std::sort(lock_order.begin(), lock_order.end());
    lock_order.erase(std::unique(lock_order.begin(), lock_order.end()), lock_order.end());
  }
};

class Locks {
 public:
  explicit Locks(std::span<Effect *const> effects) : effects_(effects) {
    for (; taken_ < effects_.size(); ++taken_) effects_[taken_]->mutex().lock();
  }
  ~Locks() {
    while (taken_ > 0) effects_[--taken_]->mutex().unlock();
  }
  Locks(const Locks &) = delete;
  Locks &operator=(const Locks &) = delete;

 private:
  std::span<Effect *const> effects_;
  size_t taken_ = 0;
};

// The result of a whole signal: its frames, planar, made without the GIL.
struct Made {
  uint32_t channels = 1;
  std::vector<std::vector<float>> rows;
  size_t frames() const { return rows.empty() ? 0 : rows[0].size(); }
};

py::array whole_array(const Made &made, bool mono) {
  const ssize_t sizes[2] = {static_cast<ssize_t>(made.channels), static_cast<ssize_t>(made.frames())};
  py::array_t<float> out = mono ? float_array(1, sizes + 1) : float_array(2, sizes);
  for (uint32_t c = 0; c < made.channels; ++c)
    std::copy(made.rows[c].begin(), made.rows[c].end(), out.mutable_data() + c * made.frames());
  return out;
}

// Rows through stages in turn, the stages that change frames or channels
// into rows of their own. The stages are prepared and their locks held.
void run_rows(std::span<Effect *const> stages, std::vector<std::vector<float>> &rows) {
  for (Effect *e : stages) {
    const auto channels = static_cast<uint32_t>(rows.size());
    if (e->reshapes(channels)) {
      rows = e->run_reshaping(rows);
      continue;
    }
    float *at[2] = {rows[0].data(), channels == 2 ? rows[1].data() : nullptr};
    const float *in[2] = {at[0], at[1]};
    e->run(in, at, rows[0].size());
  }
}

// Prepares each stage for its input's channels (a remix's output for the
// stages after it) at a fresh start or where its stream is.
void prepare_stages(std::span<Effect *const> stages, double rate, uint32_t channels, bool reset) {
  for (Effect *e : stages) {
    e->prepare(rate, channels, reset);
    channels = e->out_channels(channels);
  }
}

// A block whose frames or channels the stages change, or whose norms find
// their peaks first (`whole`: the block is the whole signal, so that each
// norm's first pass runs the stages up to it over the block from a fresh
// start). The locks are held.
void run_edited(std::span<Effect *const> in_order, Block &block, double rate, bool reset, bool whole,
                Made &made) {
  block.convert();
  std::vector<std::vector<float>> input(block.channels);
  for (uint32_t c = 0; c < block.channels; ++c)
    input[c].assign(block.out_row(c), block.out_row(c) + block.frames);
  if (whole) {
    for (size_t k = 0; k < in_order.size(); ++k) {
      if (!in_order[k]->finds_peak()) continue;
      const std::span<Effect *const> before = in_order.first(k + 1);
      prepare_stages(before, rate, block.channels, true);
      in_order[k]->forget_peak();
      std::vector<std::vector<float>> rows = input;
      run_rows(before, rows);
      in_order[k]->take_found_peak();
      prepare_stages(before, rate, block.channels, true);
    }
  }
  prepare_stages(in_order, rate, block.channels, reset);
  run_rows(in_order, input);
  made.channels = static_cast<uint32_t>(input.size());
  made.rows = std::move(input);
}

py::array run_block(std::span<Effect *const> in_order, std::span<Effect *const> lock_order, py::handle audio,
                    py::handle sample_rate, bool reset, py::handle mode, bool whole = false) {
  check_stream_mode(mode);
  const double rate = sample_rate_of(sample_rate);
  Block block = take_block(audio);
  std::string refusal;
  bool edited = false;
  Made made;
  {
    py::gil_scoped_release released;
    Locks locks(lock_order);
    uint32_t channels = block.channels;
    for (const Effect *e : in_order) {
      if (refusal.empty()) refusal = e->stream_refusal(rate, channels, reset);
      if (refusal.empty() && !whole && e->finds_peak())
        refusal =
            "Norm finds the peak of its whole input in a first pass, which a stream of blocks cannot give: "
            "call the chain on the whole signal (chain(audio, rate)), or give Norm(peak=...) the peak";
      edited = edited || e->reshapes(channels) || (whole && e->finds_peak());
      channels = e->out_channels(channels);
    }
    if (refusal.empty() && edited) {
      run_edited(in_order, block, rate, reset, whole, made);
    } else if (refusal.empty()) {
      const float *in[2] = {nullptr, nullptr};
      float *out[2] = {block.out_row(0), block.channels == 2 ? block.out_row(1) : nullptr};
      const bool converted = block.kind != Block::Kind::Float32 || in_order.empty();
      if (converted) block.convert();
      for (uint32_t c = 0; c < block.channels; ++c)
        in[c] = converted ? out[c] : static_cast<const float *>(block.row(c));
      prepare_stages(in_order, rate, block.channels, reset);
      for (Effect *e : in_order) {
        e->run(in, out, block.frames);
        in[0] = out[0];
        in[1] = out[1];
      }
    }
  }
  if (!refusal.empty()) throw py::value_error(refusal);
  if (edited) return whole_array(made, block.output.ndim() == 1 && made.channels == 1);
  return std::move(block.output);
}

// ---- whole signals: host mode and tails ----

struct ChainCloser {
  void operator()(kez_chain *chain) const { kez_chain_destroy(chain); }
};
using OwnedChain = std::unique_ptr<kez_chain, ChainCloser>;
struct RunEndCloser {
  void operator()(kez_run_end *end) const { kez_run_end_destroy(end); }
};
using OwnedRunEnd = std::unique_ptr<kez_run_end, RunEndCloser>;

// The frames a whole signal runs through at a time.
constexpr size_t kWholeBlock = 4096;

// A tail as the file job takes it: "" for none, "auto", or seconds.
std::string tail_text(py::handle tail) {
  if (tail.is_none()) return "";
  if (py::isinstance<py::str>(tail)) {
    const std::string t = tail.cast<std::string>();
    if (t == "auto") return t;
    throw py::value_error("tail must be \"auto\" or 0 to 600 seconds, not \"" + t + "\"");
  }
  if (py::isinstance<py::bool_>(tail) || !py::hasattr(tail, "__float__"))
    throw py::type_error("tail must be \"auto\" or a number of seconds, not " + type_name(tail));
  const double seconds = tail.cast<double>();
  if (!(seconds >= 0 && seconds <= 600))
    throw py::value_error("tail must be \"auto\" or 0 to 600 seconds, not " + std::string(py::repr(tail)));
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", seconds);
  return text;
}

[[noreturn]] void raise_no_module() {
  throw std::runtime_error(
      "host mode needs the module kezdsp.flt, which was not found (set KEZ_MODULE to its path, or "
      "install it beside libkez32)");
}

// One engine chain of the effects' stages in a mode, each with the settings
// its effect keeps, in their order; `layouts` is the mode whose layouts the
// stages take. The effects' locks are held.
OwnedChain combined_chain(std::span<Effect *const> effects, kez_mode mode, kez_mode layouts, double rate,
                          uint32_t channels) {
  kez_chain_config config;
  kez_chain_config_init(&config);
  config.mode = mode;
  config.rate = rate;
  config.channels = channels;
  kez_chain *made = nullptr;
  const kez_status status = kez_chain_create(&config, &made);
  if (status == KEZ_E_NO_MODULE) raise_no_module();
  if (status == KEZ_E_BAD_RATE)
    throw py::value_error("host mode runs at a whole number of Hz; sample_rate is " + std::to_string(rate));
  check(status, nullptr);
  OwnedChain chain(made);
  for (const Effect *e : effects) {
    if (e->is_edit()) {
      if (mode == KEZ_MODE_HOST || layouts == KEZ_MODE_HOST)
        throw py::value_error(
            "host mode has no edit stages (Gain, Norm, Trim, Pad, Fade, Channels, Remix): the host plays its "
            "voices as they are; run them in studio mode");
      check(kez_chain_add_edit(chain.get(), &e->edit(), nullptr), chain.get());
      continue;
    }
    uint32_t stage = 0;
    check(kez_chain_add_effect(chain.get(), kez_effect_at(e->effect())->short_name,
                               e->stage_layout(channels, layouts), &stage),
          chain.get());
    for (const kez_setting &setting : e->settings())
      check(kez_chain_set_param_token(chain.get(), stage, setting.token, setting.value, nullptr),
            chain.get());
  }
  return chain;
}

OwnedRunEnd run_end(const kez_chain *chain, double rate, uint32_t channels, const std::string &tail) {
  kez_run_end *made = nullptr;
  const kez_status status = kez_run_end_create(chain, rate, channels, tail.c_str(), &made);
  if (status == KEZ_E_BAD_RATE)
    throw py::value_error("a tail is judged at a whole number of Hz; sample_rate is " + std::to_string(rate));
  check(status, nullptr);
  return OwnedRunEnd(made);
}

// Keeps what `end` takes of interleaved exact values.
void keep(Made &made, kez_run_end *end, const double *values, size_t frames) {
  size_t taken = 0;
  check(kez_run_end_take(end, values, frames, &taken), nullptr);
  for (uint32_t c = 0; c < made.channels; ++c)
    for (size_t f = 0; f < taken; ++f) made.rows[c].push_back(nearest_float(values[f * made.channels + c]));
}

// Studio mode with a tail: the effects over the input, then over silence
// for as long as the tail lasts. The effects' locks are held.
void studio_tail(std::span<Effect *const> effects, Block &block, double rate, const std::string &tail,
                 Made &made) {
  const uint32_t channels = block.channels;
  block.convert();
  float *rows[2] = {block.out_row(0), channels == 2 ? block.out_row(1) : nullptr};
  const float *in[2] = {rows[0], rows[1]};
  for (Effect *e : effects) e->prepare(rate, channels, true);
  for (Effect *e : effects) e->run(in, rows, block.frames);
  const OwnedRunEnd end = run_end(
      combined_chain(effects, KEZ_MODE_STUDIO, KEZ_MODE_STUDIO, rate, channels).get(), rate, channels, tail);
  check(kez_run_end_input_ended(end.get(), block.frames), nullptr);
  std::vector<double> exact(kWholeBlock * channels);
  for (size_t at = 0; at < block.frames; at += kWholeBlock) {
    const size_t n = std::min(kWholeBlock, block.frames - at);
    for (size_t f = 0; f < n; ++f)
      for (uint32_t c = 0; c < channels; ++c) exact[f * channels + c] = rows[c][at + f];
    keep(made, end.get(), exact.data(), n);
  }
  std::vector<float> silence(kWholeBlock, 0.0f), out0(kWholeBlock), out1(kWholeBlock);
  float *out[2] = {out0.data(), out1.data()};
  while (!kez_run_end_reached(end.get())) {
    const float *zeros[2] = {silence.data(), silence.data()};
    for (Effect *e : effects) {
      e->run(zeros, out, kWholeBlock);
      zeros[0] = out[0];
      zeros[1] = out[1];
    }
    for (size_t f = 0; f < kWholeBlock; ++f)
      for (uint32_t c = 0; c < channels; ++c) exact[f * channels + c] = out[c][f];
    keep(made, end.get(), exact.data(), kWholeBlock);
  }
}

// Host mode: the input through a host-mode chain of the stages, and silence
// after it. The chain's result comes `latency` frames late: those first
// frames are dropped, so that the result starts where the input does, as
// `kezfx apply --host` writes it.
void host_whole(OwnedChain chain, Block &block, double rate, const std::string &tail, Made &made) {
  const uint32_t channels = block.channels;
  block.convert();
  uint32_t latency = 0;
  check(kez_chain_latency(chain.get(), &latency), chain.get());
  const OwnedRunEnd end = run_end(chain.get(), rate, channels, tail.empty() ? "0" : tail);
  check(kez_run_end_input_ended(end.get(), block.frames), nullptr);
  std::vector<float> voice(kWholeBlock * channels);
  std::vector<double> exact(kWholeBlock * channels);
  size_t fed = 0;
  uint64_t dropped = 0;
  while (!kez_run_end_reached(end.get())) {
    const size_t n = std::min(kWholeBlock, block.frames - std::min(block.frames, fed));
    std::fill(voice.begin(), voice.end(), 0.0f);
    for (size_t f = 0; f < n; ++f)
      for (uint32_t c = 0; c < channels; ++c) voice[f * channels + c] = block.out_row(c)[fed + f];
    fed += n;
    check(kez_chain_process_exact(chain.get(), voice.data(), exact.data(), kWholeBlock), chain.get());
    const size_t skip = static_cast<size_t>(std::min<uint64_t>(kWholeBlock, latency - dropped));
    dropped += skip;
    keep(made, end.get(), exact.data() + skip * channels, kWholeBlock - skip);
  }
}

// A whole signal from a fresh state: studio mode as a stream's first block
// (the effects keep their state after it), with its tail when one is asked
// for; host mode through a host-mode chain of its own (the effects' state is
// not used).
py::array run_whole(std::span<Effect *const> in_order, std::span<Effect *const> lock_order, py::handle audio,
                    py::handle sample_rate, py::handle mode_value, py::handle tail_value) {
  const kez_mode mode = mode_of(mode_value);
  const std::string tail = tail_text(tail_value);
  if (mode == KEZ_MODE_STUDIO && tail.empty())
    return run_block(in_order, lock_order, audio, sample_rate, true, mode_value, true);
  for (const Effect *e : in_order)
    if (e->is_edit() && e->edit().kind != KEZ_EDIT_GAIN && e->edit().kind != KEZ_EDIT_FADE) {
      PyErr_SetString(
          PyExc_NotImplementedError,
          "tail= runs the effects, Gain and Fade on a whole signal; a chain with Norm, Trim, Pad, "
          "Channels or Remix and a tail runs on files (kezdsp.apply_file(..., tail=...))");
      throw py::error_already_set();
    }
  const double rate = sample_rate_of(sample_rate);
  Block block = take_block(audio);
  const bool mono = block.output.ndim() == 1;
  Made made;
  made.channels = block.channels;
  made.rows.resize(block.channels);
  {
    py::gil_scoped_release released;
    if (mode == KEZ_MODE_STUDIO) {
      Locks locks(lock_order);
      studio_tail(in_order, block, rate, tail, made);
    } else {
      OwnedChain chain;
      {
        Locks locks(lock_order);
        chain = combined_chain(in_order, KEZ_MODE_HOST, KEZ_MODE_HOST, rate, block.channels);
      }
      host_whole(std::move(chain), block, rate, tail, made);
    }
  }
  return whole_array(made, mono);
}

// ---- files ----

// kez_apply_file over the effects' stages: (status, message, frames,
// clipped, warnings). The package's apply_file turns a failure into its
// exception.
py::tuple apply_file(const std::string &input, const std::string &output, const py::sequence &effects,
                     py::handle mode_value, double rate, uint32_t channels, py::handle type,
                     py::handle encoding, double quality, double gain_db, bool normalize,
                     py::handle tail_value, bool dither, uint64_t seed, bool allow_short, bool host_resampler,
                     uint32_t period_frames) {
  const kez_mode mode = mode_of(mode_value);
  const std::string tail = tail_text(tail_value);
  const std::string type_text = type.is_none() ? "" : type.cast<std::string>();
  const std::string encoding_text = encoding.is_none() ? "" : py::str(encoding).cast<std::string>();
  const Stages stages(effects);
  kez_file_options options;
  kez_file_options_init(&options);
  options.mode = mode;
  options.rate = rate;
  options.channels = channels;
  options.type = type.is_none() ? nullptr : type_text.c_str();
  options.encoding = encoding.is_none() ? nullptr : encoding_text.c_str();
  options.quality = quality;
  options.gain_db = gain_db;
  options.normalize = normalize ? 1 : 0;
  options.tail = tail.empty() ? nullptr : tail.c_str();
  options.dither = dither ? 1 : 0;
  options.seed = seed;
  options.allow_short = allow_short ? 1 : 0;
  options.host_resampler = host_resampler ? 1 : 0;
  options.period_frames = period_frames;
  std::vector<std::string> warnings;
  options.message = [](void *context, const char *line) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
  };
  options.context = &warnings;
  kez_file_result result{};
  result.size = sizeof result;
  kez_status status = KEZ_OK;
  {
    py::gil_scoped_release released;
    OwnedChain chain;
    {
      // The stages described by a studio chain; the job opens them afresh in
      // its mode (the host's layouts where it is host mode).
      Locks locks(stages.lock_order);
      chain = combined_chain(stages.in_order, KEZ_MODE_STUDIO, mode, kDefaultRate, 2);
    }
    status = kez_apply_file(input.c_str(), output.c_str(), chain.get(), &options, &result);
  }
  py::list lines;
  for (const std::string &w : warnings) lines.append(w);
  return py::make_tuple(static_cast<int>(status), std::string(kez_status_text(status)),
                        std::string(result.error), result.frames, result.clipped, lines);
}

// A file read a block at a time (kezdsp.open's reader).
class Reader {
 public:
  explicit Reader(const std::string &path) {
    char error[512];
    kez_status status = KEZ_OK;
    {
      py::gil_scoped_release released;
      status = kez_reader_open(path.c_str(), &reader_, error, sizeof error);
    }
    if (status == KEZ_E_NO_MEMORY) throw std::bad_alloc();
    if (status != KEZ_OK) {
      PyErr_SetObject(PyExc_OSError, py::make_tuple(0, std::string(error), path).ptr());
      throw py::error_already_set();
    }
    kez_reader_info info{};
    info.size = sizeof info;
    check(kez_reader_info_of(reader_, &info), nullptr);
    rate_ = info.rate;
    channels_ = info.channels;
    if (info.frames_known) frames_ = info.frames;
  }
  ~Reader() { kez_reader_close(reader_); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  double rate() const { return rate_; }
  uint32_t channels() const { return channels_; }
  py::object frames() const { return frames_ ? py::object(py::int_(*frames_)) : py::object(py::none()); }
  bool closed() const { return reader_ == nullptr; }

  // Up to `frames` frames as a new float32 array (channels, n); n is 0 at
  // the end.
  py::array read(size_t frames) {
    if (reader_ == nullptr) throw py::value_error("the file is closed");
    std::vector<float> interleaved(frames * channels_);
    size_t got = 0;
    kez_status status = KEZ_OK;
    {
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> lock(mutex_);
      status = kez_reader_read(reader_, interleaved.data(), frames, &got);
    }
    if (status == KEZ_E_NO_MEMORY) throw std::bad_alloc();
    if (status != KEZ_OK) {
      PyErr_SetString(PyExc_OSError, kez_reader_last_error(reader_));
      throw py::error_already_set();
    }
    const ssize_t sizes[2] = {static_cast<ssize_t>(channels_), static_cast<ssize_t>(got)};
    py::array_t<float> out = float_array(2, sizes);
    float *rows = out.mutable_data();
    for (uint32_t c = 0; c < channels_; ++c)
      for (size_t f = 0; f < got; ++f) rows[c * got + f] = interleaved[f * channels_ + c];
    return out;
  }
  void close() {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(mutex_);
    kez_reader_close(reader_);
    reader_ = nullptr;
  }

 private:
  kez_reader *reader_ = nullptr;
  double rate_ = 0.0;
  uint32_t channels_ = 0;
  std::optional<uint64_t> frames_;
  std::mutex mutex_;
};

// ---- a chain's effects ----

class ChainBase {
 public:
  ChainBase() : stages_(std::make_shared<const Stages>(py::tuple())) {}
  void set_effects(const py::sequence &effects) { stages_ = std::make_shared<const Stages>(effects); }
  py::array process(py::handle audio, py::handle rate, bool reset, py::handle mode) {
    // A run keeps the list it started with while another thread changes the
    // chain; the list is let go with the GIL held, here or in set_effects.
    const std::shared_ptr<const Stages> stages = stages_;
    return run_block(stages->in_order, stages->lock_order, audio, rate, reset, mode);
  }
  py::array whole(py::handle audio, py::handle rate, py::handle mode, py::handle tail) {
    const std::shared_ptr<const Stages> stages = stages_;
    return run_whole(stages->in_order, stages->lock_order, audio, rate, mode, tail);
  }

 private:
  std::shared_ptr<const Stages> stages_;
};

// ---- process(), the call a stream makes for every block ----

// process(audio, sample_rate, reset=False, *, mode="studio") through the
// interpreter's fast call, without pybind11's dispatch: the GIL is held for
// as short a time as can be around every block, so that threads running
// blocks of their own wait for it as seldom as can be.
constexpr const char *kProcessDoc =
    "process($self, /, audio, sample_rate, reset=False, *, mode='studio')\n--\n\n";

template <class Run>
PyObject *fast_process(PyObject *const *args, Py_ssize_t count, PyObject *names, Run &&run) noexcept {
  try {
    PyObject *given[4] = {nullptr, nullptr, nullptr, nullptr};  // audio, sample_rate, reset, mode
    static const char *const kNames[4] = {"audio", "sample_rate", "reset", "mode"};
    if (count > 3) throw py::type_error("process() takes at most 3 positional arguments (mode is a keyword)");
    for (Py_ssize_t i = 0; i < count; ++i) given[i] = args[i];
    const Py_ssize_t keywords = names != nullptr ? PyTuple_GET_SIZE(names) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      PyObject *name = PyTuple_GET_ITEM(names, k);
      int slot = -1;
      for (int n = 0; n < 4; ++n)
        if (PyUnicode_CompareWithASCIIString(name, kNames[n]) == 0) slot = n;
      if (slot < 0)
        throw py::type_error("process() got an unexpected keyword argument '" +
                             py::str(name).cast<std::string>() + "'");
      if (given[slot] != nullptr)
        throw py::type_error(std::string("process() got multiple values for '") + kNames[slot] + "'");
      given[slot] = args[count + k];
    }
    if (given[0] == nullptr || given[1] == nullptr)
      throw py::type_error("process() needs the audio and its sample_rate");
    bool reset = false;
    if (given[2] != nullptr) {
      const int truth = PyObject_IsTrue(given[2]);
      if (truth < 0) throw py::error_already_set();
      reset = truth != 0;
    }
    static PyObject *const studio = PyUnicode_InternFromString("studio");
    py::object result = run(py::handle(given[0]), py::handle(given[1]), reset,
                            py::handle(given[3] != nullptr ? given[3] : studio));
    return result.release().ptr();
  } catch (py::error_already_set &e) {
    e.restore();
  } catch (const py::builtin_exception &e) {
    e.set_error();
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (const std::exception &e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

// The C++ object of a pybind11 instance: straight from its one value slot
// (the layout of a class with one C++ base, as these are), else through
// pybind11's cast. The method's descriptor has checked the instance's type.
template <class T>
T &native(PyObject *self) {
  auto *instance = reinterpret_cast<py::detail::instance *>(self);
  if (instance->simple_layout) {
    if (!instance->simple_holder_constructed) throw py::type_error("the object's __init__ has not run");
    return *static_cast<T *>(instance->simple_value_holder[0]);
  }
  return py::handle(self).cast<T &>();
}

// Puts a fast-call method into a class made by pybind11.
void add_fast_method(py::handle cls, PyMethodDef &method) {
  PyObject *descriptor = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), &method);
  if (descriptor == nullptr) throw py::error_already_set();
  cls.attr(method.ml_name) = py::reinterpret_steal<py::object>(descriptor);
}

// ---- the catalogue ----

py::list catalogue() {
  py::list effects;
  for (uint32_t e = 0; e < kez_effect_count(); ++e) {
    const kez_effect_info &info = *kez_effect_at(e);
    py::list layouts;
    for (const kez_layout l : {KEZ_LAYOUT_MONO, KEZ_LAYOUT_STEREO, KEZ_LAYOUT_DUAL})
      if (info.layouts & KEZ_LAYOUT_BIT(l)) layouts.append(l == KEZ_LAYOUT_MONO ? "mono" : layout_text(l));
    py::list params;
    for (uint32_t p = 0; p < info.param_count; ++p) {
      const kez_param_info &pi = *kez_effect_param(e, p);
      float upper = 0.0f;
      check(kez_param_upper_at(e, p, kDefaultRate, &upper), nullptr);
      py::dict d;
      d["name"] = pi.name;
      d["symbol"] = pi.symbol;
      d["token"] = pi.token;
      d["default"] = pi.default_value;
      d["lower"] = pi.lower;
      d["upper_at_48000"] = upper;
      d["upper_bound"] = pi.upper_bound == KEZ_UPPER_FIXED       ? "fixed"
                         : pi.upper_bound == KEZ_UPPER_HALF_RATE ? "half_rate"
                                                                 : "half_rate_less_one";
      d["unit"] = pi.unit_symbol;
      d["unit_words"] = pi.unit_words;
      d["control"] = pi.control == KEZ_CONTROL_TOGGLE ? "switch" : "range";
      params.append(d);
    }
    py::dict d;
    d["index"] = e;
    d["name"] = info.name;
    d["short_name"] = info.short_name;
    d["note"] = info.note != nullptr ? py::object(py::str(info.note)) : py::object(py::none());
    d["layouts"] = layouts;
    d["parameters"] = params;
    effects.append(d);
  }
  return effects;
}

float upper_at(uint32_t effect, uint32_t param, double rate) {
  float upper = 0.0f;
  const kez_status s = kez_param_upper_at(effect, param, rate, &upper);
  if (s == KEZ_E_BAD_RATE) throw py::value_error("rate outside 1 Hz to 1,536,000 Hz");
  check(s, nullptr);
  return upper;
}

}  // namespace

PYBIND11_MODULE(_kezdsp, m) {
  m.doc() = "The engine of kezdsp: its effects on NumPy arrays (see the package kezdsp).";
  m.attr("engine_version") = kez_engine_version();
  m.attr("snapshot_version") = KEZ_SNAPSHOT_VERSION;
  m.def("catalogue", &catalogue, "The effects and their parameters, from the engine's tables.");
  m.def("upper_at", &upper_at, py::arg("effect"), py::arg("param"), py::arg("rate"),
        "A parameter's upper bound at a rate.");
  m.def(
      "value_from_text",
      [](uint32_t effect, uint32_t param, const std::string &text) {
        float value = 0.0f;
        const char *forms = nullptr;
        const kez_status s = kez_param_value_from_text(effect, param, text.c_str(), &value, &forms);
        if (s == KEZ_E_BAD_ARGUMENT && forms != nullptr) throw py::value_error(forms);
        check(s, nullptr);
        return value;
      },
      py::arg("effect"), py::arg("param"), py::arg("text"),
      "A parameter's value as people write it (\"1k\", \"1.5s\", \"30%\"), as kezfx reads it.");

  auto effect_class =
      py::class_<Effect>(m, "Effect",
                         "An effect with its settings and running state (the base of every effect class).")
          .def(py::init<uint32_t, int>(), py::arg("effect"), py::arg("layout") = 0)
          .def(py::init([](int kind, double db, double first, double second, int shape, uint32_t channels,
                           int source0, int source1, double peak, int64_t length) {
                 kez_edit edit;
                 kez_edit_init(&edit, static_cast<kez_edit_kind>(kind));
                 edit.db = db;
                 edit.times[0] = {first, 0};
                 edit.times[1] = {second, 0};
                 edit.shape = static_cast<kez_fade_shape>(shape);
                 edit.channels = channels;
                 edit.sources[0] = static_cast<kez_remix_source>(source0);
                 edit.sources[1] = static_cast<kez_remix_source>(source1);
                 edit.peak = peak;
                 return std::make_unique<Effect>(edit, length);
               }),
               py::arg("kind"), py::arg("db"), py::arg("first"), py::arg("second"), py::arg("shape"),
               py::arg("channels"), py::arg("source0"), py::arg("source1"), py::arg("peak"),
               py::arg("length"))
          .def(
              "_set",
              [](Effect &e, int32_t token, double value) {
                return locked(e, [&] { return e.set(token, value); });
              },
              py::arg("token"), py::arg("value"))
          .def(
              "_get",
              [](Effect &e, const std::string &symbol) {
                return locked(e, [&] { return e.get(symbol.c_str()); });
              },
              py::arg("symbol"))
          .def(
              "__call__",
              [](Effect &e, py::handle audio, py::handle rate, py::handle mode, py::handle tail) {
                Effect *const one[] = {&e};
                return run_whole(one, one, audio, rate, mode, tail);
              },
              py::arg("audio"), py::arg("sample_rate"), py::kw_only(), py::arg("mode") = "studio",
              py::arg("tail") = py::none(),
              "Runs the audio from a fresh state and returns the result as a new float32 array of its shape "
              "(with tail=, longer by the tail).")
          .def(
              "reset", [](Effect &e) { locked(e, [&] { e.reset(); }); },
              "Starts afresh: the next block runs from a fresh state.")
          .def_property_readonly("_effect_index", &Effect::effect)
          .def_property_readonly("_layout_code", &Effect::layout)
          .def_property_readonly(
              "sample_rate", [](Effect &e) { return locked(e, [&] { return e.rate(); }); },
              "The rate the effect's state runs at: that of the audio it last ran on (48000 before any). "
              "Bounds "
              "that "
              "follow the rate clamp at it.")
          .def("_settings",
               [](Effect &e) {
                 const std::vector<kez_setting> kept = locked(e, [&] { return e.settings(); });
                 py::list out;
                 for (const kez_setting &s : kept) out.append(py::make_tuple(s.token, s.value));
                 return out;
               })
          .def("_state",
               [](Effect &e) {
                 bool running = false;
                 const std::string bytes = locked(e, [&] {
                   running = e.running();
                   return e.save();
                 });
                 return py::make_tuple(py::bytes(bytes), running);
               })
          .def(
              "_restore",
              [](Effect &e, const py::bytes &bytes, bool running) {
                const std::string b = bytes;
                locked(e, [&] { e.restore(b, running); });
              },
              py::arg("state"), py::arg("running"));

  auto chain_class =
      py::class_<ChainBase>(m, "ChainBase", "What runs a chain's effects (the base of kezdsp.Chain).")
          .def(py::init<>())
          .def("_set_effects", &ChainBase::set_effects, py::arg("effects"))
          .def(
              "__call__",
              [](ChainBase &c, py::handle audio, py::handle rate, py::handle mode, py::handle tail) {
                return c.whole(audio, rate, mode, tail);
              },
              py::arg("audio"), py::arg("sample_rate"), py::kw_only(), py::arg("mode") = "studio",
              py::arg("tail") = py::none(),
              "Runs the audio through the effects from a fresh state and returns the result as a new float32 "
              "array of its shape (with tail=, longer by the tail).");

  m.def("apply_file", &apply_file, py::arg("input"), py::arg("output"), py::arg("effects"), py::arg("mode"),
        py::arg("rate"), py::arg("channels"), py::arg("type"), py::arg("encoding"), py::arg("quality"),
        py::arg("gain_db"), py::arg("normalize"), py::arg("tail"), py::arg("dither"), py::arg("seed"),
        py::arg("allow_short"), py::arg("host_resampler"), py::arg("period_frames"),
        "The engine's file job over the effects' stages: (status, status text, message, frames, clipped, "
        "warnings).");
  m.def(
      "type_extension",
      [](const std::string &type) -> py::object {
        const char *ext = kez_type_extension(type.c_str());
        return ext != nullptr ? py::object(py::str(ext)) : py::object(py::none());
      },
      py::arg("type"), "The extension of an output type (\"flac\": \".flac\"), or None.");
  py::class_<Reader>(m, "Reader", "A sound file read a block at a time, as floats.")
      .def(py::init<const std::string &>(), py::arg("path"))
      .def("read", &Reader::read, py::arg("frames"))
      .def("close", &Reader::close)
      .def_property_readonly("sample_rate", &Reader::rate)
      .def_property_readonly("channels", &Reader::channels)
      .def_property_readonly("frames", &Reader::frames)
      .def_property_readonly("closed", &Reader::closed);

  static const std::string effect_doc =
      std::string(kProcessDoc) +
      "Runs a block on from where the last one ended (reset=True: from a fresh "
      "state) and returns the result as a new float32 array of the block's shape.";
  static PyMethodDef effect_process = {
      "process",
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(
          +[](PyObject *self, PyObject *const *args, Py_ssize_t count, PyObject *names) {
            return fast_process(args, count, names,
                                [self](py::handle audio, py::handle rate, bool reset, py::handle mode) {
                                  Effect *const one[] = {&native<Effect>(self)};
                                  return run_block(one, one, audio, rate, reset, mode);
                                });
          })),
      METH_FASTCALL | METH_KEYWORDS, effect_doc.c_str()};
  add_fast_method(effect_class, effect_process);
  static const std::string chain_doc =
      std::string(kProcessDoc) +
      "Runs a block through the effects in turn, each on from where its last block "
      "ended (reset=True: each from a fresh state), and returns the result as a "
      "new float32 array of the block's shape.";
  static PyMethodDef chain_process = {
      "process",
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(
          +[](PyObject *self, PyObject *const *args, Py_ssize_t count, PyObject *names) {
            return fast_process(args, count, names,
                                [self](py::handle audio, py::handle rate, bool reset, py::handle mode) {
                                  return native<ChainBase>(self).process(audio, rate, reset, mode);
                                });
          })),
      METH_FASTCALL | METH_KEYWORDS, chain_doc.c_str()};
  add_fast_method(chain_class, chain_process);
}
