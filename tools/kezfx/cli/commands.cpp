#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "batch/batch.h"
#include "cli/progress.h"
#include "engine/edits.h"
#include "engine/host/module.h"
#include "engine/host/stream_chain.h"
#include "engine/job/file_job.h"
#include "filters/effects.h"
#include "kezfx.h"
#include "measure/charts.h"
#include "measure/measure.h"
#include "measure/plot.h"
#include "measure/stats.h"
#include "measure/voice.h"
#include "names/chain_words.h"
#include "names/edit_words.h"
#include "names/listing_json.h"

namespace kezfx {
namespace {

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
  parse_tail(o.tail);
  if (!(o.gain_db >= -120 && o.gain_db <= 60)) throw UsageError("the gain must be -120 to 60 dB");
  if (o.normalize && o.gain_db != 0.0) throw UsageError("--norm sets the gain itself: give -g or --norm");
}

// How much was clipped, and the ways to keep it: a gain that brings the peak
// under full scale (in dB, rounded up to a tenth), --norm, or floats.
void report_output_clipping(uint64_t clipped, double peak, const std::string &name) {
  if (!clipped) return;
  // (A value within half a step of full scale rounds over it: at least 0.)
  const double over_db = std::max(0.0, 20.0 * std::log10(peak));
  const double gain_db = std::max(0.1, std::ceil(over_db * 10.0) / 10.0);
  char text[160];
  std::snprintf(text, sizeof text, "the peak %.2f dB over full scale: lower the level (-g -%.1f, or --norm)",
                over_db, gain_db);
  std::cerr << "kezfx: " << name << ": clipped " << clipped << " samples, " << text
            << ", or keep it in floats (-e float)\n";
}

std::string output_name(const std::string &path) {
  return is_standard_stream(path) ? "standard output" : path;
}

// Runs one file's job with a progress line: what the job tells goes there,
// and the output's clipping after it.
int run_job(const FileJob &job, const char *label) {
  Progress progress(label, 0);
  const FileJobResult made = run_file_job(job, progress.report());
  progress.finish();
  report_output_clipping(made.clipped, made.clipped_peak,
                         job.null_output ? "the result" : output_name(job.output.string()));
  return 0;
}

// Reports each setting the provider stored otherwise than given.
void report_clamps(const HostStage &stage, const std::vector<NamedValue> &stored) {
  for (const NamedValue &given : stage.settings)
    for (const NamedValue &held : stored)
      if (held.param == given.param && held.value != given.value)
        std::cerr << "kezfx: " << stored_otherwise(*stage.provider, given.param, given.value, held.value)
                  << "\n";
}

// Text for an HTML page.
std::string html_text(std::string_view text) {
  std::string out;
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
  const std::vector<Provider> &providers = loaded_providers();
  std::vector<const Provider *> chosen;
  for (const auto &query : options.filters) {
    const Filter &named = find_filter(query);
    const Provider *p = find_exact(named.name, providers);
    if (p == nullptr) throw Failure("the module has no " + in_quotes(named.name));
    chosen.push_back(p);
  }
  if (options.filters.empty())
    for (const auto &p : providers) chosen.push_back(&p);

  const MixerSetup setup{options.rate, options.channels, 1024};
  if (options.json) {
    std::fputs(listing_json(chosen, setup).c_str(), stdout);
    return 0;
  }
  std::fputs(listing_text(chosen, setup).c_str(), stdout);
  if (options.filters.empty()) {
    std::fputs("(and the edit stages of apply's chain, in studio mode: kezfx help apply)\n", stdout);
    std::fputs(edit_words_summary(), stdout);
  }
  return 0;
}

// ---------------------------------------------------------------- apply

namespace {

// What apply's options ask of the mode: the options of one mode refused in
// the other, with what to give instead.
void check_mode(const ApplyOptions &o, const ChainSpec &chain) {
  if (o.host) {
    if (o.dither)
      throw UsageError("--dither is studio mode's: with --host the output is what the host's driver plays");
    for (const StageSpec &stage : chain) {
      if (stage.edit)
        throw UsageError(std::string(kez::engine::edit_word(stage.edit->kind)) +
                         " is a studio-mode stage: --host plays the module's filters alone (its level: -g or "
                         "--norm)");
      if (o.null_output) throw UsageError("-n runs the chain in studio mode: without --host");
    }
    for (const StageSpec &stage : chain)
      if (stage.layout == KEZ_LAYOUT_DUAL)
        throw UsageError(filter_of(stage).short_name +
                         " layout=dual runs an instance per channel in studio mode: --host plays the "
                         "module's own stereo form");
  } else {
    if (o.out.host_resampler)
      throw UsageError("--host-resampler plays the voice through the host's resampler: give --host too");
    if (o.period_frames)
      throw UsageError("--chunk sets how many frames the host mixes at a time: give --host too");
    if (!chain.empty() && !chain.front().edit && reads_voice_source(filter_of(chain.front()).name))
      throw UsageError(in_quotes(filter_of(chain.front()).name) +
                       " reads the 16-bit voice itself, as the host plays it: give --host (or use kezfx "
                       "resample)");
  }
  if (o.seed && !o.dither) throw UsageError("--seed seeds the dither: give --dither too");
}

// Dither shapes a rounding to 16 bits: an output of more has none to shape.
void check_dither(const ApplyOptions &o, const OutputFormat &format) {
  if (o.dither && format.encoding != Encoding::Pcm16)
    throw UsageError(
        "--dither is for 16-bit outputs: -e " +
        (o.format.encoding.empty() ? std::string("16 (or a type with sample sizes)") : o.format.encoding) +
        " keeps finer values than dither would help");
}

// What every command that writes a file takes the same way: its level,
// its end and the host's resampler.
void take_output_options(FileJob &job, const OutputOptions &out) {
  job.gain_db = out.gain_db;
  job.normalize = out.normalize;
  job.tail = parse_tail(out.tail);
  job.host_resampler = out.host_resampler;
}

FileJob apply_job(const ApplyOptions &o, std::string input, std::string output, OutputFormat format,
                  ChainSpec chain) {
  FileJob job;
  job.input = std::move(input);
  job.output = std::move(output);
  job.format = format;
  job.chain = std::move(chain);
  job.mode = o.host ? Mode::Host : Mode::Studio;
  job.rate = o.rate;
  if (o.channels) job.channels = static_cast<uint32_t>(*o.channels);
  take_output_options(job, o.out);
  job.allow_short = o.allow_short;
  job.period_frames = o.period_frames.value_or(1024);
  job.dither = o.dither;
  job.seed = o.seed.value_or(kDefaultDitherSeed);
  job.null_output = o.null_output;
  return job;
}

// Each input through the chain into the folder, in processes forked once the
// chain is read (and, in host mode, the module loaded): each file as `apply
// INPUT OUTPUT` writes it.
int run_apply_batch(const ApplyOptions &options, const ChainSpec &chain) {
  if (options.jobs && (*options.jobs < 1 || *options.jobs > 1024))
    throw UsageError("-j/--jobs takes 1 to 1024 files at a time");
  const std::vector<BatchFile> files = plan_batch(options.inputs, options.output_dir, options.format.type);
  // What does not depend on the file is checked once, before any is written.
  const FormatOptions &f = options.format;
  if (!f.type.empty())
    check_dither(options, output_format(files.front().output, f.type, f.encoding, f.quality, 2));
  else if (!f.encoding.empty())
    parse_encoding(f.encoding);
  std::error_code ec;
  if (fs::exists(options.output_dir, ec) && !fs::is_directory(options.output_dir, ec))
    throw Failure("cannot write into " + options.output_dir + ": it is not a folder");
  // Removed again if the batch ends with nothing in it.
  const MadeFolders made(options.output_dir);
  return run_batch(files, options.jobs.value_or(processors()), [&](const BatchFile &file) {
    const OutputFormat format = output_format(file.output, f.type, f.encoding, f.quality, 2);
    check_dither(options, format);
    return run_job(apply_job(options, file.input, file.output.string(), format, chain), "apply");
  });
}

}  // namespace

int run_apply(const ApplyOptions &options) {
  if (options.rate) check_rate(*options.rate);
  if (options.channels) check_channels(*options.channels);
  if (options.period_frames) check_period(*options.period_frames);
  check_output_options(options.out);
  ChainSpec chain = parse_chain(options.chain);
  if (chain.empty() && !options.dry) throw UsageError("no filter given (or --dry for none)");
  if (!chain.empty() && options.dry) throw UsageError("--dry takes no filter");
  check_mode(options, chain);
  // Host mode loads the module before anything is read (a batch's workers
  // then have it already).
  if (options.host) host_stages(chain, loaded_providers());
  if (!options.output_dir.empty()) return run_apply_batch(options, chain);
  if (options.null_output && options.dither)
    throw UsageError("-n writes nothing to dither: leave out --dither");
  if (options.stats && !options.output_dir.empty()) throw UsageError("--stats is for one file: leave out -o");
  // -n converts as -e says to count what would clip, and writes nothing.
  const std::string destination = options.null_output ? "-" : options.output;
  const OutputFormat format = output_format(destination, options.null_output ? "" : options.format.type,
                                            options.format.encoding, options.format.quality, 2);
  check_dither(options, format);
  FileJob job = apply_job(options, options.input, options.output, format, std::move(chain));
  if (!options.stats) return run_job(job, "apply");
  ResultStats stats(format.encoding);
  job.observe = [&stats](std::span<const double> values, uint32_t channels) { stats.add(values, channels); };
  Progress progress("apply", 0);
  const FileJobResult made = run_file_job(job, progress.report());
  progress.finish();
  std::cerr << stats.table(made.rate);
  if (!options.null_output)
    report_output_clipping(made.clipped, made.clipped_peak, output_name(job.output.string()));
  return 0;
}

// ---------------------------------------------------------------- resample

int run_resample(const ResampleOptions &options) {
  check_rate(options.rate);
  if (options.channels) check_channels(*options.channels);
  check_period(options.period_frames);
  check_output_options(options.out);
  if (find_exact(kInterpolatorName, loaded_providers()) == nullptr)
    throw Failure("the module has no " + in_quotes(kInterpolatorName));
  const Filter &interpolator = find_filter(kInterpolatorName);
  StageSpec stage{interpolator.index, KEZ_LAYOUT_DEFAULT, {}, std::nullopt};
  if (!options.order.empty()) {
    const std::string setting = "order=" + options.order;
    stage.values = parse_settings(std::span(&setting, 1), interpolator);
  }
  FileJob job;
  job.input = options.input;
  job.output = options.output;
  job.format =
      output_format(options.output, options.format.type, options.format.encoding, options.format.quality, 2);
  job.chain = {stage};
  job.mode = Mode::Host;
  job.rate = options.rate;
  if (options.channels) job.channels = static_cast<uint32_t>(*options.channels);
  take_output_options(job, options.out);
  job.allow_short = options.allow_short;
  job.period_frames = options.period_frames;
  run_job(job, "resample");
  std::cerr << "kezfx: note: resample converts as the module's interpolator does in a host engine, the "
               "images and aliases of its order included; for a clean conversion, kezfx apply -r "
            << options.rate << " " << options.input << " " << options.output << " --dry (libsoxr)\n";
  return 0;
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
CaptureFile inspect_capture(const fs::path &file) {
  CaptureFile f;
  std::error_code ec;
  f.size = fs::file_size(file, ec);
  if (ec) return {};
  std::ifstream in(file, std::ios::binary);
  unsigned char h[44] = {};
  in.read(reinterpret_cast<char *>(h), sizeof h);
  if (in.gcount() == 44 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 36, "data", 4) == 0) {
    f.header_data = h[40] | h[41] << 8 | h[42] << 16 | static_cast<uint64_t>(h[43]) << 24;
    f.header_ok = true;
  }
  return f;
}

// Cuts a capture's file to `data_bytes` of samples (or fills it up to them
// with silence, the byte `silence`), and its header to say so.
void trim_capture(const fs::path &file, uint64_t data_bytes, char silence, const std::string &shown) {
  std::error_code ec;
  const uint64_t held = fs::file_size(file, ec) - 44;
  if (!ec && held >= data_bytes) fs::resize_file(file, 44 + data_bytes, ec);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  if (!ec && held < data_bytes) {
    f.seekp(0, std::ios::end);
    const std::string fill(static_cast<size_t>(data_bytes - held), silence);
    f.write(fill.data(), static_cast<std::streamsize>(fill.size()));
  }
  auto put32 = [&f](std::streamoff at, uint64_t v) {
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    f.seekp(at);
    f.write(bytes, 4);
  };
  put32(4, data_bytes + 36);
  put32(40, data_bytes);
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
  const std::vector<Provider> &providers = loaded_providers();
  const Provider *capture = find_exact(kCaptureName, providers);
  if (capture == nullptr) throw Failure("the module has no " + in_quotes(kCaptureName));
  const ChainSpec chain = parse_chain(options.chain);
  const std::vector<HostStage> stages = host_stages(chain, providers);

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
  for (const std::string &line : unchanged_stages(chain, setup.rate, setup.channels, Mode::Host))
    std::cerr << "kezfx: " << line << "\n";
  const TailRule tail = tail_rule(parse_tail(options.out.tail), stage_values(stages, setup), setup.rate);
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
  const HostPlayed made = play_host(
      source, stages, setup, options.out.gain_db, options.out.normalize, tail, progress.report(),
      [](std::span<const int32_t>) {}, &target);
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
    in->check_complete(options.allow_short, progress.report());
    if (in->clipped())
      progress.message("kezfx: " + in->name() + ": " + std::to_string(in->clipped()) +
                       " samples beyond full scale clipped to 16 bits");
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
  const ChainSpec chain = parse_chain(options.filter);
  if (chain.empty()) throw UsageError("plot takes a filter, or a chain of them");
  const std::vector<HostStage> stages = host_stages(chain, loaded_providers());
  const HostStage &stage = stages.front();
  // A chain has one chart: its frequency response.
  const bool whole_chain = stages.size() > 1;
  if (whole_chain && options.sweep) throw UsageError("--sweep draws one filter's response over time");
  const ChartKind kind = options.sweep                     ? ChartKind::Sweep
                         : options.response || whole_chain ? ChartKind::Response
                                                           : own_chart(*stage.provider);
  if (kind != ChartKind::Response && !options.method.empty())
    throw UsageError("--method measures a frequency response; the " + std::string(chart_name(kind)) +
                     " chart has its own signal");
  if (options.points != 0 && kind != ChartKind::Sweep &&
      !(kind == ChartKind::Response && method == Method::Sine))
    throw UsageError(
        "--points counts the sines (--method sine) or a sweep's rows; an impulse is measured "
        "at every bin of its FFT");
  std::string names;
  for (const HostStage &s : stages) names += (names.empty() ? "" : "-") + short_name(s.provider->name);
  const std::string output =
      !options.output.empty() ? options.output : names + "-" + std::string(chart_name(kind)) + ".svg";
  const ImageFormat format = image_format(output);
  if (const auto why = charts_unavailable(format))
    throw Failure("cannot draw " + output + ": " + *why + "; " + std::string(kGnuplotHint));

  MeasureSetup setup;
  setup.mixer = {options.rate, options.channels, 1024};
  setup.method = method;
  setup.level_db = options.level_db;
  if (options.points) setup.points = options.points;
  for (const HostStage &s : stages) report_clamps(s, stored_settings(s, setup.mixer));

  Progress progress("plot", 0);
  if (kind == ChartKind::Sweep) {
    const SweepChart chart = measure_sweep_chart(stage, setup, options.sweep_seconds, progress);
    progress.finish();
    draw_sweep(output, chart);
    std::fprintf(stderr, "kezfx: wrote %s\n", output.c_str());
    return 0;
  }
  const MeasuredChart made = whole_chain ? measure_chain_chart(stages, setup, progress)
                                         : measure_chart(stage, kind, setup, progress);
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

// The demo plays each effect at its defaults, but for one whose defaults
// are its identity: the surround encoder's front position leaves the voice
// as it is, so the demo places it half way to the rear.
std::vector<NamedValue> demo_settings(const Provider &p) {
  if (p.effect != nullptr && std::string_view(p.effect->name) == "Dolby Surround Filter")
    return {{"FB Pan", 0.5f}};
  return {};
}

std::string settings_text(const std::vector<NamedValue> &settings) {
  if (settings.empty()) return "at its defaults";
  std::string out = "with";
  for (const NamedValue &s : settings) out += " " + in_quotes(s.param) + " " + format_float(s.value);
  return out;
}

// What an apply of the stage would say of it leaving the voice unchanged
// (nothing, by demo_settings): said all the same, should a table change.
void say_unchanged(const HostStage &stage, const MixerSetup &mixer) {
  const auto index = stage.provider->effect ? find_effect(*stage.provider->effect) : std::nullopt;
  if (!index) return;
  StageSpec asked{*index, KEZ_LAYOUT_DEFAULT, {}, std::nullopt};
  for (const NamedValue &s : stage.settings)
    if (const auto param = kez::engine::find_param(*stage.provider->effect, std::string_view(s.param)))
      asked.values.push_back({*param, s.value});
  for (const std::string &line : unchanged_stages({asked}, mixer.rate, mixer.channels, Mode::Host))
    std::cerr << "kezfx: demo: " << line << "\n";
}

// Everything the demo writes into `dir`: the voice, each effect's output and
// charts, the capture, the page; and what each file is.
std::vector<DemoFile> write_demo(const fs::path &dir, const DemoOptions &options, ImageFormat image,
                                 const std::optional<std::string> &no_charts, const std::string &missing,
                                 const std::vector<Provider> &providers) {
  constexpr int32_t kRate = 48000;
  const auto voice = builtin_voice(kRate, options.seconds);
  std::vector<DemoFile> made;
  write_pcm16(dir / "voice.wav", voice, kRate, 2);
  made.push_back({"voice.wav", "the built-in voice, dry"});

  MeasureSetup setup;
  setup.mixer = {kRate, 2, 1024};
  const auto wav16 = output_format("x.wav", Encoding::Pcm16, 2);
  Progress progress("demo", providers.size());
  Progress quiet("", 0, false);
  for (const Provider &p : providers) {
    const std::string name = short_name(p.name);
    if (p.per_sample) {
      const HostStage stage{&p, demo_settings(p)};
      say_unchanged(stage, setup.mixer);
      Source source{false, 2, kRate, voice, {}};
      if (reads_voice_source(p.name)) {
        // It replaces the host's resampler: give it a voice to resample, and
        // the host's own resampling of the same voice beside it.
        source.rate = 32000;
        source.pcm16 = builtin_voice(source.rate, options.seconds);
        const MixAudio host = render_chain(source, {}, setup.mixer, quiet.report());
        write_audio(dir / "voice-32k-host-resampler.wav", host, wav16);
        made.push_back(
            {"voice-32k-host-resampler.wav", "the voice at 32 kHz, resampled to 48 kHz by the host"});
      }
      const MixAudio out = render_chain(std::move(source), {stage}, setup.mixer, quiet.report());
      const uint64_t clipped = write_audio(dir / (name + ".wav"), out, wav16);
      made.push_back(
          {name + ".wav", p.name + " " + settings_text(stage.settings) +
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
      render_chain(Source{false, 2, kRate, voice, {}}, {}, setup.mixer, quiet.report(), &target);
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
  // The live page of the wasm build, when KEZFX_WEB_PAGE names its folder.
  const char *live = std::getenv("KEZFX_WEB_PAGE");
  if (live != nullptr && fs::is_directory(live)) {
    fs::copy(live, dir / "live", fs::copy_options::recursive);
    html << "<p><a href=\"live/index.html\">The effects live</a> (served: python3 -m http.server)</p>\n";
    made.push_back({"live/", "the effects live in the browser, from a server of this folder"});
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
  const std::vector<Provider> &providers = loaded_providers();
  // Made aside and moved into place when complete.
  PendingFolder folder(options.output);
  std::vector<DemoFile> made;
  try {
    made = write_demo(folder.path(), options, image, no_charts, missing, providers);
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
