// A chain as a front end describes it, before either mode opens it: each
// stage's effect (its index in effects::all()), the layout asked for, and
// the values given to its parameters in the order given. kezfx's words,
// the C interface's chains and the Python package's objects all come down
// to this record; the studio chain and the host mode each open it in their
// own way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kez/engine.h"

namespace kez::engine {

struct StageSpec {
  struct Value {
    uint32_t param = 0;  // its index in the effect's table
    float value = 0.0f;
  };
  uint32_t effect = 0;
  // As asked: KEZ_LAYOUT_DEFAULT lets the chain's channels decide (mono on
  // one channel; on two, dual where the effect has it, else its own stereo
  // form); a mono or stereo stage on a chain of the other kind takes the
  // chain's own.
  kez_layout layout = KEZ_LAYOUT_DEFAULT;
  std::vector<Value> values;
  // An edit stage (gain, norm, trim, pad, fade, remix) in place of an
  // effect: `effect`, `layout` and `values` are then unused.
  std::optional<kez_edit> edit;
};

// Whether the stage is an edit that needs to know where its input ends, or
// a norm that needs a pass of its own.
inline bool needs_length(const StageSpec &stage) {
  return stage.edit && (stage.edit->kind == KEZ_EDIT_FADE || stage.edit->kind == KEZ_EDIT_PAD) &&
         stage.edit->times[1].value > 0.0;
}
inline bool needs_pass(const StageSpec &stage) {
  return stage.edit && stage.edit->kind == KEZ_EDIT_NORM && stage.edit->peak == 0.0;
}

using ChainSpec = std::vector<StageSpec>;

}  // namespace kez::engine
