// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The box index a straightforward count gives a quotient, for the engine's tests.

#include <cmath>
#include <optional>

namespace test_index {

/// A quotient's box index as the count must see it: snapped to 1/1024 and floored, for
/// every finite quotient however large (from 2^52 on a double is whole, its own index);
/// infinite and NaN quotients share one index (none).
inline std::optional<double> exactIndex(double q) {
    if (!std::isfinite(q)) {
        return std::nullopt;
    }
    if (std::fabs(q) >= 4503599627370496.0) {
        return q;
    }
    return std::floor(std::nearbyint(q * 1024.0) / 1024.0) + 0.0;
}

} // namespace test_index
