// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Snapping: a box index from a quotient (value - origin) / side, as every counter takes it.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace measure {

/// The index that infinite and NaN quotients share (and that snappedFloor gives out of range).
inline constexpr int64_t kNoIndex = std::numeric_limits<int64_t>::min();

/// snappedFloor(y / 1024, 10) for |y| < 2^51, for the counting loops: adding 1.5 * 2^52
/// rounds y to the nearest integer, ties to even, in the default rounding mode, and leaves
/// that integer in the low bits of the sum, so the difference of the two bit patterns is the
/// integer; an arithmetic shift of it is its floor divided by 1024. In unsigned arithmetic,
/// which wraps: a y out of that range gives a wrong index, never undefined behaviour.
inline int64_t snappedScaled(double y) {
    constexpr double kMagic = 6755399441055744.0; // 1.5 * 2^52
    return static_cast<int64_t>(std::bit_cast<uint64_t>(y + kMagic) - std::bit_cast<uint64_t>(kMagic)) >> 10;
}

/// Box index of a scaled coordinate: x rounded to the nearest multiple of 2^-bits
/// (halfway to even), then floored. So a quotient that rounding left just below a whole
/// number still gets that number's index. Infinite or NaN x, or a floor outside the
/// signed 64-bit range, gives kNoIndex (the smallest 64-bit value). The engine counts with
/// bits 10: a point's index along a coordinate is snappedFloor((value - origin) / side, 10).
/// The counters go past that range: every finite quotient keeps its own index (a double
/// of 2^52 or more is whole and is its own index, see exactSnappedFloor), and only
/// infinite and NaN quotients share one.
inline int64_t snappedFloor(double x, int bits) {
    if (bits == 10) {
        const double y = x * 1024.0;
        if (std::fabs(y) < 2251799813685248.0) { // 2^51; false for NaN
            return snappedScaled(y);
        }
    }
    if (!std::isfinite(x)) {
        return kNoIndex;
    }
    const double scaled = std::ldexp(x, bits);
    const double rounded = std::nearbyint(scaled); // ties to even in the default mode
    const double floored = std::floor(std::ldexp(rounded, -bits));
    // The floor must lie in [-2^63, 2^63); NaN and infinities fail both tests.
    if (!(floored >= -9223372036854775808.0 && floored < 9223372036854775808.0)) {
        return kNoIndex;
    }
    return static_cast<int64_t>(floored);
}

/// snappedFloor(q, 10) as a double, which holds it exactly for every finite q, however
/// large: from 2^52 on a double is whole and its own index (snapping it could only
/// overflow: q * 1024 is infinite from about 1.8e305 on). Infinite q stays infinite and NaN
/// stays NaN. The counters that must tell every finite quotient's box apart use this.
inline double exactSnappedFloor(double q) {
    if (!(std::fabs(q) < 1099511627776.0)) { // 2^40
        return std::fabs(q) < 4503599627370496.0
                   ? std::floor(std::ldexp(std::nearbyint(std::ldexp(q, 10)), -10))
                   : q;
    }
    return static_cast<double>(snappedScaled(q * 1024.0));
}

/// The array form, for callers that index many values at once (a whole column of a
/// table): out[i] = snappedFloor((values[i] - origin[i % c]) / side, 10), c = origin.size(),
/// so one origin snaps a column and c origins snap the rows of a c-column table. Throws
/// std::invalid_argument when out's length differs from values', or values' length is not
/// a multiple of c (c = 0 included).
void snapIndices(std::span<const double> values, std::span<const double> origin, double side,
                 std::span<int64_t> out);

} // namespace measure
