// SPDX-License-Identifier: GPL-2.0-or-later
// Accuracy on 3-D sets made by code, drawn into voxels and measured as boxdim measures a
// volume (measure::measureMask on the voxels, epsilon 1, factor 2, the estimators' 16
// origins): the Menger sponge, the 3-D Cantor dust and the Sierpinski tetrahedron, each
// on the voxel grid, turned and at a scale that is no power of its factor; filled balls
// (3), hollow balls (2) and planes at an angle (2).
//   volume_accuracy [--markdown] [--jobs J] [--passes FILE] [--scale K] [--only TEXT]
// (J: 4 unless given; K: every size K times the smallest table's, 2 unless given, so that the
// volumes are 314-1265 voxels across, as micro-CT volumes are; TEXT: only the sets whose names
// hold it)
// Per set: the exact dimension; the grid-free estimate (the product's headline, the table's
// "grid_free") with its interval and error; boxdim's scaling-range slope with its interval
// and error. The summary: median and largest |error| and how often each interval holds the
// exact value. --passes FILE writes every set's passes as CSV (set, exact dimension, eps, the
// mean count over the 16 origins, the least count), for trying other rules on the whole set.
#include "bench_stats.h"

#include <measure/mask_counter.h>
#include <measure/measurement.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::largest;
using bench::median;
using bench::percent;

using Point = std::array<double, 3>;

struct Set {
    std::string name;
    double dimension;
    measure::BitMask mask;
};

// A rotation by the angles a (about z), b (about y), c (about x).
std::array<Point, 3> rotation(double a, double b, double c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    return {{{ca * cb, ca * sb * sc - sa * cc, ca * sb * cc + sa * sc},
             {sa * cb, sa * sb * sc + ca * cc, sa * sb * cc - ca * sc},
             {-sb, cb * sc, cb * cc}}};
}

// Which pieces of a level a digit set keeps: the piece whose base-`ratio` digits along the
// three axes are d (each 0 .. ratio - 1). Menger sponge: no two digits equal 1; 3-D Cantor
// dust: no digit equals 1; Sierpinski tetrahedron (corners at the origin and the three unit
// points, base 2): no two digits equal 1.
using Pieces = std::function<bool(const std::array<int, 3>& d)>;

bool mengerPiece(const std::array<int, 3>& d) {
    return (d[0] == 1) + (d[1] == 1) + (d[2] == 1) < 2;
}

bool cantorPiece(const std::array<int, 3>& d) {
    return d[0] != 1 && d[1] != 1 && d[2] != 1;
}

bool tetrahedronPiece(const std::array<int, 3>& d) {
    return d[0] + d[1] + d[2] < 2;
}

// Where a set's pieces go: the unit cube's point p lands in the volume at turn (p - 0.5)
// size about the volume's centre, moved by the shift (voxel x spans [x, x + 1)); and back.
struct Placement {
    std::array<Point, 3> turn;
    double size;
    double centre;
    Point shift;
    Point into(const Point& p) const {
        Point v{};
        for (int i = 0; i < 3; ++i) {
            v[i] =
                (turn[i][0] * (p[0] - 0.5) + turn[i][1] * (p[1] - 0.5) + turn[i][2] * (p[2] - 0.5)) * size +
                centre + shift[i];
        }
        return v;
    }
    // The point of the unit cube at a voxel's centre (as drawSelfSimilar takes it back).
    Point back(int32_t x, int32_t y, int32_t z) const {
        const Point v{x + 0.5 - centre - shift[0], y + 0.5 - centre - shift[1], z + 0.5 - centre - shift[2]};
        Point p{};
        for (int i = 0; i < 3; ++i) {
            p[i] = (turn[0][i] * v[0] + turn[1][i] * v[1] + turn[2][i] * v[2]) / size + 0.5;
        }
        return p;
    }
};

// Every piece is split until it is under half a voxel across, and then sets the voxel under
// its centre, so that every piece of the set gets its voxel and no voxel is set that holds no
// piece (as the known sets in pictures are drawn, testkit/known_fractals.h).
void markPieces(measure::BitMask& mask, const Placement& place, int ratio, const Pieces& kept, Point corner,
                double cell) {
    if (cell * place.size < 0.5) {
        const Point mid = place.into({corner[0] + cell / 2, corner[1] + cell / 2, corner[2] + cell / 2});
        const int32_t side = mask.width();
        const auto at = [&](int i) { return static_cast<int32_t>(std::floor(mid[i])); };
        if (at(0) >= 0 && at(0) < side && at(1) >= 0 && at(1) < side && at(2) >= 0 && at(2) < side) {
            mask.set(at(0), at(1), at(2));
        }
        return;
    }
    const double sub = cell / ratio;
    for (int a = 0; a < ratio; ++a) {
        for (int b = 0; b < ratio; ++b) {
            for (int c = 0; c < ratio; ++c) {
                if (kept({a, b, c})) {
                    markPieces(mask, place, ratio, kept,
                               {corner[0] + a * sub, corner[1] + b * sub, corner[2] + c * sub}, sub);
                }
            }
        }
    }
}

// A self-similar set of `size` voxels across (ratio: its scale factor), turned by turn and
// moved by a fraction of a voxel, drawn piece by piece (markPieces).
Set drawSelfSimilar(const std::string& name, double dimension, const Pieces& kept, double ratio, double size,
                    const std::array<Point, 3>& turn, double shift) {
    const bool turned = turn[0][0] != 1.0 || turn[1][1] != 1.0;
    const auto side = static_cast<int32_t>(std::ceil(size * (turned ? std::sqrt(3.0) : 1.0))) + 2;
    measure::BitMask mask(side, side, side);
    const double centre = side / 2.0;
    const Placement place{turn, size, centre, {shift, shift * 0.7, shift * 0.3}};
    markPieces(mask, place, static_cast<int>(ratio), kept, {0, 0, 0}, 1.0);
    return {name, dimension, std::move(mask)};
}

// A ball of radius r, filled (3) or its shell one voxel thick (2).
Set drawBall(const std::string& name, double r, bool hollow) {
    const auto side = static_cast<int32_t>(std::ceil(2 * r)) + 4;
    measure::BitMask mask(side, side, side);
    const double c = side / 2.0 + 0.17;
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t y = 0; y < side; ++y) {
            for (int32_t x = 0; x < side; ++x) {
                const double d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
                if (hollow ? std::fabs(d - r) <= 0.5 * std::sqrt(3.0) : d <= r) {
                    mask.set(x, y, z);
                }
            }
        }
    }
    return {name, hollow ? 2.0 : 3.0, std::move(mask)};
}

// A plane through the cube's centre with normal n, one voxel thick, within the cube.
Set drawPlane(const std::string& name, int32_t side, Point n) {
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& c : n) {
        c /= length;
    }
    // Voxels whose centres lie within half the thickness that keeps the plane connected.
    const double half = (std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2])) / 2;
    measure::BitMask mask(side, side, side);
    const double c = side / 2.0 + 0.31;
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t y = 0; y < side; ++y) {
            for (int32_t x = 0; x < side; ++x) {
                if (std::fabs(n[0] * (x - c) + n[1] * (y - c) + n[2] * (z - c)) <= half) {
                    mask.set(x, y, z);
                }
            }
        }
    }
    return {name, 2.0, std::move(mask)};
}

// A size as the set's name shows it: whole numbers without a decimal point.
std::string sizeText(double size) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", size);
    return text;
}

// A set to draw: its name and how.
struct Maker {
    std::string name;
    std::function<Set()> draw;
};

// The sets, their sizes (voxels across) scale times the smallest table's.
std::vector<Maker> sets(double scale) {
    const std::array<Point, 3> none = rotation(0, 0, 0);
    const std::array<Point, 3> turnA = rotation(0.41, 0.27, 0.19);
    const std::array<Point, 3> turnB = rotation(1.1, 0.63, 0.35);
    const double menger = std::log(20.0) / std::log(3.0), cantor = std::log(8.0) / std::log(3.0);
    struct SelfSimilar {
        const char* name;
        double dimension;
        Pieces kept;
        double ratio;
    };
    const std::vector<SelfSimilar> kinds = {{"menger", menger, mengerPiece, 3},
                                            {"cantor dust", cantor, cantorPiece, 3},
                                            {"tetrahedron", 2.0, tetrahedronPiece, 2}};
    std::vector<Maker> out;
    for (const SelfSimilar& k : kinds) {
        // On the grid (a power of the ratio), turned, at a fractional size and offset, both.
        const double aligned = std::pow(k.ratio, std::round(std::log(243 * scale) / std::log(k.ratio)));
        const double fractional = (k.ratio == 2 ? 201.7 : 200.5) * scale;
        const struct {
            double size;
            const std::array<Point, 3>* turn;
            double shift;
        } placings[] = {{aligned, &none, 0},
                        {aligned, &turnA, 0.37},
                        {fractional, &none, 0.29},
                        {171.3 * scale, &turnB, 0.11}};
        for (const auto& p : placings) {
            const std::string name =
                std::string(k.name) + " " + sizeText(p.size) + (p.turn == &none ? "" : " turned");
            out.push_back({name, [=, turn = *p.turn] {
                               return drawSelfSimilar(name, k.dimension, k.kept, k.ratio, p.size, turn,
                                                      p.shift);
                           }});
        }
    }
    for (const bool hollow : {false, true}) {
        for (const double r : {120 * scale, 77.3 * scale}) {
            const std::string name = std::string(hollow ? "hollow ball r " : "ball r ") + sizeText(r);
            out.push_back({name, [=] { return drawBall(name, r, hollow); }});
        }
    }
    const struct {
        const char* name;
        double side;
        Point normal;
    } planes[] = {{"plane normal 1 0.6 0.3", 256, {1, 0.6, 0.3}},
                  {"plane normal 0.2 1 0.7", 200, {0.2, 1, 0.7}}};
    for (const auto& p : planes) {
        out.push_back(
            {p.name, [=] { return drawPlane(p.name, static_cast<int32_t>(p.side * scale), p.normal); }});
    }
    return out;
}

struct Row {
    std::string name;
    double exact = NAN;
    int32_t side = 0;
    int64_t voxels = 0;
    measure::Measurement m;
    std::vector<measure::PassCount> offsetPasses;
    const measure::Estimate* gridFree = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    bool markdown = false;
    unsigned jobs = 4;
    const char* passesPath = nullptr;
    double scale = 2;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--markdown") == 0) {
            markdown = true;
        } else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passesPath = argv[++i];
        } else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else {
            std::fprintf(
                stderr,
                "usage: volume_accuracy [--markdown] [--jobs J] [--passes FILE] [--scale K] [--only TEXT]\n");
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Maker> makers = sets(scale);
    std::erase_if(makers, [&](const Maker& m) { return m.name.find(only) == std::string::npos; });
    std::vector<Row> rows(makers.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k = next++; k < makers.size(); k = next++) {
            const Set set = makers[k].draw();
            const measure::MaskCounter counter(set.mask);
            Row& row = rows[k];
            row.name = set.name;
            row.exact = set.dimension;
            row.side = set.mask.width();
            row.voxels = counter.points();
            row.m.columns = 3;
            measure::measureMask(counter, measure::MeasureOptions{}, row.m);
            if (passesPath != nullptr) {
                // The mean counts over the 16 origins that the grid-free estimate takes.
                row.offsetPasses = measure::countOffsetSeries(1.0, 2.0, 16, counter);
            }
            for (const measure::Estimate& e : row.m.estimates) {
                if (e.name == "grid_free") {
                    row.gridFree = &e;
                }
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        for (unsigned t = 0; t < jobs; ++t) {
            threads.emplace_back(work);
        }
    }
    if (markdown) {
        std::fputs("| set | voxels | D | grid_free | interval | error | range slope | interval | error |\n"
                   "|---|---|---|---|---|---|---|---|---|\n",
                   stdout);
    } else {
        std::printf("%-26s %9s %6s  %-8s %-17s %7s  %-8s %-17s %7s\n", "set", "voxels", "D", "gridfree",
                    "interval", "error", "range", "interval", "error");
    }
    std::vector<double> gfErrors, rangeErrors;
    int gfHeld = 0, rangeHeld = 0;
    for (const Row& r : rows) {
        const double g = r.gridFree ? r.gridFree->value : NAN;
        const double gl = r.gridFree ? r.gridFree->low : NAN, gh = r.gridFree ? r.gridFree->high : NAN;
        const double s = r.m.range ? r.m.range->slope : NAN;
        const double sl = r.m.range ? r.m.range->slopeLow : NAN, sh = r.m.range ? r.m.range->slopeHigh : NAN;
        gfErrors.push_back(std::fabs(percent(g, r.exact)));
        rangeErrors.push_back(std::fabs(percent(s, r.exact)));
        gfHeld += gl <= r.exact && r.exact <= gh ? 1 : 0;
        rangeHeld += sl <= r.exact && r.exact <= sh ? 1 : 0;
        const std::string vox = std::to_string(r.side) + "^3";
        if (markdown) {
            std::printf("| %s | %s | %.4f | %.4f | %.3f-%.3f | %+.2f%% | %.4f | %.3f-%.3f | %+.2f%% |\n",
                        r.name.c_str(), vox.c_str(), r.exact, g, gl, gh, percent(g, r.exact), s, sl, sh,
                        percent(s, r.exact));
        } else {
            std::printf("%-26s %9s %6.4f  %8.4f %8.4f-%-8.4f %+6.2f%%  %8.4f %8.4f-%-8.4f %+6.2f%%\n",
                        r.name.c_str(), vox.c_str(), r.exact, g, gl, gh, percent(g, r.exact), s, sl, sh,
                        percent(s, r.exact));
        }
    }
    if (passesPath != nullptr) {
        FILE* out = std::fopen(passesPath, "w");
        if (out == nullptr) {
            std::perror(passesPath);
            return 1;
        }
        std::fprintf(out, "set,dimension,eps,mean_N,N\n");
        for (const Row& r : rows) {
            for (const measure::PassCount& p : r.offsetPasses) {
                std::fprintf(out, "%s,%.17g,%.17g,%.17g,%lld\n", r.name.c_str(), r.exact, p.eps, p.meanBoxes,
                             static_cast<long long>(p.boxes));
            }
        }
        std::fclose(out);
    }
    const double n = static_cast<double>(rows.size());
    std::printf(
        "\ngrid_free: |error| median %.2f%%, largest %.2f%%, interval holds the exact value in %d of %zu "
        "(%.0f%%)\n",
        median(gfErrors), largest(gfErrors), gfHeld, rows.size(), 100.0 * gfHeld / n);
    std::printf(
        "range slope: |error| median %.2f%%, largest %.2f%%, interval holds the exact value in %d of %zu "
        "(%.0f%%)\n",
        median(rangeErrors), largest(rangeErrors), rangeHeld, rows.size(), 100.0 * rangeHeld / n);
    std::printf("run time %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
