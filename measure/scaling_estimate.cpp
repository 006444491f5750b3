// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/scaling_estimate.h>

#include <platform/interruption.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

namespace measure {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The longest stretch of consecutive passes inside first..last whose every pass is taken
// and finite; nothing when there is none of at least `least` passes.
template <typename Taken>
std::optional<PassRange> longestStretch(std::span<const SideCount> passes, std::size_t least, Taken taken) {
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

// The slopes of every sub-range of three passes or more of a range, in O(P^2) for P passes:
// each start's sums grow by one pass at a time. Those slopes differ from fitRange's in the
// last bits, so every slope the estimate reports is taken again with fitRange's arithmetic:
// each running slope comes with a bound on how far it may lie from fitRange's, so each
// reported order statistic (least, median, greatest) lies within the largest bound of the
// running one, and only the slopes within twice that of it are taken directly and ordered.
// A sub-range whose bound is loose (sides nearly equal, counts without logarithms) is taken
// directly from the start. When near-ties are too many to settle within the budget (a flat
// series of thousands of passes, where every slope is 0 to rounding), the running slopes
// are used as they are.
class SubRangeSlopes {
  public:
    SubRangeSlopes(std::span<const SideCount> passes, std::size_t first, std::size_t last)
        : m_count(last - first + 1), m_budget(2 * m_count * m_count + kBudget) {
        m_x.reserve(m_count);
        m_y.reserve(m_count);
        for (std::size_t i = first; i <= last; ++i) {
            m_x.push_back(passes[i].x());
            m_y.push_back(passes[i].y());
        }
    }

    /// The finite slopes' least, median and greatest, and how many there are.
    struct Summary {
        std::size_t count = 0;
        double least = kNaN, median = kNaN, greatest = kNaN;
    };

    Summary summarize() {
        std::vector<double> values;
        double bound = 0;
        const bool settled = collect(values, bound);
        Summary s;
        s.count = values.size();
        if (values.empty()) {
            return s;
        }
        return ranked(std::move(values), bound, settled, s);
    }

  private:
    // Every sub-range's finite slope into values: a running one whose error bound is small
    // as it comes (bound: the largest such bound), else directly while the budget lasts.
    // False when the budget ran out, so that some slopes are only approximate.
    bool collect(std::vector<double>& values, double& bound) {
        const std::size_t total = (m_count - 1) * (m_count - 2) / 2;
        values.reserve(total);
        m_direct.assign((total + 63) / 64, 0);
        bool settled = true;
        std::size_t spent = 0;
        enumerate<true>([&](std::size_t at, std::size_t i, std::size_t j, double slope, double error) {
            if (error <= kTrusted) {
                values.push_back(slope);
                bound = std::max(bound, error);
                return true;
            }
            m_direct[at / 64] |= std::uint64_t{1} << (at % 64);
            if (spent <= m_budget) {
                spent += j - i + 1;
                slope = direct(i, j);
            } else {
                settled = false;
            }
            if (std::isfinite(slope)) {
                values.push_back(slope);
            }
            return true;
        });
        return settled;
    }

    // The least, the median and the greatest of values, settled to the exact slopes where
    // the budget allows.
    Summary ranked(std::vector<double> values, double bound, bool settled, Summary s) {
        // The ranks reported: the least, the middle one or two, the greatest.
        const std::size_t n = values.size();
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
        std::vector<std::size_t> ranks{0, n / 2, n - 1};
        std::vector<double> approx(3);
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        approx[0] = *lo;
        approx[2] = *hi;
        std::nth_element(values.begin(), middle, values.end());
        approx[1] = *middle;
        if (n % 2 == 0) {
            ranks.push_back(n / 2 - 1);
            approx.push_back(*std::max_element(values.begin(), middle));
        }
        // The slopes settle must take directly, each at most m_count passes long.
        const double reach = 2 * bound;
        const auto near = static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [&](double v) {
            return std::any_of(approx.begin(), approx.end(),
                               [&](double a) { return std::abs(v - a) <= reach; });
        }));
        settled = settled && near <= m_budget / m_count;
        values = {};
        std::vector<double> exact = approx;
        if (settled) {
            settled = settle(ranks, approx, reach, exact);
        }
        const std::vector<double>& at = settled ? exact : approx;
        s.least = at[0];
        s.greatest = at[2];
        s.median = n % 2 == 1 ? at[1] : (at[3] + at[1]) / 2;
        return s;
    }

    // A running slope whose bound is below this is taken as it comes; above, directly.
    static constexpr double kTrusted = 1e-7;
    // Pass visits of direct slopes allowed beyond 2 P^2, for the sub-ranges of loose bounds
    // and again for settling: a few milliseconds, enough for every sub-range of a series of
    // 300 passes (P^3 / 6).
    static constexpr std::size_t kBudget = 4000000;

    // fitRange's slope over i..j, from the same body on the coordinates held here.
    double direct(std::size_t i, std::size_t j) const {
        const std::span<const double> x(m_x), y(m_y);
        return fitLine(x.subspan(i, j - i + 1), y.subspan(i, j - i + 1)).slope;
    }

    // Calls visit(at, i, j, slope, error) for every sub-range i..j of at least three
    // passes, the at-th in one fixed order, with its running slope and (when Bounds) a
    // generous bound on its distance from fitRange's slope, infinite when the running
    // slope is not a finite number; stops when visit returns false. The sums run over
    // u = x - x(i) and v = y - y(i): taken from the start's own pass they stay within the
    // sub-range's spread, and only additions carry from one pass to the next.
    template <bool Bounds, typename Visit> void enumerate(Visit visit) const {
        constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 2 < m_count; ++i) {
            platform::interruptionPoint();
            const double x0 = m_x[i], y0 = m_y[i];
            double su = 0, sv = 0, suu = 0, suv = 0;
            double largestU = 0, largestV = 0, largestX = 0, largestY = 0;
            for (std::size_t j = i; j < m_count; ++j) {
                const double u = m_x[j] - x0, v = m_y[j] - y0;
                su += u;
                sv += v;
                suu += u * u;
                suv += u * v;
                if constexpr (Bounds) {
                    largestU = std::max(largestU, std::abs(u));
                    largestV = std::max(largestV, std::abs(v));
                    largestX = std::max(largestX, std::abs(m_x[j]));
                    largestY = std::max(largestY, std::abs(m_y[j]));
                }
                if (j < i + 2) {
                    continue;
                }
                const double k = static_cast<double>(j - i + 1);
                const double meanU = su / k;
                const double sxx = suu - su * meanU;
                const double inverse = 1 / sxx;
                const double slope = (suv - sv * meanU) * inverse;
                double error = 0;
                if constexpr (Bounds) {
                    error = std::numeric_limits<double>::infinity();
                    if (sxx > 0 && std::isfinite(slope) && std::isfinite(largestX) &&
                        std::isfinite(largestY)) {
                        // Here each sum is off by k units of its largest terms; in fitRange
                        // each centred value by a unit of the largest magnitude and each sum
                        // again by k units, with the spread of y at most sqrt(k) largestV.
                        // Together, with a wide margin:
                        const double root = std::sqrt(k * inverse);
                        error = 64 * kUnit *
                                (k * largestU * (largestV + largestU * std::abs(slope)) * inverse +
                                 root * (k * largestV + largestX * root * largestV + largestY));
                    }
                }
                if (!visit(at++, i, j, slope, error)) {
                    return;
                }
            }
        }
    }

    // Takes the order statistics at ranks exactly. A slope more than reach below the
    // running statistic approx[r] is below the exact one too, and one more than reach above
    // it above; those in between are taken directly and ordered. False when a bound did
    // not hold after all.
    bool settle(const std::vector<std::size_t>& ranks, const std::vector<double>& approx, double reach,
                std::vector<double>& exact) const {
        const std::size_t m = ranks.size();
        std::vector<std::size_t> below(m, 0);
        std::vector<std::vector<double>> near(m);
        enumerate<false>([&](std::size_t at, std::size_t i, std::size_t j, double slope, double) {
            const bool taken = (m_direct[at / 64] >> (at % 64)) & 1;
            if (taken) {
                slope = direct(i, j); // as summarize took it: its budget held
                if (!std::isfinite(slope)) {
                    return true;
                }
            }
            double value = kNaN;
            for (std::size_t r = 0; r < m; ++r) {
                if (slope < approx[r] - reach) {
                    ++below[r];
                } else if (slope <= approx[r] + reach) {
                    if (std::isnan(value)) {
                        value = taken ? slope : direct(i, j);
                    }
                    near[r].push_back(value);
                }
            }
            return true;
        });
        for (std::size_t r = 0; r < m; ++r) {
            if (ranks[r] < below[r] || ranks[r] - below[r] >= near[r].size()) {
                return false; // a bound did not hold; keep the running values
            }
            const auto at = near[r].begin() + static_cast<std::ptrdiff_t>(ranks[r] - below[r]);
            std::nth_element(near[r].begin(), at, near[r].end());
            exact[r] = *at;
        }
        return true;
    }

    std::size_t m_count;
    std::size_t m_budget; // pass visits of the direct slopes
    std::vector<double> m_x, m_y;
    std::vector<std::uint64_t> m_direct; // the sub-ranges summarize took directly
};

} // namespace

ScalingEstimate estimateOver(std::span<const SideCount> passes, std::size_t first, std::size_t last) {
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
    const SubRangeSlopes::Summary s = SubRangeSlopes(passes, first, last).summarize();
    e.subRanges = s.count;
    if (s.count == 0) {
        e.slope = e.low = e.high = kNaN;
        return e;
    }
    e.slope = s.median;
    e.low = s.least;
    e.high = s.greatest;
    if (std::isfinite(e.fit.slopeLow)) {
        e.low = std::min(e.low, e.fit.slopeLow);
        e.high = std::max(e.high, e.fit.slopeHigh);
    }
    return e;
}

std::optional<ScalingEstimate> estimateScaling(std::span<const SideCount> passes, const ScalingRule& rule) {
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

std::optional<PassRange> scalingRange(std::span<const SideCount> passes) {
    const std::optional<ScalingEstimate> e = estimateScaling(passes);
    return e ? std::optional<PassRange>(e->range) : std::nullopt;
}

} // namespace measure
