// Deterministic elementary functions, correctly rounded.
//
// Results must be identical on every platform the module is built for, and
// the C runtimes' sin, cos, tan, exp, log and pow differ in their last bit
// from one another. Each function here returns the double nearest its exact
// value (ties to even), computed from nothing but IEEE additions and
// multiplications and integer arithmetic: a fast evaluation in double
// arithmetic with a proven error bound, whose result Ziv's rounding test
// accepts where every value within the bound rounds alike, and where it
// cannot decide, an accurate step in wide numbers (arith.h) whose
// error lies far below the distance of the hardest case from its rounding
// boundary. Being the correctly rounded value, the result is the same bit
// pattern on every IEEE platform with SSE2 (or any non-x87) double
// arithmetic, whichever path gave it.
#pragma once

#include "math/explog.h"  // exp, log, pow
#include "math/trig.h"    // sin, cos, tan
