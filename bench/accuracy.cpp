// SPDX-License-Identifier: GPL-2.0-or-later
// Accuracy of the scaling-range estimate and calibration of its interval on the whole set
// of known sets (testkit/known_fractals.h), counted as boxdim counts a picture (its bit
// mask, epsilon 1, factor 2 unless --factor says otherwise), beside the fixed-box baseline.
//   accuracy [--offsets K] [--factor F] [--markdown] [--passes FILE] [--jobs J]
//                                                   (K: 16, F: 2, J: 2 unless given)
// Two parts, each with its own rows and summary: the placed sets (turned, at fractional
// offsets: not aligned with the pixel grid) and the grid-aligned ones; within a part the
// pictures without exact self-similarity come first. Per picture: the exact dimension;
// ours, boxdim's range_slope with its defaults (one grid origin) through measure::measureMask,
// its error, its interval and whether that holds the exact value; the fixed-box baseline,
// least squares of ln N against -ln side over sides 2, 4, 8, 16, 32 and 64 px at the engine's
// origin (the set's least column and row), and its error; which of the two is closer; ours
// with K origins; the range. Random pictures carry a '*'.
// The summary of a part: median and largest |error| of ours, of ours with offsets and of the
// baseline; how often the interval holds the exact value and its median width; how often ours
// is closer than the baseline; the largest |error| over the sets of dimension 1 and 2. For
// the aligned part also the figures with exact self-similarity left out of the estimate (the
// range's least-squares slope instead). Last the run time.
// Then the grid-free rule (measure::estimateGridFree) over the same passes, both parts: with
// the mean count over the K origins, and without offsets (the count at the engine's origin),
// each with its interval, drift flag and the model it took, against the fixed-box baseline.
// --passes FILE writes every picture's passes with offsets as CSV, with ours, the baseline and
// the grid-free rule's figures on every row, for trying other rules on the whole set
// (bench/rule_search.py, bench/estimator_search.py).
#include "bench_stats.h"

#include <measure/grid_free_estimate.h>
#include <measure/measurement.h>
#include <testkit/known_fractals.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::largest;
using bench::median;
using bench::percent;

measure::Measurement measure(const measure::MaskCounter& counter, unsigned offsets, double factor) {
    measure::MeasureOptions options;
    options.offsets = offsets;
    options.factor = factor;
    measure::Measurement m;
    measure::measureMask(counter, options, m);
    return m;
}

// Least squares of ln N against -ln side over the fixed sides 2-64 at the engine's origin.
double fixedBoxSlope(const measure::MaskCounter& counter) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (double side = 2; side <= 64; side *= 2) {
        const double x = -std::log(side), y = std::log(static_cast<double>(counter.count(side)));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++n;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

struct Row {
    testkit::KnownFractal set;
    bool ok = false;
    measure::Measurement plain, shifted;
    double baseline = NAN;
    /// The grid-free rule with the offsets' mean counts and with the engine's origin only.
    std::optional<measure::GridFreeEstimate> gridFree, gridFreeOne;
};

std::optional<measure::GridFreeEstimate> gridFree(const measure::Measurement& m, bool mean) {
    std::vector<double> sides, counts;
    for (const measure::PassCount& p : m.passes) {
        sides.push_back(p.eps);
        counts.push_back(mean ? p.meanBoxes : static_cast<double>(p.engineBoxes));
    }
    return measure::estimateGridFree(sides, counts);
}

Row measureOne(const testkit::KnownFractal& f, unsigned offsets, double factor) {
    Row row{f, false, {}, {}, NAN, {}, {}};
    const testkit::Raster r = testkit::knownFractalRaster(f);
    measure::BitMask mask(r.width, r.height);
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            if (r.at(x, y)) {
                mask.set(x, y);
            }
        }
    }
    const measure::MaskCounter counter(mask);
    row.plain = measure(counter, 1, factor);
    row.shifted = measure(counter, offsets, factor);
    row.baseline = fixedBoxSlope(counter);
    row.gridFree = gridFree(row.shifted, true);
    row.gridFreeOne = gridFree(row.plain, false);
    row.ok = row.plain.range && row.shifted.range && row.gridFree && row.gridFreeOne;
    return row;
}

struct Summary {
    std::vector<double> ours, shifted, baseline, widths, dense, oursNoSimilarity;
    int held = 0, closer = 0, pictures = 0;
};

void printSummary(const char* part, const Summary& s, unsigned offsets, bool aligned) {
    std::printf("\n%s (%d pictures):\n", part, s.pictures);
    std::printf("  |error| median / largest: ours %.2f%% / %.2f%%, ours with %u offsets %.2f%% / %.2f%%, "
                "fixed boxes 2-64 %.2f%% / %.2f%%\n",
                median(s.ours), largest(s.ours), offsets, median(s.shifted), largest(s.shifted),
                median(s.baseline), largest(s.baseline));
    if (aligned) {
        std::printf(
            "  exact self-similarity not used (the range's least-squares slope): |error| median %.2f%%, "
            "largest %.2f%%\n",
            median(s.oursNoSimilarity), largest(s.oursNoSimilarity));
    }
    std::printf("  interval holds the exact value in %d of %d (%.0f%%), median width %.4f\n", s.held,
                s.pictures, s.pictures ? 100.0 * s.held / s.pictures : 0.0, median(s.widths));
    std::printf("  ours closer than the fixed boxes on %d of %d (%.0f%%)\n", s.closer, s.pictures,
                s.pictures ? 100.0 * s.closer / s.pictures : 0.0);
    std::printf("  sets of dimension 1 and 2 (%zu): largest |error| %.2f%%\n", s.dense.size(),
                largest(s.dense));
}

struct GridFreeSummary {
    std::vector<double> errors, widths, dense;
    int held = 0, closer = 0, drifting = 0, pictures = 0;
    void add(const testkit::KnownFractal& f, const measure::GridFreeEstimate& g, double baseline) {
        const double e = std::fabs(percent(g.estimate, f.dimension));
        errors.push_back(e);
        widths.push_back(g.high - g.low);
        if (f.dimension == 1 || f.dimension == 2) {
            dense.push_back(e);
        }
        held += g.low <= f.dimension && f.dimension <= g.high ? 1 : 0;
        closer += e < std::fabs(percent(baseline, f.dimension)) ? 1 : 0;
        drifting += g.drift ? 1 : 0;
        ++pictures;
    }
    void print(const char* what) const {
        std::printf(
            "  %-16s |error| median %.2f%%, largest %.2f%%; closer than the fixed boxes on %d of %d; "
            "interval holds %d of %d, median width %.4f; dimension 1 and 2: largest %.2f%%; drift on %d\n",
            what, median(errors), largest(errors), closer, pictures, held, pictures, median(widths),
            largest(dense), drifting);
    }
};

// The grid-free rule on both parts: per picture with the offsets' mean counts, beside the
// fixed boxes and the rule without offsets; each part's summary for both.
void printGridFree(const std::vector<Row>& rows, unsigned offsets, bool markdown) {
    std::printf(
        "\nGRID-FREE RULE (measure::estimateGridFree): mean count over %u origins; 'one': the engine's "
        "origin only\n",
        offsets);
    for (const bool aligned : {false, true}) {
        std::printf("\n%s\n", aligned ? "ALIGNED with the pixel grid (exact self-similarity not used)"
                                      : "NOT ALIGNED: placed at fractional offsets, turned");
        if (markdown) {
            std::printf(
                "| picture | exact | grid-free | error | interval | holds | drift | fixed 2-64 | error | "
                "closer | one origin | error |\n");
            std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        } else {
            std::printf("%-22s %7s %7s %7s  %-17s %5s %-5s %-4s %7s %7s %-6s %7s %7s\n", "picture", "exact",
                        "rule", "error", "interval", "holds", "drift", "fit", "fixed", "error", "closer",
                        "one", "error");
        }
        GridFreeSummary with, without;
        for (const Row& row : rows) {
            if (row.set.aligned != aligned || !row.ok) {
                continue;
            }
            const testkit::KnownFractal& f = row.set;
            const measure::GridFreeEstimate& g = *row.gridFree;
            const measure::GridFreeEstimate& o = *row.gridFreeOne;
            with.add(f, g, row.baseline);
            without.add(f, o, row.baseline);
            const double e = percent(g.estimate, f.dimension), b = percent(row.baseline, f.dimension);
            const bool inside = g.low <= f.dimension && f.dimension <= g.high;
            const std::string name = f.name + (f.deterministic ? "" : " *");
            const char* model = measure::modelName(g.model);
            if (markdown) {
                std::printf(
                    "| %s | %.4f | %.4f | %+.2f%% | [%.4f, %.4f] | %s | %s | %.4f | %+.2f%% | %s | %.4f | "
                    "%+.2f%% |\n",
                    name.c_str(), f.dimension, g.estimate, e, g.low, g.high, inside ? "yes" : "no",
                    g.drift ? "yes" : "", row.baseline, b, std::fabs(e) < std::fabs(b) ? "ours" : "fixed",
                    o.estimate, percent(o.estimate, f.dimension));
            } else {
                std::printf(
                    "%-22s %7.4f %7.4f %+6.2f%%  [%.4f, %.4f] %5s %-5s %-4s %7.4f %+6.2f%% %-6s %7.4f "
                    "%+6.2f%%\n",
                    name.c_str(), f.dimension, g.estimate, e, g.low, g.high, inside ? "yes" : "NO",
                    g.drift ? "drift" : "", model, row.baseline, b,
                    std::fabs(e) < std::fabs(b) ? "ours" : "fixed", o.estimate,
                    percent(o.estimate, f.dimension));
            }
        }
        std::printf("\n%s (%d pictures):\n", aligned ? "aligned" : "not aligned", with.pictures);
        char what[32];
        std::snprintf(what, sizeof what, "%u offsets:", offsets);
        with.print(what);
        without.print("one origin:");
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    unsigned offsets = 16;
    double factor = 2.0;
    bool markdown = false;
    unsigned jobs = 2;
    std::string passesPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--offsets") == 0 && i + 1 < argc) {
            offsets = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (std::strcmp(argv[i], "--factor") == 0 && i + 1 < argc) {
            factor = std::stod(argv[++i]);
            if (!(factor > 1.0)) {
                std::fprintf(stderr, "accuracy: --factor must be greater than 1\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            jobs = std::max(1u, static_cast<unsigned>(std::stoul(argv[++i])));
        } else if (std::strcmp(argv[i], "--markdown") == 0) {
            markdown = true;
        } else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passesPath = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: accuracy [--offsets K] [--factor F] [--markdown] [--passes FILE] [--jobs J]\n");
            return 2;
        }
    }

    // Measure every picture, jobs at a time.
    const std::vector<testkit::KnownFractal> set = testkit::knownFractals();
    std::vector<Row> rows(set.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < set.size();) {
                rows[i] = measureOne(set[i], offsets, factor);
            }
        });
    }
    for (std::thread& t : workers) {
        t.join();
    }

    std::ofstream passesOut;
    if (!passesPath.empty()) {
        passesOut.open(passesPath);
        if (!passesOut) {
            std::fprintf(stderr, "accuracy: cannot write %s\n", passesPath.c_str());
            return 1;
        }
        passesOut
            << "picture,exact,deterministic,size,eps,boxes,mean_boxes,engine_boxes,self_similar,aligned,"
               "family,ours,ours_low,ours_high,ours_fit,baseline,grid_free,grid_free_low,grid_free_high,"
               "grid_free_drift,grid_free_edge,grid_free_one,grid_free_one_low,grid_free_one_high\n";
        passesOut.precision(17);
        for (const Row& row : rows) {
            const testkit::KnownFractal& f = row.set;
            const double ours = row.ok ? row.plain.range->slope : NAN;
            for (const measure::PassCount& p : row.shifted.passes) {
                passesOut << f.name << ',' << f.dimension << ',' << (f.deterministic ? 1 : 0) << ',' << f.size
                          << ',' << p.eps << ',' << p.boxes << ',' << p.meanBoxes << ',' << p.engineBoxes
                          << ',' << (row.shifted.selfSimilar ? row.shifted.selfSimilar->dimension : NAN)
                          << ',' << (f.aligned ? 1 : 0) << ',' << f.family << ',' << ours << ','
                          << (row.ok ? row.plain.range->slopeLow : NAN) << ','
                          << (row.ok ? row.plain.range->slopeHigh : NAN) << ','
                          << (row.ok ? row.plain.range->fitSlope : NAN) << ',' << row.baseline << ',';
                const auto& g = row.gridFree;
                const auto& o = row.gridFreeOne;
                passesOut << (g ? g->estimate : NAN) << ',' << (g ? g->low : NAN) << ','
                          << (g ? g->high : NAN) << ',' << (g && g->drift ? 1 : 0) << ','
                          << (g && g->model == measure::GridFreeEstimate::Model::Edge ? 1 : 0) << ','
                          << (o ? o->estimate : NAN) << ',' << (o ? o->low : NAN) << ','
                          << (o ? o->high : NAN) << '\n';
            }
        }
        if (!passesOut.flush()) {
            std::fprintf(stderr, "accuracy: cannot write %s\n", passesPath.c_str());
            return 1;
        }
    }

    for (const bool aligned : {false, true}) {
        // The pictures of the part, those without exact self-similarity first.
        std::vector<const Row*> part;
        for (const bool similar : {false, true}) {
            for (const Row& row : rows) {
                if (row.set.aligned == aligned && row.plain.selfSimilar.has_value() == similar) {
                    part.push_back(&row);
                }
            }
        }
        std::printf("%s%s\n", aligned ? "\n" : "",
                    aligned ? "ALIGNED with the pixel grid"
                            : "NOT ALIGNED: placed at fractional offsets, turned");
        if (markdown) {
            std::printf("| picture | exact | ours | error | interval | holds | fixed 2-64 | error | closer | "
                        "%u offsets | error | eps | self-similar |\n",
                        offsets);
            std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        } else {
            std::printf("%-22s %7s %7s %7s  %-17s %5s %7s %7s %-6s %7s %7s  %s\n", "picture", "exact", "ours",
                        "error", "interval", "holds", "fixed", "error", "closer", "offsets", "error", "eps");
        }
        Summary s;
        for (const Row* row : part) {
            const testkit::KnownFractal& f = row->set;
            if (!row->ok) {
                std::printf("%-22s no range\n", f.name.c_str());
                continue;
            }
            const measure::RangeFit& a = *row->plain.range;
            const measure::RangeFit& b = *row->shifted.range;
            const double ea = percent(a.slope, f.dimension), eb = percent(b.slope, f.dimension);
            const double ec = percent(row->baseline, f.dimension);
            // An exactly self-similar set's interval is one value, ln r / ln b, which may differ
            // from the set's own ln-ratio in the last bit.
            const double slack = 1e-12 * f.dimension;
            const bool inside = a.slopeLow - slack <= f.dimension && f.dimension <= a.slopeHigh + slack;
            const bool closer = std::fabs(ea) < std::fabs(ec);
            ++s.pictures;
            s.held += inside ? 1 : 0;
            s.closer += closer ? 1 : 0;
            s.ours.push_back(std::fabs(ea));
            s.shifted.push_back(std::fabs(eb));
            s.baseline.push_back(std::fabs(ec));
            s.widths.push_back(a.slopeHigh - a.slopeLow);
            s.oursNoSimilarity.push_back(std::fabs(percent(a.fitSlope, f.dimension)));
            if (f.dimension == 1 || f.dimension == 2) {
                s.dense.push_back(std::fabs(ea));
            }
            char eps[64];
            std::snprintf(eps, sizeof eps, "%g-%g", row->plain.passes[a.first].eps,
                          row->plain.passes[a.last].eps);
            char similar[64] = "";
            if (row->plain.selfSimilar) {
                std::snprintf(similar, sizeof similar, "x%lld per 1/%d",
                              static_cast<long long>(row->plain.selfSimilar->factor),
                              row->plain.selfSimilar->base);
            }
            const std::string name = f.name + (f.deterministic ? "" : " *");
            if (markdown) {
                std::printf("| %s | %.4f | %.4f | %+.2f%% | [%.4f, %.4f] | %s | %.4f | %+.2f%% | %s | %.4f | "
                            "%+.2f%% | %s | %s |\n",
                            name.c_str(), f.dimension, a.slope, ea, a.slopeLow, a.slopeHigh,
                            inside ? "yes" : "no", row->baseline, ec, closer ? "ours" : "fixed", b.slope, eb,
                            eps, similar);
            } else {
                std::printf("%-22s %7.4f %7.4f %+6.2f%%  [%.4f, %.4f] %5s %7.4f %+6.2f%% %-6s %7.4f %+6.2f%% "
                            " %s %s\n",
                            name.c_str(), f.dimension, a.slope, ea, a.slopeLow, a.slopeHigh,
                            inside ? "yes" : "NO", row->baseline, ec, closer ? "ours" : "fixed", b.slope, eb,
                            eps, similar);
            }
        }
        printSummary(aligned ? "aligned" : "not aligned", s, offsets, aligned);
    }
    printGridFree(rows, offsets, markdown);
    std::printf("\nrun time %.1f s with %u jobs\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), jobs);
    return 0;
}
