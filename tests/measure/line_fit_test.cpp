// SPDX-License-Identifier: GPL-2.0-or-later
// Least-squares fits over ranges of passes, against values worked out by hand.
// Run by hand: build/tests/measure_line_fit_test
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <engine/engine_run.h>

#include <measure/line_fit.h>
#include <measure/series_fit.h>

using measure::SideCount;

namespace {

// Fits lines to box counts over box sides and compares slope, intercept, R² and interval with
// values known beforehand. series() builds the passes for fitRange and fitAll, doubling the side
// each time, so {16, 4, 2} has sides 1, 2 and 4; the fits work on x = -ln side and y = ln boxes.
// Later tests hand logarithms straight to fitLine and hold its plain sums, and engineSlope, to
// firstEngineSlope bit for bit. The last test does the same for a side printed by the engine and
// read back.
std::vector<SideCount> series(const std::vector<std::int64_t>& counts, double eps0 = 1) {
    std::vector<SideCount> passes;
    double eps = eps0;
    for (std::int64_t n : counts) {
        passes.push_back(SideCount{eps, n});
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
    // Both ends of the range are included: 0 to 2 is three passes.
    const measure::LineFit fit = measure::fitRange(passes, 0, 2);
    const double u = std::log(2.0);
    EXPECT_EQ(fit.count, 3u);
    EXPECT_NEAR(fit.slope, 1.5, 1e-12);
    EXPECT_NEAR(fit.intercept, 23.0 / 6.0 * u, 1e-12);
    EXPECT_NEAR(fit.r2, 27.0 / 28.0, 1e-12);
    // 12.706… is the 97.5 % Student quantile for one degree of freedom. The half width is about
    // 3.668, so three passes leave the slope anywhere from about -2.168 to 5.168.
    const double half = 12.706204736 * std::sqrt(1.0 / 12.0);
    EXPECT_NEAR(fit.slopeLow, 1.5 - half, 1e-8);
    EXPECT_NEAR(fit.slopeHigh, 1.5 + half, 1e-8);
}

TEST(LineFit, SubrangeUsesOnlyItsPasses) {
    // Passes 1..3 lie on a line of slope 2; passes 0 and 4 do not.
    const auto passes = series({100, 64, 16, 4, 1});
    const measure::LineFit fit = measure::fitRange(passes, 1, 3);
    EXPECT_EQ(fit.first, 1u);
    EXPECT_EQ(fit.last, 3u);
    EXPECT_NEAR(fit.slope, 2, 1e-12);
    EXPECT_NEAR(fit.r2, 1, 1e-12);
    // Looser than the slope's own tolerance: a residual of 1e-16 left by rounding becomes 1e-8
    // under the square root, and the quantile for one degree of freedom multiplies that by 12.7.
    EXPECT_NEAR(fit.slopeLow, 2, 1e-6);
    EXPECT_NEAR(fit.slopeHigh, 2, 1e-6);
    // Pass 1 has side 2 and 64 boxes, so x = -ln 2, and going back to x = 0 at slope 2 adds 2 ln 2
    // to ln 64.
    EXPECT_NEAR(fit.intercept, std::log(64.0) + 2 * std::log(2.0), 1e-12);
}

TEST(LineFit, AllPassesMatchesTheEnginesEstimate) {
    // The engine's worked example: (-ln 1, ln 2) and (-ln 2, ln 1) give exactly 1.
    const measure::LineFit two = measure::fitAll(series({2, 1}));
    EXPECT_DOUBLE_EQ(two.slope, 1);
    EXPECT_DOUBLE_EQ(two.r2, 1);
    // Two points leave no degree of freedom, so there is no spread to estimate an interval from.
    EXPECT_TRUE(std::isnan(two.slopeLow)) << "no interval from two points";
    EXPECT_TRUE(std::isnan(two.slopeHigh));
    // A Sierpinski triangle series: 3^k boxes, slope ln 3 / ln 2 throughout.
    const measure::LineFit tri = measure::fitAll(series({6561, 2187, 729, 243, 81, 27, 9, 3, 1}, 0.5));
    EXPECT_NEAR(tri.slope, std::log(3.0) / std::log(2.0), 1e-12);
}

// Too few passes, or a side without a logarithm, is an answer of NaN. Doubling keeps a first side
// of 0 at 0 and turns -1 into -2, so no pass in those series is usable.
TEST(LineFit, DegenerateInputGivesNaNNotAnError) {
    EXPECT_TRUE(std::isnan(measure::fitAll({}).slope));
    EXPECT_TRUE(std::isnan(measure::fitAll(series({1})).slope));
    EXPECT_TRUE(std::isnan(measure::fitRange(series({4, 2, 1}), 1, 1).slope));
    EXPECT_TRUE(std::isnan(measure::fitAll(series({4, 2}, 0)).slope)) << "eps 0 has no logarithm";
    EXPECT_TRUE(std::isnan(measure::fitAll(series({4, 2}, -1)).slope));
}

// A range that does not fit the series is the caller's mistake and throws. The last index is
// included, so 3 is already outside three passes. An empty series has no valid range at all, while
// fitAll on it gives NaN.
TEST(LineFit, RangeOutsideTheSeriesThrows) {
    const auto passes = series({4, 2, 1});
    EXPECT_THROW(measure::fitRange(passes, 0, 3), std::invalid_argument);
    EXPECT_THROW(measure::fitRange(passes, 2, 1), std::invalid_argument);
    EXPECT_THROW(measure::fitRange({}, 0, 0), std::invalid_argument);
}

TEST(LineFit, StudentQuantiles) {
    const struct {
        int dof;
        double t;
    } cases[] = {{1, 12.706205}, {2, 4.302653},  {10, 2.228139},  {30, 2.042272},
                 {31, 2.039513}, {60, 2.000298}, {120, 1.979930}, {1000, 1.962339}};
    // The table is rounded to six decimals, which alone can be off by 5e-7; the tolerance leaves
    // room for that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dof);
        EXPECT_NEAR(measure::studentT975(c.dof), c.t, 2e-6);
    }
    EXPECT_TRUE(std::isnan(measure::studentT975(0)));
}

namespace {

// The engine's slope as it was first written, over its own logarithms: plain sums in one
// pass, and no check of the denominator.
double firstEngineSlope(const std::vector<double>& xs, const std::vector<double>& ys) {
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        sx += xs[i];
        sy += ys[i];
        sxx += xs[i] * xs[i];
        sxy += xs[i] * ys[i];
    }
    const double count = static_cast<double>(xs.size());
    // The order of operations matters, since an equal formula written another way may round
    // differently and fail the comparison of bits. A single point gives 0 / 0, which is NaN.
    return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

// Stricter than == for zeros, as 0.0 and -0.0 differ, and looser for NaN, where any two count as
// the same.
bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

TEST(LineFit, PlainSumsAreTheEnginesArithmeticToTheBit) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> wiggle(-0.3, 0.3);
    for (const std::size_t n : {1u, 2u, 3u, 7u, 40u, 300u}) {
        SCOPED_TRACE(n);
        std::vector<double> xs, ys;
        for (std::size_t i = 0; i < n; ++i) {
            xs.push_back(-40.0 + 0.6931 * static_cast<double>(i));
            ys.push_back(25.0 - 1.58 * static_cast<double>(i) + wiggle(random));
        }
        const measure::LineFit plain = measure::fitLine(xs, ys, measure::FitSums::Plain);
        EXPECT_TRUE(sameBits(plain.slope, firstEngineSlope(xs, ys))) << plain.slope;
        const measure::LineFit centred = measure::fitLine(xs, ys);
        // One point has no slope in either form, and NaN is near nothing, so these comparisons
        // start at two points.
        if (n >= 2) {
            EXPECT_NEAR(plain.slope, centred.slope, 1e-9);
            EXPECT_NEAR(plain.r2, centred.r2, 1e-9);
            // The intercept takes the slope times the mean x away from the mean y, so a difference
            // in slope grows with the distance from zero: for 300 points the mean x is about 63.6.
            EXPECT_NEAR(plain.intercept, centred.intercept, 1e-6);
        }
        // The standard error divides by n - 2, so it takes three points.
        if (n >= 3) {
            EXPECT_NEAR(plain.slopeError, centred.slopeError, 1e-9);
            EXPECT_EQ(centred.t975, measure::studentT975(static_cast<int>(n) - 2));
            EXPECT_NEAR(centred.slopeHigh - centred.slope, centred.t975 * centred.slopeError, 1e-12);
        }
    }
    // Equal x values: the centred fit has no slope; the plain one keeps the engine's quotient,
    // and says that the x values do not spread.
    const std::vector<double> xs{-1.0986, -1.0986}, ys{1.3862943611198906, 0.69314718055994529};
    EXPECT_TRUE(std::isnan(measure::fitLine(xs, ys).slope));
    const measure::LineFit plain = measure::fitLine(xs, ys, measure::FitSums::Plain);
    EXPECT_TRUE(sameBits(plain.slope, firstEngineSlope({xs.begin(), xs.end()}, {ys.begin(), ys.end()})));
    // Written as "not greater than 0" so that a NaN spread would pass as well as a zero one.
    EXPECT_FALSE(plain.spreadX > 0);
    EXPECT_TRUE(std::isnan(plain.r2));
}

TEST(EngineSlope, TheEnginesLogarithmsAndSums) {
    // The last count breaks the run of thirds (243 would go to 81, not 1), so the points do not
    // lie on one line and the slope depends on every sum.
    const std::vector<measure::SideCount> series{{1, 6561}, {2, 2187}, {4, 729}, {8, 243}, {16, 1}};
    std::vector<double> xs, ys;
    for (const measure::SideCount& s : series) {
        // extendedLog rather than std::log: the comparison is to the bit, so the logarithms must
        // be the very ones engineSlope takes.
        xs.push_back(-measure::extendedLog(s.eps));
        ys.push_back(measure::extendedLog(static_cast<double>(s.boxes)));
    }
    EXPECT_TRUE(sameBits(measure::engineSlope(series), firstEngineSlope(xs, ys)));
    EXPECT_DOUBLE_EQ(measure::engineSlope(std::vector<measure::SideCount>{{1, 2}, {2, 1}}), 1.0);
    EXPECT_TRUE(std::isnan(measure::engineSlope({})));
    EXPECT_TRUE(std::isnan(measure::engineSlope(std::vector<measure::SideCount>{{1, 1}})));
}

TEST(ReportedSide, TheSideAsMainsReportPrintsItAndThePlotWindowReadsIt) {
    // Read back from engine::formatNumber, as the plot window reads main's report.
    const auto asReported = [](double eps) {
        const std::string text = engine::formatNumber(eps);
        double side = 0;
        // from_chars ignores the locale and leaves side at 0 if it can read no number.
        std::from_chars(text.data(), text.data() + text.size(), side);
        return side;
    };
    // Among these are values that need all 17 digits, such as 0.1 * 3, subnormal numbers, the
    // largest double and both zeros.
    std::vector<double> sides{1,        2,       0.3,        0.1 * 3, 1.0 / 3, 1e-5,
                              123456.5, 1234565, 9.99999e22, 5e-324,  1e-320,  1.7976931348623157e308,
                              0.0,      -0.0,    2.5e-7};
    for (double side = 0.3; side < 1e300; side *= 1.5) {
        sides.push_back(side);
    }
    // Ends by underflow: half of the smallest double, 5e-324, rounds to 0. The sides on the way
    // pass through the whole subnormal range.
    for (double side = 1e-3; side > 0; side /= 2) {
        sides.push_back(side);
    }
    for (const double eps : sides) {
        SCOPED_TRACE(eps);
        EXPECT_TRUE(sameBits(measure::reportedSide(eps), asReported(eps)));
    }
    // The two literals are neighbouring doubles. The report prints fewer digits than would tell
    // them apart, so the side read back is 0.3 and not the one measured with.
    EXPECT_EQ(measure::reportedSide(0.30000000000000004), 0.3);
    EXPECT_EQ(measure::reportedSide(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(measure::reportedSide(std::numeric_limits<double>::quiet_NaN())));
}
