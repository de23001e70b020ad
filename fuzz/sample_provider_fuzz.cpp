// Fuzz target: a host's call sequences against one per-sample provider.
//
// The first input byte picks the provider among those registered (all
// per-sample providers, whichever the module holds); with KEZ_FUZZ_PROVIDER
// set to a provider's name that provider is driven whatever the byte says.
// KEZ_FUZZ_LIST=1 prints the names the target can drive and exits.
#include <string>

#include "sample_session.h"

namespace {

std::vector<const kez::host::ProviderRecord *> per_sample;
const kez::host::ProviderRecord *fixed = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  using namespace kez;
  fuzz::module();
  for (const host::ProviderRecord *p : host::providers())
    if (host::filter_api(*p).per_sample()) per_sample.push_back(p);
  if (std::getenv("KEZ_FUZZ_LIST") != nullptr) {
    for (const auto *p : per_sample) std::printf("%s\n", p->name().c_str());
    std::exit(0);
  }
  if (const char *name = std::getenv("KEZ_FUZZ_PROVIDER"); name != nullptr && *name != '\0') {
    fixed = host::find_provider(name);
    if (fixed == nullptr || !host::filter_api(*fixed).per_sample()) {
      std::fprintf(stderr, "no per-sample provider named \"%s\"\n", name);
      std::exit(1);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace kez;
  fuzz::Input in({data, size});
  const uint8_t pick = in.byte();
  const host::ProviderRecord *record = fixed != nullptr ? fixed : per_sample[pick % per_sample.size()];
  fuzz::SampleSession session(*record, in, {});
  session.run();
  return 0;
}
