/*
 * Draws a fixed table of fractals and plain shapes, each listed with its dimension. knownFractals
 * supplies the entries, and knownFractalRaster passes one to bareRaster, which picks the
 * construction by the family string, and then adds the margin. Grid sets, fixed or random, share
 * the recursive subdivide and differ only in the callback that names the kept sub-cells; the
 * sausage is built as a list of vertices and joined with drawSegment. The random sets are
 * repeatable because their seeds are fixed and cells are visited in a fixed depth-first order.
 */
#include <testkit/known_fractals.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace testkit {

namespace {

// Calls leaf(x, y, size) for every smallest cell of the construction on [0, side)^2;
// keepOf(depth) gives the kept sub-cells (indices into the base x base grid) of a cell.
void subdivide(double x, double y, double size, int base, const std::function<std::vector<int>()>& keepOf,
               Raster& r) {
    // Side 1000 with base 2 stops after ten halvings, at about 0.98 pixel. Cells this small can
    // share a pixel, which is harmless because setting it twice changes nothing.
    if (size <= 1) {
        r.set(static_cast<int>(std::floor(x + size / 2)), static_cast<int>(std::floor(y + size / 2)));
        return;
    }
    const double sub = size / base;
    // keepOf is called once for each cell that is divided and not for the smallest ones. With a
    // random callback the order of these calls decides the picture, so changing the order of the
    // recursion changes the set.
    for (int cell : keepOf()) {
        subdivide(x + (cell % base) * sub, y + (cell / base) * sub, sub, base, keepOf, r);
    }
}

// A small fixed generator, so that the random sets are the same on every platform.
struct SplitMix {
    // The seed at first; each call of next moves it on, so one object must serve a whole picture.
    uint64_t state;
    uint64_t next() {
        // The state advances by a constant, wrapping modulo 2^64, and only the copy z is
        // scrambled, so the mixing never feeds back into the sequence.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

struct Vec {
    double x, y;
};

// The eight steps of the quadratic Koch generator, as (along, left) parts of a quarter.
constexpr std::array<std::array<int, 2>, 8> kSausageSteps = {
    {{1, 0}, {0, 1}, {1, 0}, {0, -1}, {0, -1}, {1, 0}, {0, 1}, {1, 0}}};

// Like kochVertices, appends end points only, 8^level of them, and relies on the caller to store
// the start.
void sausageVertices(Vec a, Vec b, int level, std::vector<Vec>& out) {
    if (level == 0) {
        out.push_back(b);
        return;
    }
    const Vec d{(b.x - a.x) / 4, (b.y - a.y) / 4};
    const Vec n{d.y, -d.x}; // a quarter turn: "left" of d, upwards on the screen for d to the right
    Vec p = a;
    // The steps add up to four quarters along and none to the left, so the last q falls on b, up
    // to rounding, and the next piece joins on.
    for (const auto& step : kSausageSteps) {
        const Vec q{p.x + step[0] * d.x + step[1] * n.x, p.y + step[0] * d.y + step[1] * n.y};
        sausageVertices(p, q, level - 1, out);
        p = q;
    }
}

} // namespace

Raster gridFractal(const GridPattern& pattern, int side) {
    // The size check keeps each index within the grid, as subdivide splits it into column and row
    // by base. A pattern without '#' is accepted and sets nothing on a side above 1.
    if (pattern.base < 2 || pattern.cells.size() != static_cast<size_t>(pattern.base * pattern.base)) {
        throw std::invalid_argument("grid pattern: base x base cells needed");
    }
    std::vector<int> kept;
    for (size_t i = 0; i < pattern.cells.size(); ++i) {
        if (pattern.cells[i] == '#') {
            kept.push_back(static_cast<int>(i));
        }
    }
    Raster r(side, side);
    subdivide(
        0, 0, side, pattern.base, [&] { return kept; }, r);
    return r;
}

Raster randomGridFractal(int base, int keep, int side, uint64_t seed) {
    // The upper limit on keep also keeps the modulus in the shuffle at 1 or more.
    if (base < 2 || keep < 1 || keep > base * base) {
        throw std::invalid_argument("random grid fractal: 1 <= keep <= base^2 needed");
    }
    // Captured by reference below, so all cells draw from one stream instead of repeating the same
    // choice.
    SplitMix random{seed};
    std::vector<int> cells(static_cast<size_t>(base * base));
    Raster r(side, side);
    subdivide(
        0, 0, side, base,
        [&] {
            // Starting again from the sorted order makes each choice depend on the random numbers
            // alone, not on what the previous cell left behind.
            for (size_t i = 0; i < cells.size(); ++i) {
                cells[i] = static_cast<int>(i);
            }
            // The first keep places of a Fisher-Yates shuffle.
            for (size_t i = 0; i < static_cast<size_t>(keep); ++i) {
                // Picks from the places not yet fixed: with 9 cells and keep 7, the first draw is
                // taken modulo 9 and the seventh modulo 3, giving a place from 6 to 8.
                const size_t j = i + static_cast<size_t>(random.next() % (cells.size() - i));
                std::swap(cells[i], cells[j]);
            }
            // The result must be a copy, because the recursion calls this again and overwrites
            // cells while the caller is still going through its list.
            return std::vector<int>(cells.begin(), cells.begin() + keep);
        },
        r);
    return r;
}

Raster sierpinskiGasket(int side) {
    // Index 1, the top right quarter, is dropped. That is the rule (x & y) == x applied one binary
    // digit at a time.
    return gridFractal({2, "#.##"}, side);
}

Raster minkowskiSausage(int width) {
    int level = 0;
    // Width 1024 gives 5 levels of exactly one pixel; 2500 gives 6 levels with segments of about
    // 0.6 pixel.
    for (double seg = width; seg > 1; seg /= 4) {
        ++level;
    }
    std::vector<Vec> v{{0, 0}};
    sausageVertices(v[0], {static_cast<double>(width - 1), 0}, level, v);
    // The curve leaves its base line, at y = 0, on both sides, so its extent is measured from the
    // vertices before the raster can be sized.
    double top = 0, bottom = 0;
    for (const Vec& p : v) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    const int height = static_cast<int>(std::lround(bottom) - std::lround(top)) + 1;
    Raster r(width, height);
    const auto px = [&](const Vec& p) {
        // Subtracting top, which is zero or negative, moves the highest vertex to row 0.
        return std::array<int, 2>{static_cast<int>(std::lround(p.x)),
                                  static_cast<int>(std::lround(p.y - top))};
    };
    for (size_t i = 1; i < v.size(); ++i) {
        const auto a = px(v[i - 1]), b = px(v[i]);
        drawSegment(r, a[0], a[1], b[0], b[1]);
    }
    return r;
}

namespace {

// The number of '#' in each pattern here is the first argument of logRatio for its family in
// knownFractals: 8, 5, 4, 6 and 9 in this order. A changed pattern needs its dimension changed
// there too.
const GridPattern kCarpet{3, "####.####"};
const GridPattern kVicsek{3, ".#.###.#."};
const GridPattern kCantor3{3, "#.#...#.#"};
const GridPattern kDust4{4, "#..#"
                            ".#.."
                            "..#."
                            "#..#"};
const GridPattern kDust5{5, "#...#"
                            "..#.."
                            ".###."
                            "..#.."
                            "#...#"};

// The base of the logarithm cancels out; 4 kept cells on base 3 give about 1.262, which the Koch
// curve and the cantor3 dust share.
double logRatio(double keep, double base) {
    return std::log(keep) / std::log(base);
}

} // namespace

std::vector<KnownFractal> knownFractals() {
    const double triangle = std::log2(3.0);
    const double carpet = logRatio(8, 3);
    const double koch = logRatio(4, 3);
    // The family string must be one that bareRaster knows, or drawing the entry throws. Drawing
    // uses the numeric size and margin and does not read them from the name, so the two have to be
    // kept in step by hand. Sizes such as 729 = 3^6 fit their grid exactly; 2000 on the same base
    // does not.
    std::vector<KnownFractal> set = {
        {"triangle-2048", "triangle", triangle, true, 2048, 0},
        {"triangle-4096", "triangle", triangle, true, 4096, 0},
        {"gasket-1000", "gasket", triangle, true, 1000, 0},
        {"gasket-3000+37", "gasket", triangle, true, 3000, 37},
        {"carpet-729", "carpet", carpet, true, 729, 0},
        {"carpet-2187+41", "carpet", carpet, true, 2187, 41},
        {"carpet-2000", "carpet", carpet, true, 2000, 0},
        {"vicsek-729", "vicsek", logRatio(5, 3), true, 729, 0},
        {"vicsek-2187", "vicsek", logRatio(5, 3), true, 2187, 0},
        {"vicsek-1500+23", "vicsek", logRatio(5, 3), true, 1500, 23},
        {"cantor3-729+19", "cantor3", koch, true, 729, 19},
        {"cantor3-2187", "cantor3", koch, true, 2187, 0},
        {"dust4-1024", "dust4", logRatio(6, 4), true, 1024, 0},
        {"dust4-4096", "dust4", logRatio(6, 4), true, 4096, 0},
        {"dust4-3000+11", "dust4", logRatio(6, 4), true, 3000, 11},
        {"dust5-625", "dust5", logRatio(9, 5), true, 625, 0},
        {"dust5-3125+29", "dust5", logRatio(9, 5), true, 3125, 29},
        {"dust5-1800", "dust5", logRatio(9, 5), true, 1800, 0},
        {"koch-2187", "koch", koch, true, 2187, 0},
        {"koch-3000+31", "koch", koch, true, 3000, 31},
        {"sausage-1024", "sausage", 1.5, true, 1024, 0},
        {"sausage-4096", "sausage", 1.5, true, 4096, 0},
        {"sausage-2500+17", "sausage", 1.5, true, 2500, 17},
        {"random7of9-729", "random7of9", logRatio(7, 3), false, 729, 0},
        {"random7of9-2187+13", "random7of9", logRatio(7, 3), false, 2187, 13},
        {"random6of16-1024", "random6of16", logRatio(6, 4), false, 1024, 0},
        {"random6of16-3000", "random6of16", logRatio(6, 4), false, 3000, 0},
        {"square-1000", "square", 2, true, 1000, 0},
        {"square-2048+25", "square", 2, true, 2048, 25},
        {"line-2048", "line", 1, true, 2048, 0},
        {"line-1500+9", "line", 1, true, 1500, 9},
        {"slant-2048", "slant", 1, true, 2048, 0},
    };
    return set;
}

namespace {

// The size is the width in every family, but the height can differ: the slant line of size 2048 is
// 683 rows high.
Raster bareRaster(const KnownFractal& f) {
    const int n = f.size;
    if (f.family == "triangle") {
        return sierpinskiTriangle(n);
    }
    if (f.family == "gasket") {
        return sierpinskiGasket(n);
    }
    if (f.family == "carpet") {
        return gridFractal(kCarpet, n);
    }
    if (f.family == "vicsek") {
        return gridFractal(kVicsek, n);
    }
    if (f.family == "cantor3") {
        return gridFractal(kCantor3, n);
    }
    if (f.family == "dust4") {
        return gridFractal(kDust4, n);
    }
    if (f.family == "dust5") {
        return gridFractal(kDust5, n);
    }
    if (f.family == "koch") {
        return kochCurve(n);
    }
    if (f.family == "sausage") {
        return minkowskiSausage(n);
    }
    if (f.family == "random7of9") {
        // Adding the size gives each size its own random stream, while the same entry gives the
        // same picture on every call.
        return randomGridFractal(3, 7, n, 0x5EED0007u + static_cast<uint64_t>(n));
    }
    if (f.family == "random6of16") {
        return randomGridFractal(4, 6, n, 0x5EED0006u + static_cast<uint64_t>(n));
    }
    if (f.family == "square") {
        return filledSquare(n);
    }
    if (f.family == "line") {
        return diagonalLine(n);
    }
    if (f.family == "slant") {
        return slantLine(n);
    }
    throw std::invalid_argument("unknown fractal family " + f.family);
}

} // namespace

Raster knownFractalRaster(const KnownFractal& fractal) {
    Raster bare = bareRaster(fractal);
    if (fractal.margin == 0) {
        return bare;
    }
    const int m = fractal.margin;
    // The margin goes on both sides, so size 3000 with margin 37 becomes 3074 pixels wide.
    Raster r(bare.width + 2 * m, bare.height + 2 * m);
    for (int y = 0; y < bare.height; ++y) {
        // Rows are copied one at a time because the two rasters differ in row length. The row
        // number is widened before multiplying, so the offset is not limited to the range of int.
        std::copy_n(bare.on.begin() + static_cast<std::ptrdiff_t>(y) * bare.width, bare.width,
                    r.on.begin() + static_cast<std::ptrdiff_t>(y + m) * r.width + m);
    }
    return r;
}

} // namespace testkit
