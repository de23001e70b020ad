#include "commands.h"

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "audio_io.h"
#include "batch.h"
#include "charts.h"
#include "listing_json.h"
#include "measure.h"
#include "output_end.h"
#include "plot.h"
#include "progress.h"
#include "render.h"
#include "voice.h"

namespace kezfx {
namespace {

// The module, loaded through the reference host for the life of a command.
struct Loaded {
  // Members are initialised in the order they are declared, so the module is loaded before
  // registered_providers() runs; swapping these two lines would ask for the providers too early.
  kez::host::Module module{kez::host::default_module_path()};
  std::vector<Provider> providers = registered_providers();
};

void check_rate(int32_t rate) {
  if (rate < 1000 || rate > 384000)
    throw UsageError("unsupported rate " + std::to_string(rate) + " (1000 to 384000 Hz)");
}
void check_channels(int32_t channels) {
  if (channels != 1 && channels != 2)
    throw UsageError("unsupported channel count " + std::to_string(channels) + " (1 or 2)");
}
void check_period(uint32_t frames) {
  if (frames < 1 || frames > 16384) throw UsageError("the mixing chunk must be 1 to 16384 frames");
}
void check_output_options(const OutputOptions &o) {
  // The returned rule is thrown away: the call is made for the exception it raises on a malformed
  // tail, before the module is loaded or a file is opened.
  tail_rule(o.tail, {}, MixerSetup{});  // the tail's form alone: the chain comes later
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused as
  // well.
  if (!(o.gain_db >= -120 && o.gain_db <= 60)) throw UsageError("the gain must be -120 to 60 dB");
  // A gain of exactly 0 dB cannot be told from one left out, so -g 0 together with --norm passes.
  if (o.normalize && o.gain_db != 0.0) throw UsageError("--norm sets the gain itself: give -g or --norm");
}

// Input rounded to a 16-bit voice may have clipped (an exact mix plays as it
// is, and a converted input in full).
void report_input_clipping(const AudioReader &input, Progress &progress) {
  if (input.clipped())
    progress.message("kezfx: " + input.name() + ": " + std::to_string(input.clipped()) +
                     " samples beyond full scale clipped to 16 bits");
}

void report_output_clipping(uint64_t clipped, const std::string &name) {
  if (clipped) std::cerr << "kezfx: " << name << ": clipped " << clipped << " samples\n";
}

std::string output_name(const std::string &path) {
  return is_standard_stream(path) ? "standard output" : path;
}

// The output's length as far as it is known ahead: the input's declared
// length at the output rate and the tail (a ring-out at its longest), for
// the writer's choice of header; and without a ring-out, for the progress.
std::optional<uint64_t> planned_frames(std::optional<uint64_t> declared, int32_t rate, int32_t output_rate,
                                       const TailRule &tail, bool longest) {
  // An input of undeclared length gives no plan at all, not a plan of zero; the progress callers
  // turn that into a total of 0 themselves.
  if (!declared) return std::nullopt;
  // render_file asks with `longest` true for the writer and false for the progress, so with a
  // ring-out the two plans differ by longest_frames.
  const uint64_t ring_out = longest && tail.ring_out ? tail.longest_frames : 0;
  return frames_at_rate(*declared, rate, output_rate) + tail.fixed_frames + ring_out;
}

struct Played {
  uint64_t frames = 0;          // of the output
  uint64_t captured_bytes = 0;  // what the capture's mixes gave it
};

// Plays the input through the chain into the sink (and the capture), to the
// length the tail gives: once, or with --norm twice, the first run finding
// the peak and the length, the second scaled to put that peak at -0.1 dBFS.
// `source` gives the input from its start at each call.
Played play(const std::function<StreamSource()> &source, const std::vector<Stage> &stages,
            const MixerSetup &setup, const OutputOptions &options, const TailRule &tail, Progress &progress,
            const MixSink &sink, const CaptureTarget *capture = nullptr) {
  // Decibels of amplitude to a factor: 0 dB gives 1, 20 dB gives 10, -6 dB about 0.501. With
  // --norm this value is replaced below by the measured one.
  double gain = std::pow(10.0, options.gain_db / 20.0);
  TailRule rule = tail;
  if (options.normalize) {
    OutputEnd first(setup.channels, setup.rate, tail, OutputEnd::Level::Normalized);
    // The measuring run has an empty sink and no capture, so nothing is written; only `first`
    // takes something from it. It uses the caller's tail rule, ring-out included.
    stream_chain(source(), stages, setup, progress, [](std::span<const int32_t>) {}, nullptr, false,
                 {&first});
    gain = first.normalizing_gain();
    // The length found becomes a fixed tail, so the second run ends where the first did and does
    // not look for the end again in a scaled signal. If the first run gave 50000 frames of which
    // 48000 were input, the tail is 2000 frames.
    rule = TailRule{.fixed_frames = first.frames() - first.input_frames()};
  }
  OutputEnd end(setup.channels, setup.rate, rule);
  // `end` holds the rule and counts the frames that are returned below, so it has to outlive the
  // call and be read after it. The normalize flag is passed on here, while the measuring run
  // passes false.
  const StreamResult made =
      stream_chain(source(), stages, setup, progress, sink, capture, options.normalize, {&end, gain});
  return {end.frames(), made.captured_bytes};
}

// run_apply, run_apply_batch and run_resample fill this by position, so a field moved or inserted
// here must be moved in all three lists.
struct FileJob {
  std::string input, output;
  OutputFormat format;
  std::vector<Stage> stages;
  // Left empty, these take the input's own rate and channel count, which are known only once
  // render_file has opened it.
  std::optional<int32_t> rate, channels;
  uint32_t period_frames = 1024;
  OutputOptions out;
  bool allow_short = false;
  const char *label = "";
};

// An output that would replace its own input (the same file by device and
// inode, under any name) is refused before anything is read or written.
void refuse_own_output(const std::string &input, const std::string &output) {
  if (is_standard_stream(input) || is_standard_stream(output)) return;
  const auto in = file_identity(input);
  if (!in || file_identity(output) != in) return;
  throw UsageError(as_typed(input) + " would be its own output" +
                   (output == input ? "" : " (as " + as_typed(output) + ")") + ": write it to another file");
}

// Streams an input file through the chain into an output file: the file
// appears only when the input was read whole and the output written whole.
int render_file(const FileJob &job) {
  refuse_own_output(job.input, job.output);
  AudioReader in(job.input, job.out.normalize);
  const MixerSetup setup{job.rate.value_or(in.rate()),
                         static_cast<uint32_t>(job.channels.value_or(in.channels())), job.period_frames};
  check_output_rate(job.output, job.format, setup.rate);
  const TailRule tail = tail_rule(job.out.tail, job.stages, setup);
  AudioWriter out(job.output, job.format, setup.rate, setup.channels,
                  planned_frames(in.declared_frames(), in.rate(), setup.rate, tail, true));
  const uint64_t passes = job.out.normalize ? 2 : 1;
  Progress progress(
      job.label,
      passes * planned_frames(in.declared_frames(), in.rate(), setup.rate, tail, false).value_or(0));
  bool again = false;
  play(
      [&] {
        if (again) in.rewind();
        again = true;
        return first_source(in, job.stages, setup.rate, job.out.host_resampler);
      },
      job.stages, setup, job.out, tail, progress, [&out](std::span<const int32_t> mix) { out.write(mix); });
  in.check_complete(job.allow_short, progress);
  report_input_clipping(in, progress);
  progress.finish();
  report_output_clipping(out.commit(), output_name(job.output));
  return 0;
}

// Reports each setting the provider stored otherwise than given.
void report_clamps(const Stage &stage, const std::vector<Setting> &stored) {
  // Settings are paired by parameter name and compared exactly, so any difference at all is
  // reported: 12 given and 10 stored prints a line, equal values print nothing. A parameter
  // missing from `stored` is passed over.
  for (const Setting &given : stage.settings)
    for (const Setting &held : stored)
      if (held.param == given.param && held.value != given.value)
        std::cerr << "kezfx: " << stage.provider->name << ": " << in_quotes(given.param) << " = "
                  << format_float(given.value) << " is out of range; stored " << format_float(held.value)
                  << "\n";
}

// Text for an HTML page.
std::string html_text(std::string_view text) {
  std::string out;
  // One pass over the source characters, so an ampersand produced by an escape is not escaped
  // again. Double quotes are covered because the demo page puts this text inside double-quoted
  // attributes; apostrophes are left alone, so it does not suit single-quoted ones.
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// The match is exact, so "Sine" is refused. An empty method is refused too; run_plot replaces it
// with "impulse" before calling.
Method parse_method(const std::string &text) {
  if (text == "impulse") return Method::Impulse;
  if (text == "sine") return Method::Sine;
  throw UsageError("unknown method '" + text + "' (impulse or sine)");
}

}  // namespace

// ---------------------------------------------------------------- list

int run_list(const ListOptions &options) {
  check_rate(options.rate);
  check_channels(options.channels);
  Loaded m;
  std::vector<const Provider *> chosen;
  // Filters are kept in the order asked for, and one asked for twice is entered twice. The
  // pointers refer to m.providers, so `m` must outlive `chosen`.
  for (const auto &query : options.filters) chosen.push_back(&find_filter(query, m.providers));
  if (options.filters.empty())
    for (const auto &p : m.providers) chosen.push_back(&p);

  // Listing has no option for the mixing chunk, so the 1024 frames that the other commands use by
  // default are written in.
  const MixerSetup setup{options.rate, options.channels, 1024};
  if (options.json) {
    std::fputs(listing_json(chosen, setup).c_str(), stdout);
    return 0;
  }
  std::fputs(listing_text(chosen, setup).c_str(), stdout);
  return 0;
}

// ---------------------------------------------------------------- apply

namespace {

// Each input through the chain into the folder, in processes forked once the
// module is loaded and the chain read: each file as `apply INPUT OUTPUT`
// writes it.
int run_apply_batch(const ApplyOptions &options, const std::vector<Stage> &stages) {
  if (options.jobs && (*options.jobs < 1 || *options.jobs > 1024))
    throw UsageError("-j/--jobs takes 1 to 1024 files at a time");
  const std::vector<BatchFile> files = plan_batch(options.inputs, options.output_dir, options.format.type);
  // What does not depend on the file is checked once, before any is written.
  const FormatOptions &f = options.format;
  if (!f.type.empty())
    output_format(files.front().output, f.type, f.encoding, f.quality, 2);
  else if (!f.encoding.empty())
    parse_encoding(f.encoding);
  std::error_code ec;
  if (fs::exists(options.output_dir, ec) && !fs::is_directory(options.output_dir, ec))
    throw Failure("cannot write into " + options.output_dir + ": it is not a folder");
  // Removed again if the batch ends with nothing in it.
  const MadeFolders made(options.output_dir);
  return run_batch(files, options.jobs.value_or(processors()), [&](const BatchFile &file) {
    const OutputFormat format = output_format(file.output, f.type, f.encoding, f.quality, 2);
    return render_file({file.input, file.output.string(), format, stages, options.rate, options.channels,
                        options.period_frames, options.out, options.allow_short, "apply"});
  });
}

}  // namespace

int run_apply(const ApplyOptions &options) {
  if (options.rate) check_rate(*options.rate);
  if (options.channels) check_channels(*options.channels);
  check_period(options.period_frames);
  check_output_options(options.out);
  Loaded m;
  auto stages = parse_chain(options.chain, m.providers);
  // An empty chain has to be asked for with --dry, so a forgotten filter is an error and not a
  // plain mix of the input.
  if (stages.empty() && !options.dry) throw UsageError("no filter given (or --dry for none)");
  if (!stages.empty() && options.dry) throw UsageError("--dry takes no filter");
  // A given folder selects the batch, which uses `inputs` and ignores `input` and `output`. The
  // option checks above hold for both ways.
  if (!options.output_dir.empty()) return run_apply_batch(options, stages);
  const OutputFormat format =
      output_format(options.output, options.format.type, options.format.encoding, options.format.quality, 2);
  return render_file({options.input, options.output, format, std::move(stages), options.rate,
                      options.channels, options.period_frames, options.out, options.allow_short, "apply"});
}

// ---------------------------------------------------------------- resample

int run_resample(const ResampleOptions &options) {
  // ResampleOptions starts with a rate of 0, so a rate that was left out is refused here too.
  check_rate(options.rate);
  if (options.channels) check_channels(*options.channels);
  check_period(options.period_frames);
  check_output_options(options.out);
  Loaded m;
  // find_exact reports a missing provider by a null pointer, which has to be tested before the
  // stage is built around it.
  const Provider *interpolator = find_exact(kInterpolatorName, m.providers);
  if (interpolator == nullptr) throw Failure("the module has no " + in_quotes(kInterpolatorName));
  Stage stage{interpolator, {}};
  if (!options.order.empty()) {
    // The order goes through the same parser as a setting typed in a chain: an order of "8"
    // becomes "order=8". The string needs a name of its own because the span below only views it
    // and would not keep a temporary alive.
    const std::string setting = "order=" + options.order;
    stage.settings = parse_settings(std::span(&setting, 1), *interpolator);
  }
  const OutputFormat format =
      output_format(options.output, options.format.type, options.format.encoding, options.format.quality, 2);
  return render_file({options.input,
                      options.output,
                      format,
                      {stage},
                      options.rate,
                      options.channels,
                      options.period_frames,
                      options.out,
                      options.allow_short,
                      "resample"});
}

// ---------------------------------------------------------------- capture

namespace {

// What the capture's file holds beyond its header, by its size and by the
// data size its header gives.
struct CaptureFile {
  uint64_t size = 0;
  uint64_t header_data = 0;
  bool header_ok = false;
};
// If the size cannot be read, the default result comes back with header_ok false, which
// run_capture treats as a failed capture.
CaptureFile inspect_capture(const fs::path &file) {
  CaptureFile f;
  std::error_code ec;
  f.size = fs::file_size(file, ec);
  if (ec) return {};
  std::ifstream in(file, std::ios::binary);
  unsigned char h[44] = {};
  in.read(reinterpret_cast<char *>(h), sizeof h);
  // Accepts just the plain layout with the data chunk's name at byte 36, so samples start at byte
  // 44. A file shorter than that, or with another chunk in between, leaves header_ok false.
  if (in.gcount() == 44 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 36, "data", 4) == 0) {
    // The size is stored lowest byte first: 00 EE 02 00 reads as 0x2EE00, or 192000 bytes, one
    // second of 16-bit stereo at 48 kHz. The top byte is widened before its shift because a value
    // of 0x80 or more would reach the sign bit of an int.
    f.header_data = h[40] | h[41] << 8 | h[42] << 16 | static_cast<uint64_t>(h[43]) << 24;
    f.header_ok = true;
  }
  return f;
}

// Cuts a capture's file to `data_bytes` of samples (or fills it up to them
// with silence, the byte `silence`), and its header to say so.
void trim_capture(const fs::path &file, uint64_t data_bytes, char silence, const std::string &shown) {
  std::error_code ec;
  // The caller has already found the 44 header bytes in place, so the subtraction does not wrap.
  // When file_size fails, `held` is meaningless, which is why both uses below test ec first.
  const uint64_t held = fs::file_size(file, ec) - 44;
  // For 48000 frames of 16-bit stereo in chunks of 1024, the driver plays 47 chunks, or 48128
  // frames, and the file has 192512 bytes of samples; it is cut to 44 + 192000.
  if (!ec && held >= data_bytes) fs::resize_file(file, 44 + data_bytes, ec);
  // Opening for both reading and writing keeps the contents; writing alone would empty the file.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  if (!ec && held < data_bytes) {
    f.seekp(0, std::ios::end);
    const std::string fill(static_cast<size_t>(data_bytes - held), silence);
    f.write(fill.data(), static_cast<std::streamsize>(fill.size()));
  }
  // Writes the bytes one by one, lowest first, so the header comes out the same whatever the byte
  // order of the machine.
  auto put32 = [&f](std::streamoff at, uint64_t v) {
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    f.seekp(at);
    f.write(bytes, 4);
  };
  // The RIFF size leaves out its own first 8 bytes: the file is 44 + data_bytes long, so the field
  // holds data_bytes + 36.
  put32(4, data_bytes + 36);
  put32(40, data_bytes);
  // Closed before the test below, so that a failure to flush the last bytes shows in the stream's
  // state.
  f.close();
  if (ec || !f)
    throw Failure("cannot capture to " + shown + ": " + (ec ? ec.message() : "cannot end the file"));
}

}  // namespace

int run_capture(const CaptureOptions &options) {
  if (options.rate) check_rate(*options.rate);
  if (options.channels) check_channels(*options.channels);
  check_period(options.period_frames);
  check_output_options(options.out);
  if (!(options.seconds > 0 && options.seconds <= 600))
    throw UsageError("the voice must last more than 0 and at most 600 seconds");
  const int bits = parse_capture_bits(options.bits);
  const bool to_stdout = is_standard_stream(options.output);
  if (!to_stdout && lower(fs::path(options.output).extension().string()) != ".wav")
    throw UsageError("cannot capture to '" + options.output + "': a capture writes a .wav file");
  Loaded m;
  const Provider *capture = find_exact(kCaptureName, m.providers);
  if (capture == nullptr) throw Failure("the module has no " + in_quotes(kCaptureName));
  const auto stages = parse_chain(options.chain, m.providers);

  std::unique_ptr<AudioReader> in;
  Source voice;
  MixerSetup setup{options.rate.value_or(48000), static_cast<uint32_t>(options.channels.value_or(2)),
                   options.period_frames};
  std::optional<uint64_t> declared;
  int32_t input_rate = 48000;
  if (!options.input.empty()) {
    refuse_own_output(options.input, options.output);
    in = std::make_unique<AudioReader>(options.input, options.out.normalize);
    if (!options.rate) setup.rate = in->rate();
    if (!options.channels) setup.channels = in->channels();
    declared = in->declared_frames();
    input_rate = in->rate();
  } else {
    voice.channels = 2;
    voice.rate = input_rate;
    voice.pcm16 = builtin_voice(voice.rate, options.seconds);
    declared = voice.frames();
  }
  const TailRule tail = tail_rule(options.out.tail, stages, setup);
  bool again = false;
  auto source = [&] {
    if (!in) return first_source(voice, stages, setup.rate, options.out.host_resampler);
    if (again) in->rewind();
    again = true;
    return first_source(*in, stages, setup.rate, options.out.host_resampler);
  };

  // Standard output gets the capture's file once it is complete.
  const std::string shown = output_name(options.output);
  PendingFile pending = to_stdout ? PendingFile(PendingFile::Scratch{}) : PendingFile(options.output);
  ::close(pending.release_fd());
  const CaptureTarget target{capture, pending.temp_path().string(), bits, shown};
  const uint64_t passes = options.out.normalize ? 2 : 1;
  Progress progress("capture",
                    passes * planned_frames(declared, input_rate, setup.rate, tail, false).value_or(0));
  const Played made = play(
      source, stages, setup, options.out, tail, progress, [](std::span<const int32_t>) {}, &target);
  progress.finish();
  // The capture's writer drops what it cannot write: the file must hold all
  // that the mixes gave it, and its header must say so.
  const CaptureFile file = inspect_capture(pending.temp_path());
  const uint64_t expected = made.captured_bytes;
  if (!file.header_ok || file.size != 44 + expected || file.header_data != expected) {
    std::string cause = write_failure_cause(pending.temp_path());
    if (cause.empty() && expected + 44 > 0xffffffffull) cause = "a WAV capture holds at most 4 GiB";
    if (cause.empty())
      cause = "the file holds " + std::to_string(file.size > 44 ? file.size - 44 : 0) + " of " +
              std::to_string(expected) + " bytes";
    throw Failure("cannot capture to " + shown + ": " + cause);
  }
  // The driver plays whole periods; the output ends where the input's end
  // and its tail put it.
  trim_capture(pending.temp_path(), made.frames * setup.channels * static_cast<uint64_t>(bits / 8),
               bits == 8 ? static_cast<char>(0x80) : 0, shown);
  if (in) {
    in->check_complete(options.allow_short, progress);
    report_input_clipping(*in, progress);
  }
  if (to_stdout)
    copy_to_standard_output(pending.temp_path());
  else
    pending.commit();
  std::fprintf(stderr, "kezfx: captured %s (%d-bit %s, %d Hz)\n", options.output.c_str(), bits,
               channels_word(setup.channels).c_str(), setup.rate);
  return 0;
}

// ---------------------------------------------------------------- plot

int run_plot(const PlotOptions &options) {
  check_rate(options.rate);
  check_channels(options.channels);
  if (!(options.level_db <= 0.0 && options.level_db >= -90.0))
    throw UsageError("the level must be -90 to 0 dBFS");
  if (options.points != 0 && (options.points < 8 || options.points > 2000))
    throw UsageError("points must be 8 to 2000");
  if (!(options.sweep_seconds >= 0.5 && options.sweep_seconds <= 60))
    throw UsageError("a sweep lasts 0.5 to 60 s");
  if (options.sweep && options.response) throw UsageError("--sweep and --response are two different charts");
  const Method method = parse_method(options.method.empty() ? "impulse" : options.method);
  Loaded m;
  const auto stages = parse_chain(options.filter, m.providers);
  if (stages.size() != 1) throw UsageError("plot takes one filter");
  const Stage &stage = stages.front();
  const ChartKind kind = options.sweep      ? ChartKind::Sweep
                         : options.response ? ChartKind::Response
                                            : own_chart(*stage.provider);
  if (kind != ChartKind::Response && !options.method.empty())
    throw UsageError("--method measures a frequency response; the " + std::string(chart_name(kind)) +
                     " chart has its own signal");
  if (options.points != 0 && kind != ChartKind::Sweep &&
      !(kind == ChartKind::Response && method == Method::Sine))
    throw UsageError(
        "--points counts the sines (--method sine) or a sweep's rows; an impulse is measured "
        "at every bin of its FFT");
  const std::string output = !options.output.empty()
                                 ? options.output
                                 : slug(stage.provider->name) + "-" + std::string(chart_name(kind)) + ".svg";
  const ImageFormat format = image_format(output);
  if (const auto why = charts_unavailable(format))
    throw Failure("cannot draw " + output + ": " + *why + "; " + std::string(kGnuplotHint));

  MeasureSetup setup;
  setup.mixer = {options.rate, options.channels, 1024};
  setup.method = method;
  setup.level_db = options.level_db;
  if (options.points) setup.points = options.points;
  report_clamps(stage, stored_settings(stage, setup.mixer));

  Progress progress("plot", 0);
  if (kind == ChartKind::Sweep) {
    const SweepChart chart = measure_sweep_chart(stage, setup, options.sweep_seconds, progress);
    progress.finish();
    draw_sweep(output, chart);
    std::fprintf(stderr, "kezfx: wrote %s\n", output.c_str());
    return 0;
  }
  const MeasuredChart made = measure_chart(stage, kind, setup, progress);
  progress.finish();
  if (!options.data.empty()) write_text_file(options.data, chart_table(made.chart));
  draw_chart(output, made.chart);
  std::fprintf(stderr, "kezfx: wrote %s\n", output.c_str());
  if (made.design_deviation)
    std::fprintf(stderr, "kezfx: measured within %s dB of the design\n",
                 format_double(*made.design_deviation, 3).c_str());
  return 0;
}

// ---------------------------------------------------------------- demo

namespace {

struct DemoFile {
  std::string file;
  std::string what;
};

// Everything the demo writes into `dir`: the voice, each effect's output and
// charts, the capture, the page; and what each file is.
std::vector<DemoFile> write_demo(const fs::path &dir, const DemoOptions &options, ImageFormat image,
                                 const std::optional<std::string> &no_charts, const std::string &missing,
                                 const Loaded &m) {
  constexpr int32_t kRate = 48000;
  const auto voice = builtin_voice(kRate, options.seconds);
  std::vector<DemoFile> made;
  write_pcm16(dir / "voice.wav", voice, kRate, 2);
  made.push_back({"voice.wav", "the built-in voice, dry"});

  MeasureSetup setup;
  setup.mixer = {kRate, 2, 1024};
  const auto wav16 = output_format("x.wav", Encoding::Pcm16, 2);
  Progress progress("demo", m.providers.size());
  Progress quiet("", 0, false);
  for (const Provider &p : m.providers) {
    const std::string name = slug(p.name);
    if (p.per_sample) {
      const Stage stage{&p, {}};
      Source source{false, 2, kRate, voice, {}};
      if (reads_voice_source(p.name)) {
        // It replaces the host's resampler: give it a voice to resample, and
        // the host's own resampling of the same voice beside it.
        source.rate = 32000;
        source.pcm16 = builtin_voice(source.rate, options.seconds);
        const MixAudio host = render_chain(source, {}, setup.mixer, quiet);
        write_audio(dir / "voice-32k-host-resampler.wav", host, wav16);
        made.push_back(
            {"voice-32k-host-resampler.wav", "the voice at 32 kHz, resampled to 48 kHz by the host"});
      }
      const MixAudio out = render_chain(std::move(source), {stage}, setup.mixer, quiet);
      const uint64_t clipped = write_audio(dir / (name + ".wav"), out, wav16);
      made.push_back(
          {name + ".wav", p.name + " at its defaults" +
                              (clipped ? " (" + std::to_string(clipped) + " samples clipped)" : "")});
      if (no_charts) {
        progress.advance(1);
        continue;
      }
      const ChartKind kind = own_chart(p);
      const std::string chart =
          name + "-" + std::string(chart_name(kind)) + std::string(image_extension(image));
      const MeasuredChart measured = measure_chart(stage, kind, setup, quiet);
      draw_chart(dir / chart, measured.chart);
      made.push_back({chart, measured.caption});
      if (is_time_varying(stage, setup)) {
        const std::string sweep = name + "-sweep" + std::string(image_extension(image));
        draw_sweep(dir / sweep, measure_sweep_chart(stage, setup, 6.0, quiet));
        made.push_back({sweep, "response over time"});
      }
    } else if (p.name == kCaptureName) {
      PendingFile pending(dir / "capture.wav");
      ::close(pending.release_fd());
      const CaptureTarget target{&p, pending.temp_path().string(), 16};
      render_chain(Source{false, 2, kRate, voice, {}}, {}, setup.mixer, quiet, &target);
      pending.commit();
      made.push_back({"capture.wav", "the voice as " + p.name + " recorded the driver"});
    }
    progress.advance(1);
  }
  progress.finish();

  // A page to listen and look.
  std::ostringstream html;
  html << "<!doctype html>\n<meta charset=\"utf-8\">\n<title>kezfx demo</title>\n"
       << "<style>body{font-family:sans-serif;max-width:70em;margin:2em auto}img{max-width:100%}</style>\n"
       << "<h1>kezfx demo</h1>\n";
  if (no_charts) html << "<p><strong>No charts: " << html_text(missing) << ".</strong></p>\n";
  for (const DemoFile &f : made) {
    html << "<h3>" << html_text(f.file) << "</h3><p>" << html_text(f.what) << "</p>\n";
    if (f.file.ends_with(".wav"))
      html << "<audio controls src=\"" << html_text(f.file) << "\"></audio>\n";
    else
      html << "<img src=\"" << html_text(f.file) << "\" alt=\"" << html_text(f.what) << "\">\n";
  }
  write_text_file(dir / "index.html", html.str());
  made.push_back({"index.html", "all of it on one page"});
  return made;
}

// A message that names a file in a folder made under a temporary name, with
// the folder as the user named it.
std::string named_as_given(std::string message, const fs::path &made_as, std::string given) {
  const std::string temporary = made_as.string();
  while (given.size() > 1 && given.ends_with('/')) given.pop_back();
  for (size_t at = 0; (at = message.find(temporary, at)) != std::string::npos; at += given.size())
    message.replace(at, temporary.size(), given);
  return message;
}

}  // namespace

int run_demo(const DemoOptions &options) {
  ImageFormat image = ImageFormat::Svg;
  if (options.format == "png")
    image = ImageFormat::Png;
  else if (options.format != "svg")
    throw UsageError("unknown plot format '" + options.format + "' (svg or png)");
  if (!(options.seconds >= 1 && options.seconds <= 60))
    throw UsageError("the voice must last 1 to 60 seconds");
  // Whether there will be charts is known before anything is written.
  const std::optional<std::string> no_charts = charts_unavailable(image);
  // Without gnuplot: what is missing and how to get it, on the page and on stderr.
  const std::string missing =
      no_charts ? *no_charts + "; for them, " + std::string(kGnuplotHint) + " and run kezfx demo again" : "";
  Loaded m;
  // Made aside and moved into place when complete.
  PendingFolder folder(options.output);
  std::vector<DemoFile> made;
  try {
    made = write_demo(folder.path(), options, image, no_charts, missing, m);
  } catch (const Failure &e) {
    throw Failure(named_as_given(e.what(), folder.path(), options.output));
  }
  folder.commit();

  const fs::path where = fs::absolute(options.output).lexically_normal();
  std::fprintf(stderr, "kezfx: demo written to %s\n", where.c_str());
  for (const DemoFile &f : made) std::fprintf(stderr, "  %-36s %s\n", f.file.c_str(), f.what.c_str());
  if (no_charts) std::fprintf(stderr, "kezfx: no charts: %s\n", missing.c_str());
  return 0;
}

}  // namespace kezfx
