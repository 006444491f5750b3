// SPDX-License-Identifier: GPL-2.0-or-later
#include <engine/fit.h>

#include <cmath>
#include <limits>

namespace engine {

// Turns box sides and counts into a dimension estimate: engineSlope maps each pair to (-ln eps, ln
// N) through extendedLog, and leastSquaresSlope fits a line to those points from four running
// sums.
double extendedLog(double x) {
    constexpr long double kLn2 = 0.693147180559945309417232121458176568L;
    return static_cast<double>(std::log2(static_cast<long double>(x)) * kLn2);
}

double leastSquaresSlope(const std::vector<double>& xs, const std::vector<double>& ys) {
    const size_t n = xs.size();
    if (n == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double sxy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = xs[i];
        const double y = ys[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double count = static_cast<double>(n);
    // A single pair such as (2, 3) gives (1*6 - 2*3) / (1*4 - 2*2) = 0/0, which is NaN.
    return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

double engineSlope(std::span<const double> eps, std::span<const int64_t> counts) {
    std::vector<double> xs;
    std::vector<double> ys;
    // Surplus elements of the longer span are ignored.
    for (size_t i = 0; i < eps.size() && i < counts.size(); ++i) {
        xs.push_back(-extendedLog(eps[i]));
        ys.push_back(extendedLog(static_cast<double>(counts[i])));
    }
    return leastSquaresSlope(xs, ys);
}

} // namespace engine
