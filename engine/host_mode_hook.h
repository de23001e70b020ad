// How the core's C interface reaches host mode, which the core does not
// link (host mode needs the reference host and the module; the core builds
// alone, for WebAssembly too). The host-mode library (engine/host) sets
// these functions as it is loaded; without it, kez_chain_create refuses
// KEZ_MODE_HOST with KEZ_E_UNSUPPORTED. Each function has the meaning of
// the C function of its name, and is given only handles is_chain accepts
// (create excepted).
#pragma once

#include "kez/engine.h"

namespace kez::engine {

struct HostModeFunctions {
  kez_status (*create)(const kez_chain_config &config, kez_chain **chain);
  bool (*is_chain)(const kez_chain *handle);
  void (*destroy)(kez_chain *chain);
  const char *(*last_error)(const kez_chain *chain);
  kez_status (*add_effect)(kez_chain *chain, const char *effect, kez_layout layout, uint32_t *stage);
  uint32_t (*stage_count)(const kez_chain *chain);
  kez_status (*stage_info)(const kez_chain *chain, uint32_t stage, kez_stage_info *info);
  kez_status (*set_param)(kez_chain *chain, uint32_t stage, const char *param, float value, float *stored);
  kez_status (*set_param_token)(kez_chain *chain, uint32_t stage, int32_t token, float value, float *stored);
  kez_status (*get_param)(const kez_chain *chain, uint32_t stage, const char *param, float *value);
  kez_status (*process_interleaved)(kez_chain *chain, const float *in, float *out, size_t frames);
  kez_status (*process_planar)(kez_chain *chain, const float *const *in, float *const *out, size_t frames);
  kez_status (*process_exact)(kez_chain *chain, const float *in, double *out, size_t frames);
  kez_status (*reset)(kez_chain *chain);
  kez_status (*latency)(const kez_chain *chain, uint32_t *frames);
};

void set_host_mode(const HostModeFunctions *functions);
const HostModeFunctions *host_mode();

}  // namespace kez::engine
