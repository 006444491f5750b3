// SPDX-License-Identifier: GPL-2.0-or-later
// PointList: growing keeps the points in order, copies are deep, moves leave the source
// empty, and equality compares the points one by one.
// Run by hand: build/tests/converter_point_list_test
#include <converter/picture_points.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

using converter::PixelPoint;
using converter::PointList;

TEST(PointList, GrowingKeepsEveryPointInOrder) {
    PointList points;
    for (int32_t i = 0; i < 10000; ++i) {
        // The two coordinates have opposite signs, so a swapped, lost or moved point is noticed:
        // index 3 must hold {3, -3}.
        points.push_back({i, -i});
    }
    points.reserve(50000);
    EXPECT_GE(points.capacity(), 50000u);
    points.reserve(10); // never shrinks
    EXPECT_GE(points.capacity(), 50000u);
    ASSERT_EQ(points.size(), 10000u);
    for (int32_t i = 0; i < 10000; ++i) {
        // ASSERT stops at the first wrong point, so one shift does not print thousands of
        // failures.
        ASSERT_EQ(points[static_cast<size_t>(i)], (PixelPoint{i, -i})) << "point " << i;
    }
}

TEST(PointList, CopiesAreDeepAndMovesEmptyTheSource) {
    PointList original = {{1, 2}, {3, 4}};
    PointList copy = original;
    // One change overwrites a point and the next one makes the copy grow. If the two lists shared
    // storage, the original would change too.
    copy[0] = {9, 9};
    copy.push_back({5, 6});
    EXPECT_EQ(original, (PointList{{1, 2}, {3, 4}}));
    EXPECT_EQ(copy, (PointList{{9, 9}, {3, 4}, {5, 6}}));

    // The copy holds three points and the original two, so the assignment must also drop the
    // third.
    copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.data(), original.data());

    PointList moved = std::move(original);
    EXPECT_EQ(moved, (PointList{{1, 2}, {3, 4}}));
    EXPECT_TRUE(original.empty()); // a moved-from list is empty and can be filled again
    original.push_back({7, 7});
    EXPECT_EQ(original, (PointList{{7, 7}}));

    // Before the swap the copy holds {1, 2}, {3, 4} and the original {7, 7}; the lists differ in
    // length, so sizes must change places along with the points.
    copy.swap(original);
    EXPECT_EQ(copy, (PointList{{7, 7}}));
    EXPECT_EQ(original, (PointList{{1, 2}, {3, 4}}));
}

TEST(PointList, EqualityNeedsTheSamePointsInTheSameOrder) {
    struct Row {
        const char* name;
        PointList a;
        PointList b;
        bool equal;
    };
    const Row rows[] = {
        {"both empty", {}, {}, true},
        {"same points", {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}, true},
        {"other order", {{1, 2}, {3, 4}}, {{3, 4}, {1, 2}}, false},
        {"one longer", {{1, 2}}, {{1, 2}, {1, 2}}, false},
        {"x and y swapped", {{1, 2}}, {{2, 1}}, false},
        {"count and value", PointList(3, PixelPoint{5, 6}), {{5, 6}, {5, 6}, {5, 6}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a == row.b, row.equal);
        // Both directions are compared because "one longer" starts with equal points: a comparison
        // that counted only the left list would call them equal one way round.
        EXPECT_EQ(row.b == row.a, row.equal);
    }
}

} // namespace
