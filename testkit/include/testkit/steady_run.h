// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The former automatic choice of the scaling range, the longest steady run of local slopes,
// kept to compare against (bench/fitrange, bench/estimate_bench) and for its tests. The
// programs choose by measure::scalingRange.

#include <measure/series_fit.h>

#include <optional>
#include <span>

namespace testkit {

/// How far apart (largest minus smallest) the local slopes between neighbouring passes of a
/// scaling range may lie. Measured with bench/accuracy.sh at epsilon 1 on pixel fractals:
/// from 0.15 to 0.18 every run lands within 0.7% of the exact dimension on the Sierpinski
/// triangles, the carpet of 2187, the Koch curve of 2187, the square and the lines. Below 0.15
/// the wobble of the Koch curve's local slopes (1.19 to 1.31) splits its range into short
/// pieces (0.12: 1.2225 for 1.2619); at 0.2 and above the range of a slanted line takes in
/// the coarse passes with single-digit counts (1.024 for 1), and from 0.3 the carpet's
/// coarsest and finest passes join (1.842 for 1.893). The lower end of the window is taken.
inline constexpr double kSlopeTolerance = 0.15;

/// The longest steady run of local slopes, or nothing when no run qualifies.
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
std::optional<measure::PassRange> steadyRun(std::span<const measure::SideCount> passes,
                                            double tolerance = kSlopeTolerance);

} // namespace testkit
