// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The set of known fractals the scaling-range rule, its interval and the accuracy table are
// measured on: many constructions, sizes and placements, all made by code here, none stored.

#include <testkit/fractals.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace testkit {

/// A self-similar set made of `keep` cells of a base x base grid, repeated in every kept
/// cell down to the pixel: row-major, '#' keeps a cell. Dimension ln(keep) / ln(base).
struct GridPattern {
    int base = 3;
    std::string cells;
};

/// Renders the pattern on a side x side square: the cells are subdivided in real
/// coordinates until they are smaller than a pixel, and each smallest cell sets the pixel
/// under its centre. For side a power of base this is exact, cell for cell; other sides
/// give the same set drawn at a scale that does not line up with the pixels.
Raster gridFractal(const GridPattern& pattern, int side);

/// The same construction, but every cell keeps `keep` of its base x base sub-cells chosen
/// at random (a fixed seed): each instance has dimension ln(keep) / ln(base) exactly.
Raster randomGridFractal(int base, int keep, int side, uint64_t seed);

/// The Sierpinski gasket with its right angle at the top left, drawn on a side x side square
/// of any size by halving in real coordinates (sierpinskiTriangle is the exact form for
/// powers of two). Dimension log2(3).
Raster sierpinskiGasket(int side);

/// The quadratic Koch curve of eight segments a quarter as long (the Minkowski sausage),
/// on a base line width pixels long. Dimension 1.5.
Raster minkowskiSausage(int width);

/// A point of the plane as x + iy (x to the right, y downwards on a raster).
using Point2 = std::complex<double>;

/// z -> a z + b: a similarity of ratio |a|, turned by arg a.
struct Similarity {
    Point2 a{1, 0};
    Point2 b{0, 0};
    Point2 operator()(Point2 z) const { return a * z + b; }
    /// This map after inner: z -> this(inner(z)).
    Similarity after(const Similarity& inner) const { return {a * inner.a, a * inner.b + b}; }
};

/// A set made of smaller copies of itself: the attractor of maps, each a similarity. Every
/// map takes the disk (centre, radius) into itself, so the attractor lies in that disk.
/// keep < 1 makes it random: every piece of every generation is kept with probability keep,
/// independently (with maps the cells of an M x M grid, fractal percolation).
struct SimilarIfs {
    std::vector<Similarity> maps;
    Point2 centre{0, 0};
    double radius = 1;
    double keep = 1;
};

/// Solves Moran's equation keep * sum r_i^s = 1 for s (bisection to 1e-13). With keep = 1
/// and the open set condition it is the dimension of a self-similar set of ratios r_i
/// (Moran 1946, Hutchinson 1981); with keep < 1 the almost-sure dimension of the random
/// construction given that it survives (Falconer 1986, Mauldin & Williams 1986). Throws
/// std::invalid_argument unless every ratio is in (0, 1) and keep * count > 1.
double moranDimension(std::span<const double> ratios, double keep = 1);

/// The dimension of ifs from its maps' ratios |a| (moranDimension).
double ifsDimension(const SimilarIfs& ifs);

/// Draws ifs placed on r by place (its own coordinates to pixel coordinates; pixel (i, j)
/// covers [i, i + 1) x [j, j + 1)). Every piece is split into its sub-pieces until the
/// disk that holds it lies inside one pixel, which is then set (the piece has a point there),
/// or until that disk is less than a quarter pixel across, when the pixel under its centre
/// is set. So every piece of the finest generation gets a pixel, and a pixel is set only
/// where the set comes within a quarter pixel. seed drives the random pieces (keep < 1).
void drawIfs(Raster& r, const SimilarIfs& ifs, const Similarity& place, uint64_t seed = 0);

/// The pieces drawIfs ends at, as (centre, radius) disks in pixel coordinates.
void forEachIfsLeaf(const SimilarIfs& ifs, const Similarity& place, uint64_t seed,
                    const std::function<void(Point2 centre, double radius)>& leaf);

/// A 1-px polyline: each vertex sets the pixel that holds it and Bresenham's line joins the
/// pixels of consecutive vertices, so the pixels are 8-connected.
void drawPolyline(Raster& r, std::span<const Point2> vertices);

/// A Koch-type curve from 0 to 1: each segment becomes four of ratio 1 / (2 + 2 cos angle)
/// (angle in radians, 0 < angle < pi / 2), the middle two meeting in a tooth on the left of
/// the segment (upwards on a raster for a segment to the right), repeated level times.
/// angle = pi / 3 is the Koch curve. Dimension ln 4 / ln(2 + 2 cos angle).
std::vector<Point2> kochTypeVertices(double angle, int level);

/// W(x) = sum over k >= 0 of b^(-kH) cos(2 pi b^k x), b > 1, 0 < H < 1, the Weierstrass
/// function, to within 1e-9 of the whole series.
double weierstrass(double x, double b, double hurst);

/// The graph of weierstrass(x, b, hurst) * height over x in [0, 1] (b whole) as the vertices
/// of a polyline: W at the n + 1 points i / n, n = b^m at least 1024 * scale, to within a
/// hundredth of a unit / scale. At scale pixels per unit, W moves by about a pixel at most
/// between neighbouring vertices, so the polyline is the graph to within about a pixel.
std::vector<Point2> weierstrassGraph(int b, double hurst, double height, double scale);

/// The maps of the placed self-similar and random families of the set ("dust0.3", "twist3",
/// "moran4", "spin4", "gasket-turned", "carpet-turned", "percolation"). Throws
/// std::invalid_argument for any other name.
SimilarIfs knownSetIfs(const std::string& family);

/// One picture of the set.
struct KnownFractal {
    std::string name;   ///< family-size, "+m" when placed m pixels from the corner
    std::string family; ///< e.g. "carpet"
    double dimension = 0;
    bool deterministic = true; ///< false for the random constructions
    int size = 0;              ///< the set's own width in pixels (rounded, for the placed sets)
    int margin = 0;            ///< empty pixels left of and above the set (and right of and below it)
    /// Drawn on the pixel grid (the grid patterns at the corner or a whole margin away), or
    /// placed: turned by angle, scaled to extent and put at a fractional offset.
    bool aligned = true;
    double extent = 0;  ///< placed sets: the diameter, in pixels, of the disk that holds the set
    double angle = 0;   ///< placed sets: the turn, in degrees
    double offsetX = 0; ///< placed sets: the disk's centre is at margin + extent / 2 + offset
    double offsetY = 0;
    uint64_t seed = 0; ///< placed sets: of the random constructions
};

/// The whole set, in a fixed order. First the placed part (aligned false): eighteen families
/// turned by arbitrary angles, at three sizes of 800 to 4000 px and fractional offsets each:
/// self-similar dusts of ratios 0.3 and 0.42 (turned pieces), two sets of unequal ratios
/// (Moran's equation), the gasket and the carpet turned, fractal percolation, the Koch curve
/// and a Koch-type curve of tooth angle 80 degrees as 1-px polylines, two Weierstrass graphs and a
/// Brownian graph, a line, a circle, a smooth blob's outline, a filled disk, blob and square.
/// Then the aligned part: ten grid families (triangle, gasket, carpet, Vicsek cross, Cantor
/// dust of ratio 1/3, dusts of ratio 1/4 and 1/5, Koch curve, Minkowski sausage, random
/// carpet), plus the filled square and two straight lines; each at two or more sizes, some
/// not a power of 2 or 3, some away from the picture's corner.
std::vector<KnownFractal> knownFractals();

/// The picture of one member, margin included.
Raster knownFractalRaster(const KnownFractal& fractal);

} // namespace testkit
