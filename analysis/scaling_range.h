#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "report_passes.h"

namespace analysis {

/// How far apart (largest minus smallest) the local slopes between neighbouring passes of a
/// scaling range may lie. Chosen from the accuracy benchmark on pixel fractals: see the
/// comment at scalingRange.
inline constexpr double kSlopeTolerance = 0.25;

/// Passes first..last (inclusive indices into the series).
struct PassRange {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const PassRange&) const = default;
};

/// The local slope between pass i and pass i + 1: (ln N(i+1) - ln N(i)) / (x(i+1) - x(i)).
double localSlope(const std::vector<Pass>& passes, std::size_t i);

/// Chooses the scaling range of a series automatically, or nothing when no run qualifies.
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
std::optional<PassRange> scalingRange(const std::vector<Pass>& passes, double tolerance = kSlopeTolerance);

} // namespace analysis
