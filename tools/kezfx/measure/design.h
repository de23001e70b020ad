// The equalisers' designs as transfer functions, evaluated in double
// precision straight from their formulas (not from the module's coefficient
// code), so that a plot can set the module's measured response against them.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kezfx.h"

namespace kezfx {

// Whether the provider of this name has a design here.
bool has_design(std::string_view provider_name);

// |H(f)| (linear) at each frequency for the provider's design at the given
// parameter values and output rate; nullopt when the provider has no design
// or a parameter the design needs is not among the values.
std::optional<std::vector<double>> design_magnitude(std::string_view provider_name,
                                                    std::span<const NamedValue> values, double rate,
                                                    std::span<const double> freqs);

}  // namespace kezfx
