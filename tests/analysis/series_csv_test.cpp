// SPDX-License-Identifier: GPL-2.0-or-later
// The series as the plot window saves it, and the passes handed to the estimators.
// Run by hand: build/tests/analysis_series_csv_test
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <analysis/report_passes.h>
#include <analysis/series_csv.h>

using analysis::Pass;
using measure::PassRange;

// The range 0..1 takes in both its ends, so passes 0 and 1 carry flag 1 and pass 2 carries 0. A
// Pass is built as index, boxes, eps, while the row puts eps before N: Pass{0, 9, 1} becomes
// "0,1,9".
TEST(SeriesCsv, WritesEveryPassWithItsRangeFlag) {
    const std::vector<Pass> passes = {Pass{0, 9, 1}, Pass{1, 3, 2}, Pass{2, 1, 4}};
    EXPECT_EQ(analysis::seriesCsv(passes, PassRange{0, 1}), "przebieg,eps,N,-ln eps,ln N,w zakresie\n"
                                                            "0,1,9,0.000000,2.197225,1\n"
                                                            "1,2,3,-0.693147,1.098612,1\n"
                                                            "2,4,1,-1.386294,0.000000,0\n");
    // Edge values: a side of 1.04858e+06 keeps its exponent form, and a side of 0 is written as 0
    // with inf for its negative logarithm. A range of one pass, 1..1, flags just that row.
    std::vector<Pass> odd = {Pass{0, 5, 0.1}, Pass{1, 2, 1.04858e+06}, Pass{2, 1, 0}};
    EXPECT_EQ(analysis::seriesCsv(odd, PassRange{1, 1}), "przebieg,eps,N,-ln eps,ln N,w zakresie\n"
                                                         "0,0.1,5,2.302585,1.609438,0\n"
                                                         "1,1.04858e+06,2,-13.862947,0.693147,1\n"
                                                         "2,0,1,inf,0.000000,0\n");
}

TEST(SideCounts, ThePassesEpsAndNInOrder) {
    const std::vector<Pass> passes = analysis::parseReport(std::string_view("points\n"
                                                                            "0: N(eps) = 12, eps = 0.1\n"
                                                                            "1: N(eps) = 5, eps = 0.2\n"
                                                                            "2: N(eps) = 1, eps = inf\n"
                                                                            "dim = 1\n"));
    const std::vector<measure::SideCount> counts = analysis::sideCounts(passes);
    ASSERT_EQ(counts.size(), 3u);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i].eps, passes[i].eps);
        EXPECT_EQ(counts[i].boxes, passes[i].boxes);
        EXPECT_EQ(counts[i].x(), passes[i].x());
    }
    // The sides come through as parsed, 0.1 included. The last pass has eps = inf, which has no
    // finite logarithm, so finite() has to be false although its box count is an ordinary 1.
    EXPECT_EQ(counts[0].eps, 0.1);
    EXPECT_FALSE(counts[2].finite());
}
