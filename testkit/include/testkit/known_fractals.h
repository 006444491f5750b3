#pragma once
// The set of known fractals the scaling-range rule, its interval and the accuracy table are
// measured on: many constructions, sizes and placements, all made by code here, none stored.

#include <testkit/fractals.h>

#include <cstdint>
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

/// One picture of the set.
struct KnownFractal {
    std::string name;   ///< family-size, "+m" when placed m pixels from the corner
    std::string family; ///< e.g. "carpet"
    double dimension = 0;
    bool deterministic = true; ///< false for the random constructions
    int size = 0;              ///< the set's own width in pixels
    int margin = 0;            ///< empty pixels left of and above the set (and right of and below it)
};

/// The whole set, in a fixed order: ten families (triangle, gasket, carpet, Vicsek cross,
/// Cantor dust of ratio 1/3, dusts of ratio 1/4 and 1/5, Koch curve, Minkowski sausage,
/// random carpet), plus the filled square and two straight lines; each at two or more
/// sizes, some not a power of 2 or 3, some away from the picture's corner.
std::vector<KnownFractal> knownFractals();

/// The picture of one member, margin included.
Raster knownFractalRaster(const KnownFractal& fractal);

} // namespace testkit
