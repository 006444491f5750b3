// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for boxdim's picture path: the bit mask and its box counts.
//
//   bash scripts/fuzz.sh fuzz_boxdim 600
//   build-fuzz/bin/fuzz_boxdim -max_len=4096 fuzz/corpus/decoder   (after the script's build)
//
// The input is a picture file; its last byte also chooses the pixel rule. The mask is made
// as boxdim makes it, from the decoder's rows as they come (decodeMaskBytes); whatever the
// picture, its bits must be the rule applied to the whole decoded picture, and its counts
// at every side must equal the engine's counts over the same pixels as a point list (the
// converter's points for the not-white rule), including sides of 2048 and more, where
// the engine's snapping moves box edges.
#include <decoder/decoder.h>
#include <measure/bit_mask.h>
#include <measure/mask_counter.h>
#include <measure/measurement.h>
#include <measure/self_similarity.h>
#include <testkit/point_counts.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decoder::Limits limits;
    limits.maxWidth = 8192;
    limits.maxHeight = 8192;
    limits.maxPixels = 1u << 20;
    limits.maxInputBytes = 1u << 20;
    const std::span<const uint8_t> bytes(data, size);
    decoder::Picture picture;
    try {
        picture = decoder::decodeBytes(bytes, limits);
    } catch (const CTextException&) {
        return 0;
    }
    const uint8_t choose = size > 0 ? data[size - 1] : 0;
    measure::PixelChoice choice;
    choice.invert = (choose & 1) != 0;
    if ((choose & 6) == 2) {
        choice.rule = measure::PixelRule::Threshold;
        choice.threshold = 1 + (choose >> 3) * 8;
    } else if ((choose & 6) == 4) {
        choice.rule = measure::PixelRule::Otsu;
    }
    measure::BitMask mask;
    try {
        mask = measure::decodeMaskBytes(bytes, limits, choice, 1 + (choose >> 7));
    } catch (const CTextException&) {
        __builtin_trap(); // the same bytes decoded whole a moment ago
    }
    if (mask.width() != picture.width || mask.height() != picture.height ||
        (choice.rule == measure::PixelRule::Otsu &&
         choice.threshold != measure::otsuThreshold(measure::greyHistogram(picture)))) {
        __builtin_trap();
    }

    // The same pixels as points, in the converter's order, straight from the rule.
    std::vector<testkit::PixelCoord> points;
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* p = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x, p += 4) {
            const int grey = measure::greyValue(p[2], p[1], p[0]);
            bool counted = choice.rule == measure::PixelRule::NotWhite
                               ? (choice.invert ? (p[0] | p[1] | p[2]) != 0 : (p[0] & p[1] & p[2]) != 255)
                               : (grey < choice.threshold) != choice.invert;
            if (counted != mask.at(x, y)) {
                __builtin_trap();
            }
            if (counted) {
                points.push_back({x, y});
            }
        }
    }
    const measure::MaskCounter counter(mask);
    if (counter.points() != static_cast<int64_t>(points.size())) {
        __builtin_trap();
    }
    if (points.empty()) {
        return 0;
    }
    const testkit::PixelPoints pixels{std::span<const testkit::PixelCoord>(points)};
    const measure::PointCounter& reference = pixels.counter();
    const std::vector<double> sides{1, 2, 3, 0.75, 5.5, 64, 1000, 2047, 2048, 2049, 4096, 6000};
    const std::vector<measure::BoxCount> want = testkit::countBoxes(reference, sides, reference.minimum());
    for (size_t i = 0; i < sides.size(); ++i) {
        if (counter.count(sides[i]) != want[i].boxes) {
            __builtin_trap();
        }
    }

    // The whole measurement: a range whose interval holds its estimate, and exact
    // self-similarity only where the engine's own counts at the extent's divisions bear it out.
    measure::Measurement m;
    measure::measureMask(counter, measure::MeasureOptions{}, m);
    if (m.range && !(m.range->slopeLow <= m.range->slope && m.range->slope <= m.range->slopeHigh) &&
        std::isfinite(m.range->slopeLow)) {
        __builtin_trap();
    }
    if (m.selfSimilar) {
        const measure::SelfSimilarity& s = *m.selfSimilar;
        if (!m.range || m.range->slope != s.dimension || s.steps < measure::kSelfSimilarSteps ||
            s.finestSide > m.passes[m.range->first].eps * (1 + 1e-9) ||
            s.coarsestSide < m.passes[m.range->last].eps * (1 - 1e-9)) {
            __builtin_trap();
        }
        // The sides as the search makes them: the extent over a growing power of the base.
        const double extent =
            static_cast<double>(std::max(counter.maxX() - counter.minX(), counter.maxY() - counter.minY())) +
            1.0;
        double divisor = std::round(extent / s.coarsestSide);
        measure::CountScratch scratch;
        std::int64_t previous = reference.count(extent / divisor, reference.minimum(), scratch).boxes;
        for (size_t k = 0; k < s.steps; ++k) {
            const std::int64_t count =
                reference.count(extent / (divisor * s.base), reference.minimum(), scratch).boxes;
            if (count != previous * s.factor) {
                __builtin_trap();
            }
            previous = count;
            divisor *= s.base;
        }
    }
    return 0;
}
