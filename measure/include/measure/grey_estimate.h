// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The estimate of a grey surface's dimension from its differential box counts, corrected for
// the two ways the counts of a surface sampled in pixels part from a power law.
//
// At side s a cell of s x s pixels is covered by l - k + 1 boxes of height h = s G / M, on
// average its grey range R(s) / h plus one: N(s) = C(s) + sum R / h, with C(s) the cells. The
// one box a cell is there even for a flat picture (dimension 2), and it pulls the plain slope
// of log N towards 2. The range itself is measured on the cell's pixels, which miss the
// surface's extremes between them by about a fixed amount (the surface's variation within
// one pixel); for a surface of dimension D that gives R(s) = A s^(3-D) - B. So
//     N(s) - C(s) = a s^-D - b s^-3,   b >= 0,
// fitted over the passes from side 2 to the last with at least 256 cells (at least four
// passes; else those with at least 16 cells): D scanned over [2, 3] in steps of 0.001, a and b
// the linear least squares of the residuals relative to N. The plain slope reads fractional
// Brownian surfaces 3-10% low (the rougher, the lower); this fit reads them within about 1%
// (bench/grey_accuracy). The interval: every D whose residual is at most 6 x the best one's,
// and at least +-0.04 around the estimate, within [2, 3]. The fit's own band is narrower than the spread of
// its estimates over surfaces of one kind (about 0.04 at the 90th per cent on 1024 x 1024
// fBm surfaces, 0.05 on 512 x 512), which the least width stands for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace measure {

struct GreyEstimate {
    double estimate = 0;
    double low = 0; ///< the interval
    double high = 0;
    std::size_t first = 0; ///< the passes the fit stands on, first..last (indices into the input)
    std::size_t last = 0;
    /// The pixel-sampling term against the power law at the first pass (b s^-3 / (a s^-D));
    /// 0 when the power law alone fitted best.
    double sampling = 0;
    /// The counts never rose above one box a cell: the surface is flat at the boxes' height,
    /// and the estimate is 2, its interval that one value.
    bool flat = false;
};

/// The estimate of the counts boxes[i] at the sides sides[i] (whole pixels, increasing) of a
/// width x height picture. Nothing when fewer than four passes from side 2 have 16 cells or
/// more, or when no D gives a power law that adds boxes (a > 0); a flat picture, whose counts
/// never rise above one box a cell, has 2. Throws
/// std::invalid_argument when the two spans differ in length.
std::optional<GreyEstimate> estimateGrey(std::span<const double> sides, std::span<const int64_t> boxes,
                                         int64_t width, int64_t height);

} // namespace measure
