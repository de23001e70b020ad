#include "plugins/catalog.h"

#include <array>
#include <vector>

#include "filters/effects.h"

namespace kez::plugins {
namespace {

// The order is part of the LADSPA IDs: append, never reorder.
const std::array<Family, 14> kFamilies = {{
    {&effects::bandpass, "bandpass", "Band-pass", "BandpassPlugin",
     "Passes a band around a centre frequency: one second-order band-pass section.", nullptr},
    {&effects::chorus, "chorus", "Chorus", "ChorusPlugin",
     "Mixes the signal with a copy of itself whose delay sweeps slowly between a shortest delay and that "
     "delay plus the depth, with feedback.",
     nullptr},
    {&effects::compressor, "compressor", "Compressor", "CompressorPlugin",
     "A fixed logarithmic curve applied value by value: small values are scaled by a constant factor, large "
     "ones grow ever more slowly. There is no level detector, so no attack or release.",
     nullptr},
    {&effects::flange, "flange", "Flange", "FlangerPlugin",
     "A short swept delay with strong feedback, mixed with the signal.", nullptr},
    {&effects::highpass, "highpass", "High-pass", "HighpassPlugin",
     "Removes what lies below the cutoff: one second-order Butterworth section.", nullptr},
    {&effects::mono_delay, "mono-delay", "Mono Delay", "DelayPlugin",
     "One recirculating echo with feedback and a wet/dry mix.", nullptr},
    {&effects::stereo_delay, "stereo-delay", "Stereo Delay", "DelayPlugin",
     "An echo per channel, each with its own time and line, sharing feedback and mix; the channels never "
     "cross.",
     "The mono plug-in runs the left echo alone (its time is the left time)."},
    {&effects::parametric_eq, "parametric-eq", "Parametric EQ", "ParaEQPlugin",
     "Boosts or cuts a band around a centre frequency with one peaking section. Every change of a control "
     "redesigns the section and restarts it from silence.",
     nullptr},
    {&effects::phaser, "phaser", "Phaser", "PhaserPlugin",
     "Four all-pass stages whose common break frequency sweeps exponentially from a base frequency over a "
     "number of octaves, with the chain's output fed back into its input. In stereo both channels run "
     "through the one chain, left and right values in turn.",
     nullptr},
    {&effects::resonator_eq, "resonator-eq", "Resonator EQ", "EQPlugin",
     "Makes the signal ring around a centre frequency: a two-pole resonator whose peak gain is exactly 1.",
     nullptr},
    {&effects::ring_modulator, "ring-modulator", "Ring Modulator", "ModulatorPlugin",
     "Multiplies the signal by a sine carrier and mixes the product with the dry signal. In stereo the right "
     "channel's carrier is the left's sine (mode off) or its cosine, a quarter cycle ahead (mode on).",
     "In mono the mode changes nothing."},
    {&effects::shelving, "shelving-eq", "Shelving EQ", "EQPlugin",
     "A low shelf then a high shelf, each a second-order section.", nullptr},
    {&effects::surround, "surround", "Surround Encoder", "SpatialPlugin",
     "Places a stereo signal between the front and the rear of a matrix-surround mix: the mono sum, delayed "
     "a few frames, is faded in in phase on the left and in antiphase on the right as the position moves "
     "to the rear. At the front the signal passes unchanged.",
     nullptr},
    {&effects::autopan, "autopan", "Autopan", "SpatialPlugin",
     "Sweeps a stereo signal from side to side: the channel on the position's side keeps its level, the "
     "other is attenuated. Mode on turns at each end; mode off jumps back to the left.",
     nullptr},
}};

// The mono and stereo IDs end where the dual ones begin.
static_assert(2 * kFamilies.size() <= kLadspaDualFirstId - kLadspaFirstId);

std::vector<Plugin> make_plugins() {
  std::vector<Plugin> out;
  for (uint32_t i = 0; i < kFamilies.size(); ++i) {
    const Layouts &layouts = kFamilies[i].effect->layouts;
    if (layouts.mono) out.push_back({&kFamilies[i], i, false});
    if (layouts.stereo) out.push_back({&kFamilies[i], i, true});
  }
  uint32_t dual_index = 0;
  for (uint32_t i = 0; i < kFamilies.size(); ++i)
    if (kFamilies[i].effect->layouts.stereo_from_left)
      out.push_back({&kFamilies[i], i, true, true, dual_index++});
  return out;
}

// Works on its own copy of the slug, so the table's text is untouched: "mono-delay" becomes
// "mono_delay".
std::string snake(const char *slug) {
  std::string s = slug;
  for (char &c : s)
    if (c == '-') c = '_';
  return s;
}

}  // namespace

std::span<const Family> families() { return kFamilies; }

// The vector is filled once, on first use, and never altered. Callers rely on that: a running
// instance keeps a pointer to its Plugin, and the LADSPA library uses positions in this list as
// its descriptor indices.
std::span<const Plugin> all() {
  static const std::vector<Plugin> plugins = make_plugins();
  return plugins;
}

std::string Plugin::stem() const { return std::string(family->slug) + "-" + layout_word(); }

std::string Plugin::uri() const { return kUriPrefix + stem(); }

std::string Plugin::ladspa_label() const { return snake(family->slug) + "_" + layout_word(); }

std::string Plugin::name() const {
  return std::string(family->title) + " (" + (dual ? "dual mono" : layout_word()) + ")";
}

std::string Plugin::description() const {
  std::string d = family->summary;
  if (dual) {
    d +=
        " Each channel runs its own effect: the left output is the effect of the left input alone, the right "
        "output that of the right input, so a stereo signal stays stereo.";
    d += std::string(" The values of each channel are those of the kezdsp module's \"") + effect().name +
         "\" on a mono voice, exactly.";
    return d;
  }
  if (stereo && effect().layouts.stereo_from_left)
    d += " In stereo the effect takes the left input alone and writes its result to both outputs (the dual "
         "mono plug-in keeps the channels apart).";
  if (!stereo && family->mono_note != nullptr) d += std::string(" ") + family->mono_note;
  d += std::string(" The values are those of the kezdsp module's \"") + effect().name + "\", exactly.";
  return d;
}

// Ports are counted inputs first, as connect_port expects, so port 2 of a stereo plug-in is
// "out_left". The port must be below 2 * channels(); controls are named from the parameter table
// instead.
const char *audio_symbol(const Plugin &plugin, uint32_t port) {
  static constexpr const char *kMono[] = {"in", "out"};
  static constexpr const char *kStereo[] = {"in_left", "in_right", "out_left", "out_right"};
  return plugin.stereo ? kStereo[port] : kMono[port];
}

const char *audio_name(const Plugin &plugin, uint32_t port) {
  static constexpr const char *kMono[] = {"In", "Out"};
  static constexpr const char *kStereo[] = {"Left in", "Right in", "Left out", "Right out"};
  return plugin.stereo ? kStereo[port] : kMono[port];
}

float declared_upper(const ParamInfo &info) { return upper_at(info, kDescribedRate); }

// A lower bound of 0 rules out the logarithmic scale because control_hint takes the logarithm of
// the bound.
bool is_logarithmic(const ParamInfo &info) { return info.unit == Unit::Hz && info.lower > 0.0f; }

}  // namespace kez::plugins
