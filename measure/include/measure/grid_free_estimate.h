// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The box-counting estimate for sets that are not drawn on the pixel grid (turned, at
// fractional offsets, smooth or filled): a power law with one correction term, fitted to the
// mean count over grid origins. A plain function over the passes' sides and counts.
//
// The rule, tuned once on the whole set of known sets (bench/accuracy, both parts), never per
// case. Counts are the mean over 16 grid origins of the series of sides 1, 2, 4, ... (with one
// origin, the count there); sides are in units of the first pass's (a picture's pixel).
//  1. Edge fit. Over the sides 2 to 64 (with at least 16 boxes), N = a side^-D + b side^-1: a
//     power law and a one-dimensional edge term (a filled shape's boundary, a graph's one box
//     per column at finite resolution). D is scanned over [1, 2]; a and b are the linear least
//     squares of the relative residuals. The edge term must add boxes (b >= 0) and the power
//     law must hold at least half the count at side 2; else the power law alone. The fit is
//     admissible when D >= 1.3 (so the edge term's exponent 1 is told apart) and D is at least
//     the plain least-squares slope over the same passes. Taken, it says `drift` when the
//     local slopes over its passes spread over more than 2 x 0.015 (they fall towards the
//     coarse sides, and no plateau holds; an exact power law, b = 0, does not drift).
//  2. Fine fit. Over every pass with at least 40 boxes, from side 1,
//     N = a side^-D - e side^-(D+1), e >= 0: a power law less a pixel-scale term (a thin set
//     drawn in pixels has fewer boxes at the finest sides than its power law; a digital line
//     at an angle has as many pixels as its longer projection). D is scanned over [0.5, 2.2];
//     each pass's squared relative residual weighs N^-1/4 (over the passes' mean), so that
//     the finest passes, which the one pixel-scale term explains least, weigh less.
//  3. The choice. The edge fit is taken when admissible and its mean squared relative residual
//     per pass is at most the fine fit's (edgeResidualRatio x); else the fine fit. A set whose
//     counts fall short of a power law at the finest sides as well as at the coarse ones (a
//     Minkowski sausage drawn on the grid) is then read by the model that explains its
//     counts, not by the first that is admissible.
//  4. Dense sets. When the choice gives D >= 1.7, the dilation fit is tried: the mean count
//     over origins is the area of the set dilated by the box over the box's area, so over the
//     passes from side 1 to 64 (at least 16 boxes, five passes or more)
//     N side^2 = a (side - t)^(2-D) + b (side - t), the tube of a dense set (a power law and
//     an edge term) at the box side less t, the drawing's own thickness less a pixel (D over
//     [1.5, 2] in steps of 0.001, t = 0, 0.05, ..., 0.95, a and b as in the edge fit). It is
//     taken when its D is also at least 1.7: on a set drawn exactly in pixels (a carpet on the
//     grid, t near 1) the edge fit alone reads 1.8-2% low, as the finest passes are cut by
//     the pixel size.
// The interval: the D of the chosen fit whose residual is at most 6 x the best one's, widened
// to at least +-0.015 around the estimate; with the edge fit, widened down to the least local
// slope and the plain slope over its passes (what a drift allows);
// where the fine fit wins over an admissible edge fit, widened to hold the edge fit's interval
// too (two models explain the counts); with the dilation fit, every D within 6 x its best
// residual at any t, and the first choice's interval.
// In a space of E dimensions (volumes: 3) the edge term is side^-(E-1) and the D above move
// up by E - 2. A volume's edge fit is also tried with side^-(E-2) over D in [E - 2, E - 1]
// from E - 1.7 (the edges of a plane or a surface in a volume, whose side^-2 term is its own
// power law). A volume's dilation fit is tried and taken from E - 0.5 (2.5) rather than 2.7:
// its edge fits read a dense set lower than a picture's (a Menger sponge of 729 voxels drawn on
// the grid: 2.55, 6% low; the dilation fit reads 2.716). Tuned on the volumes of
// bench/volume_accuracy (drawn piece by piece) at its default sizes, 314-1265 voxels across;
// on its smallest ones (--scale 1, 159-446 voxels, Menger sponges of five levels) the
// dilation fit reads the turned sponges 3-5% high.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace measure {

/// The constants of the rule (the defaults are the tuned ones).
struct GridFreeRule {
    double edgeFirstSide = 2; ///< the edge fit's passes: sides from this one ...
    double edgeLastSide = 64; ///< ... to this one,
    double edgeFewest = 16;   ///< with a mean count of at least this
    /// How many edge terms are tried, each in its own edge fit one dimension below the one
    /// before (its exponent, D scan and edgeFrom all one lower); the admissible fit of the
    /// least residual is the edge fit. 1 in a picture; 2 in a volume, whose sets near
    /// dimension 2 (a plane, a surface) have edges of one dimension.
    unsigned edgeTerms = 1;
    /// The edge term's exponent: side^-1 for a boundary of lines in a picture; one less than
    /// the space's dimension in general (side^-2 for a volume's surfaces).
    double edgeExponent = 1;
    double edgeLeast = 1.0; ///< the D the edge fit scans
    double edgeMost = 2.0;
    double edgeFrom = 1.3;  ///< the edge fit is taken from this D up
    double fineFewest = 40; ///< the fine fit's passes: mean count at least this
    double fineLeast = 0.5; ///< the D the fine fit scans
    double fineMost = 2.2;
    /// The fine fit weighs each pass's squared relative residual by count^fineWeight (over
    /// their mean): its passes of many boxes, at the finest sides, are those where one
    /// pixel-scale term explains the counts least.
    double fineWeight = -0.25;
    double step = 0.0005;          ///< of the scans
    double bandFactor = 6;         ///< the interval: residual at most this x the best one's ...
    double leastHalfWidth = 0.015; ///< ... and at least this either side of the estimate
    /// An admissible edge fit is taken when its mean squared residual per pass is at most
    /// this x the fine fit's.
    double edgeResidualRatio = 1;
    /// A first choice of at least this D is a dense set: the dilation fit is tried.
    double denseFrom = 1.7;
    /// The D the dilation fit scans, from this one to edgeMost, in steps of denseStep (it is
    /// taken only from denseFrom up).
    double denseLeast = 1.5;
    double denseStep = 0.001;
    /// The dilation fit's shifts: 0, step, 2 step, ... (this many).
    std::size_t denseShifts = 20;
    double denseShiftStep = 0.05;
};

struct GridFreeEstimate {
    enum class Model { Edge, Fine, Dense };
    double estimate = 0;
    double low = 0; ///< the interval
    double high = 0;
    Model model = Model::Fine;
    std::size_t first = 0; ///< the passes the fit stands on, first..last (indices into the input)
    std::size_t last = 0;
    /// The fine fit's passes did not reach four with at least rule.fineFewest boxes: every
    /// pass with N >= 2 was taken instead.
    bool fallback = false;
    /// The correction term's share of the count at the first pass (b side^-1 / N for the
    /// edge fit, e side^-(D+1) / N for the fine fit; 0 when the power law alone fitted best).
    double correction = 0;
    /// The local slopes show no plateau over the edge fit's passes (they spread over more than
    /// twice the least half-width): the counts follow a power law plus an edge term, so the
    /// slope between neighbouring passes changes across the whole range and the estimate is
    /// the fit's D rather than any of them.
    bool drift = false;
    std::string driftReason; ///< one line, empty without drift
    /// The dilation fit's shift: the drawing's own thickness less one first side (0 for the
    /// other fits).
    double shift = 0;
};

/// The fit's name as the outputs show it: "edge", "fine" or "dilation".
const char* modelName(GridFreeEstimate::Model model);

/// The rule for sets in a space of that many dimensions: the tuned defaults for pictures (2),
/// the edge term one dimension lower and the scans one higher for volumes (3).
GridFreeRule gridFreeRuleFor(std::size_t dimensions);

/// The estimate of a series: sides[i] the box side of pass i and counts[i] its count (the
/// mean over the grid origins, or the count at the one origin), in increasing order of side.
/// Passes whose side or count is not finite and positive are left out. Nothing when fewer
/// than two passes remain with counts of at least 2. Throws std::invalid_argument when the two
/// spans differ in length.
std::optional<GridFreeEstimate> estimateGridFree(std::span<const double> sides,
                                                 std::span<const double> counts,
                                                 const GridFreeRule& rule = {});

} // namespace measure
