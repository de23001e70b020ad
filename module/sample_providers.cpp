// The module's per-sample providers: each effect with the form of its driver
// record, through the frame of sample_provider.h.
#include "filters/effects.h"
#include "framework/sample_provider.h"
#include "module/providers.h"

namespace kez {
namespace {

template <const Effect &E>
using WithRate = EffectProvider<E, DriverForm::WithRate>;
template <const Effect &E>
using NoRate = EffectProvider<E, DriverForm::NoRate>;

// The interpolator reads the voice's 16-bit source itself instead of calling
// the host's merge, at the voice's playback rate, and has no scratch buffer.
// Its output rate is asked of the driver when a voice is opened.
struct Interpolator : EffectProvider<effects::interpolator, DriverForm::NoRateNoScratch> {
  static float rate_at_open(const DriverStateNoRate &driver) { return query_output_rate(driver.driver); }

  static int32_t sample_process(SampleHandle sample, void *instance, const ProcessCall &c) {
    const int32_t playback_rate = PIV_sample_playback_rate(sample);
    effects::resample(instance, {c.source_cursor, c.source_end, c.dest_cursor, c.dest_end, playback_rate,
                                 c.stereo_source(), c.stereo_dest()});
    return 0;
  }
};

}  // namespace

int32_t KEZ_CALL register_autopan(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::autopan>>(p, f);
}
int32_t KEZ_CALL register_bandpass(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::bandpass>>(p, f);
}
int32_t KEZ_CALL register_chorus(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::chorus>>(p, f);
}
int32_t KEZ_CALL register_compressor(ProviderHandle p, int32_t f) {
  return register_sample_provider<NoRate<effects::compressor>>(p, f);
}
int32_t KEZ_CALL register_flange(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::flange>>(p, f);
}
int32_t KEZ_CALL register_highpass(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::highpass>>(p, f);
}
int32_t KEZ_CALL register_lagrange(ProviderHandle p, int32_t f) {
  return register_sample_provider<Interpolator>(p, f);
}
int32_t KEZ_CALL register_mono_delay(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::mono_delay>>(p, f);
}
int32_t KEZ_CALL register_stereo_delay(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::stereo_delay>>(p, f);
}
int32_t KEZ_CALL register_parametric_eq(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::parametric_eq>>(p, f);
}
int32_t KEZ_CALL register_phaser(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::phaser>>(p, f);
}
int32_t KEZ_CALL register_resonator_eq(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::resonator_eq>>(p, f);
}
int32_t KEZ_CALL register_ring_modulator(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::ring_modulator>>(p, f);
}
int32_t KEZ_CALL register_shelving(ProviderHandle p, int32_t f) {
  return register_sample_provider<WithRate<effects::shelving>>(p, f);
}
int32_t KEZ_CALL register_surround(ProviderHandle p, int32_t f) {
  return register_sample_provider<NoRate<effects::surround>>(p, f);
}

}  // namespace kez
