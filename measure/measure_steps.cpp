// SPDX-License-Identifier: GPL-2.0-or-later
// What boxdim offers beside the engine's count: grid offsets, generalized dimensions from
// box masses (measure's), and lacunarity.
#include <measure/measurement.h>

#include <engine/box_count.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace measure {

// The offset counter is still boxdim_core's.
using boxdim::GridShift;
using boxdim::OffsetCounter;

std::vector<PassCount> countOffsetSeries(const MeasureOptions& options, const MaskCounter& counter) {
    OffsetCounter offsets(counter);
    const unsigned k = std::max(1u, options.offsets);
    std::vector<std::vector<double>> fractions;
    for (unsigned i = 0; i < k; ++i) {
        fractions.push_back(engine::offsetFractions(i, 2));
    }
    std::vector<PassCount> passes;
    std::vector<GridShift> shifts(k);
    countSeries(options, [&](double side) {
        for (unsigned i = 0; i < k; ++i) {
            shifts[i] = GridShift{fractions[i][0] * side, fractions[i][1] * side};
        }
        const std::vector<int64_t> counts = offsets.count(side, shifts);
        PassCount pass{side, counts[0], 0.0, counts[0]};
        for (const int64_t c : counts) {
            pass.boxes = std::min(pass.boxes, c);
            pass.meanBoxes += static_cast<double>(c);
        }
        pass.meanBoxes /= static_cast<double>(k);
        passes.push_back(pass);
        return counts[0]; // the end rule stays the engine's
    });
    return passes;
}

std::vector<PassCount> countOffsetSeries(const MeasureOptions& options, const engine::BoxCounter& counter) {
    const unsigned k = std::max(1u, options.offsets);
    const size_t columns = counter.columns();
    std::vector<std::vector<double>> fractions;
    for (unsigned i = 0; i < k; ++i) {
        fractions.push_back(engine::offsetFractions(i, columns));
    }
    engine::CountScratch scratch;
    std::vector<double> origin(columns);
    std::vector<PassCount> passes;
    countSeries(options, [&](double side) {
        PassCount pass{side, 0, 0.0, 0};
        for (unsigned i = 0; i < k; ++i) {
            for (size_t c = 0; c < columns; ++c) {
                origin[c] = counter.minimum()[c] - fractions[i][c] * side;
            }
            const int64_t n = counter.count(side, origin, scratch).boxes;
            pass.engineBoxes = i == 0 ? n : pass.engineBoxes;
            pass.boxes = i == 0 ? n : std::min(pass.boxes, n);
            pass.meanBoxes += static_cast<double>(n);
        }
        pass.meanBoxes /= static_cast<double>(k);
        passes.push_back(pass);
        return pass.engineBoxes;
    });
    return passes;
}

void measureDimensions(Measurement& result, const MeasureOptions& options,
                       const measure::MassesAt& massesAt) {
    result.dimensions.clear();
    if (options.dq.empty() || !result.range) {
        return;
    }
    std::vector<measure::SideCount> series;
    for (const PassCount& p : result.passes) {
        series.push_back({p.eps, p.boxes});
    }
    result.dimensions =
        measure::generalizedDimensions(series, result.range->first, result.range->last, options.dq, massesAt);
}

size_t overflowingPasses(const std::vector<PassCount>& passes, double span) {
    if (!(span > 0)) {
        return 0; // every point at the origin: no quotient but 0 / side
    }
    size_t k = 0;
    while (k < passes.size() && !std::isfinite(span / passes[k].eps)) {
        ++k;
    }
    return k;
}

double pointSpan(const engine::PointTable& points) {
    const size_t columns = points.columns();
    std::vector<double> least(columns, std::numeric_limits<double>::infinity());
    std::vector<double> greatest(columns, -std::numeric_limits<double>::infinity());
    for (const engine::PointTable::Block& block : points.blocks()) {
        const double* v = block.values;
        for (size_t i = 0; i < block.rows; ++i) {
            for (size_t c = 0; c < columns; ++c, ++v) {
                if (std::isfinite(*v)) {
                    least[c] = std::min(least[c], *v);
                    greatest[c] = std::max(greatest[c], *v);
                }
            }
        }
    }
    double span = 0;
    for (size_t c = 0; c < columns; ++c) {
        if (least[c] <= greatest[c]) {
            span = std::max(span, greatest[c] - least[c]);
        }
    }
    return span;
}

std::vector<LacunarityPoint> lacunarity(const BitMask& mask) {
    const int32_t w = mask.width(), h = mask.height();
    std::vector<LacunarityPoint> result;
    if (w <= 0 || h <= 0) {
        return result;
    }
    // sat[(y)(w+1) + x] = set pixels in rows < y and columns < x.
    const auto stride = static_cast<size_t>(w) + 1;
    std::vector<int64_t> sat(stride * (static_cast<size_t>(h) + 1), 0);
    for (int32_t y = 0; y < h; ++y) {
        int64_t inRow = 0;
        for (int32_t x = 0; x < w; ++x) {
            inRow += mask.at(x, y) ? 1 : 0;
            sat[(static_cast<size_t>(y) + 1) * stride + static_cast<size_t>(x) + 1] =
                sat[static_cast<size_t>(y) * stride + static_cast<size_t>(x) + 1] + inRow;
        }
    }
    for (int32_t r = 1; r <= std::min(w, h); r *= 2) {
        double sum = 0, sumSquares = 0;
        for (int32_t y = 0; y + r <= h; ++y) {
            const int64_t* top = sat.data() + static_cast<size_t>(y) * stride;
            const int64_t* bottom = sat.data() + (static_cast<size_t>(y) + static_cast<size_t>(r)) * stride;
            for (int32_t x = 0; x + r <= w; ++x) {
                const auto m = static_cast<double>(bottom[x + r] - bottom[x] - top[x + r] + top[x]);
                sum += m;
                sumSquares += m * m;
            }
        }
        const double positions = static_cast<double>(w - r + 1) * static_cast<double>(h - r + 1);
        const double mean = sum / positions;
        result.push_back({r, sum > 0 ? (sumSquares / positions) / (mean * mean)
                                     : std::numeric_limits<double>::quiet_NaN()});
        if (r > std::numeric_limits<int32_t>::max() / 2) {
            break;
        }
    }
    return result;
}

} // namespace measure
