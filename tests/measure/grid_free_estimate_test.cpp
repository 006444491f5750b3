// SPDX-License-Identifier: GPL-2.0-or-later
// The estimate for sets not drawn on the pixel grid: small sets drawn in the test and
// counted as boxdim counts them (sides 1, 2, 4, ..., the mean over 16 grid origins), and
// series made to drift. Run by hand: build/tests/measure_grid_free_estimate_test
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <measure/bit_mask.h>
#include <measure/grid_free_estimate.h>
#include <measure/mask_counter.h>
#include <measure/series.h>

namespace {

using Model = measure::GridFreeEstimate::Model;

struct Pixel {
    int x = 0;
    int y = 0;
};

struct Series {
    std::vector<double> sides, counts;
};

// The mean box count over the 16 grid origins at fractions (i / 4, j / 4) of the side, for
// sides 1, 2, 4, ... up to the set's extent: each pixel (x, y) is the point at its corner, as
// a picture's pixel is counted.
Series countWithOffsets(const std::vector<Pixel>& pixels) {
    int minX = std::numeric_limits<int>::max(), minY = minX, maxX = std::numeric_limits<int>::min(),
        maxY = maxX;
    for (const Pixel& p : pixels) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    const int extent = std::max(maxX - minX, maxY - minY) + 1;
    Series s;
    for (int side = 1; side <= extent; side *= 2) {
        const int cells = extent / side + 2;
        std::vector<char> hit(static_cast<size_t>(cells) * static_cast<size_t>(cells));
        double total = 0;
        for (int i = 0; i < 16; ++i) {
            std::fill(hit.begin(), hit.end(), 0);
            const int shiftX = (i % 4) * side / 4, shiftY = (i / 4) * side / 4;
            int64_t boxes = 0;
            for (const Pixel& p : pixels) {
                const int bx = (p.x - minX + shiftX) / side, by = (p.y - minY + shiftY) / side;
                char& h = hit[static_cast<size_t>(by) * static_cast<size_t>(cells) + static_cast<size_t>(bx)];
                boxes += h == 0 ? 1 : 0;
                h = 1;
            }
            total += static_cast<double>(boxes);
        }
        s.sides.push_back(side);
        s.counts.push_back(total / 16);
    }
    return s;
}

// A filled disk of radius r pixels, its centre at a fractional position.
std::vector<Pixel> disk(double r) {
    std::vector<Pixel> pixels;
    const double cx = r + 3.37, cy = r + 5.81;
    for (int y = 0; y < static_cast<int>(2 * r) + 10; ++y) {
        for (int x = 0; x < static_cast<int>(2 * r) + 10; ++x) {
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) {
                pixels.push_back({x, y});
            }
        }
    }
    return pixels;
}

// A 1-px digital line of the given length turned by angle degrees: for each step along the
// longer axis the pixel nearest the line.
std::vector<Pixel> line(double length, double degrees) {
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    const int steps = static_cast<int>(length * std::max(std::fabs(c), std::fabs(s)));
    std::vector<Pixel> pixels;
    for (int i = 0; i <= steps; ++i) {
        const double t = length * i / steps;
        pixels.push_back(
            {static_cast<int>(std::floor(0.31 + t * c)), static_cast<int>(std::floor(0.77 + t * s))});
    }
    return pixels;
}

// A dust of four pieces of ratio 0.3 at the corners of its square, every piece turned by
// 20 degrees, scaled to width pixels: pieces are split until they are under half a pixel,
// and each sets the pixel under its centre. Dimension ln 4 / ln(10 / 3).
std::vector<Pixel> dust(double width) {
    using Point = std::complex<double>;
    const Point turn = std::polar(0.3, 20 * M_PI / 180);
    std::vector<Pixel> pixels;
    std::function<void(Point, Point, double)> split = [&](Point centre, Point frame, double size) {
        if (size < 0.5) {
            pixels.push_back(
                {static_cast<int>(std::floor(centre.real())), static_cast<int>(std::floor(centre.imag()))});
            return;
        }
        for (const Point corner :
             {Point(-0.35, -0.35), Point(0.35, -0.35), Point(-0.35, 0.35), Point(0.35, 0.35)}) {
            split(centre + frame * corner, frame * turn, size * 0.3);
        }
    };
    split(Point(width / 2 + 4.43, width / 2 + 2.19), Point(width, 0), width);
    std::sort(pixels.begin(), pixels.end(),
              [](Pixel a, Pixel b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    pixels.erase(
        std::unique(pixels.begin(), pixels.end(), [](Pixel a, Pixel b) { return a.x == b.x && a.y == b.y; }),
        pixels.end());
    return pixels;
}

// A Sierpinski carpet of the given levels drawn exactly in pixels (3^levels wide, on the grid):
// a pixel is kept when no base-3 digit pair of its column and row is (1, 1).
std::vector<Pixel> carpet(int levels) {
    int width = 1;
    for (int i = 0; i < levels; ++i) {
        width *= 3;
    }
    std::vector<Pixel> pixels;
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            bool kept = true;
            for (int a = x, b = y; a > 0 || b > 0; a /= 3, b /= 3) {
                kept = kept && !(a % 3 == 1 && b % 3 == 1);
            }
            if (kept) {
                pixels.push_back({x, y});
            }
        }
    }
    return pixels;
}

// Counts a side^-d + b side^-1 at sides 1, 2, ..., 2^11: the box count of a graph drawn at
// finite resolution, whose local slopes drift across the whole range.
Series drifting(double a, double d, double b) {
    Series s;
    for (double side = 1; side <= 2048; side *= 2) {
        s.sides.push_back(side);
        s.counts.push_back(a * std::pow(side, -d) + b / side);
    }
    return s;
}

double localSlope(const Series& s, size_t i) {
    return std::log(s.counts[i] / s.counts[i + 1]) / std::log(s.sides[i + 1] / s.sides[i]);
}

struct Case {
    std::string name;
    std::function<Series()> make;
    double dimension;
    double tolerance; ///< of the estimate, relative
    Model model;
    bool drift;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class GridFreeCases : public ::testing::TestWithParam<Case> {};

TEST_P(GridFreeCases, HoldTheRule) {
    const Case& c = GetParam();
    const Series s = c.make();
    const std::optional<measure::GridFreeEstimate> e = measure::estimateGridFree(s.sides, s.counts);
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->estimate, c.dimension, c.tolerance * c.dimension) << c.name;
    EXPECT_LE(e->low, c.dimension) << c.name;
    EXPECT_GE(e->high, c.dimension) << c.name;
    EXPECT_LE(e->low, e->estimate);
    EXPECT_GE(e->high, e->estimate);
    if (!c.drift) {
        EXPECT_LE(e->high - e->low, 0.1) << c.name;
    }
    EXPECT_EQ(e->model, c.model) << c.name;
    EXPECT_EQ(e->drift, c.drift) << c.name;
    EXPECT_EQ(e->driftReason.empty(), !c.drift) << e->driftReason;
    EXPECT_FALSE(e->fallback);
    EXPECT_LE(e->first, e->last);
    EXPECT_LT(e->last, s.sides.size());
}

INSTANTIATE_TEST_SUITE_P(
    SmallSets, GridFreeCases,
    ::testing::Values(
        // Dense at pixel scale: the boundary's boxes pull every local slope below 2.
        Case{"disk", [] { return countWithOffsets(disk(180)); }, 2.0, 0.005, Model::Dense, true},
        // Drawn exactly in pixels, the finest passes are cut by the pixel: the mean counts are
        // the carpet's dilation by the box less a pixel, which the edge fit alone reads 2% low.
        Case{"carpet", [] { return countWithOffsets(carpet(6)); }, std::log(8.0) / std::log(3.0), 0.005,
             Model::Dense, true},
        Case{"drifting", [] { return drifting(3000, 1.5, 800); }, 1.5, 0.001, Model::Edge, true},
        Case{"dust", [] { return countWithOffsets(dust(1500)); }, std::log(4.0) / std::log(10.0 / 3.0), 0.015,
             Model::Fine, false},
        // A digital line has as many pixels as its longer projection: fewer boxes at the
        // finest sides than a line has.
        Case{"line", [] { return countWithOffsets(line(1400, 27)); }, 1.0, 0.01, Model::Fine, false}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// The plain slopes miss what the rule gets: each case's local slopes stay away from the
// exact value, and with a drift the interval reaches down to the least of them.
TEST(GridFreeEstimate, DriftWidensTheIntervalToTheLocalSlopes) {
    const Series s = drifting(3000, 1.5, 800);
    const std::optional<measure::GridFreeEstimate> e = measure::estimateGridFree(s.sides, s.counts);
    ASSERT_TRUE(e.has_value());
    double least = 2;
    for (size_t i = e->first; i < e->last; ++i) {
        least = std::min(least, localSlope(s, i));
        EXPECT_LT(localSlope(s, i), 1.49);
    }
    EXPECT_LE(e->low, least + 1e-12);
    EXPECT_GT(e->low, least - 0.02);
    EXPECT_GT(e->correction, 0);
    EXPECT_NE(e->driftReason.find("no plateau"), std::string::npos);
}

// An exact power law of a dimension the edge fit admits (the gasket's 3^k boxes at sides
// 2^-k of its 2^8 pixels) has one local slope throughout: its plateau is the whole series, so
// it does not drift, whichever fit is taken.
TEST(GridFreeEstimate, AnExactPowerLawDoesNotDrift) {
    Series s;
    for (int k = 0; k <= 8; ++k) {
        s.sides.push_back(std::ldexp(1.0, k));
        s.counts.push_back(std::pow(3.0, 8 - k));
    }
    const std::optional<measure::GridFreeEstimate> e = measure::estimateGridFree(s.sides, s.counts);
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->estimate, std::log(3.0) / std::log(2.0), 0.001);
    EXPECT_FALSE(e->drift);
    EXPECT_TRUE(e->driftReason.empty());
}

TEST(GridFreeEstimate, DiskLocalSlopesStayBelowTwo) {
    const Series s = countWithOffsets(disk(180));
    for (size_t i = 1; i + 1 < s.sides.size(); ++i) {
        EXPECT_LT(localSlope(s, i), 1.995) << s.sides[i];
    }
}

TEST(GridFreeEstimate, LineCorrectsItsFinestSides) {
    const Series s = countWithOffsets(line(1400, 27));
    EXPECT_LT(localSlope(s, 0), 0.9);
    const std::optional<measure::GridFreeEstimate> e = measure::estimateGridFree(s.sides, s.counts);
    ASSERT_TRUE(e.has_value());
    EXPECT_GT(e->correction, 0);
    EXPECT_EQ(e->first, 0u);
}

// Where both models are admissible, the one that explains the counts better per pass: the
// mean counts over 16 origins of a quadratic Koch sausage (dimension 1.5) drawn on the grid,
// 1024 px wide, fall short of a power law at the finest sides (the pixel-scale term) as well
// as at the coarse ones. The edge fit is admissible there but reads 1.462; the fine fit,
// which fits the counts better, is taken, and its interval holds the edge fit's.
TEST(GridFreeEstimate, BothAdmissibleTheBetterFitIsTaken) {
    const std::vector<double> sides = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
    const std::vector<double> counts = {32677.0, 12549.3125, 4689.5625, 1726.125, 615.5625, 221.5,
                                        80.0,    29.375,     11.75,     5.25,     2.8125};
    measure::GridFreeRule edgeFirst;
    edgeFirst.edgeResidualRatio = std::numeric_limits<double>::infinity();
    const std::optional<measure::GridFreeEstimate> edge = measure::estimateGridFree(sides, counts, edgeFirst);
    const std::optional<measure::GridFreeEstimate> e = measure::estimateGridFree(sides, counts);
    ASSERT_TRUE(edge && e);
    EXPECT_EQ(edge->model, Model::Edge);
    EXPECT_EQ(e->model, Model::Fine);
    EXPECT_FALSE(e->drift);
    EXPECT_LT(std::fabs(e->estimate - 1.5), std::fabs(edge->estimate - 1.5) - 0.01);
    EXPECT_NEAR(e->estimate, 1.5, 0.015 * 1.5);
    EXPECT_LE(e->low, edge->low);
    EXPECT_GE(e->high, edge->high);
    EXPECT_LE(e->low, 1.5);
    EXPECT_GE(e->high, 1.5);
}

TEST(GridFreeEstimate, ShortSeriesFallBackOrGiveNothing) {
    // Fewer than four passes with 40 boxes: every pass with N >= 2.
    const std::vector<double> sides = {1, 2, 4, 8, 16, 32};
    const std::vector<double> counts = {200, 100, 50, 25, 12.5, 1};
    const std::optional<measure::GridFreeEstimate> e = measure::estimateGridFree(sides, counts);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->fallback);
    EXPECT_EQ(e->last, 4u);
    EXPECT_NEAR(e->estimate, 1.0, 1e-3);
    EXPECT_FALSE(e->drift);

    EXPECT_FALSE(measure::estimateGridFree(std::vector<double>{}, std::vector<double>{}).has_value());
    EXPECT_FALSE(
        measure::estimateGridFree(std::vector<double>{1, 2, 4}, std::vector<double>{1, 1, 1}).has_value());
    EXPECT_THROW(measure::estimateGridFree(std::vector<double>{1, 2}, std::vector<double>{4}),
                 std::invalid_argument);
}

TEST(GridFreeEstimate, PassesThatAreNotFiniteAreLeftOut) {
    Series s = drifting(3000, 1.5, 800);
    const std::optional<measure::GridFreeEstimate> whole = measure::estimateGridFree(s.sides, s.counts);
    s.sides.insert(s.sides.begin() + 3, std::numeric_limits<double>::quiet_NaN());
    s.counts.insert(s.counts.begin() + 3, 5.0);
    s.sides.push_back(4096);
    s.counts.push_back(std::numeric_limits<double>::infinity());
    const std::optional<measure::GridFreeEstimate> holed = measure::estimateGridFree(s.sides, s.counts);
    ASSERT_TRUE(whole && holed);
    EXPECT_EQ(whole->estimate, holed->estimate);
    EXPECT_EQ(whole->low, holed->low);
}

} // namespace

// A filled cube of 200^3 voxels counted as the mean over origins: its boxes are the cube's
// volume and its faces' (side^-3 and side^-2 terms). The rule of three dimensions reads it
// as 3 with a surface term; the picture's rule, whose D stops at 2.2, cannot.
TEST(GridFreeEstimate, AVolumeHasASurfaceTerm) {
    Series s;
    for (double side = 1; side <= 64; side *= 2) {
        s.sides.push_back(side);
        s.counts.push_back(std::pow((200 + side - 1) / side, 3));
    }
    const measure::GridFreeRule rule = measure::gridFreeRuleFor(3);
    EXPECT_EQ(rule.edgeExponent, 2);
    const std::optional<measure::GridFreeEstimate> e = measure::estimateGridFree(s.sides, s.counts, rule);
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->estimate, 3.0, 0.01);
    EXPECT_LE(e->low, 3.0);
    EXPECT_GE(e->high, 3.0);
    const std::optional<measure::GridFreeEstimate> flat = measure::estimateGridFree(s.sides, s.counts);
    ASSERT_TRUE(flat.has_value());
    EXPECT_LT(flat->estimate, 2.3);
    // A rule for pictures is the default one.
    EXPECT_EQ(measure::gridFreeRuleFor(2).edgeExponent, measure::GridFreeRule{}.edgeExponent);
}

// A square patch of a plane, 300 voxels a side, in a volume: its boxes are its area's and its
// edges' (side^-2 and side^-1 terms). The volume rule's second edge term reads it as 2; the
// side^-2 edge term alone is the power law itself and cannot.
TEST(GridFreeEstimate, APlaneInAVolumeHasAnEdgeTerm) {
    Series s;
    for (double side = 1; side <= 128; side *= 2) {
        s.sides.push_back(side);
        s.counts.push_back(std::pow((300 + side - 1) / side, 2));
    }
    const std::optional<measure::GridFreeEstimate> e =
        measure::estimateGridFree(s.sides, s.counts, measure::gridFreeRuleFor(3));
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->estimate, 2.0, 0.005);
    EXPECT_EQ(e->model, Model::Edge);
    measure::GridFreeRule one = measure::gridFreeRuleFor(3);
    one.edgeTerms = 1;
    const std::optional<measure::GridFreeEstimate> without =
        measure::estimateGridFree(s.sides, s.counts, one);
    ASSERT_TRUE(without.has_value());
    EXPECT_GT(std::abs(without->estimate - 2.0), 0.01);
}

// A Menger sponge of four levels drawn on the voxel grid (81^3), counted as boxdim counts a
// volume (the mean over 16 origins): the dilation fit reads it within 1%, where the edge fits
// alone read it about 5% low, as the finest passes are cut by the voxel size.
TEST(GridFreeEstimate, ADenseVolumeOnTheGridTakesTheDilationFit) {
    constexpr int32_t side = 81;
    measure::BitMask mask(side, side, side);
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t y = 0; y < side; ++y) {
            for (int32_t x = 0; x < side; ++x) {
                // Kept unless two of the three coordinates have a middle digit at one level.
                bool kept = true;
                for (int32_t k = 1, a = x, b = y, c = z; k <= 4; ++k, a /= 3, b /= 3, c /= 3) {
                    kept = kept && (a % 3 == 1) + (b % 3 == 1) + (c % 3 == 1) < 2;
                }
                if (kept) {
                    mask.set(x, y, z);
                }
            }
        }
    }
    const measure::MaskCounter counter(mask);
    Series s;
    for (const measure::PassCount& p : measure::countOffsetSeries(1.0, 2.0, 16, counter)) {
        s.sides.push_back(p.eps);
        s.counts.push_back(p.meanBoxes);
    }
    const double menger = std::log(20.0) / std::log(3.0);
    const std::optional<measure::GridFreeEstimate> e =
        measure::estimateGridFree(s.sides, s.counts, measure::gridFreeRuleFor(3));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->model, Model::Dense);
    EXPECT_NEAR(e->estimate, menger, 0.01 * menger);
    EXPECT_LE(e->low, menger);
    EXPECT_GE(e->high, menger);
    measure::GridFreeRule edgeOnly = measure::gridFreeRuleFor(3);
    edgeOnly.denseFrom = std::numeric_limits<double>::infinity();
    const std::optional<measure::GridFreeEstimate> edge =
        measure::estimateGridFree(s.sides, s.counts, edgeOnly);
    ASSERT_TRUE(edge.has_value());
    EXPECT_LT(edge->estimate, 0.98 * menger);
}
