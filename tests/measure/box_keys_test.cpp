// SPDX-License-Identifier: GPL-2.0-or-later
// Box counts spread over shares and buckets against the counter over all the points at once.
// Run by hand: build/tests/measure_box_keys_test
#include <measure/box_keys.h>
#include <measure/point_counter.h>
#include <measure/series.h>
#include <measure/snap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The plan the Dask recipe makes: the least values, the engine's sides up to the one where the
// top corner's indices are all 0, and per side the corner's indices + 1 when they make one key.
measure::BoxKeyPlan planFor(const std::vector<double>& values, size_t d, double eps, double factor,
                            size_t buckets) {
    measure::BoxKeyPlan plan;
    plan.buckets = buckets;
    plan.origin.assign(values.begin(), values.begin() + static_cast<long>(d));
    std::vector<double> top = plan.origin;
    for (size_t i = 0; i < values.size(); ++i) {
        plan.origin[i % d] = std::min(plan.origin[i % d], values[i]);
        top[i % d] = std::max(top[i % d], values[i]);
    }
    for (double side = eps;; side = measure::nextSide(side, factor)) {
        plan.sides.push_back(side);
        std::vector<uint64_t> radices;
        bool zero = true, fits = true;
        long double possible = 1;
        for (size_t c = 0; c < d; ++c) {
            const int64_t index = measure::snappedFloor((top[c] - plan.origin[c]) / side, 10);
            zero = zero && index == 0;
            fits = fits && index >= 0;
            possible *= static_cast<long double>(index) + 1;
            radices.push_back(static_cast<uint64_t>(index) + 1);
        }
        plan.radices.push_back(fits && possible < 9223372036854775808.0L ? radices : std::vector<uint64_t>{});
        if (zero || !std::isfinite(side)) {
            return plan;
        }
    }
}

// The counts per side over shares of the given sizes (in rows), buckets counted apart.
std::vector<int64_t> spreadCounts(const std::vector<double>& values, size_t d,
                                  const measure::BoxKeyPlan& plan, const std::vector<size_t>& shares) {
    std::vector<std::vector<std::vector<uint8_t>>> pieces;
    size_t row = 0;
    for (const size_t rows : shares) {
        const measure::PointTable table(values.data() + row * d, rows, d);
        pieces.push_back(measure::bucketBoxKeys(table, plan));
        EXPECT_EQ(pieces.back().size(), plan.buckets);
        row += rows;
    }
    EXPECT_EQ(row * d, values.size()) << "the shares must cover the points";
    std::vector<int64_t> total(plan.sides.size(), 0);
    for (size_t b = 0; b < plan.buckets; ++b) {
        std::vector<std::span<const uint8_t>> bucket;
        for (const auto& share : pieces) {
            bucket.emplace_back(share[b]);
        }
        const std::vector<int64_t> counts = measure::countBucketBoxes(bucket, plan, d);
        for (size_t s = 0; s < counts.size(); ++s) {
            total[s] += counts[s];
        }
    }
    return total;
}

std::vector<int64_t> counterCounts(const std::vector<double>& values, size_t d,
                                   const measure::BoxKeyPlan& plan) {
    const measure::PointCounter counter(measure::PointTable(values.data(), values.size() / d, d));
    measure::CountScratch scratch;
    std::vector<int64_t> counts;
    for (const double side : plan.sides) {
        counts.push_back(counter.count(side, counter.minimum(), scratch).boxes);
    }
    return counts;
}

struct Cloud {
    std::string name;
    size_t columns;
    std::vector<double> values;
    double eps;
    double factor;
};

std::vector<Cloud> clouds() {
    std::mt19937_64 random(26);
    std::vector<Cloud> out;
    const auto uniform = [&](size_t n, size_t d, double scale) {
        std::uniform_real_distribution<double> u(0.0, scale);
        std::vector<double> v(n * d);
        for (double& x : v) {
            x = u(random);
        }
        return v;
    };
    out.push_back({"uniform 3-D, eps 0.3", 3, uniform(30000, 3, 40.0), 0.3, 2.0});
    out.push_back({"uniform 2-D, a power-of-two eps", 2, uniform(30000, 2, 5.0), 1.0 / 64, 2.0});
    out.push_back({"uniform 3-D, factor 3", 3, uniform(20000, 3, 10.0), 0.01, 3.0});
    out.push_back({"uniform 3-D, factor 4", 3, uniform(20000, 3, 10.0), 0.001, 4.0});
    out.push_back({"1-D", 1, uniform(5000, 1, 1000.0), 0.7, 2.0});
    // Multiples of 0.1 at eps 0.1: quotients fall just below or on whole numbers, where the
    // snapping decides, at every side.
    {
        std::uniform_int_distribution<int> k(-500, 500);
        std::vector<double> v(20000 * 2);
        for (double& x : v) {
            x = k(random) * 0.1;
        }
        out.push_back({"multiples of eps, 2-D", 2, v, 0.1, 2.0});
    }
    // Pairs of values at the second side: one on the snapping's tie below a whole number k
    // (a quotient k - 1/2048, where one unit in the last place decides between box k - 1
    // and k), one inside box k. The second side's quotients must be divided out: the
    // first's times 1/3 differ in the last place, and so in the count.
    {
        const double second = 0.01 * 3.0;
        std::vector<double> v{0.0};
        for (int k = 1; k < 60000; k += 3) {
            v.push_back((k - 1.0 / 2048) * second);
            v.push_back((k + 0.5) * second);
        }
        out.push_back({"ties at the second side, factor 3", 1, v, 0.01, 3.0});
    }
    // Four coordinates over 1e6 at eps 1e-3: 1e36 possible boxes, kept as rows of indices.
    out.push_back({"boxes too many for one key", 4, uniform(4000, 4, 1e6), 1e-3, 2.0});
    // Far from the origin, with a tiny spread: large quotients at the finest sides.
    {
        std::vector<double> v = uniform(6000, 3, 1e-6);
        for (double& x : v) {
            x += 1e9;
        }
        out.push_back({"far from 0", 3, v, 1e-12, 2.0});
    }
    return out;
}

TEST(BoxKeys, SpreadCountsEqualTheCounterAtEverySide) {
    for (const Cloud& cloud : clouds()) {
        const size_t n = cloud.values.size() / cloud.columns;
        for (const size_t buckets : {size_t{1}, size_t{7}}) {
            const measure::BoxKeyPlan plan =
                planFor(cloud.values, cloud.columns, cloud.eps, cloud.factor, buckets);
            ASSERT_GT(plan.sides.size(), 2u) << cloud.name;
            // Uneven shares, one of them empty.
            const std::vector<size_t> shares{n / 3, 0, n / 2, n - n / 3 - n / 2};
            EXPECT_EQ(spreadCounts(cloud.values, cloud.columns, plan, shares),
                      counterCounts(cloud.values, cloud.columns, plan))
                << cloud.name << ", " << buckets << " buckets";
        }
    }
}

TEST(BoxKeys, BoundsAndNonFiniteValues) {
    const std::vector<double> values{3, -1, 2, 5, -4, 0};
    const measure::PointBounds b = measure::pointBounds(measure::PointTable(values.data(), 3, 2));
    EXPECT_EQ(b.least, (std::vector<double>{-4, -1}));
    EXPECT_EQ(b.greatest, (std::vector<double>{3, 5}));
    EXPECT_TRUE(b.finite);
    for (const double bad : {NAN, INFINITY, -INFINITY}) {
        std::vector<double> v = values;
        v[3] = bad;
        EXPECT_FALSE(measure::pointBounds(measure::PointTable(v.data(), 3, 2)).finite) << bad;
    }
}

TEST(BoxKeys, RefusesWhatDoesNotFit) {
    const std::vector<double> values{0, 0, 1, 1, 2, 0.5};
    const measure::PointTable table(values.data(), 3, 2);
    const measure::BoxKeyPlan plan = planFor(values, 2, 0.25, 2.0, 3);

    struct Case {
        const char* name;
        void (*change)(measure::BoxKeyPlan&);
    };
    const Case plans[] = {
        {"origin of another length", [](measure::BoxKeyPlan& p) { p.origin.push_back(0); }},
        {"origin above a point", [](measure::BoxKeyPlan& p) { p.origin[0] = 0.5; }},
        {"radix below a point's index", [](measure::BoxKeyPlan& p) { p.radices[0][1] = 1; }},
        {"no buckets", [](measure::BoxKeyPlan& p) { p.buckets = 0; }},
        {"a side of 0", [](measure::BoxKeyPlan& p) { p.sides[1] = 0; }},
        {"radices of another length", [](measure::BoxKeyPlan& p) { p.radices[0].pop_back(); }},
        {"keys past 2^63",
         [](measure::BoxKeyPlan& p) {
             p.radices[0] = {uint64_t{1} << 40, uint64_t{1} << 40};
         }},
    };
    for (const Case& c : plans) {
        measure::BoxKeyPlan changed = plan;
        c.change(changed);
        EXPECT_THROW(measure::bucketBoxKeys(table, changed), measure::BoxKeyError) << c.name;
    }

    // Pieces that are not this plan's.
    const std::vector<std::vector<uint8_t>> pieces = measure::bucketBoxKeys(table, plan);
    std::vector<uint8_t> longest = *std::max_element(
        pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    ASSERT_GT(longest.size(), (1 + 2 * plan.sides.size()) * 8) << "one bucket holds boxes";
    const auto refused = [&](std::vector<uint8_t> piece, const measure::BoxKeyPlan& p) {
        const std::span<const uint8_t> one(piece);
        try {
            measure::countBucketBoxes({&one, 1}, p, 2);
        } catch (const measure::BoxKeyError& e) {
            return std::string(e.what()).find("not a bucket's piece") != std::string::npos;
        }
        return false;
    };
    EXPECT_TRUE(refused(std::vector<uint8_t>(longest.begin(), longest.end() - 1), plan)) << "cut short";
    EXPECT_TRUE(refused(std::vector<uint8_t>(longest.begin(), longest.begin() + 5), plan)) << "no header";
    std::vector<uint8_t> extra = longest;
    extra.push_back(0);
    EXPECT_TRUE(refused(extra, plan)) << "a byte past its sides";
    measure::BoxKeyPlan fewer = plan;
    fewer.sides.pop_back();
    fewer.radices.pop_back();
    EXPECT_TRUE(refused(longest, fewer)) << "another number of sides";
    measure::BoxKeyPlan smaller = plan;
    for (auto& r : smaller.radices) {
        std::fill(r.begin(), r.end(), 1);
    }
    EXPECT_TRUE(refused(longest, smaller)) << "keys past another plan's grid";

    // Whole keys for every side: the same counts; a count that its bytes cannot hold (one
    // that wraps when multiplied out to bytes) is refused.
    measure::BoxKeyPlan whole = plan;
    for (auto& r : whole.radices) {
        r.clear();
    }
    EXPECT_EQ(spreadCounts(values, 2, whole, {1, 2}), counterCounts(values, 2, plan));
    // An empty share's piece: every side of no bytes.
    std::vector<uint8_t> forged = measure::bucketBoxKeys(measure::PointTable(values.data(), 0, 2), whole)[0];
    const uint64_t huge = uint64_t{1} << 60; // x 16 bytes wraps to 0
    std::memcpy(forged.data() + 8, &huge, 8);
    EXPECT_TRUE(refused(forged, whole)) << "a count past its bytes";
}

} // namespace
