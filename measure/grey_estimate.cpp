// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/estimator.h>
#include <measure/grey_estimate.h>
#include <measure/measurement.h>

#include "two_term_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace measure {
namespace {

constexpr double kLeast = 2.0;
constexpr double kMost = 3.0;
constexpr double kStep = 0.001;
constexpr double kBandFactor = 6.0;
constexpr double kLeastHalfWidth = 0.04;
constexpr std::size_t kFewestPasses = 4;

// The passes of one fit: side, boxes above one a cell, and the count the residual is
// relative to.
struct Pass {
    double side = 0;
    double above = 0;
    double boxes = 0;
    std::size_t index = 0;
};

double cellsAt(int64_t width, int64_t height, double side) {
    const auto along = [&](int64_t pixels) { return std::ceil(static_cast<double>(pixels) / side); };
    return along(width) * along(height);
}

std::vector<Pass> fitPassesFrom(std::span<const double> sides, std::span<const int64_t> boxes, int64_t width,
                                int64_t height, double fewestCells) {
    std::vector<Pass> passes;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const double cells = cellsAt(width, height, sides[i]);
        if (sides[i] >= 2 && cells >= fewestCells && boxes[i] > 0) {
            const auto n = static_cast<double>(boxes[i]);
            passes.push_back({sides[i], n - cells, n, i});
        }
    }
    return passes;
}

// The squared residual of N - C = a s^-d - b s^-3 (b >= 0, else b = 0), relative to N, with
// a and b by least squares; deficit set to GreyEstimate's sampling. Infinite where a <= 0.
double residualAt(const std::vector<Pass>& passes, double d, double& deficit) {
    // Each pass's row (u, v) = (s^-d, -s^-3) / N against the target above / N.
    detail::TwoTermFit sums;
    for (const Pass& p : passes) {
        sums.add(std::pow(p.side, -d) / p.boxes, -std::pow(p.side, -3.0) / p.boxes, p.above / p.boxes);
    }
    auto [a, b] = sums.solve();
    if (!(b >= 0) || !std::isfinite(a)) {
        a = sums.alone();
        b = 0;
    }
    if (!(a > 0)) {
        // No power law adds boxes at this D: not a fit.
        deficit = 0;
        return std::numeric_limits<double>::infinity();
    }
    double sum = 0;
    for (const Pass& p : passes) {
        const double r = (a * std::pow(p.side, -d) - b * std::pow(p.side, -3.0) - p.above) / p.boxes;
        sum += r * r;
    }
    const Pass& first = passes.front();
    deficit = b > 0 ? b * std::pow(first.side, -3.0) / (a * std::pow(first.side, -d)) : 0.0;
    return sum;
}

} // namespace

std::optional<GreyEstimate> estimateGrey(std::span<const double> sides, std::span<const int64_t> boxes,
                                         int64_t width, int64_t height) {
    if (sides.size() != boxes.size()) {
        throw std::invalid_argument("estimateGrey: as many sides as counts are needed");
    }
    std::vector<Pass> passes = fitPassesFrom(sides, boxes, width, height, 256);
    if (passes.size() < kFewestPasses) {
        passes = fitPassesFrom(sides, boxes, width, height, 16);
    }
    if (passes.size() < kFewestPasses) {
        return std::nullopt;
    }
    GreyEstimate e;
    e.first = passes.front().index;
    e.last = passes.back().index;
    if (std::none_of(passes.begin(), passes.end(), [](const Pass& p) { return p.above > 0; })) {
        // One box a cell at every side: flat at the boxes' height, a plane.
        e.estimate = e.low = e.high = kLeast;
        e.flat = true;
        return e;
    }
    const auto steps = static_cast<std::size_t>(std::lround((kMost - kLeast) / kStep));
    std::vector<double> residuals(steps + 1);
    std::size_t best = 0;
    double bestDeficit = 0;
    for (std::size_t k = 0; k <= steps; ++k) {
        double deficit = 0;
        residuals[k] = residualAt(passes, kLeast + static_cast<double>(k) * kStep, deficit);
        if (k == 0 || residuals[k] < residuals[best]) {
            best = k;
            bestDeficit = deficit;
        }
    }
    if (!std::isfinite(residuals[best])) {
        return std::nullopt;
    }
    e.estimate = kLeast + static_cast<double>(best) * kStep;
    e.low = e.estimate - kLeastHalfWidth;
    e.high = e.estimate + kLeastHalfWidth;
    for (std::size_t k = 0; k <= steps; ++k) {
        if (residuals[k] <= kBandFactor * residuals[best]) {
            const double d = kLeast + static_cast<double>(k) * kStep;
            e.low = std::min(e.low, d);
            e.high = std::max(e.high, d);
        }
    }
    // A surface's dimension lies between the plane's and the volume's.
    e.low = std::max(e.low, kLeast);
    e.high = std::min(e.high, kMost);
    e.sampling = bestDeficit;
    return e;
}

// The estimator of the list (estimators.cpp): grey measurements only.
std::optional<Estimate> greyEstimator(const EstimatorInput& input) {
    const Measurement& m = input.result;
    if (!m.grey) {
        return std::nullopt;
    }
    std::vector<double> sides;
    std::vector<int64_t> boxes;
    for (const PassCount& p : m.passes) {
        sides.push_back(p.eps);
        boxes.push_back(p.boxes);
    }
    const std::optional<GreyEstimate> g = estimateGrey(sides, boxes, m.width, m.height);
    if (!g) {
        return std::nullopt;
    }
    char notes[160];
    if (g->flat) {
        std::snprintf(notes, sizeof notes, "flat: one box a cell at every side, eps %g-%g", sides[g->first],
                      sides[g->last]);
    } else {
        std::snprintf(notes, sizeof notes, "above one box a cell; pixel sampling %.1f%% at eps %g; eps %g-%g",
                      100 * g->sampling, sides[g->first], sides[g->first], sides[g->last]);
    }
    return Estimate{{}, g->estimate, g->low, g->high, notes, false};
}

} // namespace measure
