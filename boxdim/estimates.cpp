// SPDX-License-Identifier: GPL-2.0-or-later
// What boxdim offers beside the engine's count: generalized dimensions from box masses.
#include <boxdim/measure.h>

#include <measure/point_counter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace boxdim {

// Turns the point masses of occupied boxes into generalized dimensions: each q gets the slope of a
// line fitted over a range of passes. The first function fetches masses for the passes in the
// result's range and hands them, indexed like the passes, to the second, which does the fit. The
// other two functions deal with overflow: one finds the widest extent of the points along a
// column, the other counts the leading passes whose box size is too small to divide such an
// extent.
void measureDimensions(Measurement& result, const MeasureOptions& options,
                       const std::function<std::vector<int64_t>(double)>& massesAt) {
    result.dimensions.clear();
    if (options.dq.empty() || !result.range) {
        return;
    }
    // Indexed like result.passes; entries outside the range stay empty because the fit never reads
    // them.
    std::vector<std::vector<int64_t>> masses(result.passes.size());
    for (size_t i = result.range->first; i <= result.range->last; ++i) {
        masses[i] = massesAt(result.passes[i].eps);
    }
    result.dimensions =
        generalizedDimensions(result.passes, masses, result.range->first, result.range->last, options.dq);
}

// Least-squares slope of y against x = -ln eps, with first and last both included. For q = 0 each
// box adds 1 to the sum, so y is the log of the box count.
std::vector<GeneralizedDimension> generalizedDimensions(const std::vector<PassCount>& passes,
                                                        const std::vector<std::vector<int64_t>>& masses,
                                                        size_t first, size_t last,
                                                        const std::vector<double>& qs) {
    if (first > last || last >= passes.size() || last >= masses.size()) {
        throw std::invalid_argument("generalized dimensions: range outside the series");
    }
    std::vector<GeneralizedDimension> result;
    for (const double q : qs) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const auto n = static_cast<double>(last - first + 1);
        for (size_t i = first; i <= last; ++i) {
            double total = 0;
            for (const int64_t m : masses[i]) {
                total += static_cast<double>(m);
            }
            double y = 0;
            // The general formula divides by 1 - q, so q = 1 takes its limit, the Shannon entropy.
            if (q == 1.0) {
                for (const int64_t m : masses[i]) {
                    const double p = static_cast<double>(m) / total;
                    y -= p * std::log(p);
                }
            } else {
                // ln sum p^q, summed as exp(q ln p) scaled by the largest term, so that a
                // large q does not overflow nor a negative q on tiny shares.
                double largest = -std::numeric_limits<double>::infinity();
                for (const int64_t m : masses[i]) {
                    largest = std::max(largest, q * std::log(static_cast<double>(m) / total));
                }
                // Masses 1, 1, 2 at q = 2: largest is ln 0.25, the scaled terms are 0.25, 0.25 and
                // 1, and y = -ln(0.25 * 1.5) = 0.98.
                double sum = 0;
                for (const int64_t m : masses[i]) {
                    sum += std::exp(q * std::log(static_cast<double>(m) / total) - largest);
                }
                y = (largest + std::log(sum)) / (1 - q);
            }
            const double x = -std::log(passes[i].eps);
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        // Without spread in x, as with a single pass, there is no slope and the dimension is NaN.
        const double d = n * sxx - sx * sx;
        result.push_back({q, d > 0 ? (n * sxy - sx * sy) / d : std::numeric_limits<double>::quiet_NaN()});
    }
    return result;
}

// Stops at the first finite quotient, so later passes are not looked at. Span 1e300 with eps
// 1e-10, 1e-5 gives 1.
size_t overflowingPasses(const std::vector<PassCount>& passes, double span) {
    // Negated so that a NaN span also returns 0.
    if (!(span > 0)) {
        return 0; // every point at the origin: no quotient but 0 / side
    }
    size_t k = 0;
    while (k < passes.size() && !std::isfinite(span / passes[k].eps)) {
        ++k;
    }
    return k;
}

// Returns 0 when no value is finite, and infinity when the difference itself overflows, as from
// -1e308 to 1e308.
double pointSpan(const measure::PointTable& points) {
    const size_t columns = points.columns();
    std::vector<double> least(columns, std::numeric_limits<double>::infinity());
    std::vector<double> greatest(columns, -std::numeric_limits<double>::infinity());
    for (const measure::PointTable::Block& block : points.blocks()) {
        // Moves on through the block row after row and is not reset per row.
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
        // False for a column without finite values, whose bounds are still +infinity and
        // -infinity.
        if (least[c] <= greatest[c]) {
            span = std::max(span, greatest[c] - least[c]);
        }
    }
    return span;
}

} // namespace boxdim
