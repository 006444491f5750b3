// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The least-squares fit itself, over coordinates however they are held: fitRange takes them
// from the passes, the scaling estimate and steadyRun from coordinates worked out once. One
// body, so that every caller gets the same numbers to the last bit. Private to analysis/.

#include <analysis/line_fit.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace analysis::detail {

/// The fit over first..last (inclusive) of the points (x(i), y(i)); the range must not be
/// empty. As fitRange documents.
template <typename X, typename Y> LineFit fitPoints(std::size_t first, std::size_t last, X x, Y y) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    LineFit fit;
    fit.first = first;
    fit.last = last;
    fit.count = last - first + 1;
    const double n = static_cast<double>(fit.count);

    // Centred sums: the x values of fine passes are close together relative to their size
    // only for tiny epsilons, but centring costs nothing and keeps Sxx from cancelling.
    double meanX = 0, meanY = 0;
    for (std::size_t i = first; i <= last; ++i) {
        meanX += x(i);
        meanY += y(i);
    }
    meanX /= n;
    meanY /= n;
    double sxx = 0, sxy = 0, syy = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const double dx = x(i) - meanX, dy = y(i) - meanY;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    if (fit.count < 2 || !(sxx > 0)) {
        fit.slope = fit.intercept = fit.r2 = fit.slopeLow = fit.slopeHigh = kNaN;
        return fit;
    }
    fit.slope = sxy / sxx;
    fit.intercept = meanY - fit.slope * meanX;
    const double residual = std::max(0.0, syy - fit.slope * sxy);
    // All y equal: the horizontal line fits exactly.
    fit.r2 = syy > 0 ? 1 - residual / syy : 1;
    if (fit.count < 3) {
        fit.slopeLow = fit.slopeHigh = kNaN;
        return fit;
    }
    const int dof = static_cast<int>(fit.count) - 2;
    const double stdErr = std::sqrt(residual / dof / sxx);
    const double half = studentT975(dof) * stdErr;
    fit.slopeLow = fit.slope - half;
    fit.slopeHigh = fit.slope + half;
    return fit;
}

} // namespace analysis::detail
