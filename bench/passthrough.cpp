#include "bench/passthrough.h"

#include "framework/sample_provider.h"

namespace kezbench {
namespace {

struct PassThrough {
  static constexpr const char *name = kPassThroughName;
  static constexpr kez::DriverForm driver_form = kez::DriverForm::NoRate;

  struct State {
    kez::SampleHeader<kez::DriverStateNoRate> header;
    float level;  // unused: the table needs a row
  };
  static constexpr kez::Param<State> params[] = {
      {"Pass Level", 0, 1.0f, 0.0f, 1.0f, &State::level},
  };
  static constexpr kez::Recompute recompute = kez::Recompute::Never;

  static void process(State &, const int32_t *in, int32_t *out, uint32_t count, bool) {
    for (uint32_t i = 0; i < count; ++i) kez::add_mix_int(out[i], in[i]);
  }
};

}  // namespace

void register_pass_through() { kez::register_sample_provider<PassThrough>(HUX_alloc_provider_handle(0), 1); }

}  // namespace kezbench
