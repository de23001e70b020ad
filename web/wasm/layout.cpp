// The wasm module's one source of its own: the engine's records as the
// JavaScript side reads and writes them in the module's memory
// (package/runtime.js, `layout`). A change of a record that the script
// would misread stops the build here.
#include <cstddef>

#include "kez/engine.h"

static_assert(sizeof(void *) == 4 && sizeof(size_t) == 4, "the script reads 32-bit pointers");

static_assert(offsetof(kez_effect_info, name) == 0);
static_assert(offsetof(kez_effect_info, short_name) == 4);
static_assert(offsetof(kez_effect_info, note) == 8);
static_assert(offsetof(kez_effect_info, layouts) == 12);
static_assert(offsetof(kez_effect_info, param_count) == 16);

static_assert(offsetof(kez_param_info, name) == 0);
static_assert(offsetof(kez_param_info, symbol) == 4);
static_assert(offsetof(kez_param_info, token) == 8);
static_assert(offsetof(kez_param_info, default_value) == 12);
static_assert(offsetof(kez_param_info, lower) == 16);
static_assert(offsetof(kez_param_info, upper) == 20);
static_assert(offsetof(kez_param_info, upper_bound) == 24 && sizeof(kez_upper_bound) == 4);
static_assert(offsetof(kez_param_info, unit_symbol) == 28);
static_assert(offsetof(kez_param_info, unit_words) == 32);
static_assert(offsetof(kez_param_info, control) == 36 && sizeof(kez_control) == 4);

static_assert(sizeof(kez_chain_config) == 24);
static_assert(offsetof(kez_chain_config, size) == 0);
static_assert(offsetof(kez_chain_config, mode) == 4);
static_assert(offsetof(kez_chain_config, rate) == 8);
static_assert(offsetof(kez_chain_config, channels) == 16);
static_assert(offsetof(kez_chain_config, allocator) == 20);

static_assert(offsetof(kez_stage_info, effect) == 0);
static_assert(offsetof(kez_stage_info, layout) == 4);
static_assert(offsetof(kez_stage_info, passes_unchanged) == 8);

static_assert(sizeof(kez_converter) == 88 && alignof(kez_converter) == 8);
static_assert(offsetof(kez_converter, clipped) == 16);

static_assert(sizeof(kez_edit) == 72 && alignof(kez_edit) == 8);
static_assert(offsetof(kez_edit, size) == 0);
static_assert(offsetof(kez_edit, kind) == 4);
static_assert(offsetof(kez_edit, db) == 8);
static_assert(offsetof(kez_edit, times) == 16 && sizeof(kez_time) == 16 && offsetof(kez_time, frames) == 8);
static_assert(offsetof(kez_edit, shape) == 48);
static_assert(offsetof(kez_edit, channels) == 52);
static_assert(offsetof(kez_edit, sources) == 56);
static_assert(offsetof(kez_edit, peak) == 64);
