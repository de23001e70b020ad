// Deterministic elementary functions.
//
// Results must be identical on every platform the module is built for, and
// the C runtimes' sin, cos, tan, exp, log and pow differ in their last bit
// from one another. These evaluate each function in double-double
// arithmetic (about 100 significant bits) from nothing but IEEE additions
// and multiplications, then round once to double: the result is the
// correctly rounded value except in cases closer to a rounding boundary than
// about 2^-100 relative, and it is the same bit pattern on every IEEE
// platform with SSE2 (or any non-x87) double arithmetic.
#pragma once

#include "framework/kezmath_explog.h"  // exp, log, pow
#include "framework/kezmath_trig.h"    // sin, cos, tan
