#include "engine/host/stream_chain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "engine/files/output_end.h"
#include "engine/files/rate_converter.h"
#include "framework/numeric.h"

namespace kez::engine {

using kez::host::Mixer;
using kez::host::ProviderRecord;

StreamSource stream_of(const Source &source) {
  StreamSource s;
  s.is_mix = source.is_mix;
  s.channels = source.channels;
  s.rate = source.rate;
  s.frames = source.frames();
  const size_t channels = source.channels;
  auto copy_from = [channels](const auto &data) {
    return [&data, channels, at = size_t{0}](auto values) mutable {
      const size_t n = std::min(values.size(), data.size() - at) / channels * channels;
      std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), n, values.begin());
      at += n;
      return n / channels;
    };
  };
  if (source.is_mix)
    s.read_mix = copy_from(source.mix);
  else
    s.read16 = copy_from(source.pcm16);
  return s;
}

namespace {

bool first_takes_mix(const std::vector<HostStage> &stages) {
  return stages.empty() || !reads_voice_source(stages.front().provider->name);
}

// The input at `rate` as a mix at `output_rate`: libsoxr's values rounded
// to nearest mix values (ties to even), kept within 32 bits.
StreamSource converted(ValueReader input, uint32_t channels, int32_t rate, int32_t output_rate) {
  auto converter = std::make_shared<RateConverter>(std::move(input), channels, rate, output_rate);
  StreamSource s;
  s.is_mix = true;
  s.channels = channels;
  s.rate = output_rate;
  s.read_mix = [converter, channels, values = std::vector<double>()](std::span<int32_t> mix) mutable {
    values.resize(mix.size());
    const size_t frames = converter->read(values);
    for (size_t i = 0; i < frames * channels; ++i)
      mix[i] = kez::round_clamped(values[i] * kMixFullScale, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max());
    return frames;
  };
  return s;
}

}  // namespace

StreamSource stream_of(AudioReader &input, const std::vector<HostStage> &stages, int32_t output_rate) {
  StreamSource s;
  s.channels = input.channels();
  s.rate = input.rate();
  s.frames = input.declared_frames();
  s.is_mix = input.rate() == output_rate && first_takes_mix(stages) && input.scan_exact_mix();
  if (s.is_mix)
    s.read_mix = [&input](std::span<int32_t> values) { return input.read_mix(values); };
  else
    s.read16 = [&input](std::span<int16_t> values) { return input.read16(values); };
  return s;
}

StreamSource first_source(AudioReader &input, const std::vector<HostStage> &stages, int32_t output_rate,
                          bool host_resampler) {
  if (input.rate() == output_rate || host_resampler || !first_takes_mix(stages))
    return stream_of(input, stages, output_rate);
  return converted([&input](std::span<double> values) { return input.read_double(values); }, input.channels(),
                   input.rate(), output_rate);
}

StreamSource first_source(const Source &source, const std::vector<HostStage> &stages, int32_t output_rate,
                          bool host_resampler) {
  if (source.is_mix || source.rate == output_rate || host_resampler || !first_takes_mix(stages))
    return stream_of(source);
  const size_t channels = source.channels;
  return converted(
      [&source, channels, at = size_t{0}](std::span<double> values) mutable {
        const size_t n = std::min(values.size(), source.pcm16.size() - at) / channels * channels;
        for (size_t i = 0; i < n; ++i) values[i] = source.pcm16[at + i] / 32768.0;
        at += n;
        return n / channels;
      },
      source.channels, source.rate, output_rate);
}

std::optional<uint64_t> expected_frames(const StreamSource &source, int32_t output_rate) {
  if (!source.frames) return std::nullopt;
  if (source.is_mix) return source.frames;
  return static_cast<uint64_t>(static_cast<double>(*source.frames) * output_rate / source.rate);
}

namespace {

// Keeps the capture's writer ahead: the post-mix hook drops what does not fit
// into the provider's 1 MiB ring, so no more than half of it may wait for the
// writer. What has been written is what the file holds beyond its header.
// A writer that stops writing because the file cannot grow (its device full,
// the size limit reached) ends the run at once with the cause; one that
// stops for no reason to be seen, after ten seconds.
class CapturePacer {
 public:
  CapturePacer(const CaptureTarget &target, uint64_t bytes_per_mix)
      : file_(target.file_name), shown_(target.shown()), bytes_per_mix_(bytes_per_mix) {}

  void after_mix() {
    produced_ += bytes_per_mix_;
    // What was written only grows: the file is looked at again only when
    // what it was last seen to hold leaves too much in flight.
    if (produced_ - std::min(produced_, written_) <= kInFlight) return;
    written_ = written();
    auto last_change = std::chrono::steady_clock::now();
    while (produced_ - std::min(produced_, written_) > kInFlight) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const uint64_t now = written();
      const auto idle = std::chrono::steady_clock::now() - last_change;
      if (now != written_) {
        written_ = now;
        last_change = std::chrono::steady_clock::now();
      } else if (idle > std::chrono::seconds(1)) {
        // Two of the writer's periods at least have passed without a byte.
        if (const std::string cause = write_failure_cause(file_); !cause.empty())
          throw Failure("cannot capture to " + shown_ + ": " + cause);
        if (idle > std::chrono::seconds(10)) throw Failure("the capture's writer stopped writing " + shown_);
      }
    }
  }
  uint64_t produced() const { return produced_; }

 private:
  static constexpr uint64_t kInFlight = 512 * 1024;
  static constexpr uint64_t kHeaderBytes = 44;

  uint64_t written() const {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file_, ec);
    return ec || size < kHeaderBytes ? 0 : size - kHeaderBytes;
  }

  fs::path file_;
  std::string shown_;
  uint64_t bytes_per_mix_;
  uint64_t produced_ = 0;
  uint64_t written_ = 0;
};

void open_capture(Mixer &mixer, const CaptureTarget &capture) {
  const ProviderRecord &record = *capture.provider->record;
  const auto *iface = record.find(KEZ_DRIVER_INTERFACE);
  const auto *row = iface ? iface->row("Filename") : nullptr;
  if (row == nullptr || row->kind != KEZ_ENTRY_PREFERENCE)
    throw Failure(in_quotes(capture.provider->name) + " has no \"Filename\" preference");
  if (capture.file_name.size() > 255)
    throw Failure("cannot capture to " + capture.shown() + ": " + in_quotes(capture.provider->name) +
                  " takes file names of at most 255 bytes, folder included");
  const auto api = kez::host::filter_api(record);
  api.set_provider_preference(row->token, capture.file_name.c_str());
  const int32_t format = (capture.bits == 16 ? 1 : 0) | (mixer.stereo() ? 2 : 0);
  kez::host::set_driver_format(mixer.driver(), format);
  std::string error;
  if (!mixer.add_driver_filter(record, &error))
    throw Failure("cannot capture to " + capture.shown() + ": " + capture.provider->name + ": " + error);
}

// One stage of a chain: its mixer and voice, and the part of its last mix
// that the next stage has not taken yet.
struct StageRun {
  std::unique_ptr<Mixer> mixer;
  Mixer::Voice *voice = nullptr;
  std::unique_ptr<CapturePacer> pacer;
  std::span<const int32_t> made;  // of the last mix, not yet taken
  uint32_t stall_limit = 1;
  uint32_t stalled = 0;
  bool over = false;

  // A voice may take this many mixes to move on by a frame: more than one
  // only when a period is shorter than one frame of the voice.
  void set_stall_limit(int32_t voice_rate) {
    const double mixes =
        static_cast<double>(mixer->rate()) / (static_cast<double>(mixer->period_frames()) * voice_rate);
    stall_limit = static_cast<uint32_t>(std::clamp(std::ceil(mixes), 1.0, 1e6));
  }

  // One mix. A filter that hands the cursor back on the last frame keeps the
  // voice from ending: once mixes that could have moved it on leave it in
  // place, the voice is over (and that last mix is not kept). False when the
  // stage has nothing more.
  bool mix_once() {
    if (over) return false;
    mixer->refill();
    if (voice->done()) {
      over = true;
      return false;
    }
    const uint64_t before = voice->position();
    const auto mix = mixer->mix();
    if (pacer) pacer->after_mix();
    stalled = voice->position() == before ? stalled + 1 : 0;
    if (stalled >= stall_limit) {
      over = true;
      return false;
    }
    made = mix.first(size_t{mixer->last_mix_frames()} * mixer->channels());
    return true;
  }

  // The next stage's source: this stage's mix, frame by frame as it is made.
  size_t take(std::span<int32_t> values) {
    size_t filled = 0;
    while (filled < values.size()) {
      if (made.empty() && !mix_once()) break;
      const size_t n = std::min(made.size(), values.size() - filled);
      std::copy_n(made.begin(), n, values.begin() + static_cast<ptrdiff_t>(filled));
      made = made.subspan(n);
      filled += n;
    }
    return filled / mixer->channels();
  }
};

}  // namespace

namespace {

// The source, then silence for as long as the end asks: the end learns the
// input's length when the source first runs dry.
StreamSource then_silence(StreamSource source, OutputEnd &end, int32_t output_rate) {
  const size_t channels = source.channels;
  const int32_t rate = source.is_mix ? output_rate : source.rate;
  auto run_on = [channels, rate, &end](auto read) {
    return [read = std::move(read), channels, rate, &end, frames = uint64_t{0},
            ended = false](auto values) mutable -> size_t {
      if (!ended) {
        const size_t got = read(values);
        frames += got;
        if (got > 0) return got;
        ended = true;
        end.input_ended(frames, rate);
      }
      const size_t n = values.size() / channels;
      std::fill_n(values.begin(), n * channels, 0);
      return n;
    };
  };
  if (source.is_mix)
    source.read_mix = run_on(std::move(source.read_mix));
  else
    source.read16 = run_on(std::move(source.read16));
  return source;
}

int32_t scaled(int32_t value, double gain) {
  return kez::round_clamped(value * gain, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
}

}  // namespace

StreamResult stream_chain(StreamSource source, const std::vector<HostStage> &stages, const MixerSetup &setup,
                          const JobReport &report, const MixSink &sink, const CaptureTarget *capture,
                          bool quiet, const RunOptions &options) {
  if (options.end != nullptr) source = then_silence(std::move(source), *options.end, setup.rate);
  const size_t filters = std::max<size_t>(1, stages.size());
  const bool gain_stage = options.gain != 1.0;
  const size_t count = filters + (gain_stage ? 1 : 0);
  std::vector<StageRun> runs(count);
  for (size_t i = 0; i < count; ++i) {
    StageRun &run = runs[i];
    run.mixer = std::make_unique<Mixer>(setup.rate, setup.channels == 2, setup.period_frames);
    if (capture != nullptr && i + 1 == count) {
      open_capture(*run.mixer, *capture);
      const uint64_t bytes = uint64_t{setup.period_frames} * setup.channels * (capture->bits / 8);
      run.pacer = std::make_unique<CapturePacer>(*capture, bytes);
    }
    run.set_stall_limit(i == 0 && !source.is_mix ? source.rate : setup.rate);
    if (i == 0) {
      run.voice = source.is_mix
                      ? &run.mixer->add_stream_mix_voice(std::move(source.read_mix), source.channels)
                      : &run.mixer->add_stream_voice(std::move(source.read16), source.channels, source.rate);
    } else if (i == filters) {
      StageRun *previous = &runs[i - 1];
      run.voice = &run.mixer->add_stream_mix_voice(
          [previous, gain = options.gain](std::span<int32_t> values) {
            const size_t frames = previous->take(values);
            for (int32_t &v : values.first(frames * previous->mixer->channels())) v = scaled(v, gain);
            return frames;
          },
          setup.channels);
    } else {
      StageRun *previous = &runs[i - 1];
      run.voice = &run.mixer->add_stream_mix_voice(
          [previous](std::span<int32_t> values) { return previous->take(values); }, setup.channels);
    }
    if (i < stages.size()) {
      open_filter(*run.mixer, *run.voice, stages[i]);
      apply_settings(*run.mixer, *run.voice, stages[i], report, quiet);
    }
  }

  StreamResult result;
  StageRun &last = runs.back();
  OutputEnd *end = options.end;
  while ((end == nullptr || !end->reached()) && last.mix_once()) {
    std::span<const int32_t> made = last.made;
    if (end != nullptr) made = made.first(end->take(made) * setup.channels);
    last.made = {};
    if (made.empty()) continue;
    sink(made);
    const size_t frames = made.size() / setup.channels;
    result.frames += frames;
    report.advance(frames);
  }
  // A chain that stops short of the end after its input (a filter holding its
  // voice back) is followed by silence.
  if (end != nullptr && end->input_known() && !end->reached()) {
    const std::vector<int32_t> silence(size_t{setup.period_frames} * setup.channels, 0);
    while (!end->reached()) {
      const size_t frames = end->take(silence);
      if (frames == 0) break;
      sink(std::span(silence).first(frames * setup.channels));
      result.frames += frames;
    }
  }
  if (last.pacer) result.captured_bytes = last.pacer->produced();
  // Closed last stage first: each voice's source is the stage before it.
  for (size_t i = count; i-- > 0;) runs[i].mixer->close();
  return result;
}

MixAudio render_stage(Source source, const HostStage *stage, const MixerSetup &setup, const JobReport &report,
                      const CaptureTarget *capture, bool quiet) {
  std::vector<HostStage> stages;
  if (stage != nullptr) stages.push_back(*stage);
  MixAudio out{setup.rate, setup.channels, {}};
  stream_chain(
      stream_of(source), stages, setup, report,
      [&out](std::span<const int32_t> values) {
        out.values.insert(out.values.end(), values.begin(), values.end());
      },
      capture, quiet);
  return out;
}

MixAudio render_chain(Source source, const std::vector<HostStage> &stages, const MixerSetup &setup,
                      const JobReport &report, const CaptureTarget *capture) {
  MixAudio out{setup.rate, setup.channels, {}};
  const StreamSource stream = stream_of(source);
  if (const auto total = expected_frames(stream, setup.rate)) report.plan(*total);
  stream_chain(
      stream, stages, setup, report,
      [&out](std::span<const int32_t> values) {
        out.values.insert(out.values.end(), values.begin(), values.end());
      },
      capture);
  return out;
}

}  // namespace kez::engine
