// SPDX-License-Identifier: GPL-2.0-or-later
// Grid offsets on the mask against the engine, box masses and generalized dimensions, and
// gliding-box lacunarity against brute force and the exact value of a random picture.
// Run by hand: build/tests/measure_steps_test
#include <boxdim/mask.h>
#include <measure/measurement.h>

#include <engine/box_count.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using boxdim::BitMask;
using boxdim::GridShift;
using boxdim::MaskCounter;

struct Picture {
    BitMask mask;
    std::vector<engine::PixelCoord> pixels;
};

Picture randomPicture(int32_t width, int32_t height, double density, unsigned seed, int32_t margin = 0) {
    Picture p{BitMask(width, height), {}};
    std::mt19937 random(seed);
    std::bernoulli_distribution on(density);
    for (int32_t y = margin; y < height - margin; ++y) {
        for (int32_t x = margin; x < width - margin; ++x) {
            if (on(random)) {
                p.mask.set(x, y);
                p.pixels.push_back({x, y});
            }
        }
    }
    return p;
}

} // namespace

// Every shift of the fixed sequence, at sides that are powers of two (the folding path),
// others (boxes edges between pixels; up to 8 columns wide, boxes of uneven widths counted a
// word at a time) and past 2048 (where the engine's snapping moves edges), on pictures at the
// corner and away from it, sparse and dense.
TEST(OffsetCounter, EqualsTheEngineAtEveryMovedOrigin) {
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
        boxdim::OffsetCounter offsets(counter);
        const engine::BoxCounter engineCounter{std::span<const engine::PixelCoord>(p.pixels)};
        engine::CountScratch scratch;
        for (const double side : sides) {
            std::vector<GridShift> shifts;
            for (size_t k = 0; k < 16; ++k) {
                const std::vector<double> f = engine::offsetFractions(k, 2);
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

TEST(OffsetCounter, SidesInAnyOrderAndAnEmptyMask) {
    const Picture p = randomPicture(200, 200, 0.05, 3);
    const MaskCounter counter(p.mask);
    boxdim::OffsetCounter offsets(counter);
    const std::vector<GridShift> shifts{{0, 0}, {3, 5}, {7.5, 1}};
    for (const double side : {64.0, 8.0, 16.0, 2.0}) {
        const std::vector<int64_t> counts = offsets.count(side, shifts);
        for (size_t k = 0; k < shifts.size(); ++k) {
            EXPECT_EQ(counts[k], counter.count(side, shifts[k])) << "side " << side << " shift " << k;
        }
    }
    const BitMask empty(10, 10);
    const MaskCounter none(empty);
    boxdim::OffsetCounter noOffsets(none);
    EXPECT_EQ(noOffsets.count(2, shifts), (std::vector<int64_t>{0, 0, 0}));
}

// Origins that share their box rows, their box columns or both, so that one folded row
// serves several column phases and twins take a count made once; at sides from 2 (folded)
// to 512 (box rows of several 64-row windows), then smaller again after the windows have
// grown. The sets start on and off a word's first bit, end at a word's last bit, are one
// pixel, or fill every pixel.
TEST(OffsetCounter, OriginsSharingBoxRowsOrColumnsCountAsAlone) {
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
        boxdim::OffsetCounter offsets(counter);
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
        const std::vector<double> have = engine::offsetFractions(c.k, c.want.size());
        ASSERT_EQ(have.size(), c.want.size());
        for (size_t i = 0; i < have.size(); ++i) {
            EXPECT_NEAR(have[i], c.want[i], 1e-15) << "k " << c.k << " coordinate " << i;
        }
    }
}

TEST(CountOffsetSeries, KeepsTheLeastCountAndTheEngineEnd) {
    const Picture p = randomPicture(512, 384, 0.01, 11);
    const MaskCounter counter(p.mask);
    measure::MeasureOptions options;
    options.offsets = 16;
    const auto passes = measure::countOffsetSeries(options, counter);
    const auto plain = measure::countSeries(options, [&](double side) { return counter.count(side); });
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
    const engine::BoxCounter engineCounter{std::span<const engine::PixelCoord>(p.pixels)};
    engine::CountScratch scratch;
    for (const double side : {1.0, 2.0, 3.0, 16.0, 100.0}) {
        for (const GridShift shift : {GridShift{0, 0}, GridShift{side / 2, side / 3}}) {
            std::vector<int64_t> mine = counter.masses(side, shift);
            const std::vector<double> origin{engineCounter.minimum()[0] - shift.x,
                                             engineCounter.minimum()[1] - shift.y};
            std::vector<int64_t> theirs =
                engineCounter.count(side, origin, scratch, engine::CountOptions{{}, true}).masses;
            std::sort(mine.begin(), mine.end());
            std::sort(theirs.begin(), theirs.end());
            EXPECT_EQ(mine, theirs) << "side " << side;
        }
    }
}

TEST(GeneralizedDimensions, D0IsTheLeastSquaresSlopeOfTheRange) {
    measure::Measurement m;
    const Picture p = randomPicture(400, 300, 0.03, 9);
    const MaskCounter counter(p.mask);
    measure::MeasureOptions options;
    options.dq = {0, 1, 2};
    m.passes = measure::countSeries(options, [&](double side) { return counter.count(side); });
    measure::fitPasses(m);
    ASSERT_TRUE(m.range.has_value());
    measure::measureDimensions(m, options, [&](double side) { return counter.masses(side); });
    ASSERT_EQ(m.dimensions.size(), 3u);
    EXPECT_NEAR(m.dimensions[0].dimension, m.range->fitSlope, 1e-9);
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

namespace {

// The carpet (8 of 9 cells kept) of 3^levels pixels, drawn from (margin, margin), or at any
// other width by taking pixel (x, y) from the carpet scaled to fit: from the cell under the
// pixel's corner, or (centre) under its centre.
Picture carpetPicture(int levels, int32_t width, int32_t margin, bool centre = false) {
    int32_t size = 1;
    for (int i = 0; i < levels; ++i) {
        size *= 3;
    }
    Picture p{BitMask(width + 2 * margin, width + 2 * margin), {}};
    for (int32_t y = 0; y < width; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            bool kept = true;
            const int32_t half = centre ? 1 : 0;
            for (int32_t cx = (2 * x + half) * size / (2 * width), cy = (2 * y + half) * size / (2 * width);
                 kept && (cx || cy); cx /= 3, cy /= 3) {
                kept = !(cx % 3 == 1 && cy % 3 == 1);
            }
            if (kept) {
                p.mask.set(x + margin, y + margin);
                p.pixels.push_back({x + margin, y + margin});
            }
        }
    }
    return p;
}

std::string pointFile(const std::vector<engine::PixelCoord>& pixels, double shift) {
    std::string text;
    for (const engine::PixelCoord& c : pixels) {
        text += std::to_string(c.x + shift) + '\t' + std::to_string(c.y + shift) + '\n';
    }
    return text;
}

} // namespace

// A picture of an exactly self-similar set, wherever it lies, gets ln r / ln b as its
// estimate and an interval of that one value, with offsets or without, and so do its pixels
// read as points. Drawn 200 wide from the cell under each pixel's corner, every division of
// the width by 3 still holds whole cells; from the cell under each centre it does not, and
// that picture, like points moved off the whole numbers, gets the least-squares slope.
TEST(SelfSimilarity, PicturesAndTheirPointsAgree) {
    const double carpet = std::log(8.0) / std::log(3.0);
    const struct {
        const char* name;
        Picture picture;
        double shift;
        bool exact;
    } cases[] = {
        {"carpet of 243 at the corner", carpetPicture(5, 243, 0), 0.0, true},
        {"carpet of 243 away from it", carpetPicture(5, 243, 11), 0.0, true},
        {"carpet of 243, points moved by half a pixel", carpetPicture(5, 243, 0), 0.5, false},
        {"carpet drawn 200 wide, corners", carpetPicture(5, 200, 3), 0.0, true},
        {"carpet drawn 200 wide, centres", carpetPicture(5, 200, 3, true), 0.0, false},
    };
    for (const auto& c : cases) {
        for (const unsigned offsets : {1u, 16u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", offsets " << offsets);
            measure::MeasureOptions options;
            options.offsets = offsets;
            measure::Measurement fromMask;
            measure::measureMask(MaskCounter(c.picture.mask), options, fromMask);
            std::istringstream text(pointFile(c.picture.pixels, c.shift));
            const measure::Measurement fromPoints = measure::measurePointStream(text, "points", options);
            ASSERT_TRUE(fromMask.range && fromPoints.ok && fromPoints.range);
            const measure::Measurement& m = c.shift == 0.0 ? fromMask : fromPoints;
            const measure::RangeFit& f = *m.range;
            if (c.shift == 0.0) {
                EXPECT_EQ(fromMask.selfSimilar.has_value(), c.exact);
                EXPECT_EQ(f.slope, fromPoints.range->slope);
            }
            EXPECT_EQ(fromPoints.selfSimilar.has_value(), c.exact);
            if (c.exact) {
                EXPECT_EQ(m.selfSimilar->base, 3);
                EXPECT_EQ(m.selfSimilar->factor, 8);
                EXPECT_NEAR(f.slope, carpet, 1e-15);
                EXPECT_EQ(f.slopeLow, f.slope);
                EXPECT_EQ(f.slopeHigh, f.slope);
            } else {
                EXPECT_EQ(f.slope, f.fitSlope);
                EXPECT_LE(f.slopeLow, f.medianSlope);
                EXPECT_GE(f.slopeHigh, f.medianSlope);
            }
        }
    }
}

TEST(Overflow, PassesWhoseQuotientsAreInfinite) {
    const auto series = [](std::vector<double> sides) {
        std::vector<measure::PassCount> passes;
        for (const double side : sides) {
            passes.push_back({side, 2, 2.0, 2});
        }
        return passes;
    };
    const double largest = std::numeric_limits<double>::max();
    const struct {
        const char* name;
        double span;
        std::vector<double> sides;
        size_t want;
    } cases[] = {
        {"ordinary sides", 255, {1, 2, 4}, 0},
        {"the smallest side", 255, {5e-324, 1e-323, 1e-300}, 2},
        {"around the largest double", 2, {1.0 / largest, 4.0 / largest, 8.0 / largest}, 1},
        {"every side", 1e308, {0.1, 0.2, 0.4}, 3},
        {"a span past the largest double", std::numeric_limits<double>::infinity(), {1, 2}, 2},
        {"one point", 0, {5e-324, 1e-323}, 0},
        {"no passes", 255, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(measure::overflowingPasses(series(c.sides), c.span), c.want);
    }
    const std::vector<double> values{0, 5, NAN, -3, 1e308, 2, std::numeric_limits<double>::infinity(), 1};
    EXPECT_EQ(measure::pointSpan(engine::PointTable(values.data(), 4, 2)), 1e308 - 0.0);
    EXPECT_EQ(measure::pointSpan(engine::PointTable(values.data(), 1, 2)), 0.0);
    const std::vector<double> far{-1e308, 1e308};
    EXPECT_EQ(measure::pointSpan(engine::PointTable(far.data(), 2, 1)),
              std::numeric_limits<double>::infinity());
}
