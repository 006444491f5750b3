// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Pixel fractals and other shapes of known box-counting dimension, as rasters, and a
// raster as a black-on-white picture file.

#include <testkit/bytes.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

/// width x height pixels, each set or not; row 0 at the top.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> on; // row-major, 1 where set

    Raster(int w, int h) : width(w), height(h), on(static_cast<size_t>(w) * static_cast<size_t>(h), 0) {}

    bool at(int x, int y) const { return on[static_cast<size_t>(y) * static_cast<size_t>(width) + x] != 0; }
    /// Sets (x, y); a point outside the raster is left out.
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) {
            on[static_cast<size_t>(y) * static_cast<size_t>(width) + x] = 1;
        }
    }
    size_t count() const;
};

/// Bresenham's line from (x0, y0) to (x1, y1), both ends included.
void drawSegment(Raster& r, int x0, int y0, int x1, int y1);

/// Pascal's triangle mod 2 over side rows: (x, y) is set when C(y, x) is odd, that is
/// when (x & y) == x. For side a power of two this is the Sierpinski triangle, 3^k
/// pixels for side 2^k, dimension log2(3); its right angle is at the top left. Read
/// bottom-up (row side - 1 - y), it is the set (x & y) == 0.
Raster sierpinskiTriangle(int side);
/// The Sierpinski carpet (side a power of 3): no pixel whose column and row both have
/// a 1 at the same base-3 digit. Dimension log3(8).
Raster sierpinskiCarpet(int side);
/// The Koch curve on a base line width pixels long, apex upwards, rasterised segment by
/// segment. Dimension log3(4).
Raster kochCurve(int width);
/// Every pixel of a side x side square. Dimension 2.
Raster filledSquare(int side);
/// The diagonal of a side x side square. Dimension 1.
Raster diagonalLine(int side);
/// A straight line rising 1 in 3 over width pixels (Bresenham). Dimension 1.
Raster slantLine(int width);

/// The raster as a 1-bit BMP, set pixels black, the rest white, rows stored bottom-up.
Bytes rasterBmp(const Raster& raster);

} // namespace testkit
