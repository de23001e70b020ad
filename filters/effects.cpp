/*
 * One constant table of pointers backs both the full listing and a linear, case-sensitive lookup
 * by name.
 */
#include "filters/effects.h"

#include <array>

namespace kez::effects {

namespace {
// Keep the size equal to the entries: a shorter list still compiles, leaving null pointers that
// find would dereference.
constexpr std::array<const Effect *, 15> kAll = {
    &bandpass,     &chorus,         &compressor,   &flange,        &highpass,
    &interpolator, &mono_delay,     &stereo_delay, &parametric_eq, &phaser,
    &resonator_eq, &ring_modulator, &shelving,     &surround,      &autopan,
};
}  // namespace

std::span<const Effect *const> all() { return kAll; }

const Effect *find(std::string_view name) {
  for (const Effect *e : kAll)
    if (name == e->name) return e;
  return nullptr;
}

}  // namespace kez::effects
