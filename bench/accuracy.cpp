// Accuracy of the scaling-range estimate and calibration of its interval on the whole set
// of known fractals (testkit/known_fractals.h), counted as boxdim counts a picture (its
// bit mask, epsilon 1, factor 2 unless --factor says otherwise), without and with grid
// offsets.
//   accuracy [--offsets K] [--factor F] [--markdown] [--passes FILE]   (K: 16, F: 2 unless given)
// Prints one row per picture: the exact dimension, the engine's all-passes slope, the range
// estimate without offsets and with them, the interval (with offsets) and the errors; then
// the summary the README quotes: median and largest |error| over the deterministic fractals
// of at least 729 px, how often the interval holds the exact value, its median width, and
// the same over the pictures without exact self-similarity.
// --passes FILE also writes every picture's passes with offsets as CSV, for trying other
// rules on the whole set (bench/rule_search.py).
#include <boxdim/mask.h>
#include <boxdim/measure.h>
#include <testkit/known_fractals.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

boxdim::Measurement measure(const boxdim::MaskCounter& counter, unsigned offsets, double factor) {
    boxdim::MeasureOptions options;
    options.offsets = offsets;
    options.factor = factor;
    boxdim::Measurement m;
    boxdim::measureMask(counter, options, m);
    return m;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percent(double value, double exact) {
    return (value - exact) * 100 / exact;
}

} // namespace

int main(int argc, char** argv) {
    unsigned offsets = 16;
    double factor = 2.0;
    bool markdown = false;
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
        } else if (std::strcmp(argv[i], "--markdown") == 0) {
            markdown = true;
        } else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passesPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: accuracy [--offsets K] [--factor F] [--markdown] [--passes FILE]\n");
            return 2;
        }
    }
    if (markdown) {
        std::printf(
            "| picture | exact | engine | range | error | range, %u offsets | error | interval | eps | "
            "self-similar |\n",
            offsets);
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    } else {
        std::printf("%-19s %7s %7s %7s %7s %7s %7s  %-17s %s\n", "picture", "exact", "engine", "range",
                    "error", "offsets", "error", "interval", "eps");
    }
    std::ofstream passesOut;
    if (!passesPath.empty()) {
        passesOut.open(passesPath);
        if (!passesOut) {
            std::fprintf(stderr, "accuracy: cannot write %s\n", passesPath.c_str());
            return 1;
        }
        passesOut << "picture,exact,deterministic,size,eps,boxes,mean_boxes,engine_boxes,self_similar\n";
        passesOut.precision(17);
    }
    std::vector<double> plainErrors, offsetErrors, widths, otherWidths, otherErrors;
    int held = 0, all = 0, otherHeld = 0, others = 0;
    for (const testkit::KnownFractal& f : testkit::knownFractals()) {
        const testkit::Raster r = testkit::knownFractalRaster(f);
        boxdim::BitMask mask(r.width, r.height);
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                if (r.at(x, y)) {
                    mask.set(x, y);
                }
            }
        }
        const boxdim::MaskCounter counter(mask);
        const boxdim::Measurement plain = measure(counter, 1, factor);
        const boxdim::Measurement shifted = measure(counter, offsets, factor);
        for (const boxdim::PassCount& p : shifted.passes) {
            if (passesOut.is_open()) {
                passesOut << f.name << ',' << f.dimension << ',' << (f.deterministic ? 1 : 0) << ',' << f.size
                          << ',' << p.eps << ',' << p.boxes << ',' << p.meanBoxes << ',' << p.engineBoxes
                          << ',' << (shifted.selfSimilar ? shifted.selfSimilar->dimension : NAN) << '\n';
            }
        }
        if (!plain.range || !shifted.range) {
            std::printf("%-19s no range\n", f.name.c_str());
            continue;
        }
        const boxdim::RangeFit& a = *plain.range;
        const boxdim::RangeFit& b = *shifted.range;
        const double ea = percent(a.slope, f.dimension), eb = percent(b.slope, f.dimension);
        // An exactly self-similar set's interval is one value, ln r / ln b, which may differ
        // from the set's own ln-ratio in the last bit.
        const double slack = 1e-12 * f.dimension;
        const bool inside = b.slopeLow - slack <= f.dimension && f.dimension <= b.slopeHigh + slack;
        ++all;
        held += inside ? 1 : 0;
        widths.push_back(b.slopeHigh - b.slopeLow);
        if (!shifted.selfSimilar) {
            ++others;
            otherHeld += inside ? 1 : 0;
            otherWidths.push_back(b.slopeHigh - b.slopeLow);
            if (f.deterministic && f.size >= 729) {
                otherErrors.push_back(std::fabs(eb));
            }
        }
        const bool counted = f.deterministic && f.size >= 729;
        if (counted) {
            plainErrors.push_back(std::fabs(ea));
            offsetErrors.push_back(std::fabs(eb));
        }
        const std::string note =
            std::string(counted ? "" : " (not in the target)") + (b.automatic ? "" : " fallback");
        char eps[64];
        std::snprintf(eps, sizeof eps, "%g-%g", shifted.passes[b.first].eps, shifted.passes[b.last].eps);
        char similar[64] = "";
        if (shifted.selfSimilar) {
            std::snprintf(similar, sizeof similar, "x%lld per 1/%d",
                          static_cast<long long>(shifted.selfSimilar->factor), shifted.selfSimilar->base);
        }
        if (markdown) {
            std::printf(
                "| %s%s | %.4f | %.4f | %.4f | %+.2f%% | %.4f | %+.2f%% | [%.4f, %.4f]%s | %s | %s |\n",
                f.name.c_str(), counted ? "" : " *", f.dimension, plain.engineSlope, a.slope, ea, b.slope, eb,
                b.slopeLow, b.slopeHigh, inside ? "" : " (misses)", eps, similar);
        } else {
            std::printf("%-19s %7.4f %7.4f %7.4f %+6.2f%% %7.4f %+6.2f%%  [%.4f, %.4f]%s %-7s %s%s\n",
                        f.name.c_str(), f.dimension, plain.engineSlope, a.slope, ea, b.slope, eb, b.slopeLow,
                        b.slopeHigh, inside ? " " : "!", eps, similar, note.c_str());
        }
    }
    if (passesOut.is_open() && !passesOut.flush()) {
        std::fprintf(stderr, "accuracy: cannot write %s\n", passesPath.c_str());
        return 1;
    }
    const auto largest = [](const std::vector<double>& v) {
        return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
    };
    std::printf(
        "\ndeterministic, at least 729 px (%zu pictures): |error| median %.2f%%, largest %.2f%% without "
        "offsets; median %.2f%%, largest %.2f%% with %u offsets\n",
        plainErrors.size(), median(plainErrors), largest(plainErrors), median(offsetErrors),
        largest(offsetErrors), offsets);
    std::printf(
        "interval (with offsets) holds the exact value in %d of %d pictures (%.0f%%); median width %.4f\n",
        held, all, all ? 100.0 * held / all : 0.0, median(widths));
    std::printf("without exact self-similarity (%d pictures): the interval holds the exact value in %d "
                "(%.0f%%), median "
                "width %.4f; deterministic of at least 729 px (%zu): |error| median %.2f%%, largest %.2f%%\n",
                others, otherHeld, others ? 100.0 * otherHeld / others : 0.0, median(otherWidths),
                otherErrors.size(), median(otherErrors), largest(otherErrors));
    return 0;
}
