// SPDX-License-Identifier: GPL-2.0-or-later
// Snapping: the inline snappedFloor and its fast path against the plain formula, the exact
// form past 2^63, and the array form, on awkward values. Run by hand:
//   build/tests/measure_snap_test
#include <measure/snap.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rule written plainly: round to a multiple of 2^-bits, halfway to even, then floor;
// outside the 64-bit range (and for infinities and NaN) the shared index.
int64_t plainSnappedFloor(double x, int bits) {
    if (!std::isfinite(x)) {
        return measure::kNoIndex;
    }
    const double floored = std::floor(std::ldexp(std::nearbyint(std::ldexp(x, bits)), -bits));
    if (!(floored >= -9223372036854775808.0 && floored < 9223372036854775808.0)) {
        return measure::kNoIndex;
    }
    return static_cast<int64_t>(floored);
}

// The exact form written plainly: the snapped floor as a double, or x itself from 2^52 on.
double plainExactSnappedFloor(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) {
        return x;
    }
    return std::floor(std::ldexp(std::nearbyint(std::ldexp(x, 10)), -10));
}

// Values where rounding, the fast path's limits or the 64-bit range decide.
std::vector<double> awkwardValues() {
    std::vector<double> values{0.0,
                               -0.0,
                               0.5 / 1024,             // halfway: to even, 0
                               1.5 / 1024,             // halfway: to even, 2/1024
                               -0.5 / 1024,            // halfway below zero: 0
                               -1.5 / 1024,            // -2/1024: floor -1
                               2.9995,                 // just below the halfway of 3 - 1/2048
                               2.99951171875,          // exactly 3 - 1/2048: to even, 3
                               std::nextafter(3.0, 0), // just below a whole number: snaps up
                               std::nextafter(-3.0, 0),
                               -1e-300,
                               4.9e-324,
                               -4.9e-324,
                               0.3 / 0.1,
                               1023.99951171875,
                               2199023255551.9995, // near 2^41, the fast path's edge
                               2199023255552.0,
                               -2199023255552.0,
                               2251799813685247.5, // near 2^51
                               4503599627370495.5, // below 2^52
                               4503599627370496.0, // 2^52: whole
                               9.2e18,
                               9223372036854774784.0, // the largest double below 2^63
                               9223372036854775808.0, // 2^63: out of range
                               -9223372036854775808.0,
                               1e19,
                               -1e19,
                               1e300,
                               -1e300,
                               1.7976931348623157e308,
                               kInf,
                               -kInf,
                               kNaN,
                               -kNaN};
    std::mt19937_64 random(5);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(std::bit_cast<double>(random())); // every exponent and sign
        // Whole numbers and halfway points, a hair either side.
        const double whole = static_cast<double>(static_cast<int64_t>(random() % 2000000) - 1000000);
        for (const double v : {whole, whole + 0.5 / 1024, whole - 0.5 / 1024}) {
            values.push_back(v);
            values.push_back(std::nextafter(v, kInf));
            values.push_back(std::nextafter(v, -kInf));
        }
    }
    return values;
}

TEST(Snap, InlineSnappedFloorEqualsThePlainRule) {
    for (const double x : awkwardValues()) {
        for (const int bits : {10, 0, 4, 20}) {
            ASSERT_EQ(measure::snappedFloor(x, bits), plainSnappedFloor(x, bits))
                << "x = " << x << " bits " << bits;
        }
    }
}

TEST(Snap, AwkwardValuesGiveTheirIndex) {
    const struct {
        double x;
        int64_t index;
    } cases[] = {
        {0.5 / 1024, 0},
        {1.5 / 1024, 0},
        {-0.5 / 1024, 0},
        {-1.5 / 1024, -1},
        {std::nextafter(3.0, 0), 3},
        {std::nextafter(-3.0, 0), -3},
        {-1e-300, 0},
        {9223372036854774784.0, 9223372036854774784},
        {9223372036854775808.0, measure::kNoIndex},
        {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
        {kInf, measure::kNoIndex},
        {kNaN, measure::kNoIndex},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(measure::snappedFloor(c.x, 10), c.index) << "x = " << c.x;
    }
}

TEST(Snap, ExactFormKeepsEveryFiniteQuotient) {
    for (const double x : awkwardValues()) {
        const double have = measure::exactSnappedFloor(x);
        const double want = plainExactSnappedFloor(x);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(have)) << "x = " << x;
            continue;
        }
        ASSERT_EQ(have, want) << "x = " << x;
        const int64_t index = measure::snappedFloor(x, 10);
        if (index != measure::kNoIndex) {
            EXPECT_EQ(have, static_cast<double>(index)) << "x = " << x;
        }
    }
    EXPECT_EQ(measure::exactSnappedFloor(1e300), 1e300);
    EXPECT_EQ(measure::exactSnappedFloor(-kInf), -kInf);
}

TEST(Snap, ArrayFormEqualsOneValueAtATime) {
    const std::vector<double> values = awkwardValues();
    for (const double side : {1.0, 0.1, 3.0, 1e-300, -2.0, 0.0, kNaN}) {
        SCOPED_TRACE(side);
        std::vector<int64_t> column(values.size());
        measure::snapIndices(values, std::vector<double>{0.25}, side, column);
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(column[i], measure::snappedFloor((values[i] - 0.25) / side, 10))
                << "value " << values[i];
        }
        const std::vector<double> origin{-1.0, 7.5, 0.0};
        const size_t n = values.size() / 3 * 3;
        std::vector<int64_t> rows(n);
        measure::snapIndices(std::span(values).first(n), origin, side, rows);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(rows[i], measure::snappedFloor((values[i] - origin[i % 3]) / side, 10))
                << "value " << values[i];
        }
    }
}

TEST(Snap, ArrayFormRefusesMismatchedLengths) {
    const std::vector<double> values{1, 2, 3, 4};
    std::vector<int64_t> out(4), shorter(3);
    EXPECT_THROW(measure::snapIndices(values, std::vector<double>{0}, 1, shorter), std::invalid_argument);
    EXPECT_THROW(measure::snapIndices(values, std::vector<double>{0, 0, 0}, 1, out), std::invalid_argument);
    EXPECT_THROW(measure::snapIndices(values, std::vector<double>{}, 1, out), std::invalid_argument);
    EXPECT_NO_THROW(measure::snapIndices({}, std::vector<double>{0}, 1, {}));
}

} // namespace
