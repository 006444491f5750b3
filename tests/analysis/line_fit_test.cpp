// SPDX-License-Identifier: GPL-2.0-or-later
// Least-squares fits over ranges of passes, against values worked out by hand.
// Run by hand: build/tests/analysis_line_fit_test
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <analysis/line_fit.h>

using analysis::Pass;

namespace {

std::vector<Pass> series(const std::vector<std::int64_t>& counts, double eps0 = 1) {
    std::vector<Pass> passes;
    double eps = eps0;
    for (std::int64_t n : counts) {
        passes.push_back(Pass{static_cast<int>(passes.size()), n, eps});
        eps += eps;
    }
    return passes;
}

} // namespace

TEST(LineFit, ThreePassesWorkedByHand) {
    // In units of u = ln 2: x = 0, -1, -2 and y = 4, 2, 1. Centred: Sxx = 2, Sxy = 3,
    // Syy = 14/3, so slope 3/2, intercept (7/3 + 3/2) u, R² = 9 / (2 * 14/3) = 27/28,
    // residual 1/6, standard error sqrt(1/12), one degree of freedom.
    const auto passes = series({16, 4, 2});
    const analysis::LineFit fit = analysis::fitRange(passes, 0, 2);
    const double u = std::log(2.0);
    EXPECT_EQ(fit.count, 3u);
    EXPECT_NEAR(fit.slope, 1.5, 1e-12);
    EXPECT_NEAR(fit.intercept, 23.0 / 6.0 * u, 1e-12);
    EXPECT_NEAR(fit.r2, 27.0 / 28.0, 1e-12);
    const double half = 12.706204736 * std::sqrt(1.0 / 12.0);
    EXPECT_NEAR(fit.slopeLow, 1.5 - half, 1e-8);
    EXPECT_NEAR(fit.slopeHigh, 1.5 + half, 1e-8);
}

TEST(LineFit, SubrangeUsesOnlyItsPasses) {
    // Passes 1..3 lie on a line of slope 2; passes 0 and 4 do not.
    const auto passes = series({100, 64, 16, 4, 1});
    const analysis::LineFit fit = analysis::fitRange(passes, 1, 3);
    EXPECT_EQ(fit.first, 1u);
    EXPECT_EQ(fit.last, 3u);
    EXPECT_NEAR(fit.slope, 2, 1e-12);
    EXPECT_NEAR(fit.r2, 1, 1e-12);
    EXPECT_NEAR(fit.slopeLow, 2, 1e-6);
    EXPECT_NEAR(fit.slopeHigh, 2, 1e-6);
    EXPECT_NEAR(fit.intercept, std::log(64.0) + 2 * std::log(2.0), 1e-12);
}

TEST(LineFit, AllPassesMatchesTheEnginesEstimate) {
    // The engine's worked example: (-ln 1, ln 2) and (-ln 2, ln 1) give exactly 1.
    const analysis::LineFit two = analysis::fitAll(series({2, 1}));
    EXPECT_DOUBLE_EQ(two.slope, 1);
    EXPECT_DOUBLE_EQ(two.r2, 1);
    EXPECT_TRUE(std::isnan(two.slopeLow)) << "no interval from two points";
    EXPECT_TRUE(std::isnan(two.slopeHigh));
    // A Sierpinski triangle series: 3^k boxes, slope ln 3 / ln 2 throughout.
    const analysis::LineFit tri = analysis::fitAll(series({6561, 2187, 729, 243, 81, 27, 9, 3, 1}, 0.5));
    EXPECT_NEAR(tri.slope, std::log(3.0) / std::log(2.0), 1e-12);
}

TEST(LineFit, DegenerateInputGivesNaNNotAnError) {
    EXPECT_TRUE(std::isnan(analysis::fitAll({}).slope));
    EXPECT_TRUE(std::isnan(analysis::fitAll(series({1})).slope));
    EXPECT_TRUE(std::isnan(analysis::fitRange(series({4, 2, 1}), 1, 1).slope));
    EXPECT_TRUE(std::isnan(analysis::fitAll(series({4, 2}, 0)).slope)) << "eps 0 has no logarithm";
    EXPECT_TRUE(std::isnan(analysis::fitAll(series({4, 2}, -1)).slope));
}

TEST(LineFit, RangeOutsideTheSeriesThrows) {
    const auto passes = series({4, 2, 1});
    EXPECT_THROW(analysis::fitRange(passes, 0, 3), std::invalid_argument);
    EXPECT_THROW(analysis::fitRange(passes, 2, 1), std::invalid_argument);
    EXPECT_THROW(analysis::fitRange({}, 0, 0), std::invalid_argument);
}

TEST(LineFit, StudentQuantiles) {
    const struct {
        int dof;
        double t;
    } cases[] = {{1, 12.706205}, {2, 4.302653},  {10, 2.228139},  {30, 2.042272},
                 {31, 2.039513}, {60, 2.000298}, {120, 1.979930}, {1000, 1.962339}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dof);
        EXPECT_NEAR(analysis::studentT975(c.dof), c.t, 2e-6);
    }
    EXPECT_TRUE(std::isnan(analysis::studentT975(0)));
}
