// SPDX-License-Identifier: GPL-2.0-or-later
// Generalized dimensions from box masses, on measures whose D_q is known.
// Run by hand: build/tests/measure_generalized_dimensions_test
#include <measure/generalized_dimensions.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Box masses of a measure on a 2^k x 2^k picture at box sides 1, 2, 4, ...: every pixel's
// mass is the product of the weights of the quadrants it lies in at each level.
std::vector<std::vector<int64_t>> cascadeMasses(int k, const std::array<int64_t, 4>& weights) {
    const int side = 1 << k;
    std::vector<int64_t> pixel(static_cast<size_t>(side) * side, 1);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            for (int level = 0; level < k; ++level) {
                const int quadrant = ((x >> level) & 1) + 2 * ((y >> level) & 1);
                pixel[static_cast<size_t>(y) * side + x] *= weights[static_cast<size_t>(quadrant)];
            }
        }
    }
    std::vector<std::vector<int64_t>> masses;
    for (int j = 0; j <= k; ++j) {
        const int box = 1 << j, boxes = side / box;
        std::vector<int64_t> m(static_cast<size_t>(boxes) * boxes, 0);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                m[static_cast<size_t>(y / box) * boxes + x / box] += pixel[static_cast<size_t>(y) * side + x];
            }
        }
        masses.push_back(m);
    }
    return masses;
}

// The passes of cascadeMasses: sides 1, 2, 4, ... with their boxes.
std::vector<measure::SideCount> series(const std::vector<std::vector<int64_t>>& masses) {
    std::vector<measure::SideCount> passes;
    for (size_t j = 0; j < masses.size(); ++j) {
        passes.push_back({std::ldexp(1.0, static_cast<int>(j)), static_cast<int64_t>(masses[j].size())});
    }
    return passes;
}

// Masses by side, as a counter gives them.
measure::MassesAt massesAt(const std::vector<std::vector<int64_t>>& masses) {
    return [&masses](double side) { return masses.at(static_cast<size_t>(std::ilogb(side))); };
}

} // namespace

TEST(GeneralizedDimensions, MultiplicativeMeasureUniformSetAndD0) {
    const int k = 7;
    const std::array<int64_t, 4> weights{1, 2, 3, 4};
    const auto masses = cascadeMasses(k, weights);
    const std::vector<double> qs{-2, 0, 1, 2, 3};
    const auto d = measure::generalizedDimensions(series(masses), 0, 5, qs, massesAt(masses));
    ASSERT_EQ(d.size(), qs.size());
    for (const auto& g : d) {
        // Shares 0.1, 0.2, 0.3, 0.4 per quadrant: D_q = log2(sum p^q) / (1 - q), and the
        // entropy over ln 2 for q = 1.
        double exact = 0;
        if (g.q == 1) {
            for (const double p : {0.1, 0.2, 0.3, 0.4}) {
                exact -= p * std::log2(p);
            }
        } else {
            double sum = 0;
            for (const double p : {0.1, 0.2, 0.3, 0.4}) {
                sum += std::pow(p, g.q);
            }
            exact = std::log2(sum) / (1 - g.q);
        }
        EXPECT_NEAR(g.dimension, exact, 0.01 * std::fabs(exact)) << "q " << g.q;
    }

    // A uniform set: every q gives the same dimension, and D_0 is the box-counting slope.
    const auto uniform = cascadeMasses(6, {1, 1, 1, 1});
    for (const auto& g : measure::generalizedDimensions(series(uniform), 1, 4, qs, massesAt(uniform))) {
        EXPECT_NEAR(g.dimension, 2.0, 1e-9) << "q " << g.q;
    }
}

TEST(GeneralizedDimensions, MassesOncePerPassAndDegenerateRanges) {
    const auto masses = cascadeMasses(4, {1, 2, 3, 4});
    const std::vector<measure::SideCount> passes = series(masses);
    std::vector<double> asked;
    const auto d = measure::generalizedDimensions(passes, 1, 3, {0, 1, 2}, [&](double side) {
        asked.push_back(side);
        return masses.at(static_cast<size_t>(std::ilogb(side)));
    });
    EXPECT_EQ(asked, (std::vector<double>{2, 4, 8})) << "each pass of the range once, in order";
    ASSERT_EQ(d.size(), 3u);
    // One pass, or passes at one side: no slope, whatever the masses.
    EXPECT_TRUE(
        std::isnan(measure::generalizedDimensions(passes, 2, 2, {0, 2}, massesAt(masses))[1].dimension));
    const std::vector<measure::SideCount> sameSide{{3, 4}, {3, 2}};
    const auto flat = measure::generalizedDimensions(sameSide, 0, 1, {0, 1, 2}, [&](double) {
        return std::vector<int64_t>{1, 2, 7};
    });
    for (const auto& g : flat) {
        EXPECT_TRUE(std::isnan(g.dimension)) << "q " << g.q;
    }
    EXPECT_THROW(measure::generalizedDimensions(passes, 3, 2, {0}, massesAt(masses)), std::invalid_argument);
    EXPECT_THROW(measure::generalizedDimensions(passes, 0, passes.size(), {0}, massesAt(masses)),
                 std::invalid_argument);
}
