// SPDX-License-Identifier: GPL-2.0-or-later
// The scaling-range estimate: which passes the rule takes, its fallback, and the interval
// that holds the wiggle of the local slopes. Run by hand: build/tests/measure_scaling_estimate_test
#include "pass_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <measure/line_fit.h>
#include <measure/scaling_estimate.h>

using measure::SideCount;

namespace {

using test_series::series;

// Counts whose local slopes (per doubling of eps) are the given values, from 2^30 boxes.
std::vector<std::int64_t> countsWithSlopes(const std::vector<double>& slopes) {
    return test_series::countsWithSlopes(slopes, 30);
}

std::string show(const std::optional<measure::ScalingEstimate>& e) {
    if (!e) {
        return "none";
    }
    return std::to_string(e->range.first) + ".." + std::to_string(e->range.last) +
           (e->fallback ? " fallback" : "");
}

} // namespace

TEST(ScalingEstimate, TakesThePassesBetweenTheFineAndTheCoarseEnds) {
    const struct {
        const char* name;
        std::vector<std::int64_t> counts;
        const char* want;
    } cases[] = {
        // passes 0 and 1 hold more than 30% of pass 0's boxes; 27, 9, 3 and 1 box are coarse.
        {"clean 3^k", {6561, 2187, 729, 243, 81, 27, 9, 3, 1}, "2..4"},
        // the finest passes stay put (boxes finer than the point spacing): not taken.
        {"plateau", {4000, 4000, 4000, 4000, 1000, 250, 62, 16, 4, 1}, "4..6"},
        // no three neighbouring local slopes agree, yet there is a range to measure.
        {"zigzag", {1 << 20, 1 << 19, 1 << 16, 1 << 15, 1 << 12, 1 << 11}, "2..5"},
        // a plateau too short for the rule: the fallback takes it whole.
        {"short plateau", {1000, 1000, 1000, 1000, 250, 62, 16, 4, 1}, "0..7 fallback"},
        // too few passes between the ends: every pass with N > 1, and said so.
        {"small set", {40, 20, 10, 5, 1}, "0..3 fallback"},
        {"three passes ending in one box", {4, 2, 1}, "0..1 fallback"},
        {"four passes with N > 1", {9, 7, 4, 2, 1}, "0..3 fallback"},
        {"two passes", {2, 1}, "none"},
        {"one pass", {1}, "none"},
        {"nothing", {}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(measure::estimateScaling(series(c.counts))), c.want);
    }
}

TEST(ScalingEstimate, PassesWithoutLogarithmsAreLeftOutOfTheWindow) {
    std::vector<SideCount> passes =
        series({1 << 20, 1 << 18, 1 << 16, 1 << 14, 1 << 12, 1 << 10, 1 << 8, 1 << 6});
    passes[3].eps = NAN;
    EXPECT_EQ(show(measure::estimateScaling(passes)), "4..7");
}

TEST(ScalingEstimate, IntervalHoldsTheWiggleOfADeterministicFractal) {
    // A dust of ratio 1/4 counted at doublings: local slopes alternate 0.585 and 2, the
    // dimension ln 6 / ln 4 lies between. The regression's own interval over a range with
    // an even number of steps is narrow; the sub-ranges show the wiggle.
    std::vector<double> slopes;
    for (int i = 0; i < 5; ++i) {
        slopes.push_back(std::log2(1.5));
        slopes.push_back(2);
    }
    const auto passes = series(countsWithSlopes(slopes));
    const auto e = measure::estimateScaling(passes);
    ASSERT_TRUE(e.has_value());
    const double exact = std::log(6.0) / std::log(4.0);
    EXPECT_NEAR(e->slope, exact, 0.01 * exact);
    EXPECT_LE(e->low, exact);
    EXPECT_GE(e->high, exact);
    EXPECT_LE(e->low, e->fit.slopeLow);
    EXPECT_GE(e->high, e->fit.slopeHigh);
    EXPECT_GT(e->high - e->low, 0.2) << "the spread of the sub-ranges, not the regression's noise";
}

TEST(ScalingEstimate, ExactPowerLawHasANarrowIntervalOnItsSlope) {
    const auto passes = series(countsWithSlopes({1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5}));
    const auto e = measure::estimateScaling(passes);
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->slope, 1.5, 1e-6);
    EXPECT_LT(e->high - e->low, 1e-5);
    EXPECT_FALSE(e->fallback);
}

TEST(ScalingEstimate, DriftingLocalSlopesGiveAWideInterval) {
    // Local slopes climbing steadily from 0.8 to 1.6: no plateau, and the interval says so
    // (the window starts at pass 2, the first with at most 30% of the boxes of pass 0).
    const auto passes = series(countsWithSlopes({0.8, 0.96, 1.12, 1.28, 1.44, 1.6}));
    const auto e = measure::estimateScaling(passes);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->range.first, 2u);
    EXPECT_LT(e->low, 1.2);
    EXPECT_GT(e->high, 1.5);
}

TEST(ScalingEstimate, OverAChosenRangeAndOfTwoPasses) {
    const auto passes = series(countsWithSlopes({2, 2, 2, 1, 1, 1}));
    const auto tail = measure::estimateOver(passes, 3, 6);
    EXPECT_NEAR(tail.slope, 1, 1e-6);
    EXPECT_EQ(tail.subRanges, 3u);
    const auto two = measure::estimateOver(passes, 0, 1);
    EXPECT_NEAR(two.slope, 2, 1e-6);
    EXPECT_TRUE(std::isnan(two.low) && std::isnan(two.high));
    EXPECT_THROW(measure::estimateOver(passes, 5, 9), std::invalid_argument);
}

namespace {

// The estimate over first..last as it was first written: fitRange over every sub-range
// of three passes or more, sorted. The fast estimate must give its numbers to the bit.
measure::ScalingEstimate referenceOver(const std::vector<SideCount>& passes, std::size_t first,
                                       std::size_t last) {
    measure::ScalingEstimate e;
    e.fit = measure::fitRange(passes, first, last);
    e.range = measure::PassRange{first, last};
    std::vector<double> slopes;
    for (std::size_t i = first; i + 2 <= last; ++i) {
        for (std::size_t j = i + 2; j <= last; ++j) {
            const double s = measure::fitRange(passes, i, j).slope;
            if (std::isfinite(s)) {
                slopes.push_back(s);
            }
        }
    }
    e.subRanges = slopes.size();
    if (slopes.empty()) {
        e.slope = e.low = e.high = NAN;
        return e;
    }
    std::sort(slopes.begin(), slopes.end());
    const std::size_t n = slopes.size();
    e.slope = n % 2 == 1 ? slopes[n / 2] : (slopes[n / 2 - 1] + slopes[n / 2]) / 2;
    e.low = slopes.front();
    e.high = slopes.back();
    if (std::isfinite(e.fit.slopeLow)) {
        e.low = std::min(e.low, e.fit.slopeLow);
        e.high = std::max(e.high, e.fit.slopeHigh);
    }
    return e;
}

// The same double, NaN for NaN.
bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

enum class Shape { Line, Kink, Noise, Flat };

// count passes at sides eps0 * factor^k with ln N following the shape: slope 1.5 (a kink
// to 0.8 half way), with noise of 0.05 in ln N, or N = 2 throughout.
std::vector<SideCount> shapedSeries(Shape shape, std::size_t count, double factor) {
    std::mt19937_64 random(29);
    std::vector<SideCount> passes;
    double logN = 40;
    for (std::size_t k = 0; k < count; ++k) {
        const double step = std::log(factor) * (shape == Shape::Kink && k > count / 2 ? 0.8 : 1.5);
        // a uniform wiggle from the generator's bits: the same on every library
        const double wiggle = (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5) * 0.1;
        const double n = shape == Shape::Flat ? 2 : std::exp(logN + (shape == Shape::Noise ? wiggle : 0));
        passes.push_back(
            SideCount{std::pow(factor, static_cast<double>(k)), std::max<std::int64_t>(2, std::llround(n))});
        logN -= step;
    }
    return passes;
}

void expectSameEstimate(const measure::ScalingEstimate& got, const measure::ScalingEstimate& want) {
    EXPECT_EQ(got.range, want.range);
    EXPECT_EQ(got.subRanges, want.subRanges);
    EXPECT_TRUE(sameBits(got.slope, want.slope)) << got.slope << " for " << want.slope;
    EXPECT_TRUE(sameBits(got.low, want.low)) << got.low << " for " << want.low;
    EXPECT_TRUE(sameBits(got.high, want.high)) << got.high << " for " << want.high;
    EXPECT_TRUE(sameBits(got.fit.slope, want.fit.slope));
    EXPECT_TRUE(sameBits(got.fit.r2, want.fit.r2));
    EXPECT_TRUE(sameBits(got.fit.slopeLow, want.fit.slopeLow));
}

} // namespace

TEST(ScalingEstimate, SubRangesGiveTheDirectFitsNumbersToTheBit) {
    const struct {
        const char* name;
        Shape shape;
        std::size_t count;
        double factor;
    } cases[] = {
        {"line, 5 passes", Shape::Line, 5, 2},
        {"line, 10 passes", Shape::Line, 10, 2},
        {"kink, 12 passes", Shape::Kink, 12, 2},
        {"noise, 13 passes", Shape::Noise, 13, 2},
        {"noise, 40 passes", Shape::Noise, 40, 1.3},
        {"kink, 41 passes", Shape::Kink, 41, 1.3},
        {"line, 120 passes", Shape::Line, 120, 1.1},
        {"noise, 150 passes", Shape::Noise, 150, 1.1},
        {"kink, 151 passes", Shape::Kink, 151, 1.1},
        {"flat, 60 passes", Shape::Flat, 60, 2},
        {"noise, sides 1.001 apart", Shape::Noise, 80, 1.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SideCount> passes = shapedSeries(c.shape, c.count, c.factor);
        expectSameEstimate(measure::estimateOver(passes, 0, passes.size() - 1),
                           referenceOver(passes, 0, passes.size() - 1));
        expectSameEstimate(measure::estimateOver(passes, 1, passes.size() - 2),
                           referenceOver(passes, 1, passes.size() - 2));
    }
}

TEST(ScalingEstimate, EqualSidesAndPassesWithoutLogarithmsAreTakenAsTheDirectFitTakesThem) {
    // Sides printed to six digits and 1.0000004 apart: runs of equal sides, whose
    // sub-ranges have no slope or one made of rounding.
    std::vector<SideCount> equalSides = shapedSeries(Shape::Noise, 60, 2);
    for (std::size_t k = 0; k < equalSides.size(); ++k) {
        equalSides[k].eps = std::round(std::pow(1.0000004, static_cast<double>(k)) * 1e5) / 1e5;
    }
    std::vector<SideCount> holes = shapedSeries(Shape::Kink, 30, 1.5);
    holes[7].boxes = 0;  // ln N = -inf
    holes[15].eps = NAN; // no -ln eps
    holes[16].eps = 0;   // -ln eps = inf
    for (const std::vector<SideCount>* passes : {&equalSides, &holes}) {
        expectSameEstimate(measure::estimateOver(*passes, 0, passes->size() - 1),
                           referenceOver(*passes, 0, passes->size() - 1));
    }
}

TEST(ScalingEstimate, TwoThousandPassesAreEstimated) {
    // A series as long as eps 5e-324 on a set 1e308 wide gives: about two million
    // sub-ranges, where taking each with fitRange cost minutes.
    const std::vector<SideCount> passes = shapedSeries(Shape::Noise, 2000, 1.01);
    const measure::ScalingEstimate e = measure::estimateOver(passes, 0, passes.size() - 1);
    EXPECT_EQ(e.subRanges, 1998u * 1999u / 2);
    EXPECT_NEAR(e.fit.slope, 1.5, 0.01);
    EXPECT_NEAR(e.slope, 1.5, 0.01);
    EXPECT_LE(e.low, e.slope);
    EXPECT_GE(e.high, e.slope);
    const std::optional<measure::ScalingEstimate> flat =
        measure::estimateScaling(shapedSeries(Shape::Flat, 2000, 1.3));
    ASSERT_TRUE(flat.has_value());
    EXPECT_TRUE(flat->fallback);
    EXPECT_NEAR(flat->slope, 0, 1e-12);
    EXPECT_NEAR(flat->fit.slope, 0, 1e-12);
}
