// SPDX-License-Identifier: GPL-2.0-or-later
// How the engine's report text becomes lines (the memo's, the plot's).
// Run by hand: build/tests/analysis_report_lines_test
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <analysis/report_lines.h>

namespace {

using Lines = std::vector<std::string>;

// One row of the table: the text to split and the lines it must give. The name labels the row in
// failures and also ends the test's name.
struct SplitCase {
    const char* name;
    std::string text;
    Lines expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const SplitCase& row, std::ostream* out) {
    *out << row.name;
}

class SplitReportLines : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitReportLines, GivesTextModeLines) {
    EXPECT_EQ(analysis::splitReportLines(GetParam().text), GetParam().expected);
}

// A line feed ends a line rather than starting one, so "\n" gives one empty line and empty text
// gives none. A carriage return is dropped before a line feed but kept inside a line. The lambda
// turns each name into a test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitReportLines,
    testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OneLine", "a\n", {"a"}},
        SplitCase{"NoLineFeedAtEnd", "a\nb", {"a", "b"}},
        SplitCase{"EmptyLinesKept", "a\n\nb\n", {"a", "", "b"}}, SplitCase{"OnlyLineFeed", "\n", {""}},
        SplitCase{"CarriageReturnsDropped", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        SplitCase{"CarriageReturnInsideKept", "a\rb\n", {"a\rb"}},
        SplitCase{"LongLineWhole", std::string(1500, 'x') + "\nend\n", {std::string(1500, 'x'), "end"}},
        SplitCase{
            "ReportWithEmptyLineBeforeTime",
            "points.txt\n0: N(eps) = 2, eps = 1\n1: N(eps) = 1, eps = 2\ndim = 1\n\nTime: 0\n",
            {"points.txt", "0: N(eps) = 2, eps = 1", "1: N(eps) = 1, eps = 2", "dim = 1", "", "Time: 0"}}),
    [](const testing::TestParamInfo<SplitCase>& row) { return std::string(row.param.name); });

} // namespace
