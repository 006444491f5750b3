// SPDX-License-Identifier: GPL-2.0-or-later
// The placed known sets the accuracy bench measures (testkit/known_fractals.h): Moran's
// equation, the similarity maps' open sets, every piece drawn, polylines connected, the
// Weierstrass graph, and every placed picture whole inside its raster.
//
//   build/tests/decoder_known_sets_test
#include <testkit/known_fractals.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testkit::Point2;

TEST(MoranDimension, SolvesTheEquationForKnownRatios) {
    struct Row {
        const char* name;
        std::vector<double> ratios;
        double keep;
        double want;
    };
    const std::vector<Row> rows = {
        {"four thirds (Koch)", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3}, 1, std::log(4.0) / std::log(3.0)},
        {"two halves", {0.5, 0.5}, 1, 1},
        {"a half and two quarters", {0.5, 0.25, 0.25}, 1, 1},
        {"golden: 1/2 and 1/4", {0.5, 0.25}, 1, std::log((1 + std::sqrt(5.0)) / 2) / std::log(2.0)},
        {"percolation 3 x 3, p = 0.8", std::vector<double>(9, 1.0 / 3), 0.8, std::log(7.2) / std::log(3.0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(testkit::moranDimension(row.ratios, row.keep), row.want, 1e-11);
    }
    EXPECT_THROW(testkit::moranDimension(std::vector<double>{0.5, 1.0}), std::invalid_argument);
    EXPECT_THROW(testkit::moranDimension(std::vector<double>{0.5, 0.5}, 0.5), std::invalid_argument);
    EXPECT_THROW(testkit::moranDimension(std::vector<double>{}), std::invalid_argument);
}

const std::vector<std::string> kIfsFamilies = {"dust0.3",       "twist3",        "moran4",     "spin4",
                                               "gasket-turned", "carpet-turned", "percolation"};

// The open set condition with the holding disk (or the unit square) as the open set: every
// map takes it into itself, and the images do not overlap.
TEST(KnownSetIfs, PiecesStayInsideTheirSetAndDoNotOverlap) {
    for (const std::string& family : kIfsFamilies) {
        SCOPED_TRACE(family);
        const testkit::SimilarIfs ifs = testkit::knownSetIfs(family);
        const bool squares = ifs.radius < 1; // the grid families live on the unit square
        for (size_t i = 0; i < ifs.maps.size(); ++i) {
            const testkit::Similarity& m = ifs.maps[i];
            EXPECT_LE(std::abs(m(ifs.centre) - ifs.centre) + std::abs(m.a) * ifs.radius, ifs.radius + 1e-12);
            for (size_t j = 0; j < i; ++j) {
                const testkit::Similarity& n = ifs.maps[j];
                if (squares) {
                    // Unturned squares [b, b + a]: their interiors must not meet.
                    ASSERT_EQ(m.a.imag(), 0);
                    const bool apartX = m.b.real() + m.a.real() <= n.b.real() + 1e-12 ||
                                        n.b.real() + n.a.real() <= m.b.real() + 1e-12;
                    const bool apartY = m.b.imag() + m.a.real() <= n.b.imag() + 1e-12 ||
                                        n.b.imag() + n.a.real() <= m.b.imag() + 1e-12;
                    EXPECT_TRUE(apartX || apartY) << "pieces " << j << " and " << i;
                } else {
                    EXPECT_GE(std::abs(m(ifs.centre) - n(ifs.centre)),
                              (std::abs(m.a) + std::abs(n.a)) * ifs.radius)
                        << "pieces " << j << " and " << i;
                }
            }
        }
    }
    EXPECT_THROW(testkit::knownSetIfs("circle"), std::invalid_argument);
}

// Every piece of a generation a few pixels across holds a set pixel, and every set pixel lies
// in (a pixel from) such a piece: nothing lost, nothing stray. The pieces are composed here,
// apart from the drawing's own recursion.
TEST(KnownSetIfs, EveryPieceGetsItsPixelsAndNoPixelIsStray) {
    for (const char* family : {"dust0.3", "twist3", "moran4", "spin4", "gasket-turned"}) {
        SCOPED_TRACE(family);
        const testkit::SimilarIfs ifs = testkit::knownSetIfs(family);
        const int side = 300;
        // Turned by 0.7 rad, the holding disk 290 px across, centred at a fractional place.
        const Point2 a = std::polar(290 / (2 * ifs.radius), 0.7);
        const testkit::Similarity place{a, Point2(150.37, 149.81) - a * ifs.centre};
        testkit::Raster r(side, side);
        testkit::drawIfs(r, ifs, place);
        std::vector<testkit::Similarity> pieces{place}, next;
        // Split until every piece's disk is at most 3 px across.
        for (bool split = true; split;) {
            split = false;
            next.clear();
            for (const testkit::Similarity& p : pieces) {
                if (std::abs(p.a) * ifs.radius > 1.5) {
                    split = true;
                    for (const testkit::Similarity& m : ifs.maps) {
                        next.push_back(p.after(m));
                    }
                } else {
                    next.push_back(p);
                }
            }
            std::swap(pieces, next);
        }
        const auto near = [](Point2 pixel, Point2 centre, double radius) {
            return std::abs(pixel - centre) <=
                   radius + 1.0; // the pixel's centre is within 0.71 of its points
        };
        for (const testkit::Similarity& p : pieces) {
            const Point2 c = p(ifs.centre);
            const double radius = std::abs(p.a) * ifs.radius;
            bool found = false;
            for (int y = static_cast<int>(c.imag() - radius) - 2; y <= c.imag() + radius + 2 && !found; ++y) {
                for (int x = static_cast<int>(c.real() - radius) - 2; x <= c.real() + radius + 2 && !found;
                     ++x) {
                    found = x >= 0 && y >= 0 && x < side && y < side && r.at(x, y) &&
                            near(Point2(x + 0.5, y + 0.5), c, radius);
                }
            }
            ASSERT_TRUE(found) << "a piece at (" << c.real() << ", " << c.imag() << ") has no pixel";
        }
        size_t stray = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (!r.at(x, y)) {
                    continue;
                }
                bool inside = false;
                for (const testkit::Similarity& p : pieces) {
                    inside =
                        inside || near(Point2(x + 0.5, y + 0.5), p(ifs.centre), std::abs(p.a) * ifs.radius);
                }
                stray += inside ? 0 : 1;
            }
        }
        EXPECT_EQ(stray, 0u);
    }
}

// The 8-connected components of a raster's set pixels.
int components(const testkit::Raster& r) {
    std::vector<uint8_t> seen(r.on.size(), 0);
    int count = 0;
    std::vector<std::pair<int, int>> stack;
    for (int y0 = 0; y0 < r.height; ++y0) {
        for (int x0 = 0; x0 < r.width; ++x0) {
            if (!r.at(x0, y0) || seen[static_cast<size_t>(y0) * r.width + x0]) {
                continue;
            }
            ++count;
            stack.assign(1, {x0, y0});
            seen[static_cast<size_t>(y0) * r.width + x0] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int u = x + dx, v = y + dy;
                        if (u >= 0 && v >= 0 && u < r.width && v < r.height && r.at(u, v) &&
                            !seen[static_cast<size_t>(v) * r.width + u]) {
                            seen[static_cast<size_t>(v) * r.width + u] = 1;
                            stack.push_back({u, v});
                        }
                    }
                }
            }
        }
    }
    return count;
}

TEST(Polyline, TurnedCurvesAreOneEightConnectedPieceOfThinLine) {
    // A Koch curve turned by 1.1 rad from a fractional start.
    std::vector<Point2> koch = testkit::kochTypeVertices(std::acos(-1.0) / 3, 6);
    for (Point2& z : koch) {
        z = std::polar(300.0, 1.1) * z + Point2(200.3, 40.7);
    }
    testkit::Raster k(420, 420);
    testkit::drawPolyline(k, koch);
    EXPECT_EQ(components(k), 1);
    // Thin: no more pixels than the curve's length in pixels (4^6 segments of 300 / 3^6 px)
    // and one per vertex.
    EXPECT_LE(k.count(), static_cast<size_t>(300 * std::pow(4.0 / 3, 6)) + koch.size());
    // Every member of the set drawn as a polyline, at its smallest size.
    for (const testkit::KnownFractal& f : testkit::knownFractals()) {
        const bool curve = f.family == "koch-turned" || f.family == "koch80" || f.family == "line" ||
                           f.family == "circle" || f.family == "blob-outline" || f.family == "weierstrass2" ||
                           f.family == "brownian";
        if (curve && f.size < 1000) {
            SCOPED_TRACE(f.name);
            EXPECT_EQ(components(testkit::knownFractalRaster(f)), 1);
        }
    }
}

TEST(KochType, VerticesAreFourPiecesOfTheRatioPerLevel) {
    for (const double degrees : {60.0, 80.0}) {
        SCOPED_TRACE(degrees);
        const double angle = degrees * std::acos(-1.0) / 180;
        const std::vector<Point2> v = testkit::kochTypeVertices(angle, 3);
        ASSERT_EQ(v.size(), 65u);
        EXPECT_EQ(v.front(), Point2(0, 0));
        EXPECT_NEAR(std::abs(v.back() - Point2(1, 0)), 0, 1e-15);
        const double piece = std::pow(1 / (2 + 2 * std::cos(angle)), 3);
        for (size_t i = 1; i < v.size(); ++i) {
            EXPECT_NEAR(std::abs(v[i] - v[i - 1]), piece, 1e-12);
        }
        // The first tooth rises above the base line (upwards on a raster: negative y).
        EXPECT_LT(v[32].imag(), 0);
    }
}

TEST(Weierstrass, GraphFromTheFunctionalEquationMatchesTheSeries) {
    for (const int b : {2, 3}) {
        SCOPED_TRACE(b);
        const double scale = 5; // n = b^m >= 5120 points; error below 0.01 / scale
        const std::vector<Point2> v = testkit::weierstrassGraph(b, 0.5, 1, scale);
        ASSERT_GE(v.size(), 5121u);
        EXPECT_EQ(v.back().real(), 1);
        for (size_t i = 0; i < v.size(); i += 97) {
            EXPECT_NEAR(v[i].imag(), testkit::weierstrass(v[i].real(), b, 0.5), 0.01 / scale) << v[i].real();
        }
    }
    // W(0) is the whole sum of the amplitudes, 1 / (1 - 2^(-1/2)).
    EXPECT_NEAR(testkit::weierstrass(0, 2, 0.5), 1 / (1 - std::sqrt(0.5)), 1e-8);
}

TEST(KnownSets, PlacedFamiliesHaveThreeSizesAndFitWholeInTheirPictures) {
    std::vector<std::string> families;
    for (const testkit::KnownFractal& f : testkit::knownFractals()) {
        if (f.aligned) {
            continue;
        }
        if (families.empty() || families.back() != f.family) {
            families.push_back(f.family);
        }
        EXPECT_GE(f.extent, 800) << f.name;
        EXPECT_LE(f.extent + 2 * f.margin + 1, 4000) << f.name;
        EXPECT_GT(f.dimension, 0.99) << f.name;
        EXPECT_LE(f.dimension, 2) << f.name;
        if (f.size < 1000) {
            // The set, not clipped by the raster's border, and centred where it was placed.
            SCOPED_TRACE(f.name);
            const testkit::Raster r = testkit::knownFractalRaster(f);
            int left = r.width, right = -1, top = r.height, bottom = -1;
            for (int y = 0; y < r.height; ++y) {
                for (int x = 0; x < r.width; ++x) {
                    if (r.at(x, y)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            }
            EXPECT_GE(std::min(left, top), f.margin - 1);
            EXPECT_LE(std::max(right, bottom), f.margin + f.extent + 1);
            EXPECT_GE(std::max(right - left, bottom - top), f.extent / 3); // not a stray speck
        }
    }
    EXPECT_EQ(families.size(), 18u);
    EXPECT_EQ(testkit::knownFractals().size(), 3 * families.size() + 32); // the aligned part stays whole
}

TEST(KnownSets, FilledDiskHasItsArea) {
    for (const testkit::KnownFractal& f : testkit::knownFractals()) {
        if (f.family == "disk") {
            SCOPED_TRACE(f.name);
            const double radius = f.extent / 2;
            const double area = std::acos(-1.0) * radius * radius;
            EXPECT_NEAR(static_cast<double>(testkit::knownFractalRaster(f).count()), area, 4 * radius);
        }
    }
}

} // namespace
