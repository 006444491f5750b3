// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/point_counts.h>

namespace testkit {
namespace {

// Flattens pixel coordinates into x, y pairs of doubles, which PixelPoints hands to its counter as
// a two-column table with one row per pixel; countBoxes then runs a counter once for each side
// length.
std::vector<double> pixelValues(std::span<const PixelCoord> pixels) {
    std::vector<double> values;
    values.reserve(2 * pixels.size());
    for (const PixelCoord& p : pixels) {
        values.push_back(static_cast<double>(p.x));
        values.push_back(static_cast<double>(p.y));
    }
    return values;
}

} // namespace

// m_counter is built from m_values.data(), so the class must declare m_values before it.
PixelPoints::PixelPoints(std::span<const PixelCoord> pixels)
    : m_values(pixelValues(pixels)), m_counter(measure::PointTable(m_values.data(), pixels.size(), 2)) {}

std::vector<measure::BoxCount> countBoxes(const measure::PointCounter& counter, std::span<const double> sides,
                                          std::span<const double> origin,
                                          const measure::CountOptions& options) {
    // One scratch object serves all the sides, and the results keep their order.
    measure::CountScratch scratch;
    std::vector<measure::BoxCount> counts;
    counts.reserve(sides.size());
    for (const double side : sides) {
        counts.push_back(counter.count(side, origin, scratch, options));
    }
    return counts;
}

} // namespace testkit
