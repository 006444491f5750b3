// SPDX-License-Identifier: GPL-2.0-or-later
// Reading pass lines back from the engine's report.
// Run by hand: build/tests/analysis_report_passes_test
#include <gtest/gtest.h>

#include <cmath>

#include <analysis/report_passes.h>

using analysis::Pass;

// The passes sit between the echoed file name and the dim line, and neither of those may be
// counted.
TEST(ReportPasses, ReadsTheReportOfARealRun) {
    const std::vector<std::string> report = {"samples/sierpinski-256.txt",
                                             "0: N(eps) = 6561, eps = 1",
                                             "1: N(eps) = 2187, eps = 2",
                                             "2: N(eps) = 729, eps = 4",
                                             "3: N(eps) = 1, eps = 8",
                                             "dim = 1.23456",
                                             "",
                                             "Time: 0"};
    const std::vector<Pass> passes = analysis::parseReport(report);
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(passes[1].number, 1);
    EXPECT_EQ(passes[1].boxes, 2187);
    EXPECT_EQ(passes[1].eps, 2.0);
    // A pass maps to the point (-ln eps, ln boxes), so the slope of a line through such points
    // estimates the dimension.
    EXPECT_DOUBLE_EQ(passes[1].x(), -std::log(2.0));
    EXPECT_DOUBLE_EQ(passes[1].y(), std::log(2187.0));
    // The logarithm of 1 is exactly 0, which permits an exact comparison.
    EXPECT_EQ(passes[3].y(), 0.0);
}

TEST(ReportPasses, ReportWithAnErrorLineHasNoPasses) {
    EXPECT_TRUE(analysis::parseReport(std::vector<std::string>{"missing.txt", "File not found"}).empty());
    EXPECT_TRUE(analysis::parseReport(std::vector<std::string>{}).empty());
}

TEST(ReportPasses, ErrorLinesAfterThePassesAreIgnored) {
    const auto passes = analysis::parseReport(std::vector<std::string>{"p.txt", "0: N(eps) = 2, eps = 1",
                                                                       "1: N(eps) = 1, eps = 2", "dim = 1",
                                                                       "", "Time: 0", "File not found"});
    EXPECT_EQ(passes.size(), 2u);
}

// Goes through the overload that takes the whole text, so splitting into lines is tested too. The
// value 0.5 is exact in binary and can be compared directly.
TEST(ReportPasses, ReadsTextWithCrLfLineEnds) {
    const auto passes = analysis::parseReport(std::string_view(
        "p.txt\r\n0: N(eps) = 2, eps = 0.5\r\n1: N(eps) = 1, eps = 1\r\ndim = 1\r\n\r\nTime: 0\r\n"));
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].eps, 0.5);
    EXPECT_EQ(passes[1].boxes, 1);
}

TEST(ReportPasses, EchoShapedLikeAPassLineIsNotTaken) {
    // A file may be named like a pass line; the engine numbers its passes from 0.
    const auto passes = analysis::parseReport(
        std::vector<std::string>{"7: N(eps) = 3, eps = 1", "0: N(eps) = 4, eps = 1", "1: N(eps) = 2, eps = 2",
                                 "1: N(eps) = 9, eps = 9", "2: N(eps) = 1, eps = 4"});
    // A line counts only if its number equals the passes found so far: 7 is refused while 0 is
    // due, and the second 1 while 2 is due.
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].boxes, 4);
    EXPECT_EQ(passes[1].boxes, 2);
    EXPECT_EQ(passes[2].boxes, 1);
}

// The last three fields matter only when isPass is true.
struct LineCase {
    const char* line;
    bool isPass;
    int number;
    long long boxes;
    double eps; // NaN: expect a NaN
};

TEST(ReportPasses, ParsesSingleLines) {
    // The format is matched strictly: one carriage return may end the line, but a space or letter
    // may not, and numbers too large for their type are refused. Infinity and NaN count as valid
    // eps values, so rejecting them is left to finite().
    const LineCase cases[] = {
        {"3: N(eps) = 27, eps = 0.4", true, 3, 27, 0.4},
        {"12: N(eps) = 1, eps = 409.6", true, 12, 1, 409.6},
        {"0: N(eps) = 5, eps = 1e-05", true, 0, 5, 1e-05},
        {"20: N(eps) = 3, eps = 1.04858e+06", true, 20, 3, 1.04858e+06},
        {"0: N(eps) = 2, eps = -0.5", true, 0, 2, -0.5},
        {"0: N(eps) = 1, eps = 0", true, 0, 1, 0},
        {"0: N(eps) = 1, eps = -nan", true, 0, 1, NAN},
        {"4: N(eps) = 2, eps = inf", true, 4, 2, INFINITY},
        {"0: N(eps) = 2, eps = 1\r", true, 0, 2, 1},
        {"dim = 1.58496", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"Time: 0", false, 0, 0, 0},
        {"File not found", false, 0, 0, 0},
        {"0: N(eps) = 2, eps = 1 ", false, 0, 0, 0},
        {"0: N(eps) = 2, eps = ", false, 0, 0, 0},
        {"0: N(eps)=2, eps = 1", false, 0, 0, 0},
        {"0: N(eps) = 2, eps = 1x", false, 0, 0, 0},
        {"x: N(eps) = 2, eps = 1", false, 0, 0, 0},
        {"0: N(eps) = 99999999999999999999, eps = 1", false, 0, 0, 0},
        {"0: N(eps) = 2, eps = 1e999", false, 0, 0, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        Pass p;
        // No row uses -5, so finding it afterwards shows that a refused line wrote nothing to
        // number.
        p.number = -5;
        ASSERT_EQ(analysis::parsePassLine(c.line, p), c.isPass);
        if (!c.isPass) {
            EXPECT_EQ(p.number, -5) << "a rejected line leaves the pass alone";
            continue;
        }
        EXPECT_EQ(p.number, c.number);
        EXPECT_EQ(p.boxes, c.boxes);
        // NaN is unequal even to itself, so it needs its own check.
        if (std::isnan(c.eps))
            EXPECT_TRUE(std::isnan(p.eps)) << "have " << p.eps << ", want nan";
        else
            EXPECT_EQ(p.eps, c.eps);
    }
}

TEST(ReportPasses, PassesWithoutLogarithmsAreNotFinite) {
    // The extra parentheses keep the preprocessor from splitting the braces at their commas. The
    // refused values are those for which ln eps is not a finite number.
    EXPECT_TRUE((Pass{0, 2, 1}).finite());
    EXPECT_FALSE((Pass{0, 1, 0}).finite());
    EXPECT_FALSE((Pass{0, 2, -1}).finite());
    EXPECT_FALSE((Pass{0, 2, NAN}).finite());
    EXPECT_FALSE((Pass{0, 2, INFINITY}).finite());
}
