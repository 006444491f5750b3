// SPDX-License-Identifier: GPL-2.0-or-later
// The grey surface's estimate: counts made from its model, and surfaces drawn in the test
// and counted as boxdim --grey counts them. Run by hand: build/tests/measure_grey_estimate_test
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <measure/grey_counter.h>
#include <measure/grey_estimate.h>
#include <measure/grey_image.h>
#include <measure/grey_measurement.h>

namespace {

using measure::GreyImage;

struct Counts {
    std::vector<double> sides;
    std::vector<int64_t> boxes;
};

// The counts of a width x height picture at sides 1, 2, 4, ... up to its extent, as the
// model has them: one box a cell, plus a side^-d less b side^-3 (the first pass is 1 a pixel).
Counts modelCounts(int64_t width, int64_t height, double d, double a, double b) {
    Counts c;
    for (double side = 1; side <= static_cast<double>(std::max(width, height)); side *= 2) {
        const double cells =
            std::ceil(static_cast<double>(width) / side) * std::ceil(static_cast<double>(height) / side);
        const double above = side == 1 ? 0.0 : a * std::pow(side, -d) - b * std::pow(side, -3.0);
        c.sides.push_back(side);
        c.boxes.push_back(std::llround(cells + std::max(0.0, above)));
    }
    return c;
}

// A surface's estimate and its plain range slope, through measureGrey as boxdim --grey gives them.
struct Read {
    double plain = 0;
    measure::Estimate estimate;
};

Read measured(const GreyImage& image) {
    measure::Measurement m;
    measure::measureGrey(image, {}, m);
    EXPECT_TRUE(m.range.has_value());
    EXPECT_EQ(m.estimates.size(), 1u);
    Read r;
    r.plain = m.range ? m.range->slope : NAN;
    if (!m.estimates.empty()) {
        r.estimate = m.estimates[0];
    }
    return r;
}

GreyImage drawn(int32_t side, uint32_t levels, const std::function<double(int32_t, int32_t)>& height) {
    std::vector<double> values(static_cast<size_t>(side) * static_cast<size_t>(side));
    double least = INFINITY, most = -INFINITY;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const double v = height(x, y);
            values[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] = v;
            least = std::min(least, v);
            most = std::max(most, v);
        }
    }
    GreyImage image(side, side, levels);
    const double scale = most > least ? (levels - 1) / (most - least) : 0.0;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const double v =
                values[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)];
            image.set(x, y, static_cast<uint32_t>(std::lround((v - least) * scale)));
        }
    }
    return image;
}

// Counts that follow the model are read back to the scan's step, whatever the share of the
// pixel-sampling term and the picture's shape.
TEST(GreyEstimate, ReadsTheModelsDimensionBack) {
    struct Case {
        int64_t width, height;
        double d, a, b;
    };
    for (const Case& c :
         {Case{1024, 1024, 2.8, 4e9, 0}, Case{1024, 1024, 2.8, 4e9, 2e9}, Case{1024, 1024, 2.3, 5e7, 3e7},
          Case{640, 480, 2.5, 3e8, 1e8}, Case{4096, 300, 2.1, 1e8, 9e7}, Case{1024, 1024, 3.0, 1e10, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", D " +
                     std::to_string(c.d) + ", b " + std::to_string(c.b));
        const Counts counts = modelCounts(c.width, c.height, c.d, c.a, c.b);
        const std::optional<measure::GreyEstimate> e =
            measure::estimateGrey(counts.sides, counts.boxes, c.width, c.height);
        ASSERT_TRUE(e.has_value());
        EXPECT_NEAR(e->estimate, c.d, 0.0015);
        EXPECT_LE(e->low, c.d);
        EXPECT_GE(e->high, c.d);
        EXPECT_GE(e->low, 2.0);
        EXPECT_LE(e->high, 3.0);
        EXPECT_FALSE(e->flat);
        // The first pass the fit stands on is side 2; the last has at least 256 cells.
        EXPECT_EQ(counts.sides[e->first], 2);
        const double side = counts.sides[e->last];
        EXPECT_GE(std::ceil(c.width / side) * std::ceil(c.height / side), 256);
        EXPECT_NEAR(e->sampling, c.b * std::pow(2.0, -3.0) / (c.a * std::pow(2.0, -c.d)), 0.01);
    }
}

TEST(GreyEstimate, FlatSmallAndMismatchedInputs) {
    // One box a cell everywhere: a plane, exactly 2.
    const Counts flat = modelCounts(300, 200, 2.5, 0, 0);
    const std::optional<measure::GreyEstimate> e = measure::estimateGrey(flat.sides, flat.boxes, 300, 200);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->flat);
    EXPECT_EQ(e->estimate, 2.0);
    EXPECT_EQ(e->low, 2.0);
    EXPECT_EQ(e->high, 2.0);
    // 20 x 20 pixels: sides 2, 4 and 8 have 16 cells or more, too few passes for the fit.
    const Counts small = modelCounts(20, 20, 2.5, 1e4, 0);
    EXPECT_FALSE(measure::estimateGrey(small.sides, small.boxes, 20, 20).has_value());
    // Counts below one box a cell at most sides, which no picture gives: no power law adds
    // boxes, and nothing is estimated.
    Counts below = modelCounts(300, 200, 2.5, 0, 0);
    for (size_t i = 1; i < below.boxes.size(); ++i) {
        below.boxes[i] = i == 2 ? below.boxes[i] + 3 : std::max<int64_t>(1, below.boxes[i] / 2);
    }
    EXPECT_FALSE(measure::estimateGrey(below.sides, below.boxes, 300, 200).has_value());
    const std::vector<double> sides = {1, 2, 4};
    const std::vector<int64_t> boxes = {4, 2};
    EXPECT_THROW((void)measure::estimateGrey(sides, boxes, 2, 2), std::invalid_argument);
}

// Surfaces drawn in pixels: a tilted plane and a flat picture are planes (a tilted plane reads
// 2.02-2.08, as the box grid meets its cells at offsets that repeat from side to side, not
// uniformly); uncorrelated noise
// fills the volume; a Brownian ridge at an angle, z = B(x cos t + y sin t), is the graph of a
// Brownian path times a line, 2.5, which the plain slope of the counts reads far below and
// the estimate, over four seeds, within 0.1.
TEST(GreyEstimate, SurfacesDrawnInPixels) {
    const Read plane = measured(drawn(512, 65536, [](int32_t x, int32_t y) { return 27.0 * x - 46.0 * y; }));
    EXPECT_NEAR(plane.estimate.value, 2.0, 0.05);
    EXPECT_GE(plane.estimate.value, 2.0);
    const Read flat = measured(drawn(256, 256, [](int32_t, int32_t) { return 7.0; }));
    EXPECT_EQ(flat.estimate.value, 2.0);
    EXPECT_NE(flat.estimate.notes.find("flat"), std::string::npos) << flat.estimate.notes;
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> uniform;
    const Read noise = measured(drawn(512, 65536, [&](int32_t, int32_t) { return uniform(random); }));
    EXPECT_NEAR(noise.estimate.value, 3.0, 0.01);
    EXPECT_LE(noise.estimate.high, 3.0);

    double plain = 0, ours = 0;
    const int seeds = 4;
    for (int seed = 1; seed <= seeds; ++seed) {
        // A walk of Gaussian steps, 8 to a pixel, read at fractional positions along the ridge.
        constexpr int32_t side = 1024;
        constexpr double fine = 8;
        std::mt19937_64 steps(static_cast<uint64_t>(seed));
        std::normal_distribution<double> normal;
        std::vector<double> walk(static_cast<size_t>(side * 1.5 * fine) + 16);
        for (size_t i = 1; i < walk.size(); ++i) {
            walk[i] = walk[i - 1] + normal(steps);
        }
        const double angle = 0.5236;
        const Read ridge = measured(drawn(side, 65536, [&](int32_t x, int32_t y) {
            const double t = (x * std::cos(angle) + y * std::sin(angle)) * fine + 4;
            const auto i = static_cast<size_t>(t);
            const double f = t - static_cast<double>(i);
            return walk[i] * (1 - f) + walk[i + 1] * f;
        }));
        plain += ridge.plain / seeds;
        ours += ridge.estimate.value / seeds;
    }
    // Read about 2.33 and 2.56 (a single path's ridges spread widely from seed to seed).
    EXPECT_LT(plain, 2.42);
    EXPECT_NEAR(ours, 2.5, 0.1);
    EXPECT_LT(std::abs(ours - 2.5), std::abs(plain - 2.5) / 2);
}

} // namespace
