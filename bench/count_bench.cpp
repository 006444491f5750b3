// SPDX-License-Identifier: GPL-2.0-or-later
// Compares ways of counting distinct packed box keys, on the key arrays of the engine
// benchmark's first pass (epsilon 1):
//   count_bench
// bitmap (one bit per possible key), LSD radix sort, std::sort, and two hash sets; then
// the engine's own count of the same points at side 1, key packing included.
#include <measure/point_counter.h>
#include <testkit/fractals.h>

#include <tsl/robin_set.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Keys = std::vector<uint64_t>;

// Every key must be below space, since the key itself is the bit's position. Memory and the final
// sweep grow with space, not with the number of keys: 2^24 possible keys take 2 MiB, 1000^3 take
// 125 MB.
int64_t countBitmap(const Keys& keys, uint64_t space) {
    std::vector<uint64_t> bits((space + 63) / 64);
    for (uint64_t k : keys) {
        // The upper bits pick the word and the low six the bit: key 4097 sets bit 1 of word 64. A
        // duplicate sets the same bit again and adds nothing.
        bits[k >> 6] |= uint64_t{1} << (k & 63);
    }
    int64_t total = 0;
    for (uint64_t w : bits) {
        total += std::popcount(w);
    }
    return total;
}

// Sorts a copy by 11-bit digits, lowest first, then counts the places where neighbours differ. The
// input stays untouched because the other strategies and the repeated runs read the same keys.
int64_t countRadix(const Keys& input, uint64_t space) {
    Keys src = input;
    Keys dst(src.size());
    // The width of the largest possible key sets the number of passes: 2^24 gives 24 bits and
    // 1000^3 gives 30, so both take three, at shifts 0, 11 and 22.
    const int keyBits = 64 - std::countl_zero(space - 1);
    std::vector<size_t> histogram(2048);
    for (int shift = 0; shift < keyBits; shift += 11) {
        std::fill(histogram.begin(), histogram.end(), 0);
        for (uint64_t k : src) {
            ++histogram[(k >> shift) & 2047];
        }
        size_t sum = 0;
        // Turns the counts into the start position of each digit's block: 2, 0, 3 become 0, 2, 2.
        for (size_t& h : histogram) {
            const size_t c = h;
            h = sum;
            sum += c;
        }
        // Reading src from the front keeps keys with equal digits in their previous order. Later
        // passes depend on that, or they would undo the sorting by lower digits.
        for (uint64_t k : src) {
            dst[histogram[(k >> shift) & 2047]++] = k;
        }
        // After the swap src holds the latest order, so it is the one to read after the loop,
        // whether the number of passes was odd or even.
        src.swap(dst);
    }
    // The first key counts as one and each change adds one: 3, 3, 7, 9, 9 gives 3. Empty input
    // gives 0.
    int64_t total = src.empty() ? 0 : 1;
    for (size_t i = 1; i < src.size(); ++i) {
        total += src[i] != src[i - 1];
    }
    return total;
}

int64_t countSort(const Keys& input, uint64_t) {
    Keys keys = input;
    std::sort(keys.begin(), keys.end());
    // std::unique drops only adjacent repeats, hence the sort before it.
    return std::unique(keys.begin(), keys.end()) - keys.begin();
}

int64_t countRobin(const Keys& keys, uint64_t) {
    tsl::robin_set<uint64_t> set;
    // Room for as many entries as there are keys is enough even without duplicates, so no rehash
    // falls into the insert loop.
    set.reserve(keys.size());
    for (uint64_t k : keys) {
        set.insert(k);
    }
    return static_cast<int64_t>(set.size());
}

int64_t countUnordered(const Keys& keys, uint64_t) {
    std::unordered_set<uint64_t> set;
    set.reserve(keys.size());
    for (uint64_t k : keys) {
        set.insert(k);
    }
    return static_cast<int64_t>(set.size());
}

// Keeps the shortest of three runs, while result holds the last run's count. Copies and
// allocations made inside run are part of the time.
double bestSeconds(const std::function<int64_t()>& run, int64_t& result) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        result = run();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main() {
    // The fixed seed gives the same cloud, and so the same counts, on every run.
    std::mt19937_64 random(7);
    struct Case {
        std::string name;
        Keys keys;
        // Exclusive upper bound of the keys, which sizes the bitmap and the radix passes.
        uint64_t space;
        std::vector<double> values; // the points behind the keys, for the engine's counter
        size_t columns;
    };
    std::vector<Case> cases;

    Case full{"4096x4096 all pixels", {}, uint64_t{1} << 24, {}, 2};
    for (uint64_t y = 0; y < 4096; ++y) {
        for (uint64_t x = 0; x < 4096; ++x) {
            // Both coordinates are below 4096, so each pixel has its own key, up to 2^24 - 1, and
            // this case has no duplicates.
            full.keys.push_back(x * 4096 + y);
            full.values.insert(full.values.end(), {static_cast<double>(x), static_cast<double>(y)});
        }
    }
    // Moved, as a copy would duplicate about 128 MB of keys and twice that in values.
    cases.push_back(std::move(full));

    // testkit's triangle read bottom-up is the set x & y == 0.
    Case sierpinski{"Sierpinski pixels (x & y == 0)", {}, uint64_t{1} << 24, {}, 2};
    const testkit::Raster triangle = testkit::sierpinskiTriangle(4096);
    for (uint64_t y = 0; y < 4096; ++y) {
        for (uint64_t x = 0; x < 4096; ++x) {
            if (triangle.at(static_cast<int>(x), 4095 - static_cast<int>(y))) {
                sierpinski.keys.push_back(x * 4096 + y);
                sierpinski.values.insert(sierpinski.values.end(),
                                         {static_cast<double>(x), static_cast<double>(y)});
            }
        }
    }
    cases.push_back(std::move(sierpinski));

    Case cloud{"1M random 3-D, 1000^3 boxes", {}, uint64_t{1000} * 1000 * 1000, {}, 3};
    // A million draws from 1000^3 boxes repeat only some 500 times, so nearly all keys are
    // distinct but thinly spread over the key space.
    for (int i = 0; i < 1000000; ++i) {
        const uint64_t x = random() % 1000;
        const uint64_t y = random() % 1000;
        const uint64_t z = random() % 1000;
        // Three decimal digits per coordinate: (1, 2, 3) becomes 1002003, and the largest key,
        // 999999999, stays below space.
        cloud.keys.push_back(x * 1000000 + y * 1000 + z);
        for (const uint64_t v : {x, y, z}) {
            cloud.values.push_back(static_cast<double>(v));
        }
    }
    cases.push_back(std::move(cloud));

    std::printf("%-32s %10s %10s %10s %10s %10s %12s %10s\n", "keys", "count", "bitmap s", "radix s",
                "sort s", "robin s", "unordered s", "engine s");
    for (const Case& c : cases) {
        int64_t results[6] = {};
        const double t0 = bestSeconds([&] { return countBitmap(c.keys, c.space); }, results[0]);
        const double t1 = bestSeconds([&] { return countRadix(c.keys, c.space); }, results[1]);
        const double t2 = bestSeconds([&] { return countSort(c.keys, c.space); }, results[2]);
        const double t3 = bestSeconds([&] { return countRobin(c.keys, c.space); }, results[3]);
        const double t4 = bestSeconds([&] { return countUnordered(c.keys, c.space); }, results[4]);
        // Built outside the timed call, so its construction is not in the engine's figure. The
        // table is given c.values as rows of c.columns coordinates.
        const measure::PointCounter counter(
            measure::PointTable(c.values.data(), c.values.size() / c.columns, c.columns));
        // Declared outside the lambda, so the three runs work with the same scratch object.
        measure::CountScratch scratch;
        const double t5 =
            bestSeconds([&] { return counter.count(1.0, counter.minimum(), scratch).boxes; }, results[5]);
        // The bitmap's count is the reference. The check comes before the row is printed, so a
        // printed row means that all six counts agree; a mismatch ends the program with status 1.
        for (int64_t r : results) {
            if (r != results[0]) {
                std::fprintf(stderr, "count_bench: strategies disagree on %s\n", c.name.c_str());
                return 1;
            }
        }
        std::printf("%-32s %10lld %10.3f %10.3f %10.3f %10.3f %12.3f %10.3f\n", c.name.c_str(),
                    static_cast<long long>(results[0]), t0, t1, t2, t3, t4, t5);
    }
    return 0;
}
