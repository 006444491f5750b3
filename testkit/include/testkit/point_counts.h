// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Counting helpers for tests, fuzz targets and benchmarks: pixels as the engine's points,
// and one count per side of a list.

#include <measure/point_counter.h>

#include <cstdint>
#include <span>
#include <vector>

namespace testkit {

/// A pixel's integer coordinates: column and row.
struct PixelCoord {
    int32_t x;
    int32_t y;
};

/// Pixels as the engine reads them from a point file: one row (x, y) of doubles each, with
/// the counter over them.
class PixelPoints {
  public:
    explicit PixelPoints(std::span<const PixelCoord> pixels);
    PixelPoints(const PixelPoints&) = delete;
    PixelPoints& operator=(const PixelPoints&) = delete;

    const measure::PointCounter& counter() const { return m_counter; }

  private:
    std::vector<double> m_values;
    measure::PointCounter m_counter;
};

/// Counts at each side in sides, on one thread: the counts in the order of sides.
std::vector<measure::BoxCount> countBoxes(const measure::PointCounter& counter, std::span<const double> sides,
                                          std::span<const double> origin,
                                          const measure::CountOptions& options = {});

} // namespace testkit
