// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/steady_run.h>

#include <measure/line_fit.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace testkit {

using measure::PassRange;
using measure::SideCount;

std::optional<PassRange> steadyRun(std::span<const SideCount> passes, double tolerance) {
    const std::size_t n = passes.size();
    // The coordinates and local slopes once, as x(), y() and localSlope give them, and
    // whether the step from pass i to pass i + 1 may lie inside a scaling range.
    std::vector<double> x(n), y(n), slope(n > 0 ? n - 1 : 0);
    std::vector<char> usable(slope.size());
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = passes[i].x();
        y[i] = passes[i].y();
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const SideCount& a = passes[i];
        const SideCount& b = passes[i + 1];
        slope[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
        usable[i] = a.boxes > 1 && b.boxes > 1 && a.boxes != b.boxes && a.finite() && b.finite() &&
                    std::isfinite(slope[i]);
    }
    const std::span<const double> xs(x), ys(y);
    std::optional<PassRange> best;
    double bestR2 = 0;
    // Every start is tried, each extended while its local slopes stay within tolerance.
    for (std::size_t first = 0; first + 2 < n; ++first) {
        double lo = INFINITY, hi = -INFINITY;
        for (std::size_t last = first + 1; last < n; ++last) {
            if (!usable[last - 1])
                break;
            const double s = slope[last - 1];
            lo = std::min(lo, s);
            hi = std::max(hi, s);
            if (hi - lo > tolerance)
                break;
            if (last - first < 2)
                continue;
            const std::size_t length = last - first + 1;
            const std::size_t bestLength = best ? best->last - best->first + 1 : 0;
            // Only a run as long as the best so far needs its fit: the best length grows at
            // most P times and each start meets it at most once more, so at most 2P fits.
            if (length < bestLength) {
                continue;
            }
            const double r2 = measure::fitLine(xs.subspan(first, length), ys.subspan(first, length)).r2;
            if (length > bestLength || r2 > bestR2) {
                best = PassRange{first, last};
                bestR2 = r2;
            }
        }
    }
    return best;
}

} // namespace testkit
