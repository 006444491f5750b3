// Writes point files of pixel fractals with known box-counting dimension, in the converter's
// format (column TAB row, row-major order), for the accuracy benchmark.
//   fractal_points triangle 2048 out.txt   Pascal's triangle mod 2, 2048 rows
//   fractal_points carpet 2187 out.txt     Sierpinski carpet, side a power of 3
//   fractal_points koch 2187 out.txt       Koch curve rasterised to that width
//   fractal_points square 512 out.txt      filled square
//   fractal_points line 2048 out.txt       straight diagonal line, 2048 pixels
//   fractal_points slant 2048 out.txt      straight line rising 1 in 3 (Bresenham)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Raster {
    int width, height;
    std::vector<unsigned char> on;
    Raster(int w, int h) : width(w), height(h), on(static_cast<std::size_t>(w) * h, 0) {}
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            on[static_cast<std::size_t>(y) * width + x] = 1;
    }
    bool write(const char* path) const {
        std::FILE* f = std::fopen(path, "w");
        if (!f)
            return false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (on[static_cast<std::size_t>(y) * width + x])
                    std::fprintf(f, "%d\t%d\n", x, y);
        return std::fclose(f) == 0;
    }
};

void segment(Raster& r, int x0, int y0, int x1, int y1) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        r.set(x0, y0);
        if (x0 == x1 && y0 == y1)
            return;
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

Raster triangle(int n) {
    Raster r(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x <= y; ++x)
            if ((x & y) == x) // C(y, x) is odd
                r.set(x, y);
    return r;
}

Raster carpet(int n) {
    Raster r(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            bool hole = false;
            for (int a = x, b = y; a > 0 || b > 0; a /= 3, b /= 3)
                hole = hole || (a % 3 == 1 && b % 3 == 1);
            if (!hole)
                r.set(x, y);
        }
    return r;
}

struct Pt {
    double x, y;
};

void kochVertices(Pt a, Pt b, int level, std::vector<Pt>& out) {
    if (level == 0) {
        out.push_back(b);
        return;
    }
    const Pt d{(b.x - a.x) / 3, (b.y - a.y) / 3};
    const Pt p1{a.x + d.x, a.y + d.y}, p3{a.x + 2 * d.x, a.y + 2 * d.y};
    // The apex points away from the base line (upwards on the screen: smaller rows).
    const double c = 0.5, s = -std::sqrt(3.0) / 2;
    const Pt p2{p1.x + d.x * c - d.y * s, p1.y + d.x * s + d.y * c};
    kochVertices(a, p1, level - 1, out);
    kochVertices(p1, p2, level - 1, out);
    kochVertices(p2, p3, level - 1, out);
    kochVertices(p3, b, level - 1, out);
}

Raster koch(int width) {
    int level = 0;
    for (double seg = width; seg > 1; seg /= 3)
        ++level;
    const double side = width - 1;
    const int height = static_cast<int>(std::ceil(side * std::sqrt(3.0) / 6)) + 1;
    std::vector<Pt> v{{0, height - 1.0}};
    kochVertices(v[0], {side, height - 1.0}, level, v);
    Raster r(width, height);
    for (std::size_t i = 1; i < v.size(); ++i)
        segment(r, static_cast<int>(std::lround(v[i - 1].x)), static_cast<int>(std::lround(v[i - 1].y)),
                static_cast<int>(std::lround(v[i].x)), static_cast<int>(std::lround(v[i].y)));
    return r;
}

Raster square(int n) {
    Raster r(n, n);
    std::fill(r.on.begin(), r.on.end(), 1);
    return r;
}

Raster diagonal(int n) {
    Raster r(n, n);
    segment(r, 0, 0, n - 1, n - 1);
    return r;
}

Raster slant(int n) {
    Raster r(n, n / 3 + 1);
    segment(r, 0, 0, n - 1, n / 3);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fractal_points triangle|carpet|koch|square|line|slant SIZE FILE\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int size = std::atoi(argv[2]);
    if (size < 2 || size > 16384) {
        std::fprintf(stderr, "fractal_points: size must be 2..16384\n");
        return 2;
    }
    Raster r = kind == "triangle" ? triangle(size)
               : kind == "carpet" ? carpet(size)
               : kind == "koch"   ? koch(size)
               : kind == "square" ? square(size)
               : kind == "line"   ? diagonal(size)
               : kind == "slant"  ? slant(size)
                                  : Raster(0, 0);
    if (r.width == 0) {
        std::fprintf(stderr, "fractal_points: unknown kind %s\n", argv[1]);
        return 2;
    }
    if (!r.write(argv[3])) {
        std::fprintf(stderr, "fractal_points: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
