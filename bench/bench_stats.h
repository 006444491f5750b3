// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the accuracy benches summarise their tables with.

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

/// The median of v; NaN for none.
inline double median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// The largest of v; NaN for none.
inline double largest(const std::vector<double>& v) {
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

/// How far value is from exact, in per cent of exact.
inline double percent(double value, double exact) {
    return (value - exact) * 100 / exact;
}

} // namespace bench
