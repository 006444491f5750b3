// SPDX-License-Identifier: GPL-2.0-or-later
// Generalized dimensions from box masses, exact self-similarity of pictures and their
// points, and passes whose quotients overflow. Run by hand: build/tests/measure_steps_test
#include <measure/mask_counter.h>
#include <measure/measurement.h>
#include <measure/point_counter.h>
#include <testkit/point_counts.h>

#include "random_picture.h"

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

using measure::BitMask;
using measure::MaskCounter;

using Picture = RandomPicture;

} // namespace

TEST(GeneralizedDimensions, D0IsTheLeastSquaresSlopeOfTheRange) {
    measure::Measurement m;
    const Picture p = randomPicture(400, 300, 0.03, 9);
    const MaskCounter counter(p.mask);
    measure::MeasureOptions options;
    options.dq = {0, 1, 2};
    m.passes =
        measure::countSeries(options.eps, options.factor, [&](double side) { return counter.count(side); });
    measure::fitPasses(m);
    ASSERT_TRUE(m.range.has_value());
    measure::measureDimensions(m, options, [&](double side) { return counter.masses(side); });
    ASSERT_EQ(m.dimensions.size(), 3u);
    EXPECT_NEAR(m.dimensions[0].dimension, m.range->fitSlope, 1e-9);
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

std::string pointFile(const std::vector<testkit::PixelCoord>& pixels, double shift) {
    std::string text;
    for (const testkit::PixelCoord& c : pixels) {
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
    EXPECT_EQ(measure::pointSpan(measure::PointTable(values.data(), 4, 2)), 1e308 - 0.0);
    EXPECT_EQ(measure::pointSpan(measure::PointTable(values.data(), 1, 2)), 0.0);
    const std::vector<double> far{-1e308, 1e308};
    EXPECT_EQ(measure::pointSpan(measure::PointTable(far.data(), 2, 1)),
              std::numeric_limits<double>::infinity());
}
