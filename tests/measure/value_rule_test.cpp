// SPDX-License-Identifier: GPL-2.0-or-later
// The value rule for fields and the epsilon argument.
//   build/tests/measure_value_rule_test
#include <measure/value_rule.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Hands short texts to measure::readValue and compares the double that comes back with one written
// by hand. The table further down supplies a text and its expected value per row, and the
// parameterised fixture turns every row into a test of its own. The plain tests after the table
// use exact equality, where the table's finite rows allow a few units in the last place.
struct ValueCase {
    std::string text;
    double expected;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ValueCase.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << "text '" << c.text << "'";
}

class ValueRule : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueRule, ReadsTheNumberAtTheStart) {
    const ValueCase& c = GetParam();
    const double have = measure::readValue(c.text);
    // EXPECT_DOUBLE_EQ counts the largest finite double as equal to infinity, so an infinite
    // expectation needs exact equality.
    if (std::isinf(c.expected)) {
        EXPECT_EQ(have, c.expected) << "text '" << c.text << "'";
    } else {
        EXPECT_DOUBLE_EQ(have, c.expected) << "text '" << c.text << "'";
    }
    EXPECT_FALSE(std::isnan(have));
}

const double kInf = std::numeric_limits<double>::infinity();

// A comma or a point is the decimal mark, once: "1,000.5" stops at the second mark and gives 1. An
// exponent without digits is dropped, so "1e+" is 1 too.
INSTANTIATE_TEST_SUITE_P(
    Fields, ValueRule,
    ::testing::Values(
        ValueCase{"1,5", 1.5}, ValueCase{"1,000.5", 1.0}, ValueCase{"1.000,5", 1.0},
        ValueCase{"  -3.5e2xyz", -350.0}, ValueCase{"2D3", 2000.0}, ValueCase{"2d-1", 0.2},
        ValueCase{"1e", 1.0}, ValueCase{"1e+", 1.0}, ValueCase{"1E-", 1.0}, ValueCase{".5", 0.5},
        ValueCase{"5.", 5.0}, ValueCase{"+7", 7.0}, ValueCase{"abc", 0.0}, ValueCase{"inf", 0.0},
        ValueCase{"nan", 0.0}, ValueCase{"0x1A", 0.0}, ValueCase{"1e999", kInf}, ValueCase{"-1e999", -kInf},
        ValueCase{"1e-999", 0.0}, ValueCase{"3\r", 3.0}, ValueCase{"\r3", 3.0}, ValueCase{"", 0.0},
        ValueCase{".", 0.0}, ValueCase{"-", 0.0}, ValueCase{"- 5", 0.0}, ValueCase{"1 2", 1.0},
        ValueCase{"\v\f 42", 42.0}, ValueCase{"123456789012345678901234567890", 1.2345678901234568e29},
        ValueCase{"999999999999999", 999999999999999.0}, ValueCase{"9007199254740993", 9007199254740992.0},
        ValueCase{"0,1", 0.1}, ValueCase{"1e99999999999999999999", kInf}, ValueCase{"0e99999999999", 0.0},
        ValueCase{"4.9e-324", 4.9e-324}, ValueCase{"1,5e1", 15.0}, ValueCase{"1.5,5", 1.5}));

// EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of the zero is left open.
TEST(ValueRule, TinyNegativeBecomesZero) {
    EXPECT_EQ(measure::readValue("-1e-999"), 0.0);
}

TEST(ValueRule, ExactRoundingOfDecimals) {
    // 0.1 must be the double nearest to one tenth, the same as the compiler's literal.
    EXPECT_EQ(measure::readValue("0.1"), 0.1);
    EXPECT_EQ(measure::readValue("0,3"), 0.3);
    EXPECT_EQ(measure::readValue("2.99951171875"), 2.99951171875);
}

} // namespace
