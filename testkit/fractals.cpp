// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/fractals.h>
#include <testkit/raw_builders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testkit {

// Draws fractals and plain shapes into rasters and turns a raster into a BMP. The triangle and
// carpet test each pixel's digits, while the Koch curve and the lines go through the integer
// segment drawing here, which relies on Raster::set to drop points outside.
void drawSegment(Raster& r, int x0, int y0, int x1, int y1) {
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        r.set(x0, y0);
        if (x0 == x1 && y0 == y1) {
            return;
        }
        // Both tests use the error from before either step, so one pass can move diagonally: (0,
        // 0) to (2, 1) sets (0, 0), (1, 1), (2, 1).
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

namespace {

struct Point {
    double x, y;
};

// Appends only end points, 4^level of them, so the caller must store the start first. The points
// are passed by value because out may reallocate while holding the one passed in.
void kochVertices(Point a, Point b, int level, std::vector<Point>& out) {
    if (level == 0) {
        out.push_back(b);
        return;
    }
    const Point d{(b.x - a.x) / 3, (b.y - a.y) / 3};
    const Point p1{a.x + d.x, a.y + d.y};
    const Point p3{a.x + 2 * d.x, a.y + 2 * d.y};
    // The apex points away from the base line (upwards on the screen: smaller rows).
    const double c = 0.5;
    const double s = -std::sqrt(3.0) / 2;
    const Point p2{p1.x + d.x * c - d.y * s, p1.y + d.x * s + d.y * c};
    kochVertices(a, p1, level - 1, out);
    kochVertices(p1, p2, level - 1, out);
    kochVertices(p2, p3, level - 1, out);
    kochVertices(p3, b, level - 1, out);
}

} // namespace

// Counts entries equal to 1 only, whereas at() and rasterBmp take any non-zero value as set.
size_t Raster::count() const {
    return static_cast<size_t>(std::count(on.begin(), on.end(), uint8_t{1}));
}

Raster sierpinskiTriangle(int side) {
    Raster r(side, side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x <= y; ++x) {
            if ((x & y) == x) { // C(y, x) is odd
                r.set(x, y);
            }
        }
    }
    return r;
}

Raster sierpinskiCarpet(int side) {
    Raster r(side, side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            bool hole = false;
            // Compares base-3 digits from the lowest up: (4, 3) is 11 and 10, so the second digits
            // make it a hole.
            for (int a = x, b = y; a > 0 || b > 0; a /= 3, b /= 3) {
                hole = hole || (a % 3 == 1 && b % 3 == 1);
            }
            if (!hole) {
                r.set(x, y);
            }
        }
    }
    return r;
}

Raster kochCurve(int width) {
    int level = 0;
    // Divides until a segment is at most a pixel: width 243 gives 5 levels.
    for (double seg = width; seg > 1; seg /= 3) {
        ++level;
    }
    const double side = width - 1;
    // The apex stands side * sqrt(3) / 6 above the base, so width 243 needs 70 + 1 rows.
    const int height = static_cast<int>(std::ceil(side * std::sqrt(3.0) / 6)) + 1;
    std::vector<Point> v{{0, height - 1.0}};
    kochVertices(v[0], {side, height - 1.0}, level, v);
    Raster r(width, height);
    for (size_t i = 1; i < v.size(); ++i) {
        drawSegment(r, static_cast<int>(std::lround(v[i - 1].x)), static_cast<int>(std::lround(v[i - 1].y)),
                    static_cast<int>(std::lround(v[i].x)), static_cast<int>(std::lround(v[i].y)));
    }
    return r;
}

Raster filledSquare(int side) {
    Raster r(side, side);
    std::fill(r.on.begin(), r.on.end(), uint8_t{1});
    return r;
}

Raster diagonalLine(int side) {
    Raster r(side, side);
    drawSegment(r, 0, 0, side - 1, side - 1);
    return r;
}

// Width 300 needs 101 rows, as the line ends in row 100.
Raster slantLine(int width) {
    Raster r(width, width / 3 + 1);
    drawSegment(r, 0, 0, width - 1, width / 3);
    return r;
}

Bytes rasterBmp(const Raster& raster) {
    std::vector<uint32_t> indices(raster.on.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        indices[i] = raster.on[i] != 0 ? 0 : 1; // index 0 black, 1 white
    }
    return bmpBytes(
        raster.width, raster.height, 1, indices,
        BmpOptions().withPalette({0x000000, 0xFFFFFF}).withColoursUsed(2).withColoursImportant(2));
}

} // namespace testkit
