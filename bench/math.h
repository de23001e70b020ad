// The elementary functions per call, ours against the C library's, over
// random arguments in each function's usual range.
#pragma once

namespace kezbench {

// Registers one benchmark per function, argument range and implementation.
void register_math();

}  // namespace kezbench
