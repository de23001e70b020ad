#include "commands.h"

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "audio_io.h"
#include "charts.h"
#include "listing_json.h"
#include "measure.h"
#include "plot.h"
#include "progress.h"
#include "render.h"
#include "voice.h"

namespace kezfx {
namespace {

// The module, loaded through the reference host for the life of a command.
struct Loaded {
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
void check_tail(double seconds) {
  if (!(seconds >= 0 && seconds <= 600)) throw UsageError("the tail must be 0 to 600 seconds");
}

std::string channels_word(uint32_t channels) { return channels == 2 ? "stereo" : "mono"; }

// Input rounded to a 16-bit voice may have clipped (an exact mix plays as it is).
void report_input_clipping(const AudioReader &input, const StreamSource &source, Progress &progress) {
  if (input.clipped() && !source.is_mix)
    progress.message("kezfx: " + input.path().string() + ": " + std::to_string(input.clipped()) +
                     " samples beyond full scale clipped to 16 bits");
}

void report_output_clipping(uint64_t clipped, const std::string &path) {
  if (clipped) std::cerr << "kezfx: " << path << ": clipped " << clipped << " samples\n";
}

// Streams an input file through the chain into an output file: the file
// appears only when the input was read whole and the output written whole.
int render_file(const std::string &input_path, const std::string &output_path, const OutputFormat &format,
                const std::vector<Stage> &stages, std::optional<int32_t> rate,
                std::optional<int32_t> channels, uint32_t period_frames, double tail_seconds,
                bool allow_short, const char *label) {
  AudioReader in(input_path);
  const MixerSetup setup{rate.value_or(in.rate()), static_cast<uint32_t>(channels.value_or(in.channels())),
                         period_frames};
  const StreamSource source = with_tail(stream_of(in, stages, setup.rate), tail_seconds);
  const auto expected = expected_frames(source, setup.rate);
  AudioWriter out(output_path, format, setup.rate, setup.channels, expected);
  Progress progress(label, expected.value_or(0));
  stream_chain(source, stages, setup, progress, [&out](std::span<const int32_t> mix) { out.write(mix); });
  in.check_complete(allow_short, progress);
  report_input_clipping(in, source, progress);
  progress.finish();
  report_output_clipping(out.commit(), output_path);
  return 0;
}

// Reports each setting the provider stored otherwise than given.
void report_clamps(const Stage &stage, const std::vector<Setting> &stored) {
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
  Loaded m;
  std::vector<const Provider *> chosen;
  for (const auto &query : options.filters) chosen.push_back(&find_filter(query, m.providers));
  if (options.filters.empty())
    for (const auto &p : m.providers) chosen.push_back(&p);

  const MixerSetup setup{options.rate, options.channels, 1024};
  if (options.json) {
    std::fputs(listing_json(chosen, setup).c_str(), stdout);
    return 0;
  }
  std::fputs(listing_text(chosen, setup).c_str(), stdout);
  return 0;
}

// ---------------------------------------------------------------- apply

int run_apply(const ApplyOptions &options) {
  if (options.rate) check_rate(*options.rate);
  if (options.channels) check_channels(*options.channels);
  check_period(options.period_frames);
  check_tail(options.tail_seconds);
  Loaded m;
  const auto stages = parse_chain(options.chain, m.providers);
  if (stages.empty() && !options.dry) throw UsageError("no filter given (or --dry for none)");
  if (!stages.empty() && options.dry) throw UsageError("--dry takes no filter");
  const OutputFormat format = output_format(options.output, parse_encoding(options.encoding), 2);
  return render_file(options.input, options.output, format, stages, options.rate, options.channels,
                     options.period_frames, options.tail_seconds, options.allow_short, "apply");
}

// ---------------------------------------------------------------- resample

int run_resample(const ResampleOptions &options) {
  check_rate(options.rate);
  if (options.channels) check_channels(*options.channels);
  check_period(options.period_frames);
  Loaded m;
  const Provider *interpolator = find_exact(kInterpolatorName, m.providers);
  if (interpolator == nullptr) throw Failure("the module has no " + in_quotes(kInterpolatorName));
  Stage stage{interpolator, {}};
  if (!options.order.empty()) {
    const std::string setting = "order=" + options.order;
    stage.settings = parse_settings(std::span(&setting, 1), *interpolator);
  }
  const OutputFormat format = output_format(options.output, parse_encoding(options.encoding), 2);
  return render_file(options.input, options.output, format, {stage}, options.rate, options.channels,
                     options.period_frames, 0.0, options.allow_short, "resample");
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

}  // namespace

int run_capture(const CaptureOptions &options) {
  if (options.rate) check_rate(*options.rate);
  if (options.channels) check_channels(*options.channels);
  check_period(options.period_frames);
  check_tail(options.tail_seconds);
  if (!(options.seconds > 0 && options.seconds <= 600))
    throw UsageError("the voice must last 0 to 600 seconds");
  const int bits = parse_capture_bits(options.bits);
  if (lower(fs::path(options.output).extension().string()) != ".wav")
    throw UsageError("cannot capture to '" + options.output + "': a capture writes a .wav file");
  Loaded m;
  const Provider *capture = find_exact(kCaptureName, m.providers);
  if (capture == nullptr) throw Failure("the module has no " + in_quotes(kCaptureName));
  const auto stages = parse_chain(options.chain, m.providers);

  std::unique_ptr<AudioReader> in;
  Source voice;
  StreamSource source;
  MixerSetup setup{options.rate.value_or(48000), static_cast<uint32_t>(options.channels.value_or(2)),
                   options.period_frames};
  if (!options.input.empty()) {
    in = std::make_unique<AudioReader>(options.input);
    if (!options.rate) setup.rate = in->rate();
    if (!options.channels) setup.channels = in->channels();
    source = stream_of(*in, stages, setup.rate);
  } else {
    voice.channels = 2;
    voice.rate = 48000;
    voice.pcm16 = builtin_voice(voice.rate, options.seconds);
    source = stream_of(voice);
  }
  source = with_tail(std::move(source), options.tail_seconds);

  PendingFile pending(options.output);
  ::close(pending.release_fd());
  const CaptureTarget target{capture, pending.temp_path().string(), bits, options.output};
  Progress progress("capture", expected_frames(source, setup.rate).value_or(0));
  const StreamResult made = stream_chain(
      source, stages, setup, progress, [](std::span<const int32_t>) {}, &target);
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
    throw Failure("cannot capture to " + options.output + ": " + cause);
  }
  if (in) {
    in->check_complete(options.allow_short, progress);
    report_input_clipping(*in, source, progress);
  }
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
  if (!options.data.empty()) {
    PendingFile pending(options.data);
    ::close(pending.release_fd());
    write_chart_table(pending.temp_path(), made.chart);
    pending.commit();
  }
  draw_chart(output, made.chart);
  std::fprintf(stderr, "kezfx: wrote %s\n", output.c_str());
  if (made.design_deviation)
    std::fprintf(stderr, "kezfx: measured within %s dB of the design\n",
                 format_double(*made.design_deviation, 3).c_str());
  return 0;
}

// ---------------------------------------------------------------- demo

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
  Loaded m;
  // Made aside and moved into place when complete.
  PendingFolder folder(options.output);
  const fs::path &dir = folder.path();

  constexpr int32_t kRate = 48000;
  const auto voice = builtin_voice(kRate, options.seconds);
  struct Made {
    std::string file;
    std::string what;
  };
  std::vector<Made> made;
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
  // Without gnuplot: what is missing and how to get it, on the page and on stderr.
  const std::string missing =
      no_charts ? *no_charts + "; for them, " + std::string(kGnuplotHint) + " and run kezfx demo again" : "";
  {
    std::ofstream html(dir / "index.html");
    html << "<!doctype html>\n<meta charset=\"utf-8\">\n<title>kezfx demo</title>\n"
         << "<style>body{font-family:sans-serif;max-width:70em;margin:2em auto}img{max-width:100%}</style>\n"
         << "<h1>kezfx demo</h1>\n";
    if (no_charts) html << "<p><strong>No charts: " << html_text(missing) << ".</strong></p>\n";
    for (const Made &f : made) {
      html << "<h3>" << html_text(f.file) << "</h3><p>" << html_text(f.what) << "</p>\n";
      if (f.file.ends_with(".wav"))
        html << "<audio controls src=\"" << html_text(f.file) << "\"></audio>\n";
      else
        html << "<img src=\"" << html_text(f.file) << "\" alt=\"" << html_text(f.what) << "\">\n";
    }
    html.close();
    if (!html) throw Failure("cannot write " + (fs::path(options.output) / "index.html").string());
    made.push_back({"index.html", "all of it on one page"});
  }
  folder.commit();

  const fs::path where = fs::absolute(options.output).lexically_normal();
  std::fprintf(stderr, "kezfx: demo written to %s\n", where.c_str());
  for (const Made &f : made) std::fprintf(stderr, "  %-36s %s\n", f.file.c_str(), f.what.c_str());
  if (no_charts) std::fprintf(stderr, "kezfx: no charts: %s\n", missing.c_str());
  return 0;
}

}  // namespace kezfx
