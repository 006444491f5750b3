// SPDX-License-Identifier: GPL-2.0-or-later
// Exact self-similarity on point sets made here and counted by brute force: which sets hold
// over the whole range, which blemishes break it, and what the search costs.
// Run by hand: build/tests/measure_self_similarity_test
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <measure/self_similarity.h>

namespace {

using Points = std::vector<std::pair<int, int>>;

// Every cell of a base x base grid whose pattern character is '#' keeps the pattern again,
// down to single pixels: base^levels pixels wide.
Points gridSet(int base, const std::string& pattern, int levels) {
    EXPECT_EQ(pattern.size(), static_cast<size_t>(base * base)) << pattern;
    Points points{{0, 0}};
    int size = 1;
    for (int level = 0; level < levels; ++level) {
        Points next;
        for (int cell = 0; cell < base * base; ++cell) {
            if (pattern[static_cast<size_t>(cell)] != '#') {
                continue;
            }
            for (const auto& [x, y] : points) {
                next.push_back({(cell % base) * size + x, (cell / base) * size + y});
            }
        }
        points = std::move(next);
        size *= base;
    }
    return points;
}

// Occupied boxes of a grid of the given side from (0, 0), the set's least corner.
std::int64_t boxes(const Points& points, double side) {
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    for (const auto& [x, y] : points) {
        seen.insert({static_cast<std::int64_t>(std::floor(x / side)),
                     static_cast<std::int64_t>(std::floor(y / side))});
    }
    return static_cast<std::int64_t>(seen.size());
}

const std::string kCarpet = "####.####";
const std::string kDust = "#.#...#.#";

std::string show(const std::optional<measure::SelfSimilarity>& s) {
    if (!s) {
        return "none";
    }
    return std::to_string(s->base) + " x" + std::to_string(s->factor) + " over " + std::to_string(s->steps);
}

} // namespace

TEST(SelfSimilarity, HoldsOnlyWhenOneFactorRunsOverTheWholeRange) {
    Points blemishFine = gridSet(3, kDust, 5);
    blemishFine.pop_back(); // one pixel: the boxes of side 3 and up keep their points
    Points blemishCoarse;   // one cell of 27 x 27 pixels left out: every side below 81 sees it
    for (const auto& p : gridSet(3, kDust, 5)) {
        if (p.first >= 27 || p.second >= 27) {
            blemishCoarse.push_back(p);
        }
    }
    Points solidBelow27; // the dust down to cells of 27 pixels, those cells filled
    for (const auto& p : gridSet(3, kDust, 2)) {
        for (int y = 0; y < 27; ++y) {
            for (int x = 0; x < 27; ++x) {
                solidBelow27.push_back({p.first * 27 + x, p.second * 27 + y});
            }
        }
    }
    Points circle; // a curve: its counts grow by no whole factor
    for (int i = 0; i < 4000; ++i) {
        const double a = 2 * M_PI * i / 4000;
        circle.push_back({static_cast<int>(std::lround(120 + 120 * std::cos(a))),
                          static_cast<int>(std::lround(120 + 120 * std::sin(a)))});
    }
    const struct {
        const char* name;
        Points points;
        double extent, fine, coarse;
        const char* want;
    } cases[] = {
        {"carpet of 243", gridSet(3, kCarpet, 5), 243, 4, 32, "3 x8 over 3"},
        {"Cantor dust of 729", gridSet(3, kDust, 6), 729, 8, 64, "3 x4 over 3"},
        // base 4 holds as well (x9), with the same dimension: base 2 comes first.
        {"Sierpinski triangle of 256", gridSet(2, "##.#", 8), 256, 4, 64, "2 x3 over 4"},
        {"filled square", gridSet(2, "####", 6), 64, 2, 16, "2 x4 over 3"},
        {"ratio 1/5 dust", gridSet(5, "#...#..#...###...#..#...#", 4), 625, 8, 64, "5 x9 over 3"},
        {"a pixel short: finer than the range", blemishFine, 243, 4, 32, "3 x4 over 3"},
        {"a cell short: inside the range", blemishCoarse, 243, 4, 32, "none"},
        {"self-similar down to 27 pixels only", solidBelow27, 243, 4, 32, "none"},
        {"a range down to the smallest side", gridSet(3, kCarpet, 5), 243, 1, 27, "3 x8 over 3"},
        {"a range of two divisions is too short", gridSet(3, kCarpet, 4), 81, 1, 9, "none"},
        {"a circle", circle, 241, 4, 64, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const auto found = measure::findSelfSimilarity(c.extent, 1.0, c.fine, c.coarse, [&](double side) {
            ++calls;
            return boxes(c.points, side);
        });
        EXPECT_EQ(show(found), c.want);
        if (found) {
            EXPECT_EQ(found->dimension, std::log(static_cast<double>(found->factor)) /
                                            std::log(static_cast<double>(found->base)));
            EXPECT_LE(found->finestSide, c.fine);
            EXPECT_GE(found->coarsestSide, c.coarse);
        }
    }
}

// Each base stops at the first step that breaks its run: counts that never grow cost its
// first two sides and no more.
TEST(SelfSimilarity, AStepThatBreaksTheRunEndsTheBase) {
    std::vector<double> sides;
    EXPECT_FALSE(measure::findSelfSimilarity(4096, 1, 4, 256, [&](double side) {
        sides.push_back(side);
        return std::int64_t{7};
    }));
    EXPECT_EQ(sides,
              (std::vector<double>{256, 128, 4096.0 / 9, 4096.0 / 27, 256, 64, 4096.0 / 5, 4096.0 / 25}));
}

TEST(SelfSimilarity, BadArgumentsFindNothingAndCountNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double extent, smallest, fine, coarse;
    } cases[] = {{nan, 1, 4, 32},  {243, 0, 4, 32},  {243, 1, -4, 32},
                 {243, 1, 4, inf}, {243, 1, 64, 32}, {0, 1, 4, 32}};
    for (const auto& c : cases) {
        int calls = 0;
        EXPECT_FALSE(measure::findSelfSimilarity(c.extent, c.smallest, c.fine, c.coarse, [&](double) {
            ++calls;
            return std::int64_t{1};
        }));
        EXPECT_EQ(calls, 0);
    }
}

TEST(SelfSimilarity, ACountThatFailsFailsTheSearch) {
    EXPECT_THROW(
        measure::findSelfSimilarity(243, 1, 4, 32, [](double) -> std::int64_t { throw std::bad_alloc(); }),
        std::bad_alloc);
}
