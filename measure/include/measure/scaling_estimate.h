// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The scaling-range estimate of a box-counting series: which passes it stands on, its
// slope and an interval that holds the systematic wiggle of the local slopes as well as
// the regression's noise. dimform's plot window and boxdim both take it from here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <measure/line_fit.h>
#include <measure/series_fit.h>

namespace measure {

/// The rule's two bounds on the passes it takes. Tuned once on the whole set of known
/// fractals (bench/accuracy), never per case.
struct ScalingRule {
    /// A pass with fewer boxes is coarse: a handful of boxes covers the set and where the
    /// grid happens to fall decides the count.
    std::int64_t fewestBoxes = 48;
    /// A pass with more than this share of the finest pass's boxes is fine: the boxes are
    /// about as small as the spacing of the points (pixels), and most hold one point.
    double finestShare = 0.3;
};

struct ScalingEstimate {
    PassRange range;       ///< the passes the estimate stands on
    bool fallback = false; ///< fewer than three passes met the rule: every pass with N > 1 taken
    /// The median of the least-squares slopes over every sub-range of at least three passes
    /// inside range (the one slope of two passes when range has two). The plot window and
    /// boxdim lead with fit.slope, the least-squares slope over the range (it did better on
    /// the whole set of known fractals), and show this one beside it.
    double slope = 0;
    double low = 0;  ///< the interval: from the smallest to the largest of those slopes,
    double high = 0; ///< widened to the 95% interval of fit where that reaches further; NaN for two passes
    std::size_t subRanges = 0; ///< how many sub-ranges the slope and interval come from
    LineFit fit;               ///< least squares over the whole range (R², its own 95% interval)
};

/// The estimate of a series. The rule: the passes from the first with at most
/// rule.finestShare of pass 0's boxes to the last with at least rule.fewestBoxes boxes
/// (the longest stretch of them whose logarithms are finite). When that leaves fewer than
/// three passes, every pass with N > 1 is taken instead (the longest finite stretch) and
/// fallback is set. Nothing only when fewer than two passes have N > 1.
std::optional<ScalingEstimate> estimateScaling(std::span<const SideCount> series,
                                               const ScalingRule& rule = {});

/// The same estimate over passes the caller chose (first..last inclusive), as when the
/// user moves the range by hand; fallback is false. For P passes it takes O(P^2) time (about
/// 0.07 s for 2,000 passes) and the memory of the P^2 / 2 sub-ranges' slopes, and gives the
/// numbers of fitRange over each sub-range, to the bit, unless the slopes are near-ties by
/// the thousand (a flat series of thousands of passes), where they agree to rounding.
/// Throws std::invalid_argument when the range is empty or reaches past the series.
ScalingEstimate estimateOver(std::span<const SideCount> series, std::size_t first, std::size_t last);

/// The scaling range of a series: the passes estimateScaling stands on (the rule and its
/// fallback above); nothing only when fewer than two passes have N > 1. dimform's plot
/// window and boxdim both start from it.
std::optional<PassRange> scalingRange(std::span<const SideCount> series);

} // namespace measure
