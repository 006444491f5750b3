// The scaling-range estimate: which passes the rule takes, its fallback, and the interval
// that holds the wiggle of the local slopes. Run by hand: build/tests/analysis_scaling_estimate_test
#include "pass_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include <analysis/scaling_estimate.h>

using analysis::Pass;

namespace {

using test_series::series;

// Counts whose local slopes (per doubling of eps) are the given values, from 2^30 boxes.
std::vector<std::int64_t> countsWithSlopes(const std::vector<double>& slopes) {
    return test_series::countsWithSlopes(slopes, 30);
}

std::string show(const std::optional<analysis::ScalingEstimate>& e) {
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
        EXPECT_EQ(show(analysis::estimateScaling(series(c.counts))), c.want);
    }
}

TEST(ScalingEstimate, PassesWithoutLogarithmsAreLeftOutOfTheWindow) {
    std::vector<Pass> passes = series({1 << 20, 1 << 18, 1 << 16, 1 << 14, 1 << 12, 1 << 10, 1 << 8, 1 << 6});
    passes[3].eps = NAN;
    EXPECT_EQ(show(analysis::estimateScaling(passes)), "4..7");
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
    const auto e = analysis::estimateScaling(passes);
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
    const auto e = analysis::estimateScaling(passes);
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->slope, 1.5, 1e-6);
    EXPECT_LT(e->high - e->low, 1e-5);
    EXPECT_FALSE(e->fallback);
}

TEST(ScalingEstimate, DriftingLocalSlopesGiveAWideInterval) {
    // Local slopes climbing steadily from 0.8 to 1.6: no plateau, and the interval says so
    // (the window starts at pass 2, the first with at most 30% of the boxes of pass 0).
    const auto passes = series(countsWithSlopes({0.8, 0.96, 1.12, 1.28, 1.44, 1.6}));
    const auto e = analysis::estimateScaling(passes);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->range.first, 2u);
    EXPECT_LT(e->low, 1.2);
    EXPECT_GT(e->high, 1.5);
}

TEST(ScalingEstimate, OverAChosenRangeAndOfTwoPasses) {
    const auto passes = series(countsWithSlopes({2, 2, 2, 1, 1, 1}));
    const auto tail = analysis::estimateOver(passes, 3, 6);
    EXPECT_NEAR(tail.slope, 1, 1e-6);
    EXPECT_EQ(tail.subRanges, 3u);
    const auto two = analysis::estimateOver(passes, 0, 1);
    EXPECT_NEAR(two.slope, 2, 1e-6);
    EXPECT_TRUE(std::isnan(two.low) && std::isnan(two.high));
    EXPECT_THROW(analysis::estimateOver(passes, 5, 9), std::invalid_argument);
}
