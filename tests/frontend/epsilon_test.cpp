// SPDX-License-Identifier: GPL-2.0-or-later
// The epsilon rule of the form. Run by hand: build/tests/frontend_epsilon_test
#include <cmath>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <frontend/epsilon.h>

namespace {

// One row of the table: parseEpsilon gets text and separator, and its result is held against
// expected. The strings are plain pointers, so rows must point at storage that outlives the tests,
// as literals do.
struct EpsilonCase {
    const char* name;
    const char* text;
    // Decimal separator handed to the parser. It is a string, not a char, because it may take
    // several bytes; empty means a point.
    const char* separator;
    std::optional<double> expected; // nothing: the text is not a number
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const EpsilonCase& row, std::ostream* out) {
    *out << row.name;
}

class ParseEpsilon : public testing::TestWithParam<EpsilonCase> {};

// Checks first that text is accepted or refused as the row says, and only then compares values.
TEST_P(ParseEpsilon, FollowsTheFormRule) {
    const EpsilonCase& c = GetParam();
    const std::optional<double> have = frontend::parseEpsilon(c.text, c.separator);
    // Must be an ASSERT: it leaves the test on a mismatch, so below a value in have guarantees one
    // in expected and both can be dereferenced.
    ASSERT_EQ(have.has_value(), c.expected.has_value())
        << "text \"" << c.text << "\": have " << (have ? std::to_string(*have) : "invalid") << ", want "
        << (c.expected ? std::to_string(*c.expected) : "invalid");
    if (have) {
        EXPECT_DOUBLE_EQ(*have, *c.expected) << "text \"" << c.text << "\"";
    }
}

// Zero and negative numbers parse here, so a caller that wants a positive epsilon must check the
// sign itself. Blanks are dropped only at the ends: "  2 \t" gives 2, "1 000" nothing. The
// multi-byte literal is split before "5" because a hex escape would otherwise swallow that digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseEpsilon,
    testing::Values(
        EpsilonCase{"Integer", "1", ".", 1.0}, EpsilonCase{"PointFraction", "0.5", ".", 0.5},
        EpsilonCase{"CommaFraction", "0,5", ",", 0.5},
        EpsilonCase{"PointWhenCommaIsSeparator", "0.5", ",", std::nullopt},
        EpsilonCase{"CommaWhenPointIsSeparator", "0,5", ".", std::nullopt},
        EpsilonCase{"EmptySeparatorMeansPoint", "0.25", "", 0.25},
        EpsilonCase{"MultiByteSeparator",
                    "1\xD9\xAB"
                    "5",
                    "\xD9\xAB", 1.5},
        EpsilonCase{"BlanksAround", "  2 \t", ".", 2.0}, EpsilonCase{"PlusSign", "+3", ".", 3.0},
        EpsilonCase{"MinusSign", "-1", ".", -1.0}, EpsilonCase{"Zero", "0", ".", 0.0},
        EpsilonCase{"Exponent", "1e-3", ".", 1e-3},
        EpsilonCase{"UpperExponentWithPlus", "2.5E+2", ".", 250.0},
        EpsilonCase{"LeadingSeparator", ",5", ",", 0.5}, EpsilonCase{"TrailingSeparator", "5,", ",", 5.0},
        EpsilonCase{"Empty", "", ".", std::nullopt}, EpsilonCase{"OnlyBlanks", "   ", ".", std::nullopt},
        EpsilonCase{"Letters", "abc", ".", std::nullopt},
        EpsilonCase{"TrailingLetter", "1x", ".", std::nullopt},
        EpsilonCase{"BlankInside", "1 000", ".", std::nullopt},
        EpsilonCase{"DigitGrouping", "1,000.5", ".", std::nullopt},
        EpsilonCase{"GroupingWithComma", "1.000,5", ",", std::nullopt},
        EpsilonCase{"OnlySign", "-", ".", std::nullopt}, EpsilonCase{"OnlySeparator", ".", ".", std::nullopt},
        EpsilonCase{"ExponentWithoutDigits", "1e", ".", std::nullopt},
        EpsilonCase{"ExponentWithoutMantissa", "e5", ".", std::nullopt},
        EpsilonCase{"TwoSigns", "+-1", ".", std::nullopt},
        EpsilonCase{"TwoSeparators", "1.2.3", ".", std::nullopt},
        EpsilonCase{"HexNotAccepted", "0x10", ".", std::nullopt},
        EpsilonCase{"InfinityWordNotAccepted", "inf", ".", std::nullopt},
        EpsilonCase{"NanWordNotAccepted", "nan", ".", std::nullopt},
        EpsilonCase{"TooSmallIsZero", "1e-999", ".", 0.0}),
    [](const testing::TestParamInfo<EpsilonCase>& row) { return std::string(row.param.name); });

// Overflow still counts as a number: 1e999 yields a value, not nullopt, so callers can meet
// infinity.
TEST(ParseEpsilonRange, TooLargeIsInfinity) {
    const std::optional<double> have = frontend::parseEpsilon("1e999", ".");
    ASSERT_TRUE(have.has_value());
    // isinf accepts either sign, hence the second condition.
    EXPECT_TRUE(std::isinf(*have) && *have > 0) << "have " << *have << ", want +inf";
}

} // namespace
