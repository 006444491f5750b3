#pragma once
// The fit of ln N against -ln eps.

#include <vector>

namespace engine::detail {

/// ln x computed as log2(x) * ln 2 in extended precision, rounded to double.
double extendedLog(double x);

/// The least-squares slope of ys against xs (NaN for fewer than two pairs, or xs all
/// equal). xs and ys have the same length.
double leastSquaresSlope(const std::vector<double>& xs, const std::vector<double>& ys);

} // namespace engine::detail
