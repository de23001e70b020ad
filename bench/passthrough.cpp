/*
 * Describes an effect that hands each input word on unaltered and registers it with the host, so
 * that it can be run like a real filter.
 */
#include "bench/passthrough.h"

#include "framework/sample_provider.h"

namespace kezbench {
namespace {

struct PassThrough {
  static constexpr const char *name = kPassThroughName;

  struct State {
    float level;  // unused: the table needs a row
  };
  static constexpr kez::Param<State> params[] = {
      {"Pass Level", "level", 0, 1.0f, 0.0f, 1.0f, kez::Unit::Factor, &State::level},
  };
  static constexpr kez::Recompute recompute = kez::Recompute::Never;

  template <kez::Output O>
  static void process(State &, const int32_t *in, int32_t *out, uint32_t count, bool) {
    for (uint32_t i = 0; i < count; ++i) kez::emit_word<O>(out[i], in[i]);
  }
};

constexpr kez::Effect kPassThrough = kez::describe<PassThrough>();

}  // namespace

// Has to run before the benchmarks are registered, since register_all looks the provider up by
// name at once.
void register_pass_through() {
  kez::register_sample_provider<kez::EffectProvider<kPassThrough, kez::DriverForm::NoRate>>(
      HUX_alloc_provider_handle(0), 1);
}

}  // namespace kezbench
