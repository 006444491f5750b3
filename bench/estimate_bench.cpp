// SPDX-License-Identifier: GPL-2.0-or-later
// The scaling-range estimate on long series: every sub-range's slope, the median and the
// interval, and the former steady-run choice, timed on P passes (default 2,000).
//   estimate_bench [P]
// Series: a straight line with noise in ln N (sides 1.01 apart), a flat one (N = 2 at every
// pass, as a two-point file at tiny eps gives), the noisy line through estimateScaling, and
// steadyRun on the line without noise, where every start's run reaches the end.
#include <measure/scaling_estimate.h>
#include <measure/series_fit.h>
#include <testkit/steady_run.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    if (count < 3 || count > 10000) {
        std::fprintf(stderr, "usage: estimate_bench [P, 3 to 10000]\n");
        return 2;
    }
    std::mt19937_64 random(1);
    std::normal_distribution<double> noise(0, 0.05);
    std::vector<measure::SideCount> line, flat, straight;
    for (int k = 0; k < count; ++k) {
        const double eps = std::pow(1.01, k);
        line.push_back({eps, std::llround(std::exp(40 - 1.5 * std::log(eps) + noise(random)))});
        flat.push_back({std::pow(1.3, k), 2});
        straight.push_back({eps, std::llround(std::exp(40 - 1.5 * std::log(eps)))});
    }
    const auto last = static_cast<std::size_t>(count - 1);
    for (const auto& [name, passes] : {std::pair{"noisy line", &line}, std::pair{"flat", &flat}}) {
        const auto start = std::chrono::steady_clock::now();
        const measure::ScalingEstimate e = measure::estimateOver(*passes, 0, last);
        std::printf("estimateOver, %-10s %ld passes: %.3f s  (%zu sub-ranges, median %.6f, [%.4g, %.4g])\n",
                    name, count, seconds(start), e.subRanges, e.slope, e.low, e.high);
    }
    auto start = std::chrono::steady_clock::now();
    const auto e = measure::estimateScaling(line);
    std::printf("estimateScaling, noisy line: %.3f s  (passes %zu-%zu)\n", seconds(start),
                e ? e->range.first : 0, e ? e->range.last : 0);
    start = std::chrono::steady_clock::now();
    const auto run = testkit::steadyRun(straight);
    std::printf("steadyRun, straight line:    %.3f s  (passes %zu-%zu)\n", seconds(start),
                run ? run->first : 0, run ? run->last : 0);
    return 0;
}
