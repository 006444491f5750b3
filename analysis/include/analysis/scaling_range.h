// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <analysis/report_passes.h>

namespace analysis {

/// How far apart (largest minus smallest) the local slopes between neighbouring passes of a
/// scaling range may lie. Measured with bench/accuracy.sh at epsilon 1 on pixel fractals:
/// from 0.15 to 0.18 every run lands within 0.7% of the exact dimension on the Sierpinski
/// triangles, the carpet of 2187, the Koch curve of 2187, the square and the lines. Below 0.15
/// the wobble of the Koch curve's local slopes (1.19 to 1.31) splits its range into short
/// pieces (0.12: 1.2225 for 1.2619); at 0.2 and above the range of a slanted line takes in
/// the coarse passes with single-digit counts (1.024 for 1), and from 0.3 the carpet's
/// coarsest and finest passes join (1.842 for 1.893). The lower end of the window is taken.
inline constexpr double kSlopeTolerance = 0.15;

/// Passes first..last (inclusive indices into the series).
struct PassRange {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const PassRange&) const = default;
};

/// The local slope between pass i and pass i + 1: (ln N(i+1) - ln N(i)) / (x(i+1) - x(i)).
double localSlope(const std::vector<Pass>& passes, std::size_t i);

/// The scaling range of a series: the passes analysis::estimateScaling stands on (see
/// scaling_estimate.h for the rule and its fallback); nothing only when fewer than two passes
/// have N > 1. dimform's plot window and boxdim both start from it.
std::optional<PassRange> scalingRange(const std::vector<Pass>& passes);

/// The former automatic choice, kept to compare against (bench/fitrange) and for its tests:
/// the longest steady run of local slopes, or nothing when no run qualifies.
///
/// The rule: the longest run of at least three consecutive passes whose local slopes (between
/// neighbouring passes) all lie within `tolerance` of each other (max - min), preferring the
/// run with the higher R² among runs of equal length, then the finer one.
/// Passes with N = 1 never belong to a run: they are where the grid has swallowed the whole
/// set, and every coarse pass beyond carries no information. Two neighbours with equal N do
/// not form a step of a run either: a count that stays put means the boxes are already finer
/// than the spacing of the points (or coarser than the set), so a flat stretch would otherwise
/// win as a long run of slope 0. Passes whose logarithms are not finite are skipped likewise.
///
/// Why local slopes: the all-passes fit is pulled down by the coarse passes, where a handful of
/// boxes covers the set and edge effects dominate; on a self-similar set the fine and middle
/// passes keep a steady local slope and the coarse ones break away from it, so the longest
/// steady stretch is the scaling range. Sets whose self-similarity does not match the doubling
/// of epsilon (a carpet of 3^k pixels, a Koch curve) make the local slopes wobble around the
/// dimension, which is what the tolerance has to absorb.
std::optional<PassRange> steadyRun(const std::vector<Pass>& passes, double tolerance = kSlopeTolerance);

} // namespace analysis
