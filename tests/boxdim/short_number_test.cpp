// SPDX-License-Identifier: GPL-2.0-or-later
// boxdim's shortest number text. Run by hand: build/tests/boxdim_short_number_test
#include <boxdim/report.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

// Random 64-bit patterns taken as doubles cover signs, exponents and mantissas of every size, and
// the fixed seed repeats the same sequence on each run.
TEST(Numbers, ShortestTextReadsBackToTheSameDouble) {
    std::mt19937_64 random(3);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Infinities have no digits to compare and a NaN never equals itself, so both are skipped.
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = boxdim::shortestNumber(value);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, value) << text;
    }
    EXPECT_EQ(boxdim::shortestNumber(0.1), "0.1");
    EXPECT_EQ(boxdim::shortestNumber(1024), "1024");
}

} // namespace
