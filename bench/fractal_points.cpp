// SPDX-License-Identifier: GPL-2.0-or-later
// Writes point files of pixel fractals with known box-counting dimension, in the converter's
// format (column TAB row, row-major order), for the accuracy benchmark.
//   fractal_points triangle 2048 out.txt   Pascal's triangle mod 2, 2048 rows
//   fractal_points carpet 2187 out.txt     Sierpinski carpet, side a power of 3
//   fractal_points koch 2187 out.txt       Koch curve rasterised to that width
//   fractal_points square 512 out.txt      filled square
//   fractal_points line 2048 out.txt       straight diagonal line, 2048 pixels
//   fractal_points slant 2048 out.txt      straight line rising 1 in 3 (Bresenham)
#include <testkit/fractals.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

bool writePoints(const testkit::Raster& r, const char* path) {
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) {
        return false;
    }
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            if (r.at(x, y)) {
                std::fprintf(f, "%d\t%d\n", x, y);
            }
        }
    }
    return std::fclose(f) == 0;
}

std::optional<testkit::Raster> rasterOf(const std::string& kind, int size) {
    if (kind == "triangle") {
        return testkit::sierpinskiTriangle(size);
    }
    if (kind == "carpet") {
        return testkit::sierpinskiCarpet(size);
    }
    if (kind == "koch") {
        return testkit::kochCurve(size);
    }
    if (kind == "square") {
        return testkit::filledSquare(size);
    }
    if (kind == "line") {
        return testkit::diagonalLine(size);
    }
    if (kind == "slant") {
        return testkit::slantLine(size);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fractal_points triangle|carpet|koch|square|line|slant SIZE FILE\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 2 || size > 16384) {
        std::fprintf(stderr, "fractal_points: size must be 2..16384\n");
        return 2;
    }
    const std::optional<testkit::Raster> r = rasterOf(argv[1], size);
    if (!r) {
        std::fprintf(stderr, "fractal_points: unknown kind %s\n", argv[1]);
        return 2;
    }
    if (!writePoints(*r, argv[3])) {
        std::fprintf(stderr, "fractal_points: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
