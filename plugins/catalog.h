// The plug-ins: every effect that runs on mix values, in each layout it
// changes (mono: one input, one output; stereo: two of each, the effect's
// own stereo form; dual: two of each, a mono instance per channel, for the
// effects whose stereo form takes the left input alone), with the names
// hosts know them by. The LV2 bundle's descriptions, the LV2 library and the
// LADSPA library are all made from this list and the effects' parameter
// tables.
//
// Names are stable across releases: an LV2 plug-in is
// `urn:kezdsp:lv2:<slug>-mono`, `...-stereo` or `...-dual`; a LADSPA plug-in
// has the label `<slug with _>_mono`, `..._stereo` or `..._dual`. Its ID:
//   mono and stereo: kLadspaFirstId + 2 * family + (stereo ? 1 : 0), where
//     `family` is the effect's place in the list below (new effects are only
//     ever appended; an ID is kept for a layout an effect does not offer):
//     0x4B5A00 to 0x4B5A2F, room for 24 families;
//   dual: kLadspaDualFirstId + the family's place among the families with a
//     dual layout (chorus 0x4B5A30, flange 0x4B5A31, mono delay 0x4B5A32):
//     0x4B5A30 to 0x4B5A3F.
// An ID once given never changes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/effect.h"

namespace kez::plugins {

inline constexpr const char *kUriPrefix = "urn:kezdsp:lv2:";
// A block of 64 LADSPA IDs, 0x4B5A00 to 0x4B5A3F. It is not registered with
// the LADSPA ID registry: it lies far above the registered IDs and below the
// 24-bit limit hosts may assume.
inline constexpr uint32_t kLadspaFirstId = 0x4B5A00;
inline constexpr uint32_t kLadspaIdCount = 64;
inline constexpr uint32_t kLadspaDualFirstId = kLadspaFirstId + 0x30;

inline constexpr const char *kMaker = "kezdsp";
inline constexpr const char *kCopyright = "Copyright (c) 2026 The kezdsp developers; MIT License";
inline constexpr const char *kLicenseUri = "http://opensource.org/licenses/MIT";

// The rate at which a rate-bound upper bound (half the rate, or half the
// rate less one) is declared: the ranges are fixed in the descriptions, but
// the rate is known only when a host opens the plug-in. At another rate the
// effect clamps to its own bound when the value reaches it.
inline constexpr float kDescribedRate = 48000.0f;

// An effect as a family of plug-ins.
struct Family {
  const Effect *effect;
  const char *slug;       // "mono-delay"
  const char *title;      // "Mono Delay"
  const char *lv2_class;  // its LV2 plug-in class, in the lv2core namespace
  const char *summary;    // what it does, in a sentence or two
  const char *mono_note;  // what changes in the mono layout, or null
};

std::span<const Family> families();

// One plug-in: a family in one layout.
struct Plugin {
  const Family *family;
  uint32_t family_index;
  bool stereo;              // two channels: the stereo or the dual layout
  bool dual = false;        // a mono instance of the effect per channel
  uint32_t dual_index = 0;  // its family's place among those with a dual layout

  const Effect &effect() const { return *family->effect; }
  uint32_t channels() const { return stereo ? 2 : 1; }
  // Ports: the audio inputs, the audio outputs, then one control input per
  // parameter in table order.
  uint32_t port_count() const { return 2 * channels() + static_cast<uint32_t>(effect().params.size()); }
  uint32_t first_control() const { return 2 * channels(); }

  const char *layout_word() const { return dual ? "dual" : stereo ? "stereo" : "mono"; }
  std::string stem() const;  // "<slug>-<layout>": the URI's tail, the description's file name
  std::string uri() const;
  std::string ladspa_label() const;
  uint32_t ladspa_id() const {
    return dual ? kLadspaDualFirstId + dual_index : kLadspaFirstId + 2 * family_index + (stereo ? 1 : 0);
  }
  std::string name() const;         // "Chorus (stereo)", "Chorus (dual mono)"
  std::string description() const;  // the summary with what the layout does
};

// Every plug-in: family by family, mono before stereo; then the dual ones,
// family by family.
std::span<const Plugin> all();

// The audio ports' symbols and names ("in_left", "Left in"; "in", "In").
const char *audio_symbol(const Plugin &plugin, uint32_t port);
const char *audio_name(const Plugin &plugin, uint32_t port);

// A parameter's declared upper bound (a rate-bound one at kDescribedRate).
float declared_upper(const ParamInfo &info);
// Whether hosts are told to offer a control on a logarithmic scale: a
// frequency whose range stays above 0.
bool is_logarithmic(const ParamInfo &info);

}  // namespace kez::plugins
