// SPDX-License-Identifier: GPL-2.0-or-later
#include <analysis/line_fit.h>

#include "fit_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace analysis {

namespace {

// Fits a straight line to the passes and supplies the Student quantile that turns a standard error
// into an interval. fitAll goes through fitRange, which checks the bounds and hands fitPoints two
// callbacks from index to coordinate. For three or more points fitPoints calls back into
// studentT975.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// t(0.975, dof) for dof = 1..30.
constexpr std::array<double, 30> kT975 = {
    12.706204736, 4.302652730, 3.182446305, 2.776445105, 2.570581836, 2.446911851, 2.364624252, 2.306004135,
    2.262157163,  2.228138852, 2.200985160, 2.178812830, 2.160368656, 2.144786688, 2.131449546, 2.119905299,
    2.109815578,  2.100922040, 2.093024054, 2.085963447, 2.079613845, 2.073873068, 2.068657610, 2.063898562,
    2.059538553,  2.055529439, 2.051830516, 2.048407142, 2.045229642, 2.042272456};

} // namespace

double studentT975(int dof) {
    if (dof < 1)
        return kNaN;
    // The table starts at one degree of freedom, so dof 30 reads index 29 and dof 31 is the first
    // to use the expansion.
    if (dof <= static_cast<int>(kT975.size()))
        return kT975[static_cast<std::size_t>(dof - 1)];
    // Cornish-Fisher expansion of t around the normal quantile z(0.975).
    const double z = 1.959963984540054;
    const double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z;
    const double v = dof;
    return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v) +
           (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v);
}

LineFit fitRange(const std::vector<Pass>& passes, std::size_t first, std::size_t last) {
    // last is inclusive and must stay below size(), so an empty series is refused whatever the
    // range.
    if (first > last || last >= passes.size())
        throw std::invalid_argument("fit range outside the series");
    return detail::fitPoints(
        first, last, [&](std::size_t i) { return passes[i].x(); },
        [&](std::size_t i) { return passes[i].y(); });
}

LineFit fitAll(const std::vector<Pass>& passes) {
    // For an empty series size() - 1 would wrap round and fitRange would throw, so this returns
    // early with count 0.
    if (passes.empty()) {
        LineFit fit;
        fit.slope = fit.intercept = fit.r2 = fit.slopeLow = fit.slopeHigh = kNaN;
        return fit;
    }
    return fitRange(passes, 0, passes.size() - 1);
}

} // namespace analysis
