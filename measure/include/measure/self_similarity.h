// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Exact self-similarity. A set that repeats itself at ratio 1/b, drawn so that its cells
// fall on whole divisions of its extent (a carpet of 3^k pixels, a dust of 5^k), has box
// counts that grow by the same whole factor r at every division of the extent by b, and its
// dimension is ln r / ln b exactly. Sides that double sample such a set out of step with its
// own scale (a ratio of 1/3 against 1/2), which on few levels leaves the scaling-range slope
// several percent off; counts that divide the extent by b see the set as it was built.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace measure {

struct SelfSimilarity {
    int base = 0;              ///< each side of the run is the one before divided by base
    std::int64_t factor = 0;   ///< and the count grows by this factor at every step
    double dimension = 0.0;    ///< ln factor / ln base
    double finestSide = 0.0;   ///< the smallest side of the run
    double coarsestSide = 0.0; ///< and the largest
    std::size_t steps = 0;     ///< divisions in the run
};

/// The fewest steps a run must have: four counts in exact geometric progression.
inline constexpr std::size_t kSelfSimilarSteps = 3;

/// Looks for exact self-similarity at the bases 2, 3, 4 and 5, in that order. Each base's
/// sides are extent / base^k, counted by countAt(side) on the grid whose origin is the set's
/// least corner, from the finest of them that is at least coarse downwards. A base holds when
/// every count is the same whole factor (at least 2) times the one before for at least
/// kSelfSimilarSteps steps, down to fine or finer (never below smallestSide): over the whole
/// scaling range fine..coarse. The first base that holds is the answer; its run stops at the
/// first side that reaches fine with enough steps. A base stops at its first step that breaks
/// the run: a set whose counts do not grow by a whole factor costs two counts per base.
/// Nothing when extent, smallestSide, fine or coarse is not finite and positive, or
/// fine > coarse. countAt's exceptions pass through.
std::optional<SelfSimilarity> findSelfSimilarity(double extent, double smallestSide, double fine,
                                                 double coarse,
                                                 const std::function<std::int64_t(double)>& countAt);

} // namespace measure
