// SPDX-License-Identifier: GPL-2.0-or-later
// The side series: its sides, the engine's end rule, and the same series counted on several
// threads. Run by hand: build/tests/measure_series_test
#include <measure/series.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Series, FactorAndEndRule) {
    std::vector<double> seen;
    const auto passes = measure::countSeries(1, 3, [&](double side) {
        seen.push_back(side);
        return side < 20 ? int64_t{10} : int64_t{1};
    });
    EXPECT_EQ(seen, (std::vector<double>{1, 3, 9, 27}));
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(passes.back().boxes, 1);
}

// The engine's doubling: side + side up to and including the first infinite side, where the
// series ends whatever the count; a side of 0 or NaN takes one pass (its count is one box).
TEST(Series, EndsAtTheFirstSideThatIsNotFinite) {
    const auto many = [](double) { return int64_t{5}; };
    const auto passes = measure::countSeries(1e300, 2.0, many);
    ASSERT_EQ(passes.size(), 29u); // 1e300 * 2^27 < 1.8e308 < 1e300 * 2^28
    EXPECT_EQ(passes.back().eps, kInf);
    const auto down = measure::countSeries(-1e300, 2.0, many);
    EXPECT_EQ(down.back().eps, -kInf);
    EXPECT_EQ(measure::countSeries(0.0, 2.0, [](double) { return int64_t{1}; }).size(), 1u);
    EXPECT_THROW(measure::countSeries(1.0, 1.0, many), std::length_error);
}

TEST(Series, ThreadsGiveTheSeriesOfOneThread) {
    // Counts that fall as the side grows, and one that never does until the side is infinite.
    const auto falling = [](double side) {
        return side < 1000 ? static_cast<int64_t>(4096 / side) + 1 : int64_t{1};
    };
    const auto flat = [](double side) { return std::isinf(side) ? int64_t{2} : int64_t{3}; };
    for (const double factor : {2.0, 3.0, 1.5}) {
        for (const unsigned threads : {1u, 2u, 4u, 16u}) {
            SCOPED_TRACE(testing::Message() << "factor " << factor << " threads " << threads);
            for (const auto& countAt :
                 {std::function<int64_t(double)>(falling), std::function<int64_t(double)>(flat)}) {
                const auto want = measure::countSeries(1e200, factor, countAt);
                std::vector<measure::PassCount> seen;
                const auto have = measure::countSeries(
                    1e200, factor, threads, countAt, [&](const measure::PassCount& p) { seen.push_back(p); });
                ASSERT_EQ(have.size(), want.size());
                ASSERT_EQ(seen.size(), want.size());
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(have[i].eps, want[i].eps);
                    EXPECT_EQ(have[i].boxes, want[i].boxes);
                    EXPECT_EQ(seen[i].eps, want[i].eps);
                    EXPECT_EQ(seen[i].boxes, want[i].boxes);
                }
            }
        }
    }
}

TEST(Series, FailuresComeOutOfTheCall) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const auto failing = [](double side) -> int64_t {
            if (side > 100) {
                throw std::bad_alloc();
            }
            return 10;
        };
        EXPECT_THROW(measure::countSeries(1, 2, threads, failing), std::bad_alloc);
        // A pass handler that throws stops the series: no pass is shown after it.
        std::atomic<int> shown{0};
        EXPECT_THROW(measure::countSeries(
                         1, 2, threads, [](double) { return int64_t{10}; },
                         [&](const measure::PassCount&) {
                             if (++shown == 3) {
                                 throw std::runtime_error("report line not written");
                             }
                         }),
                     std::runtime_error);
        EXPECT_EQ(shown.load(), 3);
        EXPECT_THROW(measure::countSeries(1, 1, threads, [](double) { return int64_t{10}; }),
                     std::length_error);
    }
}

} // namespace
