// SPDX-License-Identifier: GPL-2.0-or-later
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

double moranDimension(std::span<const double> ratios, double keep) {
    if (ratios.empty() || !(keep > 0) || !(keep * static_cast<double>(ratios.size()) > 1)) {
        throw std::invalid_argument("moran dimension: keep * pieces > 1 needed");
    }
    for (double r : ratios) {
        if (!(r > 0 && r < 1)) {
            throw std::invalid_argument("moran dimension: every ratio in (0, 1) needed");
        }
    }
    // keep * sum r^s falls from keep * count > 1 at s = 0 towards 0: one root.
    const auto excess = [&](double s) {
        double sum = 0;
        for (double r : ratios) {
            sum += std::pow(r, s);
        }
        return keep * sum - 1;
    };
    double low = 0, high = 1;
    while (excess(high) > 0) {
        high *= 2;
    }
    while (high - low > 1e-13) {
        const double mid = (low + high) / 2;
        (excess(mid) > 0 ? low : high) = mid;
    }
    return (low + high) / 2;
}

double ifsDimension(const SimilarIfs& ifs) {
    std::vector<double> ratios;
    for (const Similarity& m : ifs.maps) {
        ratios.push_back(std::abs(m.a));
    }
    return moranDimension(ratios, ifs.keep);
}

namespace {

// Pieces smaller than this across (in pixels) are not split further.
constexpr double kFinestPiece = 0.25;

// A piece held by the disk (centre, radius) in pixel coordinates: true when it is settled,
// that is when the disk lies inside one pixel or is below kFinestPiece across; leaf(centre,
// radius) is then called. Else the piece is to be split.
bool settled(Point2 centre, double radius, const std::function<void(Point2, double)>& leaf) {
    const bool onePixel = std::floor(centre.real() - radius) == std::floor(centre.real() + radius) &&
                          std::floor(centre.imag() - radius) == std::floor(centre.imag() + radius);
    if (onePixel || 2 * radius < kFinestPiece) {
        leaf(centre, radius);
        return true;
    }
    return false;
}

void ifsPieces(const SimilarIfs& ifs, const Similarity& piece, SplitMix& random,
               const std::function<void(Point2, double)>& leaf) {
    if (settled(piece(ifs.centre), std::abs(piece.a) * ifs.radius, leaf)) {
        return;
    }
    for (const Similarity& m : ifs.maps) {
        // 53 random bits against keep: a piece is kept with probability keep.
        if (ifs.keep < 1 && static_cast<double>(random.next() >> 11) * 0x1p-53 >= ifs.keep) {
            continue;
        }
        ifsPieces(ifs, piece.after(m), random, leaf);
    }
}

void setPixelAt(Raster& r, Point2 p) {
    r.set(static_cast<int>(std::floor(p.real())), static_cast<int>(std::floor(p.imag())));
}

} // namespace

void forEachIfsLeaf(const SimilarIfs& ifs, const Similarity& place, uint64_t seed,
                    const std::function<void(Point2 centre, double radius)>& leaf) {
    SplitMix random{seed};
    ifsPieces(ifs, place, random, leaf);
}

void drawIfs(Raster& r, const SimilarIfs& ifs, const Similarity& place, uint64_t seed) {
    forEachIfsLeaf(ifs, place, seed, [&](Point2 centre, double) { setPixelAt(r, centre); });
}

void drawPolyline(Raster& r, std::span<const Point2> vertices) {
    const auto pixel = [](Point2 p) {
        return std::array<int, 2>{static_cast<int>(std::floor(p.real())),
                                  static_cast<int>(std::floor(p.imag()))};
    };
    for (size_t i = 0; i < vertices.size(); ++i) {
        const auto b = pixel(vertices[i]);
        const auto a = i == 0 ? b : pixel(vertices[i - 1]);
        drawSegment(r, a[0], a[1], b[0], b[1]);
    }
}

std::vector<Point2> kochTypeVertices(double angle, int level) {
    const double ratio = 1 / (2 + 2 * std::cos(angle));
    // The tooth: from ratio along the segment, ratio long, turned by angle to the left
    // (-i on a raster for a segment to the right); it ends half-way along.
    const Point2 tooth = ratio + ratio * std::polar(1.0, -angle);
    std::vector<Point2> v{0.0, 1.0};
    for (int k = 0; k < level; ++k) {
        std::vector<Point2> next{v.front()};
        for (size_t i = 1; i < v.size(); ++i) {
            const Point2 a = v[i - 1], d = v[i] - v[i - 1];
            next.push_back(a + ratio * d);
            next.push_back(a + tooth * d);
            next.push_back(a + (1 - ratio) * d);
            next.push_back(v[i]);
        }
        v = std::move(next);
    }
    return v;
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

} // namespace

double weierstrass(double x, double b, double hurst) {
    // The terms from k on sum to at most b^(-kH) / (1 - b^(-H)).
    const double q = std::pow(b, -hurst);
    double sum = 0;
    for (double amplitude = 1, frequency = 1; amplitude > 1e-9 * (1 - q); amplitude *= q, frequency *= b) {
        sum += amplitude * std::cos(kTwoPi * std::fmod(frequency * x, 1.0));
    }
    return sum;
}

std::vector<Point2> weierstrassGraph(int b, double hurst, double height, double scale) {
    if (b < 2 || !(hurst > 0 && hurst < 1)) {
        throw std::invalid_argument("weierstrass graph: a whole b >= 2 and 0 < H < 1 needed");
    }
    // On the points i / n with n = b^m, W(x) = cos(2 pi x) + q W(b x) (q = b^(-H)) keeps to
    // the same points, as b i mod n: iterating it from W = 0, each round takes the error
    // down by q, to a hundredth of a pixel.
    size_t n = 1;
    while (static_cast<double>(n) < 1024 * scale) {
        n *= static_cast<size_t>(b);
    }
    const double q = std::pow(b, -hurst);
    std::vector<double> cosine(n), w(n, 0.0), next(n);
    for (size_t i = 0; i < n; ++i) {
        cosine[i] = std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
    }
    for (double error = 1 / (1 - q); error * height * scale > 0.01; error *= q) {
        for (size_t i = 0; i < n; ++i) {
            next[i] = cosine[i] + q * w[(static_cast<size_t>(b) * i) % n];
        }
        std::swap(w, next);
    }
    std::vector<Point2> v(n + 1);
    for (size_t i = 0; i <= n; ++i) {
        v[i] = {static_cast<double>(i) / static_cast<double>(n), w[i % n] * height};
    }
    return v;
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

SimilarIfs knownSetIfs(const std::string& family) {
    const auto grid = [](int base, const std::string& cells, double keep) {
        // The kept cells of a base x base grid on the unit square [0, 1]^2.
        SimilarIfs ifs{{}, {0.5, 0.5}, std::sqrt(0.5), keep};
        for (size_t i = 0; i < cells.size(); ++i) {
            if (cells[i] == '#') {
                ifs.maps.push_back(
                    {1.0 / base,
                     Point2(static_cast<double>(i % base), static_cast<double>(i / base)) / double(base)});
            }
        }
        return ifs;
    };
    const auto turned = [](double ratio, double degrees, Point2 to) {
        return Similarity{std::polar(ratio, degrees * kTwoPi / 360), to};
    };
    if (family == "dust0.3") {
        // Four corner squares of ratio 0.3 of the unit square, which they leave open and
        // disjoint: dimension ln 4 / ln(10 / 3) = 1.151433.
        return {{{0.3, 0}, {0.3, 0.7}, {0.3, {0, 0.7}}, {0.3, {0.7, 0.7}}}, {0.5, 0.5}, std::sqrt(0.5)};
    }
    if (family == "moran4") {
        // Four squares of ratios 0.45, 0.35, 0.25, 0.2 at disjoint places in the unit square:
        // Moran's equation 0.45^s + 0.35^s + 0.25^s + 0.2^s = 1, s = 1.201560.
        return {{{0.45, 0}, {0.35, 0.65}, {0.25, {0, 0.75}}, {0.2, {0.8, 0.8}}}, {0.5, 0.5}, std::sqrt(0.5)};
    }
    if (family == "twist3") {
        // Three disks of ratio 0.42, turned by 40, -109 and 149 degrees, at distance 0.55 from
        // the centre of the unit disk: they are disjoint (0.55 sqrt 3 > 2 x 0.42) and inside it
        // (0.55 + 0.42 < 1), so the open disk is an open set for the condition of the same
        // name and the dimension is ln 3 / ln(1 / 0.42) = 1.266411.
        return {{turned(0.42, 40, std::polar(0.55, 0.0)), turned(0.42, -109, std::polar(0.55, kTwoPi / 3)),
                 turned(0.42, 149, std::polar(0.55, 2 * kTwoPi / 3))},
                {0, 0},
                1};
    }
    if (family == "spin4") {
        // Disks of ratios 0.5, 0.3, 0.3, 0.2, turned by 37, -71, 123 and 200 degrees, disjoint
        // and inside the unit disk (the known-set test checks it): Moran's equation
        // 0.5^s + 2 x 0.3^s + 0.2^s = 1, s = 1.248317.
        return {{turned(0.5, 37, {-0.5, 0}), turned(0.3, -71, {0.45, 0.5}), turned(0.3, 123, {0.45, -0.5}),
                 turned(0.2, 200, {0.75, 0})},
                {0, 0},
                1};
    }
    if (family == "gasket-turned") {
        // The right-angled Sierpinski gasket: three halves of the unit square. log2 3.
        return grid(2,
                    "##"
                    "#.",
                    1);
    }
    if (family == "carpet-turned") {
        // The Sierpinski carpet: eight thirds. log3 8 = 1.892789.
        return grid(3, "####.####", 1);
    }
    if (family == "percolation") {
        // Fractal percolation: each of the 3 x 3 sub-squares of every kept square is kept with
        // probability 0.8, independently. Given that it survives (it dies out with probability
        // about 5e-7 here), its box dimension is almost surely ln(9 x 0.8) / ln 3 = 1.796886
        // (Falconer, Fractal Geometry, ch. 15; Mauldin & Williams 1986).
        return grid(3, "#########", 0.8);
    }
    throw std::invalid_argument("no similarity maps for " + family);
}

namespace {

// The placed families, in the order of the set.
struct PlacedFamily {
    const char* name;
    double dimension;
    bool deterministic;
};

const double kKochAngle = kTwoPi / 6;
const double kToothAngle = 80 * kTwoPi / 360;

std::vector<PlacedFamily> placedFamilies() {
    const auto ifs = [](const char* name, bool deterministic = true) {
        return PlacedFamily{name, ifsDimension(knownSetIfs(name)), deterministic};
    };
    return {
        ifs("dust0.3"),
        ifs("twist3"),
        ifs("moran4"),
        ifs("spin4"),
        ifs("gasket-turned"),
        ifs("carpet-turned"),
        ifs("percolation", false),
        // Koch's curve (log3 4 = 1.261860) and the Koch-type curve whose tooth rises at 80
        // degrees: four pieces of ratio 1 / (2 + 2 cos 80deg) = 0.426022, open set condition
        // as for Koch's (the teeth do not touch below 90 degrees), ln 4 / ln(2 + 2 cos 80deg)
        // = 1.624695.
        {"koch-turned", std::log(4.0) / std::log(3.0), true},
        {"koch80", std::log(4.0) / std::log(2 + 2 * std::cos(kToothAngle)), true},
        // Graphs of W(x) = sum b^(-kH) cos(2 pi b^k x): box dimension 2 - H for every b > 1
        // and 0 < H < 1 (Kaplan, Mallet-Paret & Yorke 1984; Falconer, Fractal Geometry,
        // example 11.3): b = 2, H = 0.5 gives 1.5; b = 3, H = 0.6 gives 1.4.
        {"weierstrass2", 1.5, true},
        {"weierstrass3", 1.4, true},
        // The graph of Brownian motion: box dimension 1.5 almost surely (Falconer, Fractal
        // Geometry, theorem 16.4).
        {"brownian", 1.5, false},
        // Smooth curves and filled shapes with smooth or polygonal boundaries.
        {"line", 1, true},
        {"circle", 1, true},
        {"blob-outline", 1, true},
        {"disk", 2, true},
        {"blob", 2, true},
        {"square-turned", 2, true},
    };
}

// The blob: r(phi) = 1 + 0.18 cos(3 phi + 0.4) + 0.1 sin(5 phi + 1.3), a smooth star-shaped
// boundary (r between 0.72 and 1.28).
double blobRadius(double phi) {
    return 1 + 0.18 * std::cos(3 * phi + 0.4) + 0.1 * std::sin(5 * phi + 1.3);
}

// Extent, angle and offsets of every placed picture come from one generator per family and
// size, so that changing one family leaves the others' pictures as they are.
KnownFractal placedPicture(const PlacedFamily& family, size_t familyIndex, int sizeIndex) {
    SplitMix random{0xC0FFEEull * (familyIndex + 1) + static_cast<uint64_t>(sizeIndex) * 0x9E37ull};
    const auto uniform = [&] { return static_cast<double>(random.next() >> 11) * 0x1p-53; };
    constexpr std::array<double, 3> kBase = {820, 1850, 3620};
    KnownFractal f;
    f.family = family.name;
    f.dimension = family.dimension;
    f.deterministic = family.deterministic;
    f.aligned = false;
    f.extent = kBase[static_cast<size_t>(sizeIndex)] * (1 + 0.07 * uniform());
    f.angle = 360 * uniform();
    f.offsetX = uniform();
    f.offsetY = uniform();
    f.margin = 2 + static_cast<int>(random.next() % 30);
    f.seed = random.next();
    f.size = static_cast<int>(std::lround(f.extent));
    f.name = f.family + "-" + std::to_string(f.size);
    return f;
}

} // namespace

std::vector<KnownFractal> knownFractals() {
    const double triangle = std::log2(3.0);
    const double carpet = logRatio(8, 3);
    const double koch = logRatio(4, 3);
    std::vector<KnownFractal> set;
    const std::vector<PlacedFamily> families = placedFamilies();
    for (size_t i = 0; i < families.size(); ++i) {
        for (int size = 0; size < 3; ++size) {
            set.push_back(placedPicture(families[i], i, size));
        }
    }
    const std::vector<KnownFractal> aligned = {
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
    set.insert(set.end(), aligned.begin(), aligned.end());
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

// The vertices of a placed curve in its own coordinates, pieces finer than a pixel at the
// given scale (pixels per unit).
std::vector<Point2> curveVertices(const KnownFractal& f, double scale) {
    const auto levelFor = [&](double ratio) {
        int level = 0;
        for (double piece = scale; piece > 1; piece *= ratio) {
            ++level;
        }
        return level;
    };
    std::vector<Point2> v;
    if (f.family == "koch-turned" || f.family == "koch80") {
        const double angle = f.family == "koch80" ? kToothAngle : kKochAngle;
        return kochTypeVertices(angle, levelFor(1 / (2 + 2 * std::cos(angle))));
    }
    if (f.family == "brownian") {
        // A random walk of 0.7 scale^2 Gaussian steps scaled to a height of 0.7: its range is
        // about 1.6 sqrt(steps) steps, so a step is about 0.7 scale / (1.6 x 0.84 scale), under
        // half a pixel, and the walk between two vertices (a Brownian bridge as wide as a
        // step) stays within about a pixel of the segment joining them.
        SplitMix random{f.seed};
        const auto uniform = [&] { return (static_cast<double>(random.next() >> 11) + 0.5) * 0x1p-53; };
        const size_t steps = static_cast<size_t>(std::ceil(0.7 * scale * scale));
        std::vector<double> walk{0};
        for (size_t i = 0; i < steps; ++i) {
            // Box-Muller.
            walk.push_back(walk.back() + std::sqrt(-2 * std::log(uniform())) * std::cos(kTwoPi * uniform()));
        }
        const auto [low, high] = std::minmax_element(walk.begin(), walk.end());
        const double mid = (*low + *high) / 2, to = 0.7 / (*high - *low);
        for (size_t i = 0; i < walk.size(); ++i) {
            v.emplace_back(static_cast<double>(i) / static_cast<double>(steps), (walk[i] - mid) * to);
        }
        return v;
    }
    if (f.family == "weierstrass2" || f.family == "weierstrass3") {
        const int b = f.family == "weierstrass2" ? 2 : 3;
        const double hurst = f.family == "weierstrass2" ? 0.5 : 0.6;
        // |W| <= 1 / (1 - b^(-H)): the graph lies in [0, 1] x [-0.35, 0.35].
        return weierstrassGraph(b, hurst, 0.35 * (1 - std::pow(b, -hurst)), scale);
    }
    if (f.family == "line") {
        return {0.0, 1.0};
    }
    // The circle and the blob's outline: chords of at most half a pixel.
    const bool blob = f.family == "blob-outline";
    const size_t n = static_cast<size_t>(std::ceil(2 * kTwoPi * scale * (blob ? 2.5 : 1)));
    for (size_t i = 0; i <= n; ++i) {
        const double phi = kTwoPi * static_cast<double>(i % n) / static_cast<double>(n);
        v.push_back(std::polar(blob ? blobRadius(phi) : 1.0, phi));
    }
    return v;
}

Raster placedRaster(const KnownFractal& f) {
    const int side = static_cast<int>(std::ceil(f.extent + 2 * f.margin + 1));
    Raster r(side, side);
    const Point2 middle{f.margin + f.extent / 2 + f.offsetX, f.margin + f.extent / 2 + f.offsetY};
    // The place that takes the disk (centre, radius) of the set's own coordinates to the
    // disk of diameter extent around middle, turned by angle.
    const auto place = [&](Point2 centre, double radius) {
        const Point2 a = std::polar(f.extent / (2 * radius), f.angle * kTwoPi / 360);
        return Similarity{a, middle - a * centre};
    };
    const bool ifs = f.family == "dust0.3" || f.family == "twist3" || f.family == "moran4" ||
                     f.family == "spin4" || f.family == "gasket-turned" || f.family == "carpet-turned" ||
                     f.family == "percolation";
    if (ifs) {
        const SimilarIfs maps = knownSetIfs(f.family);
        drawIfs(r, maps, place(maps.centre, maps.radius), f.seed);
        return r;
    }
    // Filled shapes: a pixel is set when its centre is inside.
    const auto fill = [&](Point2 centre, double radius, const auto& inside) {
        const Similarity p = place(centre, radius);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (inside((Point2(x + 0.5, y + 0.5) - p.b) / p.a)) {
                    r.set(x, y);
                }
            }
        }
    };
    if (f.family == "disk") {
        fill(0, 1, [](Point2 z) { return std::norm(z) <= 1; });
        return r;
    }
    if (f.family == "blob") {
        fill(0, 1.28, [](Point2 z) { return std::abs(z) <= blobRadius(std::arg(z)); });
        return r;
    }
    if (f.family == "square-turned") {
        fill({0.5, 0.5}, std::sqrt(0.5),
             [](Point2 z) { return z.real() >= 0 && z.real() <= 1 && z.imag() >= 0 && z.imag() <= 1; });
        return r;
    }
    // Curves: the holding disk from the vertices themselves (the middle of their bounds).
    const double guess = f.extent; // a unit of the curves' coordinates is at most about extent
    std::vector<Point2> v = curveVertices(f, guess);
    double left = v[0].real(), right = left, top = v[0].imag(), bottom = top;
    for (const Point2& z : v) {
        left = std::min(left, z.real());
        right = std::max(right, z.real());
        top = std::min(top, z.imag());
        bottom = std::max(bottom, z.imag());
    }
    const Point2 centre{(left + right) / 2, (top + bottom) / 2};
    double radius = 0;
    for (const Point2& z : v) {
        radius = std::max(radius, std::abs(z - centre));
    }
    const Similarity p = place(centre, radius);
    for (Point2& z : v) {
        z = p(z);
    }
    drawPolyline(r, v);
    return r;
}

} // namespace

Raster knownFractalRaster(const KnownFractal& fractal) {
    if (!fractal.aligned) {
        return placedRaster(fractal);
    }
    Raster bare = bareRaster(fractal);
    if (fractal.margin == 0) {
        return bare;
    }
    const int m = fractal.margin;
    Raster r(bare.width + 2 * m, bare.height + 2 * m);
    for (int y = 0; y < bare.height; ++y) {
        std::copy_n(bare.on.begin() + static_cast<std::ptrdiff_t>(y) * bare.width, bare.width,
                    r.on.begin() + static_cast<std::ptrdiff_t>(y + m) * r.width + m);
    }
    return r;
}

} // namespace testkit
