// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/generalized_dimensions.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace measure {

namespace {

// The y value of D_q at one pass: ln sum p^q / (1 - q), or the entropy for q = 1.
double massExponent(const std::vector<std::int64_t>& masses, double q) {
    double total = 0;
    for (const std::int64_t m : masses) {
        total += static_cast<double>(m);
    }
    double y = 0;
    if (q == 1.0) {
        for (const std::int64_t m : masses) {
            const double p = static_cast<double>(m) / total;
            y -= p * std::log(p);
        }
        return y;
    }
    // ln sum p^q, summed as exp(q ln p) scaled by the largest term, so that a large q does
    // not overflow nor a negative q on tiny shares.
    double largest = -std::numeric_limits<double>::infinity();
    for (const std::int64_t m : masses) {
        largest = std::max(largest, q * std::log(static_cast<double>(m) / total));
    }
    double sum = 0;
    for (const std::int64_t m : masses) {
        sum += std::exp(q * std::log(static_cast<double>(m) / total) - largest);
    }
    return (largest + std::log(sum)) / (1 - q);
}

} // namespace

std::vector<GeneralizedDimension> generalizedDimensions(std::span<const SideCount> series, std::size_t first,
                                                        std::size_t last, const std::vector<double>& qs,
                                                        const MassesAt& massesAt) {
    if (first > last || last >= series.size()) {
        throw std::invalid_argument("generalized dimensions: range outside the series");
    }
    std::vector<std::vector<std::int64_t>> masses;
    std::vector<double> xs;
    for (std::size_t i = first; i <= last; ++i) {
        masses.push_back(massesAt(series[i].eps));
        xs.push_back(series[i].x());
    }
    std::vector<GeneralizedDimension> result;
    std::vector<double> ys(xs.size());
    for (const double q : qs) {
        for (std::size_t i = 0; i < masses.size(); ++i) {
            ys[i] = massExponent(masses[i], q);
        }
        const LineFit fit = fitLine(xs, ys, FitSums::Plain);
        result.push_back({q, fit.spreadX > 0 ? fit.slope : std::numeric_limits<double>::quiet_NaN()});
    }
    return result;
}

} // namespace measure
