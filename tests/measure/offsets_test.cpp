// SPDX-License-Identifier: GPL-2.0-or-later
// The mask counter over moved grid origins against the engine's counter, the offset series,
// box masses, and gliding-box lacunarity against brute force and the exact value of a random
// picture. Run by hand: build/tests/measure_offsets_test
#include <measure/lacunarity.h>
#include <measure/mask_counter.h>
#include <measure/point_counter.h>
#include <measure/series.h>
#include <testkit/point_counts.h>

#include "random_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

using measure::BitMask;
using measure::GridShift;
using measure::MaskCounter;

// Several origins at once through one scratch kept from side to side, as the offset series
// counts them.
struct Offsets {
    const MaskCounter& counter;
    measure::MaskScratch scratch;
    std::vector<int64_t> count(double side, const std::vector<GridShift>& shifts) {
        return counter.count(side, shifts, scratch);
    }
};

using Picture = RandomPicture;

} // namespace

// Every shift of the fixed sequence, at sides that are powers of two (the folding path),
// others (boxes edges between pixels; up to 8 columns wide, boxes of uneven widths counted a
// word at a time) and past 2048 (where the engine's snapping moves edges), on pictures at the
// corner and away from it, sparse and dense.
TEST(MaskCounterOffsets, EqualsTheEngineAtEveryMovedOrigin) {
    // The tiniest sides make (coordinate - origin) / side overflow for the farthest pixels.
    const std::vector<double> sides{1,    1.5,  2,   2.5,    3,      4,      5.5,    7,
                                    8,    8.5,  16,  64,     100.5,  128,    256,    1000,
                                    2048, 3000, 0.5, 1e-300, 1e-305, 3e-306, 1e-310, 4.9e-324};
    const struct {
        int32_t width, height;
        double density;
        int32_t margin;
    } pictures[] = {{300, 200, 0.02, 0}, {257, 130, 0.5, 0}, {700, 90, 0.001, 37}, {130, 2100, 0.01, 5}};
    for (const auto& c : pictures) {
        const Picture p =
            randomPicture(c.width, c.height, c.density, 7u + static_cast<unsigned>(c.width), c.margin);
        const MaskCounter counter(p.mask);
        Offsets offsets{counter, {}};
        const testkit::PixelPoints points{std::span<const testkit::PixelCoord>(p.pixels)};
        const measure::PointCounter& engineCounter = points.counter();
        measure::CountScratch scratch;
        for (const double side : sides) {
            std::vector<GridShift> shifts;
            for (size_t k = 0; k < 16; ++k) {
                const std::vector<double> f = measure::offsetFractions(k, 2);
                shifts.push_back({f[0] * side, f[1] * side});
            }
            const std::vector<int64_t> counts = offsets.count(side, shifts);
            for (size_t k = 0; k < shifts.size(); ++k) {
                SCOPED_TRACE(testing::Message()
                             << c.width << "x" << c.height << " side " << side << " shift " << k);
                const std::vector<double> origin{engineCounter.minimum()[0] - shifts[k].x,
                                                 engineCounter.minimum()[1] - shifts[k].y};
                const int64_t engine = engineCounter.count(side, origin, scratch).boxes;
                EXPECT_EQ(counter.count(side, shifts[k]), engine);
                EXPECT_EQ(counts[k], engine);
            }
        }
    }
}

TEST(MaskCounterOffsets, SidesInAnyOrderAndAnEmptyMask) {
    const Picture p = randomPicture(200, 200, 0.05, 3);
    const MaskCounter counter(p.mask);
    Offsets offsets{counter, {}};
    const std::vector<GridShift> shifts{{0, 0}, {3, 5}, {7.5, 1}};
    for (const double side : {64.0, 8.0, 16.0, 2.0}) {
        const std::vector<int64_t> counts = offsets.count(side, shifts);
        for (size_t k = 0; k < shifts.size(); ++k) {
            EXPECT_EQ(counts[k], counter.count(side, shifts[k])) << "side " << side << " shift " << k;
        }
    }
    const BitMask empty(10, 10);
    const MaskCounter none(empty);
    Offsets noOffsets{none, {}};
    EXPECT_EQ(noOffsets.count(2, shifts), (std::vector<int64_t>{0, 0, 0}));
}

// Origins that share their box rows, their box columns or both, so that one folded row
// serves several column phases and twins take a count made once; at sides from 2 (folded)
// to 512 (box rows of several 64-row windows), then smaller again after the windows have
// grown. The sets start on and off a word's first bit, end at a word's last bit, are one
// pixel, or fill every pixel.
TEST(MaskCounterOffsets, OriginsSharingBoxRowsOrColumnsCountAsAlone) {
    const std::vector<double> sides{2, 4, 8, 16, 32, 64, 128, 192, 512, 32, 3};
    const std::vector<double> across{0, 0.25, 0.5, 0.75, 0.999};
    const std::vector<double> down{0, 0.5};
    const struct {
        const char* name;
        int32_t width, height;
        double density;
        int32_t margin;
    } randomPictures[] = {{"dense from column 0", 150, 90, 0.3, 0},
                          {"sparse from column 1", 131, 100, 0.05, 1},
                          {"ends at bit 63 of word 1", 129, 40, 0.4, 1},
                          {"tall and thin", 70, 700, 0.02, 3},
                          {"one pixel", 9, 9, 1.0, 4},
                          {"every pixel", 200, 3, 1.0, 0}};
    std::vector<std::pair<std::string, BitMask>> pictures;
    for (const auto& c : randomPictures) {
        pictures.emplace_back(c.name, randomPicture(c.width, c.height, c.density, 5u, c.margin).mask);
    }
    // A few pixels far apart, each alone in its box at large sides: a box row that misses
    // one of its rows misses a box.
    BitMask scattered(600, 1500);
    for (int32_t k = 0; k < 40; ++k) {
        scattered.set(k * 41 % 600, k * 37 % 1500);
    }
    pictures.emplace_back("forty pixels far apart", scattered);
    for (const auto& [name, mask] : pictures) {
        const MaskCounter counter(mask);
        Offsets offsets{counter, {}};
        for (const double side : sides) {
            std::vector<GridShift> shifts;
            for (const double y : down) {
                for (const double x : across) {
                    shifts.push_back({x * side, y * side});
                }
            }
            shifts.push_back(shifts[1]); // the same origin twice
            const std::vector<int64_t> counts = offsets.count(side, shifts);
            for (size_t k = 0; k < shifts.size(); ++k) {
                SCOPED_TRACE(testing::Message() << name << " side " << side << " shift (" << shifts[k].x
                                                << ", " << shifts[k].y << ")");
                EXPECT_EQ(counts[k], counter.count(side, shifts[k]));
            }
        }
    }
}

TEST(OffsetFractions, HaltonPointsInTheUnitCube) {
    const struct {
        size_t k;
        std::vector<double> want;
    } cases[] = {{0, {0, 0, 0}}, {1, {0.5, 1.0 / 3}}, {2, {0.25, 2.0 / 3}}, {3, {0.75, 1.0 / 9, 3.0 / 5}}};
    for (const auto& c : cases) {
        const std::vector<double> have = measure::offsetFractions(c.k, c.want.size());
        ASSERT_EQ(have.size(), c.want.size());
        for (size_t i = 0; i < have.size(); ++i) {
            EXPECT_NEAR(have[i], c.want[i], 1e-15) << "k " << c.k << " coordinate " << i;
        }
    }
}

TEST(CountOffsetSeries, KeepsTheLeastCountAndTheEngineEnd) {
    const Picture p = randomPicture(512, 384, 0.01, 11);
    const MaskCounter counter(p.mask);
    const auto passes = measure::countOffsetSeries(1.0, 2.0, 16, counter);
    const auto plain = measure::countSeries(1.0, 2.0, [&](double side) { return counter.count(side); });
    ASSERT_EQ(passes.size(), plain.size());
    for (size_t i = 0; i < passes.size(); ++i) {
        EXPECT_EQ(passes[i].engineBoxes, plain[i].boxes);
        EXPECT_LE(passes[i].boxes, plain[i].boxes);
        EXPECT_GE(passes[i].meanBoxes, static_cast<double>(passes[i].boxes));
    }
    EXPECT_TRUE(std::any_of(passes.begin(), passes.end(), [](const measure::PassCount& c) {
        return c.meanBoxes > static_cast<double>(c.boxes);
    })) << "the origins differ";
}

TEST(MaskCounter, MassesAreTheEnginesMasses) {
    const Picture p = randomPicture(300, 170, 0.1, 5, 3);
    const MaskCounter counter(p.mask);
    const testkit::PixelPoints points{std::span<const testkit::PixelCoord>(p.pixels)};
    const measure::PointCounter& engineCounter = points.counter();
    measure::CountScratch scratch;
    for (const double side : {1.0, 2.0, 3.0, 16.0, 100.0}) {
        for (const GridShift shift : {GridShift{0, 0}, GridShift{side / 2, side / 3}}) {
            std::vector<int64_t> mine = counter.masses(side, shift);
            const std::vector<double> origin{engineCounter.minimum()[0] - shift.x,
                                             engineCounter.minimum()[1] - shift.y};
            std::vector<int64_t> theirs =
                engineCounter.count(side, origin, scratch, measure::CountOptions{{}, true}).masses;
            std::sort(mine.begin(), mine.end());
            std::sort(theirs.begin(), theirs.end());
            EXPECT_EQ(mine, theirs) << "side " << side;
        }
    }
}

TEST(Lacunarity, EqualsABruteForceCountOnSmallPictures) {
    for (const auto& [w, h, density] :
         {std::tuple{17, 9, 0.3}, std::tuple{64, 65, 0.05}, std::tuple{5, 40, 0.9}}) {
        const Picture p = randomPicture(w, h, density, static_cast<unsigned>(w * h));
        const auto have = measure::lacunarity(p.mask);
        size_t k = 0;
        for (int r = 1; r <= std::min(w, h); r *= 2, ++k) {
            ASSERT_LT(k, have.size());
            double sum = 0, squares = 0, positions = 0;
            for (int y = 0; y + r <= h; ++y) {
                for (int x = 0; x + r <= w; ++x) {
                    double m = 0;
                    for (int dy = 0; dy < r; ++dy) {
                        for (int dx = 0; dx < r; ++dx) {
                            m += p.mask.at(x + dx, y + dy) ? 1 : 0;
                        }
                    }
                    sum += m;
                    squares += m * m;
                    ++positions;
                }
            }
            EXPECT_EQ(have[k].size, r);
            EXPECT_NEAR(have[k].lambda, (squares / positions) / ((sum / positions) * (sum / positions)),
                        1e-12)
                << w << "x" << h << " r " << r;
        }
        EXPECT_EQ(have.size(), k);
    }
}

TEST(Lacunarity, RandomPictureOfDensityP) {
    // Each pixel set with probability p: a box of r x r holds a binomial count, so
    // Lambda(r) = E[M^2] / E[M]^2 = 1 + (1 - p) / (r^2 p).
    const double p = 0.2;
    const Picture pic = randomPicture(1024, 1024, p, 21);
    for (const auto& point : measure::lacunarity(pic.mask)) {
        if (point.size > 16) {
            break;
        }
        const double exact = 1 + (1 - p) / (static_cast<double>(point.size) * point.size * p);
        EXPECT_NEAR(point.lambda, exact, 0.01 * exact) << "r " << point.size;
    }
    EXPECT_TRUE(measure::lacunarity(BitMask(0, 0)).empty());
    EXPECT_TRUE(std::isnan(measure::lacunarity(BitMask(4, 4))[0].lambda));
}
