// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The engine's fit of ln N against -ln eps, for callers that count boxes themselves and
// want the slope a run of the engine would report for the same counts.

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

/// ln x computed as log2(x) * ln 2 in extended precision, rounded to double.
double extendedLog(double x);

/// The least-squares slope of ys against xs (NaN for fewer than two pairs, or xs all
/// equal). xs and ys have the same length.
double leastSquaresSlope(const std::vector<double>& xs, const std::vector<double>& ys);

/// The engine's dimension estimate for passes at sides eps[i] with counts[i] occupied
/// boxes: the slope of ln N against -ln eps, both logarithms taken as a run takes them.
/// eps and counts have the same length.
double engineSlope(std::span<const double> eps, std::span<const int64_t> counts);

} // namespace engine
