// The C interface's file job (kez_apply_file in include/kez/engine.h): its
// options checked as kezfx checks its own, the chain's stages and settings
// taken as a chain description, the job run, and every error turned into a
// status and a message.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/chain.h"
#include "engine/host/host_chain.h"
#include "engine/host/module.h"
#include "engine/job/file_job.h"
#include "engine/names.h"
#include "filters/effects.h"
#include "kez/engine.h"

namespace kez::engine {
namespace {

// The stages of a studio chain, with the settings each was given.
ChainSpec stages_of(const Chain &chain) {
  ChainSpec stages;
  for (uint32_t s = 0; s < chain.stage_count(); ++s) {
    const Stage &stage = *chain.stage(s);
    if (stage.is_edit) {
      stages.push_back({0, KEZ_LAYOUT_DEFAULT, {}, stage.edit.given});
      continue;
    }
    StageSpec out{stage.effect_index, stage.asked, {}, std::nullopt};
    for (uint32_t i = 0; i < stage.setting_count; ++i) {
      const auto param = find_param(*stage.effect, stage.settings[i].token);
      if (param) out.values.push_back({*param, stage.settings[i].value});
    }
    stages.push_back(std::move(out));
  }
  return stages;
}

FileJob job_of(const char *input, const char *output, const kez_file_options &o) {
  FileJob job;
  job.input = input;
  job.output = output;
  if (o.mode != KEZ_MODE_STUDIO && o.mode != KEZ_MODE_HOST) throw UsageError("an unknown mode");
  job.mode = o.mode == KEZ_MODE_HOST ? Mode::Host : Mode::Studio;
  if (o.rate != 0.0) {
    if (!(o.rate >= 1000 && o.rate <= 384000) || o.rate != std::floor(o.rate))
      throw UsageError("unsupported rate " + format_double(o.rate) + " (1000 to 384000 Hz, a whole number)");
    job.rate = static_cast<int32_t>(o.rate);
  }
  if (o.channels != 0) {
    if (o.channels > 2)
      throw UsageError("unsupported channel count " + std::to_string(o.channels) + " (1 or 2)");
    job.channels = o.channels;
  }
  std::optional<double> quality;
  if (o.quality >= 0) quality = o.quality;
  job.format = output_format(job.output, o.type ? o.type : "", o.encoding ? o.encoding : "", quality,
                             job.channels.value_or(2));
  if (!(o.gain_db >= -120 && o.gain_db <= 60)) throw UsageError("the gain must be -120 to 60 dB");
  if (o.normalize && o.gain_db != 0.0)
    throw UsageError("normalizing sets the gain itself: give a gain or normalize");
  job.gain_db = o.gain_db;
  job.normalize = o.normalize != 0;
  job.tail = parse_tail(o.tail ? o.tail : "");
  job.allow_short = o.allow_short != 0;
  if (o.dither && job.mode == Mode::Host)
    throw UsageError("dither is studio mode's: host mode writes what the host's driver plays");
  if (o.dither && job.format.encoding != Encoding::Pcm16)
    throw UsageError("dither is for outputs of 16 bits or fewer");
  job.dither = o.dither != 0;
  job.seed = o.seed;
  if (o.host_resampler && job.mode != Mode::Host) throw UsageError("the host's resampler is host mode's");
  job.host_resampler = o.host_resampler != 0;
  if (o.period_frames < 1 || o.period_frames > 16384)
    throw UsageError("the mixing chunk must be 1 to 16384 frames");
  job.period_frames = o.period_frames;
  return job;
}

void copy_message(kez_file_result *result, const char *text) {
  if (result == nullptr) return;
  std::snprintf(result->error, sizeof result->error, "%s", text);
}

}  // namespace
}  // namespace kez::engine

extern "C" kez_status kez_apply_file(const char *input, const char *output, const kez_chain *chain,
                                     const kez_file_options *options, kez_file_result *result) {
  using namespace kez::engine;
  if (result != nullptr) {
    if (result->size < sizeof(kez_file_result)) return KEZ_E_BAD_ARGUMENT;
    result->frames = result->clipped = 0;
    result->error[0] = '\0';
  }
  if (input == nullptr || output == nullptr || options == nullptr ||
      options->size < sizeof(kez_file_options)) {
    copy_message(result, "a null file name or options, or options of a size this library does not know");
    return KEZ_E_BAD_ARGUMENT;
  }
  ChainSpec stages;
  if (Chain::is_chain(chain)) {
    stages = stages_of(*static_cast<const Chain *>(chain));
  } else if (const auto host = host_chain_spec(chain)) {
    stages = *host;
  } else {
    copy_message(result, "not a chain");
    return KEZ_E_BAD_HANDLE;
  }
  try {
    FileJob job = job_of(input, output, *options);
    job.chain = std::move(stages);
    JobReport report;
    if (options->message != nullptr)
      report.message = [options](const std::string &line) {
        options->message(options->context, line.c_str());
      };
    FileJobResult made;
    if (job.mode == Mode::Host) {
      const std::lock_guard<std::mutex> hold(host_lock());
      made = run_file_job(job, report);
    } else {
      made = run_file_job(job, report);
    }
    if (result != nullptr) {
      result->frames = made.frames;
      result->clipped = made.clipped;
    }
    return KEZ_OK;
  } catch (const UsageError &e) {
    copy_message(result, e.what());
    return KEZ_E_BAD_ARGUMENT;
  } catch (const ModuleMissing &e) {
    copy_message(result, e.what());
    return KEZ_E_NO_MODULE;
  } catch (const std::bad_alloc &) {
    copy_message(result, "out of memory");
    return KEZ_E_NO_MEMORY;
  } catch (const std::exception &e) {
    copy_message(result, e.what());
    return KEZ_E_FILE;
  } catch (...) {
    copy_message(result, "an unknown failure");
    return KEZ_E_INTERNAL;
  }
}
