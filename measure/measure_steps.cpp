// SPDX-License-Identifier: GPL-2.0-or-later
// Steps of a measurement beside the passes and fits: generalized dimensions from box masses
// and the passes whose quotients overflow.
#include <measure/measurement.h>

#include <measure/point_counter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace measure {

// Fills in the generalized dimensions and finds the leading passes whose span / side is not
// finite. The dimensions need result.range, so fitPasses must have run first; with no range or no
// orders in options.dq the list is left empty. measurePoints passes the result of pointSpan to
// overflowingPasses, while measureMask passes its pixel extent less 1.
void measureDimensions(Measurement& result, const MeasureOptions& options,
                       const measure::MassesAt& massesAt) {
    result.dimensions.clear();
    if (options.dq.empty() || !result.range) {
        return;
    }
    // The range's first and last are pass indices, so the series keeps one entry per pass, in
    // order.
    std::vector<measure::SideCount> series;
    for (const PassCount& p : result.passes) {
        series.push_back({p.eps, p.boxes});
    }
    result.dimensions =
        measure::generalizedDimensions(series, result.range->first, result.range->last, options.dq, massesAt);
}

// Stops at the first finite quotient, so it relies on sides that grow from pass to pass: span 1e10
// overflows at side 1e-300 but not at 1.
size_t overflowingPasses(const std::vector<PassCount>& passes, double span) {
    if (!(span > 0)) {
        return 0; // every point at the origin: no quotient but 0 / side
    }
    size_t k = 0;
    while (k < passes.size() && !std::isfinite(span / passes[k].eps)) {
        ++k;
    }
    return k;
}

// The widest column decides: (0, 5) and (3, -1) span 3 and 6, giving 6.
double pointSpan(const measure::PointTable& points) {
    const size_t columns = points.columns();
    std::vector<double> least(columns, std::numeric_limits<double>::infinity());
    std::vector<double> greatest(columns, -std::numeric_limits<double>::infinity());
    for (const measure::PointTable::Block& block : points.blocks()) {
        const double* v = block.values;
        for (size_t i = 0; i < block.rows; ++i) {
            for (size_t c = 0; c < columns; ++c, ++v) {
                if (std::isfinite(*v)) {
                    least[c] = std::min(least[c], *v);
                    greatest[c] = std::max(greatest[c], *v);
                }
            }
        }
    }
    double span = 0;
    for (size_t c = 0; c < columns; ++c) {
        // A column without a finite value still has its starting infinities, least above greatest,
        // and is skipped.
        if (least[c] <= greatest[c]) {
            span = std::max(span, greatest[c] - least[c]);
        }
    }
    return span;
}

} // namespace measure
