// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Series for the estimator tests: counts at doubling sides, and counts with chosen local
// slopes.

#include <measure/series_fit.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace test_series {

/// Passes 0, 1, ... with the given counts at eps 1, 2, 4, ...
inline std::vector<measure::SideCount> series(const std::vector<std::int64_t>& counts) {
    std::vector<measure::SideCount> passes;
    double eps = 1;
    for (std::int64_t n : counts) {
        passes.push_back(measure::SideCount{eps, n});
        eps += eps;
    }
    return passes;
}

/// Counts whose local slopes (per doubling of eps) are the given values, from 2^startLog2
/// boxes.
inline std::vector<std::int64_t> countsWithSlopes(const std::vector<double>& slopes, double startLog2) {
    std::vector<std::int64_t> counts;
    double logN = startLog2 * std::log(2.0);
    counts.push_back(std::llround(std::exp(logN)));
    for (double s : slopes) {
        logN -= s * std::log(2.0);
        counts.push_back(std::llround(std::exp(logN)));
    }
    return counts;
}

} // namespace test_series
