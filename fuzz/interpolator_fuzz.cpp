// Fuzz target: the resampling provider, which reads the voice's 16-bit
// source itself: random source and destination ranges (short, odd, empty),
// output and playback rates, orders and operation words, call after call on
// the same voices. Does nothing while the module has no such provider.
#include "sample_session.h"

namespace {

const kez::host::ProviderRecord *interpolator = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kez::fuzz::module();
  interpolator = kez::host::find_provider("Lagrangian Interpolator");
  if (interpolator == nullptr)
    std::fprintf(stderr, "\"Lagrangian Interpolator\" is not registered: nothing to do\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kez;
  if (interpolator == nullptr) return 0;
  fuzz::Input in({data, size});
  fuzz::SampleSession session(*interpolator, in, {.resampler = true});
  session.run();
  return 0;
}
