// SPDX-License-Identifier: GPL-2.0-or-later
// The former automatic choice (the longest steady run of local slopes) on series made here.
// Run by hand: build/tests/measure_steady_run_test
#include "pass_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <measure/line_fit.h>
#include <measure/series_fit.h>
#include <testkit/steady_run.h>

using measure::PassRange;
using measure::SideCount;

namespace {

using test_series::series;

// Counts whose local slopes (per doubling of eps) are the given values, from 2^40 boxes.
std::vector<std::int64_t> countsWithSlopes(const std::vector<double>& slopes) {
    return test_series::countsWithSlopes(slopes, 40);
}

std::string show(const std::optional<PassRange>& r) {
    return r ? std::to_string(r->first) + ".." + std::to_string(r->last) : "none";
}

} // namespace

TEST(SteadyRun, ChoosesTheSteadyPartOfTheSeries) {
    const struct {
        const char* name;
        std::vector<std::int64_t> counts;
        std::optional<PassRange> want;
    } cases[] = {
        // 3^k boxes down to one: every pass but the last (N = 1) belongs.
        {"clean line", {6561, 2187, 729, 243, 81, 27, 9, 3, 1}, PassRange{0, 7}},
        // slope 2 for the fine passes, then the coarse ones break away.
        {"bent coarse tail", {65536, 16384, 4096, 1024, 256, 64, 30, 15, 6, 1}, PassRange{0, 5}},
        // the boxes are finer than the point spacing for the first passes: N stays put.
        {"plateau", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 250, 62, 16, 4, 1}, PassRange{6, 10}},
        {"two passes", {2, 1}, std::nullopt},
        {"three passes ending in one box", {4, 2, 1}, std::nullopt},
        {"three passes", {16, 8, 4}, PassRange{0, 2}},
        {"one pass", {1}, std::nullopt},
        {"nothing", {}, std::nullopt},
        // no three passes in a row agree: slopes 1, 3, 1, 3, ...
        {"zigzag", {1 << 20, 1 << 19, 1 << 16, 1 << 15, 1 << 12, 1 << 11}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto have = testkit::steadyRun(series(c.counts));
        EXPECT_EQ(have, c.want) << "have " << show(have) << ", want " << show(c.want);
    }
}

TEST(SteadyRun, LongerRunWinsOverBetterFit) {
    // Passes 0..4 wobble a little around 1.5; passes 5..8 are an exact slope 2.
    const auto passes = series(countsWithSlopes({1.5, 1.52, 1.48, 1.5, 3, 2, 2, 2}));
    EXPECT_EQ(show(testkit::steadyRun(passes)), "0..4");
}

TEST(SteadyRun, EqualLengthsAreDecidedByRSquared) {
    // Two runs of four passes: 0..3 wobbles, 4..7 is exact.
    const auto passes = series(countsWithSlopes({1.0, 1.02, 1.0, 3.0, 2, 2, 2}));
    const auto range = testkit::steadyRun(passes);
    EXPECT_EQ(show(range), "4..7");
    EXPECT_GT(measure::fitRange(passes, 4, 7).r2, measure::fitRange(passes, 0, 3).r2);
}

TEST(SteadyRun, ToleranceBoundsTheSpreadOfLocalSlopes) {
    const auto passes = series(countsWithSlopes({2, 2.1, 2.2, 2.3, 2.4}));
    EXPECT_EQ(show(testkit::steadyRun(passes, 0.45)), "0..5");
    const auto four = testkit::steadyRun(passes, 0.25); // any three neighbouring slopes
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(four->last - four->first, 3u) << "have " << show(four);
    EXPECT_EQ(show(testkit::steadyRun(passes, 0.01)), "none");
}

TEST(SteadyRun, PassesWithoutLogarithmsBreakRuns) {
    std::vector<SideCount> passes = series({4096, 1024, 256, 64, 16, 4});
    passes[3].eps = NAN;
    EXPECT_EQ(show(testkit::steadyRun(passes)), "0..2");
}

TEST(SteadyRun, TwoThousandSteadyPassesAreOneRun) {
    // Sides 1.01 apart, slope 1.5: every start's run reaches the end, where a fit of every
    // run tried cost minutes.
    std::vector<SideCount> passes;
    for (int k = 0; k < 2000; ++k) {
        const double eps = std::pow(1.01, k);
        passes.push_back(SideCount{eps, std::llround(std::exp(40 - 1.5 * std::log(eps)))});
    }
    EXPECT_EQ(show(testkit::steadyRun(passes)), "0..1999");
}
