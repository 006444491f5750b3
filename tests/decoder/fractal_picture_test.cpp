// SPDX-License-Identifier: GPL-2.0-or-later
// The fractal rasters that the benchmarks and the sample picture are made from: their
// pixel counts, and a raster written as a BMP decodes to exactly its set pixels.
//
//   build/tests/decoder_fractal_picture_test
#include "test_util.h"

#include <testkit/fractals.h>

using namespace fixtures;

namespace {

// The wanted counts follow from the construction: doubling the triangle's side triples its pixels,
// and tripling the carpet's side multiplies them by 8. The diagonal and slant have as many pixels
// as their side argument.
TEST(FractalRaster, CountsMatchTheirConstruction) {
    struct Row {
        const char* name;
        testkit::Raster raster;
        size_t want;
    };
    const std::vector<Row> rows = {
        {"triangle 2^6", testkit::sierpinskiTriangle(64), 729}, // 3^6
        {"carpet 3^4", testkit::sierpinskiCarpet(81), 4096},    // 8^4
        {"square", testkit::filledSquare(10), 100},
        {"diagonal", testkit::diagonalLine(50), 50},
        {"slant", testkit::slantLine(31), 31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.raster.count(), row.want);
    }
}

TEST(FractalRaster, TriangleIsTheSetWhoseColumnAndRowFromTheBottomShareNoBit) {
    const testkit::Raster r = testkit::sierpinskiTriangle(32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // 31 - y counts rows from the bottom. The bottom row gives 0, so all 32 columns are
            // set; the top row gives 31, which shares a bit with each column but 0.
            EXPECT_EQ(r.at(x, y), (x & (31 - y)) == 0) << "(" << x << ", " << y << ")";
        }
    }
}

TEST(FractalRaster, AsBmpDecodesToItsSetPixelsBlackOnWhite) {
    for (const testkit::Raster& r : {testkit::sierpinskiTriangle(16), testkit::kochCurve(27)}) {
        const decoder::Picture p = decode(testkit::rasterBmp(r));
        // The sizes are asserted first, because the loops below index the decoded picture by the
        // raster's width and height.
        ASSERT_EQ(p.width, r.width);
        ASSERT_EQ(p.height, r.height);
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                EXPECT_EQ(rgbAt(p, x, y), r.at(x, y) ? 0x000000u : 0xFFFFFFu) << "(" << x << ", " << y << ")";
            }
        }
    }
}

} // namespace
