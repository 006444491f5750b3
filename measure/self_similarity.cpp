// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/self_similarity.h>

#include <cmath>

namespace measure {

namespace {

constexpr int kFirstBase = 2;
constexpr int kLastBase = 5;

// Sides are quotients of the extent, and the scaling range's sides are products of the
// first; this much relative slack lets sides that are the same number compare as such.
constexpr double kSlack = 1e-9;

bool positive(double v) {
    return std::isfinite(v) && v > 0;
}

std::optional<SelfSimilarity> runOfBase(int base, double extent, double smallestSide, double fine,
                                        double coarse, const std::function<std::int64_t(double)>& countAt) {
    // The run starts at the finest division of the extent that is still as large as the
    // range's coarse end: every run over the whole range passes through it, so a set that
    // is not self-similar is told by its first step.
    double divisor = 1;
    while (extent / (divisor * base) >= coarse * (1 - kSlack)) {
        divisor *= base;
    }
    SelfSimilarity run{base, 0, 0.0, extent / divisor, extent / divisor, 0};
    std::int64_t previous = countAt(run.coarsestSide);
    for (;;) {
        const double side = extent / (divisor * base);
        if (!(side >= smallestSide * (1 - kSlack))) {
            break;
        }
        const std::int64_t count = countAt(side);
        if (previous <= 0 || count % previous != 0 || count / previous < 2 ||
            (run.steps > 0 && count / previous != run.factor)) {
            break;
        }
        run.factor = count / previous;
        ++run.steps;
        run.finestSide = side;
        previous = count;
        divisor *= base;
        if (run.steps >= kSelfSimilarSteps && side <= fine * (1 + kSlack)) {
            break; // the range is covered; finer counts cost the most and change nothing
        }
    }
    if (run.steps < kSelfSimilarSteps || run.finestSide > fine * (1 + kSlack)) {
        return std::nullopt;
    }
    run.dimension = std::log(static_cast<double>(run.factor)) / std::log(static_cast<double>(base));
    return run;
}

} // namespace

std::optional<SelfSimilarity> findSelfSimilarity(double extent, double smallestSide, double fine,
                                                 double coarse,
                                                 const std::function<std::int64_t(double)>& countAt) {
    if (!positive(extent) || !positive(smallestSide) || !positive(fine) || !positive(coarse) ||
        fine > coarse) {
        return std::nullopt;
    }
    // Bases that hold agree (a set that triples at every halving grows by 9 at every
    // quartering); the first one found is the answer.
    for (int base = kFirstBase; base <= kLastBase; ++base) {
        if (std::optional<SelfSimilarity> run =
                runOfBase(base, extent, smallestSide, fine, coarse, countAt)) {
            return run;
        }
    }
    return std::nullopt;
}

} // namespace measure
