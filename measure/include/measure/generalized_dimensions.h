// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Generalized (Renyi) dimensions D_q from the box masses of a series: how the points are
// spread over the occupied boxes, not only how many boxes they occupy.

#include <measure/series_fit.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace measure {

/// D_q at one q.
struct GeneralizedDimension {
    double q = 0.0;
    double dimension = 0.0;
};

/// The box masses at one side: the points in each occupied box, in any order.
using MassesAt = std::function<std::vector<std::int64_t>(double side)>;

/// D_q for each q of qs by least squares over passes first..last of series, the masses of
/// each pass taken once from massesAt(eps): the slope of ln(sum p^q) / (1 - q) against
/// -ln eps, and of the entropy -sum p ln p for q = 1 (p: a box's share of all points), with
/// the plain sums (FitSums::Plain). NaN for a q when the sides do not spread. Throws
/// std::invalid_argument when the range is empty or reaches past the series; massesAt's
/// exceptions pass through.
std::vector<GeneralizedDimension> generalizedDimensions(std::span<const SideCount> series, std::size_t first,
                                                        std::size_t last, const std::vector<double>& qs,
                                                        const MassesAt& massesAt);

} // namespace measure
