// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/estimator.h>
#include <measure/grid_free_estimate.h>
#include <measure/line_fit.h>
#include <measure/measurement.h>

#include "two_term_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

namespace measure {

namespace {

// Sides are products of the first; this much relative slack lets a side that is the window's
// end compare as such.
constexpr double kSlack = 1e-9;

struct Passes {
    std::vector<double> sides, counts;
    std::vector<std::size_t> index;
    /// The square roots of the passes' weights in the least squares (empty: all 1).
    std::vector<double> weights;
    void add(double side, double count, std::size_t i) {
        sides.push_back(side);
        counts.push_back(count);
        index.push_back(i);
    }
    std::size_t size() const { return sides.size(); }
};

// The residual, over the passes, of count = a side^-d + sign c side^-(exponent), (a, c) by
// linear least squares of the relative residuals; with c < 0 (or a power law that holds less
// than powerShare of the first count) the power law alone.
struct TermFit {
    double residual = 0;
    double correction = 0; ///< c side0^-exponent / count0, 0 for the power law alone
};

// powers[i] = side_i^-d and others[i] = side_i^-exponent for the D being tried. Each pass's
// relative residual counts with its weight (p.weights, squared).
TermFit fitTerms(const Passes& p, const std::vector<double>& powers, const std::vector<double>& others,
                 double sign, double powerShare) {
    const auto weight = [&](std::size_t i) { return p.weights.empty() ? 1.0 : p.weights[i]; };
    detail::TwoTermFit sums;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double w = weight(i);
        sums.add(powers[i] / p.counts[i] * w, sign * others[i] / p.counts[i] * w, w);
    }
    const auto [a, c] = sums.solve();
    double both = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double w = weight(i);
        const double r = (a * powers[i] / p.counts[i] + c * sign * others[i] / p.counts[i] - 1) * w;
        both += r * r;
    }
    if (c >= 0 && a * powers[0] / p.counts[0] >= powerShare && std::isfinite(both)) {
        return {both, c * others[0] / p.counts[0]};
    }
    const double alone = sums.alone();
    double single = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double r = (alone * powers[i] / p.counts[i] - 1) * weight(i);
        single += r * r;
    }
    return {single, 0.0};
}

// The fine fit's weights: count^exponent over their mean (so that a residual per pass stays
// comparable with the edge fit's), as square roots.
void weighByCounts(Passes& p, double exponent) {
    if (exponent == 0) {
        return;
    }
    double total = 0;
    for (const double n : p.counts) {
        total += std::pow(n, exponent);
    }
    const double mean = total / static_cast<double>(p.size());
    for (const double n : p.counts) {
        p.weights.push_back(std::sqrt(std::pow(n, exponent) / mean));
    }
}

struct Scan {
    double best = 0;
    double low = 0;  ///< the least and greatest D whose residual is at most
    double high = 0; ///< bandFactor x the best one's
    double correction = 0;
    double residual = 0;           ///< the best D's residual, summed over the passes
    std::vector<double> residuals; ///< every D's, from the least up
};

// The correction term's exponent: 1 (an edge) or D + 1 (the pixel scale, one below D's).
enum class Correction { Edge, PixelScale };

// The passes' power law for the D being tried: power_i(D) = scales[i] exp(-D bases[i]), i.e.
// side^-D (bases ln side, scales 1), or for the dilation fit (side - shift)^(E - D) / side^E
// (bases ln(side - shift), scales ((side - shift) / side)^E); others[i] the correction term's
// side^-exponent, or side^-1 of the power for Correction::PixelScale.
struct PowerLaw {
    std::vector<double> bases, scales, others;
    Correction correction = Correction::Edge;
};

PowerLaw plainPowers(const Passes& p, const GridFreeRule& rule, Correction correction) {
    PowerLaw law;
    law.correction = correction;
    for (std::size_t i = 0; i < p.size(); ++i) {
        law.bases.push_back(std::log(p.sides[i]));
        law.scales.push_back(1.0);
        law.others.push_back(correction == Correction::Edge && rule.edgeExponent != 1
                                 ? std::pow(p.sides[i], -rule.edgeExponent)
                                 : 1 / p.sides[i]);
    }
    return law;
}

// D from least to most in steps (least + k step, as the prototype's grid). Each pass's
// power is carried from step to step by one product (exp(-step base)), made anew from its
// logarithm every 64 steps, so that a scan of thousands of steps costs a few multiplications
// a pass each, not a power.
Scan scan(const Passes& p, PowerLaw law, double least, double most, double step, double bandFactor,
          double sign, double powerShare) {
    const auto steps = static_cast<std::size_t>(std::ceil((most + kSlack - least) / step));
    const std::size_t n = p.size();
    std::vector<double> stepFactors(n), powers(n);
    std::vector<double>& others = law.others;
    for (std::size_t i = 0; i < n; ++i) {
        stepFactors[i] = std::exp(-step * law.bases[i]);
    }
    std::vector<double> residuals(steps);
    std::vector<double> corrections(steps);
    std::size_t best = 0;
    for (std::size_t k = 0; k < steps; ++k) {
        const double d = least + static_cast<double>(k) * step;
        for (std::size_t i = 0; i < n; ++i) {
            powers[i] =
                k % 64 == 0 ? law.scales[i] * std::exp(-d * law.bases[i]) : powers[i] * stepFactors[i];
            if (law.correction == Correction::PixelScale) {
                others[i] = powers[i] / p.sides[i];
            }
        }
        const TermFit fit = fitTerms(p, powers, others, sign, powerShare);
        residuals[k] = fit.residual;
        corrections[k] = fit.correction;
        if (residuals[k] < residuals[best]) {
            best = k;
        }
    }
    Scan s;
    s.residuals = residuals;
    s.best = least + static_cast<double>(best) * step;
    s.correction = corrections[best];
    s.residual = residuals[best];
    s.low = s.high = s.best;
    for (std::size_t k = 0; k < steps; ++k) {
        if (residuals[k] <= bandFactor * residuals[best]) {
            const double d = least + static_cast<double>(k) * step;
            s.low = std::min(s.low, d);
            s.high = std::max(s.high, d);
        }
    }
    return s;
}

// The least-squares slope of ln count against -ln side (the one fit, measure/line_fit.h).
double plainSlope(const Passes& p) {
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i < p.size(); ++i) {
        xs.push_back(-std::log(p.sides[i]));
        ys.push_back(std::log(p.counts[i]));
    }
    return fitLine(xs, ys).slope;
}

std::vector<double> localSlopes(const Passes& p) {
    std::vector<double> slopes;
    for (std::size_t i = 1; i < p.size(); ++i) {
        slopes.push_back((std::log(p.counts[i]) - std::log(p.counts[i - 1])) /
                         (std::log(p.sides[i - 1]) - std::log(p.sides[i])));
    }
    return slopes;
}

std::string describeDrift(const Passes& p, const std::vector<double>& slopes) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "local slopes go from %.3f to %.3f over sides %g-%g with no plateau; a power law plus an "
                  "edge term fits them",
                  slopes.front(), slopes.back(), p.sides.front(), p.sides.back());
    return text;
}

// A fit and its mean squared relative residual per pass (infinite where it has none: the
// power law alone over fewer than four passes).
struct Candidate {
    GridFreeEstimate fit;
    double residual = std::numeric_limits<double>::infinity();
};

// 1. The edge fit over the sides edgeFirstSide to edgeLastSide (in units of the first side):
// admissible when D is told apart from the edge term's 1 and is at least the plain slope.
std::optional<Candidate> edgeFit(std::span<const double> sides, std::span<const double> counts,
                                 const GridFreeRule& rule, double unit, const auto& usable) {
    Passes edge;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (usable(i) && sides[i] >= rule.edgeFirstSide * unit * (1 - kSlack) &&
            sides[i] <= rule.edgeLastSide * unit * (1 + kSlack) && counts[i] >= rule.edgeFewest) {
            edge.add(sides[i], counts[i], i);
        }
    }
    if (edge.size() < 4) {
        return std::nullopt;
    }
    const Scan s = scan(edge, plainPowers(edge, rule, Correction::Edge), rule.edgeLeast, rule.edgeMost,
                        rule.step, rule.bandFactor, 1.0, 0.5);
    const double plain = plainSlope(edge);
    if (!(s.best >= rule.edgeFrom && s.best >= plain)) {
        return std::nullopt;
    }
    GridFreeEstimate e;
    e.estimate = s.best;
    e.model = GridFreeEstimate::Model::Edge;
    e.first = edge.index.front();
    e.last = edge.index.back();
    e.correction = s.correction;
    const std::vector<double> slopes = localSlopes(edge);
    e.low = std::min(s.low, s.best - rule.leastHalfWidth);
    e.high = std::max(s.high, s.best + rule.leastHalfWidth);
    // Drift: the local slopes spread over more than the least interval's width, so no
    // plateau holds (an exact power law, which the edge fit also takes with b = 0, has none).
    const auto [least, most] = std::minmax_element(slopes.begin(), slopes.end());
    e.drift = *most - *least > 2 * rule.leastHalfWidth;
    if (e.drift) {
        e.driftReason = describeDrift(edge, slopes);
    }
    e.low = std::min({e.low, *least, plain});
    return Candidate{e, s.residual / static_cast<double>(edge.size())};
}

// 2. The fine fit over the passes with at least fineFewest boxes (every pass of two or more
// when fewer than four have as many).
std::optional<Candidate> fineFit(std::span<const double> sides, std::span<const double> counts,
                                 const GridFreeRule& rule, const auto& usable) {
    Passes fine;
    bool fallback = false;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (usable(i) && counts[i] >= rule.fineFewest) {
            fine.add(sides[i], counts[i], i);
        }
    }
    if (fine.size() < 4) {
        fallback = true;
        fine = Passes{};
        for (std::size_t i = 0; i < sides.size(); ++i) {
            if (usable(i) && counts[i] >= 2) {
                fine.add(sides[i], counts[i], i);
            }
        }
    }
    if (fine.size() < 2) {
        return std::nullopt;
    }
    GridFreeEstimate e;
    e.model = GridFreeEstimate::Model::Fine;
    e.fallback = fallback;
    e.first = fine.index.front();
    e.last = fine.index.back();
    if (fine.size() < 4) {
        // Too few passes for a correction term: the power law alone.
        e.estimate = plainSlope(fine);
        e.low = e.estimate - rule.leastHalfWidth;
        e.high = e.estimate + rule.leastHalfWidth;
        return Candidate{e};
    }
    weighByCounts(fine, rule.fineWeight);
    const Scan s = scan(fine, plainPowers(fine, rule, Correction::PixelScale), rule.fineLeast, rule.fineMost,
                        rule.step, rule.bandFactor, -1.0, -std::numeric_limits<double>::infinity());
    e.estimate = s.best;
    e.correction = s.correction;
    e.low = std::min(s.low, s.best - rule.leastHalfWidth);
    e.high = std::max(s.high, s.best + rule.leastHalfWidth);
    return Candidate{e, s.residual / static_cast<double>(fine.size())};
}

// 3. The dilation fit of a dense set: over the passes from the first side to edgeLastSide
// with at least edgeFewest boxes, N side^E = a (side - shift)^(E - D) + b (side - shift), E
// the space's dimension (edgeExponent + 1), for each shift of rule.denseShifts; the shift
// and D of the least residual. The mean count over origins is the area (volume) of the set
// dilated by the box, over the box's: a box of side s counts where the set dilated by s less
// the drawing's own thickness lies, and the dilation of a dense set is a power law and an
// edge term of that. Nothing below five passes.
std::optional<GridFreeEstimate> denseFit(std::span<const double> sides, std::span<const double> counts,
                                         const GridFreeRule& rule, double unit, const auto& usable) {
    Passes dense;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (usable(i) && sides[i] <= rule.edgeLastSide * unit * (1 + kSlack) &&
            counts[i] >= rule.edgeFewest) {
            dense.add(sides[i] / unit, counts[i], i);
        }
    }
    if (dense.size() < 5) {
        return std::nullopt;
    }
    const double space = rule.edgeExponent + 1;
    std::optional<Scan> best;
    double bestShift = 0;
    // (a shift the first side cannot take leaves the fit out)
    std::vector<Scan> scans;
    for (std::size_t j = 0; j < rule.denseShifts; ++j) {
        const double shift = static_cast<double>(j) * rule.denseShiftStep;
        PowerLaw law;
        for (std::size_t i = 0; i < dense.size(); ++i) {
            const double t = dense.sides[i] - shift;
            if (!(t > 0)) {
                return std::nullopt;
            }
            law.bases.push_back(std::log(t));
            law.scales.push_back(std::pow(t / dense.sides[i], space));
            law.others.push_back(t / std::pow(dense.sides[i], space));
        }
        scans.push_back(
            scan(dense, law, rule.denseLeast, rule.edgeMost, rule.denseStep, rule.bandFactor, 1.0, 0.5));
        if (!best || scans.back().residual < best->residual) {
            best = scans.back();
            bestShift = shift;
        }
    }
    GridFreeEstimate e;
    e.estimate = best->best;
    e.model = GridFreeEstimate::Model::Dense;
    e.first = dense.index.front();
    e.last = dense.index.back();
    e.correction = best->correction;
    e.shift = bestShift;
    // The interval: every D whose residual, at any shift, is within the band of the best.
    e.low = e.high = e.estimate;
    for (const Scan& each : scans) {
        for (std::size_t k = 0; k < each.residuals.size(); ++k) {
            if (each.residuals[k] <= rule.bandFactor * best->residual) {
                const double d = rule.denseLeast + static_cast<double>(k) * rule.denseStep;
                e.low = std::min(e.low, d);
                e.high = std::max(e.high, d);
            }
        }
    }
    return e;
}

} // namespace

const char* modelName(GridFreeEstimate::Model model) {
    switch (model) {
    case GridFreeEstimate::Model::Edge:
        return "edge";
    case GridFreeEstimate::Model::Dense:
        return "dilation";
    case GridFreeEstimate::Model::Fine:
        break;
    }
    return "fine";
}

GridFreeRule gridFreeRuleFor(std::size_t dimensions) {
    GridFreeRule rule;
    if (dimensions >= 3) {
        const double up = static_cast<double>(dimensions) - 2;
        rule.edgeExponent += up;
        rule.edgeLeast += up;
        rule.edgeMost += up;
        rule.edgeFrom += up;
        rule.fineMost += up;
        // The dilation fit from E - 0.5: a volume's edge fits read a dense set lower than a
        // picture's do (a Menger sponge of 729 voxels on the grid: 2.55, 6% low).
        rule.denseFrom = static_cast<double>(dimensions) - 0.5;
        rule.edgeTerms = 2;
        rule.denseLeast += up;
    }
    return rule;
}

namespace {

// 1 and 2: the edge fits (the rule's edge term and, in a volume, the ones below it: the
// admissible one that fits best) against the fine fit.
std::optional<GridFreeEstimate> firstChoice(std::span<const double> sides, std::span<const double> counts,
                                            const GridFreeRule& rule, double unit, const auto& usable) {
    std::optional<Candidate> edge = edgeFit(sides, counts, rule, unit, usable);
    // In a volume, also the term one dimension lower (the edges of a surface), for sets of
    // dimension near 2; the admissible one that fits better.
    GridFreeRule lower = rule;
    for (unsigned k = 1; k < rule.edgeTerms; ++k) {
        lower.edgeExponent -= 1;
        lower.edgeLeast -= 1;
        lower.edgeMost -= 1;
        lower.edgeFrom -= 1;
        const std::optional<Candidate> other = edgeFit(sides, counts, lower, unit, usable);
        if (other && (!edge || other->residual < edge->residual)) {
            edge = other;
        }
    }
    std::optional<Candidate> fine = fineFit(sides, counts, rule, usable);
    std::optional<GridFreeEstimate> chosen;
    if (edge && (!fine || edge->residual <= rule.edgeResidualRatio * fine->residual)) {
        chosen = edge->fit;
    } else if (fine) {
        chosen = fine->fit;
        if (edge) {
            // Both models are admissible and the fine one fits better: its interval holds
            // the edge fit's too.
            chosen->low = std::min(chosen->low, edge->fit.low);
            chosen->high = std::max(chosen->high, edge->fit.high);
        }
    }
    return chosen;
}

// The scan's D are steps of the grid, and so are the interval's ends but for a local or plain
// slope: as the nearest double to the step's multiple (1.6, not 1.5999999999999999), so that
// they print as the grid's numbers.
void roundToGrid(GridFreeEstimate& e, double step) {
    const double perUnit = std::round(1 / step);
    const auto onGrid = [&](double v) {
        const double g = std::round(v * perUnit) / perUnit;
        return std::abs(g - v) < 1e-9 ? g : v;
    };
    e.estimate = onGrid(e.estimate);
    e.low = onGrid(e.low);
    e.high = onGrid(e.high);
}

} // namespace

std::optional<GridFreeEstimate> estimateGridFree(std::span<const double> sides,
                                                 std::span<const double> counts, const GridFreeRule& rule) {
    if (sides.size() != counts.size()) {
        throw std::invalid_argument("grid-free estimate: sides and counts differ in length");
    }
    const auto usable = [&](std::size_t i) {
        return std::isfinite(sides[i]) && sides[i] > 0 && std::isfinite(counts[i]) && counts[i] > 0;
    };
    std::size_t firstUsable = sides.size();
    for (std::size_t i = 0; i < sides.size() && firstUsable == sides.size(); ++i) {
        firstUsable = usable(i) ? i : firstUsable;
    }
    if (firstUsable == sides.size()) {
        return std::nullopt;
    }
    std::optional<GridFreeEstimate> chosen = firstChoice(sides, counts, rule, sides[firstUsable], usable);
    if (chosen && chosen->estimate >= rule.denseFrom) {
        // A dense set: the dilation fit, when it agrees that the set is dense, is the
        // estimate; its interval also holds the first choice's.
        if (const std::optional<GridFreeEstimate> dense =
                denseFit(sides, counts, rule, sides[firstUsable], usable);
            dense && dense->estimate >= rule.denseFrom) {
            GridFreeEstimate taken = *dense;
            taken.low = std::min({dense->low, chosen->low, dense->estimate - rule.leastHalfWidth});
            taken.high = std::max({dense->high, chosen->high, dense->estimate + rule.leastHalfWidth});
            taken.drift = chosen->drift;
            taken.driftReason = chosen->driftReason;
            chosen = taken;
        }
    }
    if (chosen) {
        roundToGrid(*chosen, rule.step);
    }
    return chosen;
}

} // namespace measure

namespace measure {

// The grid-free estimate as one of the measurement's estimators: over the mean counts at
// 16 grid origins of the series eps, 2 eps, 4 eps, ... (the measurement's own passes when
// they are that series, else counted for it where that is cheap: a mask, or points that are
// pixels, through theirs), or, for other point sets
// measured otherwise, over the passes' own mean counts when their sides double.
std::optional<Estimate> gridFreeEstimator(const EstimatorInput& input) {
    constexpr unsigned kOrigins = 16;
    const Measurement& m = input.result;
    if (m.grey) {
        // Differential box counts are boxes over a surface, not a set's: grey_estimate.cpp.
        return std::nullopt;
    }
    const bool doubling = input.options.factor == 2.0;
    std::vector<PassCount> counted;
    const std::vector<PassCount>* passes = &m.passes;
    if (!(doubling && m.offsets == kOrigins)) {
        if (input.offsetSeries) {
            counted = input.offsetSeries(kOrigins);
            passes = &counted;
        } else if (!doubling) {
            return std::nullopt;
        }
    }
    std::vector<double> sides, counts;
    for (const PassCount& p : *passes) {
        sides.push_back(p.eps);
        counts.push_back(p.meanBoxes);
    }
    const std::optional<GridFreeEstimate> g = estimateGridFree(sides, counts, gridFreeRuleFor(m.columns));
    if (!g) {
        return std::nullopt;
    }
    const unsigned origins = passes == &m.passes ? m.offsets : kOrigins;
    const auto side = [](double eps) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", eps);
        return std::string(text);
    };
    const char* model = modelName(g->model);
    std::string notes = std::string(model) + " fit, eps " + side(sides[g->first]) + "-" +
                        side(sides[g->last]) + ", " + std::to_string(origins) +
                        (origins == 1 ? " origin" : " origins");
    if (g->fallback) {
        notes += ", few passes of 64 boxes";
    }
    if (g->drift) {
        notes += "; drift: " + g->driftReason;
    }
    return Estimate{{}, g->estimate, g->low, g->high, notes, g->drift};
}

} // namespace measure
