// SPDX-License-Identifier: GPL-2.0-or-later
// Box counting over caller-held points: every way of counting against the plain count.
//   build/tests/measure_point_counter_test
#include "exact_index.h"

#include <measure/point_counter.h>
#include <testkit/point_counts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Non-finite sides, origins and points are legal input here. The tests below expect a box count
// for each of them, so the counter must neither throw nor lose a point.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using test_index::exactIndex;

// The straightforward count: every row's key of exact indices, into a map of points per
// box.
struct Reference {
    int64_t boxes = 0;
    std::vector<int64_t> masses; // sorted
};

Reference referenceCount(const std::vector<double>& values, size_t columns, double side,
                         const std::vector<double>& origin) {
    std::map<std::vector<std::optional<double>>, int64_t> boxes;
    // The row count follows from the array's length, so columns must be above zero and values must
    // hold whole rows. A partial last row would be read past its end.
    for (size_t r = 0; r * columns < values.size(); ++r) {
        std::vector<std::optional<double>> key;
        for (size_t c = 0; c < columns; ++c) {
            // An empty optional equals another empty one and sorts below a held value. Coordinates
            // that exactIndex leaves without an index therefore fall into one box, and the map's
            // ordering stays strict.
            key.push_back(exactIndex((values[r * columns + c] - origin[c]) / side));
        }
        // A new key starts at mass 0, so a repeated point raises its box's mass but not the number
        // of boxes.
        ++boxes[key];
    }
    Reference reference;
    reference.boxes = static_cast<int64_t>(boxes.size());
    for (const auto& [key, mass] : boxes) {
        reference.masses.push_back(mass);
    }
    // The map yields masses in key order, which the counter need not follow. Both sides are
    // sorted, so only the multiset of masses is compared.
    std::sort(reference.masses.begin(), reference.masses.end());
    return reference;
}

// Runs parallel to kPathNames: expectAgreement reads both arrays with the same index, so a new
// path needs its name at the same position.
const measure::CountPath kPaths[] = {measure::CountPath::Automatic, measure::CountPath::Bitmap,
                                     measure::CountPath::SortedKeys, measure::CountPath::WideKeys};
const char* const kPathNames[] = {"automatic", "bitmap", "sorted keys", "wide keys"};

// Counts with and without masses on every path and compares with the reference.
void expectAgreement(const measure::PointCounter& counter, const std::vector<double>& values, size_t columns,
                     double side, const std::vector<double>& origin, const std::string& trace) {
    const Reference want = referenceCount(values, columns, side, origin);
    // One scratch serves all paths, with and without masses, so anything left behind by one count
    // would show up as a wrong result in the next.
    measure::CountScratch scratch;
    for (size_t p = 0; p < std::size(kPaths); ++p) {
        SCOPED_TRACE(trace + ", " + kPathNames[p] + ", side " + std::to_string(side));
        const measure::BoxCount plain = counter.count(side, origin, scratch, {kPaths[p], false});
        EXPECT_EQ(plain.boxes, want.boxes);
        EXPECT_TRUE(plain.masses.empty());
        measure::BoxCount weighed = counter.count(side, origin, scratch, {kPaths[p], true});
        EXPECT_EQ(weighed.boxes, want.boxes);
        std::sort(weighed.masses.begin(), weighed.masses.end());
        EXPECT_EQ(weighed.masses, want.masses);
    }
}

// Random values of one of four kinds: small integers, thousandths, spreads over
// 2^80, and integers with a few infinities.
double randomValue(std::mt19937_64& random, int kind) {
    switch (kind) {
    case 0:
        return static_cast<double>(random() % 64);
    case 1:
        // The remainder is made signed before the subtraction, which would otherwise wrap below
        // zero. A draw of 0 gives -1000.0 and a draw of 2000000 gives 1000.0.
        return static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 1000.0;
    case 2:
        return std::ldexp(static_cast<double>(random() % 1000), static_cast<int>(random() % 80) - 40);
    default:
        return (random() % 50 == 0) ? (random() % 2 ? kInf : -kInf) : static_cast<double>(random() % 100);
    }
}

TEST(PointCounter, AgreesWithTheStraightforwardCountOnEveryPath) {
    std::mt19937_64 random(20261215);
    // Powers of two far out make quotients below the normal range.
    const double sides[] = {
        1,  0.1,  0.3,  7.5,   1.0 / 1048576, 1e-300, 1e300, std::ldexp(1.0, 1000), std::ldexp(1.0, -1000),
        -1, -0.7, kInf, -kInf, 4096,          0,      kNaN};
    for (int trial = 0; trial < 40; ++trial) {
        // Gives 1 to 5 columns, and 7 to 11 in each seventh trial: trial 3 has 4, trial 14 has 1 +
        // 4 + 6 = 11. The wide rows make keys with many coordinates.
        const size_t columns = 1 + static_cast<size_t>(trial % 5) + (trial % 7 == 0 ? 6 : 0);
        const size_t rows = 1 + random() % 2000;
        const int kind = trial % 4;
        std::vector<double> values(rows * columns);
        for (double& v : values) {
            v = randomValue(random, kind);
        }
        // The caller's array, counted in place.
        const measure::PointCounter counter(measure::PointTable(values.data(), rows, columns));
        ASSERT_EQ(counter.rows(), rows);
        // The engine's origin, and one inside the points' range.
        std::vector<double> inside(columns);
        for (size_t c = 0; c < columns; ++c) {
            // The offset keeps integer points off the box edges at side 1. With an origin of 5.37,
            // point 5 has quotient -0.37 and goes to box -1, while point 6 has 0.63 and goes to
            // box 0. For the kind with infinities the origin itself can be infinite.
            inside[c] = values[(random() % rows) * columns + c] + 0.37;
        }
        for (const auto& origin : {counter.minimum(), inside}) {
            for (const double side : sides) {
                expectAgreement(counter, values, columns, side, origin,
                                "trial " + std::to_string(trial) + ", kind " + std::to_string(kind) +
                                    ", columns " + std::to_string(columns));
            }
        }
    }
}

TEST(PointCounter, PixelsCountAsTheirCoordinates) {
    std::mt19937_64 random(7);
    // At spread 16 there are only 32 x 16 = 512 places for 3000 pixels, so many coincide and
    // masses exceed one. At 2000000000 the x values can lie almost 4e9 apart, more than an int32_t
    // difference can hold.
    for (const int32_t spread : {16, 5000, 2000000000}) {
        std::vector<testkit::PixelCoord> pixels(3000);
        std::vector<double> values;
        for (testkit::PixelCoord& p : pixels) {
            // x runs from -spread to spread - 1. The doubling is done in 64 bits because 2 *
            // 2000000000 does not fit an int32_t; the shifted result does.
            p.x = static_cast<int32_t>(static_cast<int64_t>(random() % (2 * uint64_t(spread))) - spread);
            p.y = static_cast<int32_t>(random() % uint64_t(spread));
            values.push_back(p.x);
            values.push_back(p.y);
        }
        const testkit::PixelPoints points{std::span<const testkit::PixelCoord>(pixels)};
        const measure::PointCounter& counter = points.counter();
        EXPECT_EQ(counter.columns(), 2u);
        const std::vector<double> origins[] = {counter.minimum(), {0.5, -3}};
        for (const auto& origin : origins) {
            for (const double side : {1.0, 3.0, 64.0, 0.25, 1e9, 0.0}) {
                expectAgreement(counter, values, 2, side, origin, "spread " + std::to_string(spread));
            }
        }
    }
}

// The expected counts are worked out by hand, independent of referenceCount. With origin 0.5, the
// points 0.2 and 0.7 have quotients -0.3 and 0.2, hence two boxes. At an infinite side finite
// points have quotient 0, but infinity over infinity is NaN and takes a box of its own.
TEST(PointCounter, OriginBelowAndAboveThePoints) {
    // Points below the origin get negative indices: -0.5 and 0.2 lie in boxes -1 and 0.
    const struct {
        const char* name;
        std::vector<double> values;
        double origin;
        double side;
        int64_t boxes;
    } cases[] = {
        {"either side of the origin", {-0.5, 0.2}, 0, 1, 2},
        {"both above", {0.2, 0.7}, 0, 1, 1},
        {"both below", {-0.7, -0.2}, 0, 1, 1},
        {"origin splits them", {0.2, 0.7}, 0.5, 1, 2},
        {"far below", {-1e6, -1e6 + 0.5, 3}, 0, 1, 2},
        {"infinite origin: one shared index", {1, 2, 3}, kInf, 1, 1},
        {"NaN origin", {1, 2, 3}, kNaN, 1, 1},
        {"side 0", {1, 2, 3}, 0, 0, 1},
        {"side NaN", {1, 2, 3}, 0, kNaN, 1},
        {"infinite side", {1, 2, 3}, 0, kInf, 1},
        {"infinite side with an infinite point", {1, kInf}, 0, kInf, 2},
    };
    measure::CountScratch scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const measure::PointCounter counter(measure::PointTable(c.values.data(), c.values.size(), 1));
        const std::vector<double> origin{c.origin};
        for (const measure::CountPath path : kPaths) {
            const measure::BoxCount have = counter.count(c.side, origin, scratch, {path, true});
            EXPECT_EQ(have.boxes, c.boxes);
            // The masses must add up to the number of points, so points without a finite index are
            // still counted, and counted once.
            int64_t total = 0;
            for (const int64_t mass : have.masses) {
                total += mass;
            }
            EXPECT_EQ(total, static_cast<int64_t>(c.values.size()));
        }
    }
}

// The five points are (0,0), (1,0), (0,1), (1,1) and (3,3). Sides 0.5 and 1 keep them apart, side
// 2 joins the first four and leaves (3,3) in box (1,1), and side 4 holds them all.
TEST(PointCounter, ListOfSidesAndBadOrigin) {
    const std::vector<double> values = {0, 0, 1, 0, 0, 1, 1, 1, 3, 3};
    const measure::PointCounter counter(measure::PointTable(values.data(), 5, 2));
    const std::vector<double> sides = {0.5, 1, 2, 4};
    const std::vector<measure::BoxCount> counts = testkit::countBoxes(counter, sides, counter.minimum());
    ASSERT_EQ(counts.size(), sides.size());
    std::vector<int64_t> boxes;
    for (const measure::BoxCount& count : counts) {
        boxes.push_back(count.boxes);
    }
    EXPECT_EQ(boxes, (std::vector<int64_t>{5, 5, 2, 1}));

    measure::CountScratch scratch;
    // One origin coordinate for two columns: the length must match the column count, or the count
    // throws.
    const std::vector<double> tooShort = {0};
    EXPECT_THROW(counter.count(1, tooShort, scratch), std::invalid_argument);
    EXPECT_THROW(measure::PointTable(values.data(), 5, 0), std::invalid_argument);

    // A null pointer is accepted when there are no rows. The origin still needs one entry for each
    // of the three columns.
    const measure::PointCounter none(measure::PointTable(nullptr, 0, 3));
    EXPECT_EQ(none.count(1, std::vector<double>(3, 0.0), scratch).boxes, 0);
}

} // namespace
