// The words of the edit stages in a chain, as a sox user writes them:
//   gain DB            norm [DB]             trim START [LENGTH]
//   pad START [END]    fade [t|q|h|l|p] IN [OUT]
//   channels 1|2       remix OUT [OUT]       (OUT: 1, 2, 1,2 or 1-2, or -)
// Times are seconds (1.5), minutes and seconds (1:02.5, or h:mm:ss) or
// frames (4800s); a level may end in dB. Each stage takes the values that
// follow it as long as they are of its kind, up to its count.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/chain_spec.h"

namespace kezfx {

// Whether the word names an edit stage.
bool is_edit_word(std::string_view word);
// The edit stage at words[at] into `stage`; returns the index after its
// last value. Throws UsageError.
size_t parse_edit(std::span<const std::string> words, size_t at, kez::engine::StageSpec &stage);
// A time as those stages read it; throws UsageError naming `what`.
kez_time parse_time(std::string_view text, std::string_view what);
// One indented line per edit stage, for the listing.
const char *edit_words_summary();

}  // namespace kezfx
