#include <analysis/scaling_estimate.h>

#include <platform/interruption.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The longest stretch of consecutive passes inside first..last whose every pass is taken
// and finite; nothing when there is none of at least `least` passes.
template <typename Taken>
std::optional<PassRange> longestStretch(const std::vector<Pass>& passes, std::size_t least, Taken taken) {
    std::optional<PassRange> best;
    for (std::size_t i = 0; i < passes.size();) {
        if (!taken(i) || !passes[i].finite()) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < passes.size() && taken(j + 1) && passes[j + 1].finite()) {
            ++j;
        }
        if (j - i + 1 >= least && (!best || j - i > best->last - best->first)) {
            best = PassRange{i, j};
        }
        i = j + 1;
    }
    return best;
}

} // namespace

ScalingEstimate estimateOver(const std::vector<Pass>& passes, std::size_t first, std::size_t last) {
    ScalingEstimate e;
    e.fit = fitRange(passes, first, last);
    e.range = PassRange{first, last};
    if (last - first < 2) {
        e.slope = e.fit.slope;
        e.low = e.high = kNaN;
        e.subRanges = last > first ? 1 : 0;
        return e;
    }
    // Every sub-range of three passes or more: on a deterministic fractal the local slopes
    // wiggle around the dimension with the scale, so the slope depends on where a range
    // starts and ends; their spread is that dependence, and their median the estimate that
    // leans least on one choice.
    std::vector<double> slopes;
    for (std::size_t i = first; i + 2 <= last; ++i) {
        platform::interruptionPoint();
        for (std::size_t j = i + 2; j <= last; ++j) {
            const double s = fitRange(passes, i, j).slope;
            if (std::isfinite(s)) {
                slopes.push_back(s);
            }
        }
    }
    e.subRanges = slopes.size();
    if (slopes.empty()) {
        e.slope = e.low = e.high = kNaN;
        return e;
    }
    std::sort(slopes.begin(), slopes.end());
    const std::size_t n = slopes.size();
    e.slope = n % 2 == 1 ? slopes[n / 2] : (slopes[n / 2 - 1] + slopes[n / 2]) / 2;
    e.low = slopes.front();
    e.high = slopes.back();
    if (std::isfinite(e.fit.slopeLow)) {
        e.low = std::min(e.low, e.fit.slopeLow);
        e.high = std::max(e.high, e.fit.slopeHigh);
    }
    return e;
}

std::optional<ScalingEstimate> estimateScaling(const std::vector<Pass>& passes, const ScalingRule& rule) {
    if (passes.empty()) {
        return std::nullopt;
    }
    const double finest = static_cast<double>(passes.front().boxes);
    const auto inRule = [&](std::size_t i) {
        return passes[i].boxes >= rule.fewestBoxes && passes[i].boxes > 1 &&
               static_cast<double>(passes[i].boxes) <= rule.finestShare * finest;
    };
    // The rule's window: from the first pass that is not fine to the last that is not coarse.
    std::size_t first = passes.size(), last = 0;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        if (inRule(i)) {
            first = std::min(first, i);
            last = i;
        }
    }
    const auto window = longestStretch(passes, 3, [&](std::size_t i) { return i >= first && i <= last; });
    if (window) {
        return estimateOver(passes, window->first, window->last);
    }
    const auto every = longestStretch(passes, 2, [&](std::size_t i) { return passes[i].boxes > 1; });
    if (!every) {
        return std::nullopt;
    }
    ScalingEstimate e = estimateOver(passes, every->first, every->last);
    e.fallback = true;
    return e;
}

std::optional<PassRange> scalingRange(const std::vector<Pass>& passes) {
    const std::optional<ScalingEstimate> e = estimateScaling(passes);
    return e ? std::optional<PassRange>(e->range) : std::nullopt;
}

} // namespace analysis
