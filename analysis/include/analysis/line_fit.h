// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <vector>

#include <analysis/report_passes.h>

namespace analysis {

/// A least-squares line y = intercept + slope * x through the passes first..last (inclusive)
/// of a series, x = -ln eps and y = ln N, so the slope is a box-counting dimension estimate.
struct LineFit {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t count = 0; ///< number of passes fitted
    double slope = 0;
    double intercept = 0;
    double r2 = 0;        ///< coefficient of determination; 1 for a perfect fit
    double slopeLow = 0;  ///< 95% confidence interval of the slope (Student's t, count - 2
    double slopeHigh = 0; ///< degrees of freedom); NaN for two passes, where it is undefined
};

/// The two-sided 95% quantile of Student's t distribution, t(0.975, dof), for dof >= 1.
/// Tabulated to nine digits up to 30 degrees of freedom, a Cornish-Fisher expansion above
/// (error below 1e-5 there). Returns NaN for dof < 1.
double studentT975(int dof);

/// Fits the passes first..last (inclusive). Throws std::invalid_argument when the range is
/// empty or reaches past the series. Fewer than two passes, or passes whose logarithms are not
/// finite, give NaN results rather than an error.
LineFit fitRange(const std::vector<Pass>& passes, std::size_t first, std::size_t last);

/// The engine's own estimate: the fit over every pass of the series (empty series: NaN slope).
LineFit fitAll(const std::vector<Pass>& passes);

} // namespace analysis
