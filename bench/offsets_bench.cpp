// SPDX-License-Identifier: GPL-2.0-or-later
// The cost of grid offsets: on 4096 x 4096 pictures, one series counted at the engine's
// origin against the same series over 16 origins (OffsetCounter), run alternately, best
// of several runs each. The target: 16 offsets at most 4 x one count. Beside them, the series
// of sides growing by 2^(1/4) over 16 origins, which the grid-free rule's nearest alternative
// would need (bench/estimator_search.py, edge|fine-q).
//   offsets_bench [RUNS]
#include <boxdim/mask.h>
#include <measure/measurement.h>
#include <testkit/known_fractals.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

// Runs the body once and returns the elapsed time. The steady clock is unaffected by changes to
// the system time.
double seconds(const auto& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void compare(const char* name, const boxdim::BitMask& mask, int runs) {
    const boxdim::MaskCounter counter(mask);
    measure::MeasureOptions one;
    measure::MeasureOptions sixteen;
    sixteen.offsets = 16;
    measure::MeasureOptions quarter = sixteen;
    quarter.factor = std::pow(2.0, 0.25);
    double single = 1e9, offsets = 1e9, quarterOffsets = 1e9;
    int64_t check = 0;
    for (int i = 0; i < runs; ++i) {
        single = std::min(
            single, seconds([&] {
                check +=
                    measure::countSeries(one, [&](double side) { return counter.count(side); }).front().boxes;
            }));
        offsets = std::min(
            offsets, seconds([&] { check += measure::countOffsetSeries(sixteen, counter).front().boxes; }));
        quarterOffsets =
            std::min(quarterOffsets,
                     seconds([&] { check += measure::countOffsetSeries(quarter, counter).front().boxes; }));
    }
    std::printf(
        "%-28s one count %7.1f ms   16 offsets %7.1f ms   ratio %.2f   by 2^(1/4), 16 offsets %7.1f ms "
        "ratio %.2f  (%lld)\n",
        name, single * 1e3, offsets * 1e3, offsets / single, quarterOffsets * 1e3, quarterOffsets / single,
        static_cast<long long>(check));
}

} // namespace

int main(int argc, char** argv) {
    // Zero or a negative number of runs becomes 1, so the minimum times come from a real
    // measurement.
    const int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 5;
    const auto fromRaster = [](const testkit::Raster& r) {
        boxdim::BitMask mask(r.width, r.height);
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                if (r.at(x, y)) {
                    mask.set(x, y);
                }
            }
        }
        return mask;
    };
    compare("Sierpinski triangle 4096", fromRaster(testkit::sierpinskiTriangle(4096)), runs);
    // 4096 is not a power of 3 (it lies between 2187 and 6561), so the pattern's thirds do not
    // fall on whole pixels.
    compare("carpet 4096 (drawn)", fromRaster(testkit::gridFractal({3, "####.####"}, 4096)), runs);
    boxdim::BitMask noise(4096, 4096);
    // The fixed seed repeats the generator's sequence from run to run. About 5 million of the 16.8
    // million pixels are set.
    std::mt19937 random(1);
    std::bernoulli_distribution on(0.3);
    for (int y = 0; y < 4096; ++y) {
        for (int x = 0; x < 4096; ++x) {
            if (on(random)) {
                noise.set(x, y);
            }
        }
    }
    compare("random 30% 4096", noise, runs);
    return 0;
}
