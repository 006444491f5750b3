// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The side series: counts at eps, factor eps, factor^2 eps, ... with the engine's end rule,
// at the engine's origin or over several grid origins.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace measure {

class MaskCounter;
class PointCounter;

/// One count.
struct PassCount {
    double eps = 0.0;
    int64_t boxes = 0;       ///< with offsets: the smallest count over the grid origins
    double meanBoxes = 0.0;  ///< with offsets: the mean count over them; else boxes
    int64_t engineBoxes = 0; ///< the count at the engine's own origin
};

/// The most passes one series may take; a factor so close to 1 that it needs more fails.
inline constexpr size_t kMaxPasses = 10000;

/// The side after side: side + side for the factor 2 (the engine's doubling), else side * factor.
inline double nextSide(double side, double factor) {
    return factor == 2.0 ? side + side : side * factor;
}

/// The engine's end rule: a pass of at most one box, or at a side that is not finite, is the
/// last (with infinite coordinates beside finite ones the count never falls to one, and no
/// later side differs).
inline bool lastPass(int64_t boxes, double side) {
    return boxes <= 1 || !std::isfinite(side);
}

/// Counts passes with the engine's end rule: from eps, each side nextSide of the last,
/// until lastPass. countAt(side) gives one count. Throws std::length_error past kMaxPasses.
template <typename CountAt> std::vector<PassCount> countSeries(double eps, double factor, CountAt countAt) {
    std::vector<PassCount> passes;
    for (double side = eps;;) {
        if (passes.size() == kMaxPasses) {
            throw std::length_error("more than 10000 passes: choose a larger factor");
        }
        const int64_t boxes = countAt(side);
        passes.push_back({side, boxes, static_cast<double>(boxes), boxes});
        if (lastPass(boxes, side)) {
            break;
        }
        side = nextSide(side, factor);
    }
    return passes;
}

/// The same series counted on up to `threads` threads, the caller's among them: every side
/// is known in advance and each count depends only on its side, so the threads take passes
/// in order, and once a pass is the last no later one is started. countAt must be safe to
/// call from several threads at once. onPass (when set) sees each pass in order on the
/// calling thread as soon as it and those before it are counted (the engine writes its
/// report line there); what it throws, or what a count throws, stops the series and comes
/// out of this call. The passes are countSeries's.
std::vector<PassCount> countSeries(double eps, double factor, unsigned threads,
                                   const std::function<int64_t(double)>& countAt,
                                   const std::function<void(const PassCount&)>& onPass = {});

/// The series of a mask over `offsets` grid origins per side (at least 1): the sides and end
/// rule of countSeries at the engine's origin, each pass with the smallest and the mean
/// count over the origins; origin i is the shift offsetFractions(i, 2) * side (of a volume,
/// offsetFractions(i, 3) * side).
std::vector<PassCount> countOffsetSeries(double eps, double factor, unsigned offsets,
                                         const MaskCounter& counter);

/// The same for points: the counter at the origins minimum - offsetFractions(i, columns) * side.
std::vector<PassCount> countOffsetSeries(double eps, double factor, unsigned offsets,
                                         const PointCounter& counter);

} // namespace measure
