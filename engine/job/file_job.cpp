#include "engine/job/file_job.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/chain.h"
#include "engine/files/rate_converter.h"
#include "engine/final_conversion.h"
#include "engine/host/module.h"
#include "engine/names.h"
#include "filters/effects.h"

namespace kez::engine {

void refuse_own_output(const fs::path &input, const fs::path &output) {
  if (is_standard_stream(input) || is_standard_stream(output)) return;
  const auto in = file_identity(input);
  if (!in || file_identity(output) != in) return;
  throw UsageError(as_typed(input.string()) + " would be its own output" +
                   (output == input ? "" : " (as " + as_typed(output.string()) + ")") +
                   ": write it to another file");
}

std::optional<uint64_t> planned_frames(std::optional<uint64_t> declared, int32_t rate, int32_t output_rate,
                                       const TailRule &tail, bool longest) {
  if (!declared) return std::nullopt;
  const uint64_t ring_out = longest && tail.ring_out ? tail.longest_frames : 0;
  return frames_at_rate(*declared, rate, output_rate) + tail.fixed_frames + ring_out;
}

namespace {

double gain_of(double gain_db) { return level_factor(gain_db); }

// Input rounded to a 16-bit voice may have clipped (an exact mix plays as it
// is, and a converted input in full).
void report_input_clipping(const AudioReader &input, const JobReport &report) {
  if (input.clipped())
    report.say(input.name() + ": " + std::to_string(input.clipped()) +
               " samples beyond full scale clipped to 16 bits");
}

}  // namespace

// ---------------------------------------------------------------- host mode

HostPlayed play_host(const std::function<StreamSource()> &source, const std::vector<HostStage> &stages,
                     const MixerSetup &setup, double gain_db, bool normalize, const TailRule &tail,
                     const JobReport &report, const MixSink &sink, const CaptureTarget *capture) {
  double gain = gain_of(gain_db);
  TailRule rule = tail;
  if (normalize) {
    OutputEnd first(setup.channels, setup.rate, tail, OutputEnd::Level::Normalized);
    stream_chain(source(), stages, setup, report, [](std::span<const int32_t>) {}, nullptr, false, {&first});
    gain = first.normalizing_gain();
    rule = TailRule{.fixed_frames = first.frames() - first.input_frames()};
  }
  OutputEnd end(setup.channels, setup.rate, rule);
  const StreamResult made =
      stream_chain(source(), stages, setup, report, sink, capture, normalize, {&end, gain});
  return {end.frames(), made.captured_bytes};
}

std::vector<StageValues> stage_values(const std::vector<HostStage> &stages, const MixerSetup &setup) {
  std::vector<StageValues> out;
  for (const HostStage &stage : stages) {
    StageValues values{stage.provider->effect, {}};
    // Only an effect that rings has values the tail rules read.
    if (values.effect != nullptr && rings(*values.effect))
      for (const NamedValue &held : stored_settings(stage, setup)) values.stored.push_back(held.value);
    if (values.effect != nullptr) out.push_back(std::move(values));
  }
  return out;
}

namespace {

FileJobResult run_host_job(const FileJob &job, const JobReport &report) {
  const std::vector<HostStage> stages = host_stages(job.chain, loaded_providers());
  AudioReader in(job.input, job.normalize);
  const MixerSetup setup{job.rate.value_or(in.rate()), job.channels.value_or(in.channels()),
                         job.period_frames};
  check_output_rate(job.output, job.format, setup.rate);
  for (const std::string &line : unchanged_stages(job.chain, setup.rate, setup.channels, Mode::Host))
    report.say(line);
  const TailRule tail = tail_rule(job.tail, stage_values(stages, setup), setup.rate);
  AudioWriter out(job.output, job.format, setup.rate, setup.channels,
                  planned_frames(in.declared_frames(), in.rate(), setup.rate, tail, true));
  const uint64_t passes = job.normalize ? 2 : 1;
  report.plan(passes * planned_frames(in.declared_frames(), in.rate(), setup.rate, tail, false).value_or(0));
  bool again = false;
  const HostPlayed played = play_host(
      [&] {
        if (again) in.rewind();
        again = true;
        return first_source(in, stages, setup.rate, job.host_resampler);
      },
      stages, setup, job.gain_db, job.normalize, tail, report,
      [&out](std::span<const int32_t> mix) { out.write(mix); });
  in.check_complete(job.allow_short, report);
  report_input_clipping(in, report);
  const uint64_t clipped = out.commit();
  return {played.frames, clipped, out.clipped_peak(), setup.rate};
}

// ---------------------------------------------------------------- studio mode

constexpr size_t kBlockFrames = 4096;

// The input as the studio chain takes it: floats at the output's rate and
// channels. Each value is read as a float (8-, 16- and 24-bit integers and
// floats exactly, wider values rounded once), its channels made the
// output's (one channel on both; two as (L + R) / 2, computed in double and
// rounded once), then, at another rate, converted by libsoxr and rounded to
// a float once more.
class StudioSource {
 public:
  StudioSource(AudioReader &in, uint32_t channels, int32_t rate) : in_(in), channels_(channels) {
    if (in.rate() != rate)
      converter_ = std::make_unique<RateConverter>(
          [this](std::span<double> values) {
            floats_.resize(values.size());
            const size_t got = read_at_input_rate(floats_.data(), values.size() / channels_);
            std::copy_n(floats_.begin(), got * channels_, values.begin());
            return got;
          },
          channels, in.rate(), rate);
  }

  // Up to `frames` frames into `out`; 0 at the end.
  size_t read(float *out, size_t frames) {
    if (!converter_) return read_at_input_rate(out, frames);
    values_.resize(frames * channels_);
    const size_t got = converter_->read(values_);
    for (size_t i = 0; i < got * channels_; ++i) out[i] = static_cast<float>(values_[i]);
    return got;
  }

 private:
  // The input's floats in the output's channels.
  size_t read_at_input_rate(float *out, size_t frames) {
    const uint32_t from = in_.channels();
    if (from == channels_) return in_.read_float(std::span(out, frames * channels_));
    raw_.resize(frames * from);
    const size_t got = in_.read_float(raw_);
    for (size_t f = 0; f < got; ++f) {
      if (from == 1)
        out[2 * f] = out[2 * f + 1] = raw_[f];
      else
        out[f] = static_cast<float>((static_cast<double>(raw_[2 * f]) + raw_[2 * f + 1]) * 0.5);
    }
    return got;
  }

  AudioReader &in_;
  uint32_t channels_;
  std::unique_ptr<RateConverter> converter_;
  std::vector<float> raw_, floats_;
  std::vector<double> values_;
};

struct ChainCloser {
  void operator()(Chain *chain) const { Chain::destroy(chain); }
};
using OwnedChain = std::unique_ptr<Chain, ChainCloser>;

// A mono or stereo stage on a chain of the other kind takes the chain's own.
kez_layout layout_on(kez_layout asked, uint32_t channels) {
  if (channels == 1) return KEZ_LAYOUT_DEFAULT;
  return asked == KEZ_LAYOUT_MONO ? KEZ_LAYOUT_DEFAULT : asked;
}

// The studio chain of the job's stages, its settings given in order; a
// value stored otherwise than given is reported.
OwnedChain open_studio_chain(const ChainSpec &wanted, int32_t rate, uint32_t channels,
                             const JobReport &report, bool quiet = false) {
  Chain *made = nullptr;
  if (Chain::create(rate, channels, nullptr, &made) != KEZ_OK)
    throw Failure("cannot open a chain at " + std::to_string(rate) + " Hz");
  OwnedChain chain(made);
  for (const StageSpec &stage : wanted) {
    if (stage.edit) {
      if (chain->add_edit(*stage.edit, nullptr) != KEZ_OK) throw UsageError(chain->last_error());
      continue;
    }
    const Effect &effect = *effects::all()[stage.effect];
    uint32_t index = 0;
    if (chain->add_effect(stage.effect, layout_on(stage.layout, chain->output_channels()), &index) != KEZ_OK)
      throw UsageError(chain->last_error());
    for (const StageSpec::Value &v : stage.values) {
      const float stored = chain->set_param(index, v.param, v.value);
      // (A NaN stores nothing: the value held stays, unremarked.)
      if (stored != v.value && !std::isnan(v.value) && !quiet)
        report.say(
            stored_otherwise(short_name_of(stage.effect), effect.params[v.param].symbol, v.value, stored));
    }
  }
  return chain;
}

std::vector<std::string> unchanged_stages(const Chain &chain) {
  std::vector<std::string> out;
  for (uint32_t s = 0; s < chain.stage_count(); ++s) {
    if (chain.stage(s)->is_edit) continue;
    if (const std::string why = unchanged_reason(*chain.stage(s)); !why.empty())
      out.push_back(unchanged_text(short_name_of(chain.stage(s)->effect_index), why));
  }
  return out;
}

// Whether an edit ends what reaches the output: a fade-out (silence after
// it) or a trim's length.
bool closes_signal(const Stage &stage) {
  if (!stage.is_edit) return false;
  const kez_edit &e = stage.edit.given;
  return (e.kind == KEZ_EDIT_FADE && stage.edit.second > 0) ||
         (e.kind == KEZ_EDIT_TRIM && !stage.edit.open_ended);
}

// The effects the tail rules judge: those after the last stage that closes
// the signal (whatever rang before it is cut there).
std::vector<StageValues> stage_values(const Chain &chain) {
  uint32_t from = 0;
  for (uint32_t s = 0; s < chain.stage_count(); ++s)
    if (closes_signal(*chain.stage(s))) from = s + 1;
  std::vector<StageValues> out;
  for (uint32_t s = from; s < chain.stage_count(); ++s) {
    if (chain.stage(s)->is_edit) continue;
    StageValues values{chain.stage(s)->effect, {}};
    for (uint32_t p = 0; p < values.effect->params.size(); ++p)
      values.stored.push_back(chain.get_param(s, p));
    out.push_back(std::move(values));
  }
  return out;
}

// One pass of the input through the chain, scaled by `gain`, into the sink
// for as long as `end` takes frames; silence follows the input.
void studio_pass(AudioReader &in, Chain &chain, int32_t rate, double gain, OutputEnd &end,
                 const std::function<void(std::span<const double>)> &sink, const JobReport &report) {
  const uint32_t channels = chain.channels();
  const uint32_t out_channels = chain.output_channels();
  StudioSource source(in, channels, rate);
  Block<float> floats(kBlockFrames * channels);
  Block<double> exact(kBlockFrames * out_channels);
  uint64_t fed = 0;
  bool ended = false;
  // Takes `frames` frames of results; false once the output has ended.
  auto give = [&](size_t frames) {
    const std::span<double> made(exact.data(), frames * out_channels);
    if (gain != 1.0)
      for (double &v : made) v *= gain;
    const size_t taken = end.take(std::span<const double>(made));
    if (taken > 0) {
      sink(made.first(taken * out_channels));
      report.advance(taken);
    }
    return !end.reached();
  };
  while (!end.reached()) {
    size_t frames = 0;
    if (!ended) {
      frames = source.read(floats.data(), kBlockFrames);
      fed += frames;
      if (frames == 0) {
        ended = true;
        // With edits, the output's signal is what the chain makes of the input's.
        end.input_ended(chain.has_edits() ? chain.output_length() : fed, rate);
        if (end.reached()) break;
        std::fill(floats.begin(), floats.end(), 0.0f);
      }
    }
    if (ended) frames = kBlockFrames;
    if (!chain.has_edits()) {
      chain.process_exact(floats.data(), exact.data(), frames);
      give(frames);
      continue;
    }
    // Frames in and out differ: the block is taken as the output has room.
    size_t offset = 0;
    for (bool more = true; more;) {
      size_t used = 0;
      size_t made = 0;
      if (chain.run_exact(floats.data() + offset * channels, frames - offset, &used, exact.data(),
                          kBlockFrames, &made) != KEZ_OK)
        throw Failure(chain.last_error());
      offset += used;
      if (made > 0 && !give(made)) return;
      more = offset < frames || made == kBlockFrames;
    }
  }
}

// The input's length at the chain's rate, for the edits that need it: as
// its header declares it, or counted in a pass of its own.
uint64_t signal_length(AudioReader &in, int32_t rate, bool allow_short) {
  if (in.declared_frames() && !allow_short) return frames_at_rate(*in.declared_frames(), in.rate(), rate);
  std::vector<float> values(kBlockFrames * in.channels());
  uint64_t frames = 0;
  for (size_t got; (got = in.read_float(values)) > 0;) frames += got / in.channels();
  in.rewind();
  return frames_at_rate(frames, in.rate(), rate);
}

// A sink that writes nothing and counts what the output's encoding would
// clip.
struct NullOutput {
  explicit NullOutput(Encoding encoding) {
    counts = encoding == Encoding::Pcm16 || encoding == Encoding::Pcm24;
    init_converter(converter, encoding == Encoding::Pcm16 ? KEZ_FORMAT_PCM16 : KEZ_FORMAT_PCM24, false, 0);
  }
  void write(std::span<const double> values) {
    if (!counts) return;
    scratch.resize(values.size());
    const uint64_t before = converter.clipped;
    run_converter(converter, values.data(), scratch.data(), values.size());
    if (converter.clipped != before)
      for (const double v : values) clipped_peak = std::max(clipped_peak, std::abs(v));
  }
  uint64_t clipped() const { return converter.clipped; }

  double clipped_peak = 0.0;  // the largest value of a block that clipped (full scale 1)
  bool counts = false;
  kez_converter converter{};
  std::vector<int32_t> scratch;
};

FileJobResult run_studio_job(const FileJob &job, const JobReport &report) {
  const bool passes =
      job.normalize || std::any_of(job.chain.begin(), job.chain.end(),
                                   [](const StageSpec &s) { return needs_pass(s) || needs_length(s); });
  AudioReader in(job.input, passes);
  const int32_t rate = job.rate.value_or(in.rate());
  const uint32_t channels = job.channels.value_or(in.channels());
  if (!job.null_output) check_output_rate(job.output, job.format, rate);
  const OwnedChain chain = open_studio_chain(job.chain, rate, channels, report);
  if (chain->has_edits()) chain->set_length(signal_length(in, rate, job.allow_short));
  const uint32_t out_channels = chain->output_channels();
  for (const std::string &line : unchanged_stages(*chain)) report.say(line);
  const TailRule tail = tail_rule(job.tail, stage_values(*chain), rate);
  std::optional<uint64_t> declared = in.declared_frames();
  if (chain->has_edits()) declared.reset();
  std::optional<AudioWriter> out;
  NullOutput null_output(job.format.encoding);
  if (!job.null_output)
    out.emplace(job.output, job.format, rate, out_channels,
                planned_frames(declared, in.rate(), rate, tail, true),
                OutputDither{job.dither && job.format.encoding == Encoding::Pcm16, job.seed});
  uint64_t pass_count = job.normalize ? 2 : 1;
  for (const StageSpec &s : job.chain) pass_count += needs_pass(s) ? 1 : 0;
  report.plan(pass_count * planned_frames(in.declared_frames(), in.rate(), rate, tail, false).value_or(0));
  TailRule rule = tail;
  // A first pass for each norm stage, in order, to find the peak of what
  // reaches it; the output's length is the first pass's.
  bool measured = false;
  for (uint32_t s = 0; s < chain->stage_count(); ++s) {
    const Stage &stage = *chain->stage(s);
    if (!stage.is_edit || stage.edit.given.kind != KEZ_EDIT_NORM || stage.edit.given.peak != 0.0) continue;
    OutputEnd first(out_channels, rate, rule);
    studio_pass(
        in, *chain, rate, 1.0, first, [](std::span<const double>) {}, report);
    if (!measured) rule = TailRule{.fixed_frames = first.frames() - first.input_frames()};
    measured = true;
    kez_edit record = stage.edit.given;
    record.peak = found_peak(stage.edit);
    if (record.peak == 0.0) record.peak = 0x1p-26 * 0x1p-26;  // silence: nothing to scale, found
    in.rewind();
    if (chain->set_edit(s, record) != KEZ_OK || chain->reset() != KEZ_OK) throw Failure(chain->last_error());
  }
  double gain = gain_of(job.gain_db);
  if (job.normalize) {
    OutputEnd first(out_channels, rate, rule, OutputEnd::Level::Normalized);
    studio_pass(
        in, *chain, rate, 1.0, first, [](std::span<const double>) {}, report);
    gain = first.normalizing_gain();
    rule = TailRule{.fixed_frames = first.frames() - first.input_frames()};
    in.rewind();
    if (chain->reset() != KEZ_OK) throw Failure(chain->last_error());
  }
  OutputEnd end(out_channels, rate, rule);
  studio_pass(
      in, *chain, rate, gain, end,
      [&](std::span<const double> values) {
        if (out)
          out->write_exact(values);
        else
          null_output.write(values);
        if (job.observe) job.observe(values, out_channels);
      },
      report);
  in.check_complete(job.allow_short, report);
  if (!out) return {end.frames(), null_output.clipped(), null_output.clipped_peak, rate};
  const uint64_t clipped = out->commit();
  return {end.frames(), clipped, out->clipped_peak(), rate};
}

}  // namespace

std::vector<std::string> unchanged_stages(const ChainSpec &wanted, int32_t rate, uint32_t channels,
                                          Mode mode) {
  ChainSpec played;
  for (StageSpec stage : wanted) {
    // The interpolator reads the voice itself: no stage of a studio chain.
    if (effects::all()[stage.effect]->process == nullptr) continue;
    if (mode == Mode::Host) stage.layout = channels == 2 ? KEZ_LAYOUT_STEREO : KEZ_LAYOUT_DEFAULT;
    played.push_back(std::move(stage));
  }
  return unchanged_stages(*open_studio_chain(played, rate, channels, JobReport{}, true));
}

FileJobResult run_file_job(const FileJob &job, const JobReport &report) {
  if (job.mode == Mode::Host) {
    for (const StageSpec &stage : job.chain)
      if (stage.edit)
        throw UsageError(std::string(edit_word(stage.edit->kind)) +
                         " is a studio-mode stage: host mode plays the module's filters alone (for a level, "
                         "--host takes -g and --norm)");
    if (job.null_output) throw UsageError("-n runs in studio mode: without --host");
  }
  if (!job.null_output) refuse_own_output(job.input, job.output);
  return job.mode == Mode::Host ? run_host_job(job, report) : run_studio_job(job, report);
}

}  // namespace kez::engine
