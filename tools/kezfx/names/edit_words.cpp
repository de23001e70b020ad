#include "names/edit_words.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "kezfx.h"

namespace kezfx {
namespace {

struct EditName {
  std::string_view word;
  kez_edit_kind kind;
};
constexpr std::array<EditName, 7> kEditNames{{{"gain", KEZ_EDIT_GAIN},
                                              {"norm", KEZ_EDIT_NORM},
                                              {"trim", KEZ_EDIT_TRIM},
                                              {"pad", KEZ_EDIT_PAD},
                                              {"fade", KEZ_EDIT_FADE},
                                              {"remix", KEZ_EDIT_REMIX},
                                              {"channels", KEZ_EDIT_REMIX}}};

std::optional<double> number_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<double> level_of(std::string_view text) {
  if (text.size() > 2 && (text.ends_with("dB") || text.ends_with("db"))) text.remove_suffix(2);
  return number_of(text);
}

// Seconds, [[h:]m:]s, or Ns for frames.
std::optional<kez_time> time_of(std::string_view text) {
  if (text.size() > 1 && text.back() == 's') {
    const auto frames = number_of(text.substr(0, text.size() - 1));
    if (!frames || *frames < 0 || std::floor(*frames) != *frames) return std::nullopt;
    return kez_time{*frames, 1};
  }
  double seconds = 0.0;
  size_t parts = 0;
  while (true) {
    const size_t colon = text.find(':');
    const auto part = number_of(text.substr(0, colon));
    if (!part || *part < 0 || (colon != std::string_view::npos && std::floor(*part) != *part))
      return std::nullopt;
    seconds = seconds * 60.0 + *part;
    if (++parts > 3) return std::nullopt;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return kez_time{seconds, 0};
}

std::optional<kez_fade_shape> shape_of(std::string_view text) {
  if (text == "t") return KEZ_FADE_LINEAR;
  if (text == "q") return KEZ_FADE_QUARTER_SINE;
  if (text == "h") return KEZ_FADE_HALF_SINE;
  if (text == "l") return KEZ_FADE_LOGARITHMIC;
  if (text == "p") return KEZ_FADE_PARABOLA;
  return std::nullopt;
}

// 1, 2, 1,2 / 1-2 / 2,1 (their mean), or - (the mean of all).
std::optional<kez_remix_source> source_of(std::string_view text) {
  if (text == "1") return KEZ_REMIX_LEFT;
  if (text == "2") return KEZ_REMIX_RIGHT;
  if (text == "1,2" || text == "2,1" || text == "1-2" || text == "-") return KEZ_REMIX_MEAN;
  return std::nullopt;
}

}  // namespace

bool is_edit_word(std::string_view word) {
  for (const EditName &n : kEditNames)
    if (n.word == word) return true;
  return false;
}

kez_time parse_time(std::string_view text, std::string_view what) {
  if (const auto t = time_of(text)) return *t;
  throw UsageError("bad time " + as_typed(text) + " for " + std::string(what) +
                   " (seconds: 1.5; minutes and seconds: 1:02.5; frames: 4800s)");
}

size_t parse_edit(std::span<const std::string> words, size_t at, kez::engine::StageSpec &stage) {
  const std::string &word = words[at];
  kez_edit_kind kind = KEZ_EDIT_GAIN;
  for (const EditName &n : kEditNames)
    if (n.word == word) kind = n.kind;
  kez_edit edit;
  kez_edit_init(&edit, kind);
  size_t i = at + 1;
  auto next = [&]() -> const std::string * { return i < words.size() ? &words[i] : nullptr; };
  auto next_time = [&]() -> std::optional<kez_time> {
    const std::string *w = next();
    if (w == nullptr) return std::nullopt;
    const auto t = time_of(*w);
    if (t) ++i;
    return t;
  };
  switch (kind) {
    case KEZ_EDIT_GAIN:
    case KEZ_EDIT_NORM: {
      const std::string *w = next();
      const auto db = w != nullptr ? level_of(*w) : std::nullopt;
      if (db) {
        edit.db = *db;
        ++i;
      } else if (kind == KEZ_EDIT_GAIN) {
        throw UsageError("gain takes a level in dB (gain -3)");
      }
      if (!(edit.db >= -120.0 && edit.db <= 60.0))
        throw UsageError(word + " " + words[i - 1] + " is out of range (-120 to 60 dB)");
      break;
    }
    case KEZ_EDIT_TRIM:
    case KEZ_EDIT_PAD: {
      const auto first = next_time();
      if (!first)
        throw UsageError(word + (kind == KEZ_EDIT_TRIM ? " takes START [LENGTH]" : " takes START [END]") +
                         ", times in seconds (1.5), minutes and seconds (1:02.5) or frames (4800s)" +
                         (next() != nullptr ? ", not " + as_typed(*next()) : ""));
      edit.times[0] = *first;
      if (const auto second = next_time()) edit.times[1] = *second;
      break;
    }
    case KEZ_EDIT_FADE: {
      if (const std::string *w = next(); w != nullptr && shape_of(*w)) {
        edit.shape = *shape_of(*w);
        ++i;
      }
      const auto in = next_time();
      if (!in)
        throw UsageError(
            "fade takes [t|q|h|l|p] IN [OUT]: the shape (linear, quarter sine, half sine, "
            "logarithmic, parabola) and the fade-in's and fade-out's lengths (fade q 0.5 1)");
      edit.times[0] = *in;
      if (const auto out = next_time()) edit.times[1] = *out;
      break;
    }
    case KEZ_EDIT_REMIX:
      if (word == "channels") {
        const std::string *w = next();
        if (w == nullptr || (*w != "1" && *w != "2"))
          throw UsageError("channels takes 1 or 2 (channels 1: the mean of a stereo input's two)");
        ++i;
        // A remix that means it on either input: 1 is the mean of two (or
        // the one), 2 the one on both (or the two as they are).
        edit.channels = *w == "1" ? 1 : 2;
        edit.sources[0] = *w == "1" ? KEZ_REMIX_MEAN : KEZ_REMIX_LEFT;
        edit.sources[1] = KEZ_REMIX_RIGHT;
        break;
      }
      {
        uint32_t count = 0;
        while (count < 2 && next() != nullptr && source_of(*next()))
          edit.sources[count++] = *source_of(words[i++]);
        if (count == 0)
          throw UsageError(
              "remix takes one or two output channels, each 1, 2 or 1,2 (their mean): remix 1,2 "
              "for mono, remix 2 1 to swap, remix 1 1 for a mono input on both");
        edit.channels = count;
      }
      break;
    case KEZ_EDIT_MAX_ENUM:
      break;
  }
  stage = {0, KEZ_LAYOUT_DEFAULT, {}, edit};
  return i;
}

const char *edit_words_summary() {
  return "    gain DB                    the level times 10^(DB/20)\n"
         "    norm [DB]                  the peak at DB dBFS (default -0.1), found by a first pass\n"
         "    trim START [LENGTH]        from START on, LENGTH of it (default: the rest)\n"
         "    pad START [END]            silence before and after\n"
         "    fade [t|q|h|l|p] IN [OUT]  a fade-in and a fade-out; linear (the default), quarter sine,\n"
         "                               half sine, logarithmic, inverted parabola\n"
         "    channels 1|2               two channels to their mean, or one onto both\n"
         "    remix OUT [OUT]            each output channel 1, 2 or 1,2 (their mean)\n"
         "    times: seconds (1.5), minutes and seconds (1:02.5), frames (4800s)\n";
}

}  // namespace kezfx
