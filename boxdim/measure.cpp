/*
 * Measures how box counts fall as box sides grow, for a picture or a set of points, and fits a
 * scaling slope to them. The public entry points wrap their work in guarded, which turns the
 * exceptions it handles into an error text inside the returned Measurement. Inside it the input is
 * read, counted once per side, checked for self-similarity and passed on for further dimensions.
 * The steps share one Measurement, filled in place, so order matters: offsets and passes must be
 * set before a fit, and a fitted range must exist before self-similarity is sought.
 */
#include <boxdim/measure.h>

#include <analysis/line_fit.h>
#include <analysis/report_passes.h>
#include <analysis/scaling_estimate.h>
#include <analysis/scaling_range.h>
#include <decoder/decoder.h>
#include <engine/engine_run.h>
#include <engine/fit.h>
#include <engine/point_set.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>

namespace boxdim {
namespace {

// Enough of a file's start for every signature the decoder's sniffer looks at.
constexpr size_t kSniffBytes = 64 * 1024;

// Thrown by the reading steps with text meant for the result's error field. It does not derive
// from std::exception, so guarded needs a handler of its own for it.
struct Failure {
    std::string message;
};

// A known file name format settles the answer without opening the file; otherwise the leading
// bytes decide. A file that cannot be opened throws instead of returning false, so it is not taken
// for a list of points.
bool looksLikePicture(const std::string& path) {
    if (decoder::formatFromPath(path) != decoder::Format::Unknown) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure{std::string("cannot be read: ") + std::strerror(errno)};
    }
    std::vector<uint8_t> head(kSniffBytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer leaves zeros after its last byte; cutting to the bytes really
    // read keeps them from the sniffer.
    head.resize(static_cast<size_t>(in.gcount()));
    return decoder::sniff(head) != decoder::Format::Unknown;
}

// The passes of a mask on several threads: every side of the series is known in advance,
// and each count depends only on its side, so threads take passes in order; once a pass
// finds one box, passes after it are not started. The result is countSeries's.
std::vector<PassCount> countMaskSeries(const MeasureOptions& options, const MaskCounter& counter) {
    if (options.passThreads <= 1) {
        return countSeries(options, [&](double side) { return counter.count(side); });
    }
    // With eps 1 and factor 2 this gives 1, 2, 4, 8 and so on, until kMaxPasses sides or a side
    // that has overflowed to infinity, which is kept as the last. The sides must match those
    // countSeries walks, because the final replay pairs counts with sides by position alone.
    std::vector<double> sides{options.eps};
    while (sides.size() < kMaxPasses && sides.back() < std::numeric_limits<double>::infinity()) {
        const double last = sides.back();
        sides.push_back(options.factor == 2.0 ? last + last : last * options.factor);
    }
    std::vector<int64_t> counts(sides.size(), -1);
    std::atomic<size_t> next{0};
    // Index of the earliest pass known to find at most one box; until one does, it is the number
    // of sides. It only goes down, and workers stop at indexes above it.
    std::atomic<size_t> end{sides.size()};
    std::mutex failure;
    std::exception_ptr error;
    auto work = [&] {
        for (;;) {
            // Indexes are handed out in rising order, so when pass k ends the series every earlier
            // pass has already been taken by some thread and will still be finished.
            const size_t k = next.fetch_add(1);
            if (k >= sides.size() || k > end.load()) {
                return;
            }
            try {
                counts[k] = counter.count(sides[k]);
            } catch (...) {
                // An exception leaving a thread's function would terminate the program, so it is
                // stored for the caller to rethrow after the join. Setting end to 0 stops the
                // other workers at their next index.
                std::lock_guard lock(failure);
                error = std::current_exception();
                end.store(0);
                return;
            }
            if (counts[k] <= 1) {
                // Lowers end to k unless another thread has already set it as low or lower. A
                // failed exchange reloads seen, so the comparison is repeated with the fresh
                // value: if passes 5 and 6 both find one box, end settles at 5 whichever finishes
                // first.
                for (size_t seen = end.load(); k < seen && !end.compare_exchange_weak(seen, k);) {
                }
            }
        }
    };
    {
        // The calling thread works too, so passThreads of 4 starts three more. Leaving this scope
        // joins them, which makes it sound to read error and counts without a lock below.
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < options.passThreads && i < sides.size(); ++i) {
            threads.emplace_back(work);
        }
        work();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    // The same walk as countSeries, over the counts already made.
    size_t k = 0;
    return countSeries(options, [&](double) { return counts[k++]; });
}

std::string tooLargeMessage(const MeasureOptions& options) {
    return "picture over the size limit (at most " + std::to_string(options.maxPixels) +
           " pixels, width and height at most 16777216)";
}

void measurePicture(const std::string& path, const MeasureOptions& options, Measurement& result) {
    decoder::Limits limits;
    limits.maxPixels = options.maxPixels;
    // A local copy, because it is handed to the decoder and then read again below to report the
    // rule and threshold.
    PixelChoice choice = options.pixels;
    BitMask mask;
    try {
        mask = decodeMaskFile(path, limits, choice, options.passThreads);
    } catch (const CTextException& e) {
        if (e.code() == decoder::kErrorTooLarge) {
            throw Failure{tooLargeMessage(options) + ": " + e.message()};
        }
        throw Failure{"cannot decode the picture: " + e.message()};
    }
    result.picture = true;
    result.width = mask.width();
    result.height = mask.height();
    result.rule = describeRule(choice);
    result.threshold = choice.rule == PixelRule::NotWhite ? 0 : choice.threshold;
    result.columns = 2;
    const MaskCounter counter(mask);
    result.points = counter.points();
    if (result.points == 0) {
        throw Failure{"no pixel counts by the rule " + result.rule};
    }
    measureMask(counter, options, result);
}

void measurePoints(std::istream& in, const MeasureOptions& options, Measurement& result) {
    const engine::PointSet set(in);
    // Tested before emptiness, so that a stream that broke before giving a point is reported as a
    // read error and not as an empty set.
    if (in.bad()) {
        throw Failure{"read error"};
    }
    if (set.empty()) {
        throw Failure{"holds no points"};
    }
    result.points = static_cast<int64_t>(set.rows.size());
    result.columns = set.columnCount;
    engine::CountScratch scratch;
    result.offsets = options.offsets;
    result.passes = options.offsets > 1
                        ? countOffsetSeries(options, set.counter())
                        : countSeries(options, [&](double side) { return set.boxCountAt(side, scratch); });
    result.overflowPasses = overflowingPasses(result.passes, pointSpan(engine::PointTable(set.rows)));
    settlePointSelfSimilarity(result, engine::PointTable(set.rows),
                              [&](double side) { return set.boxCountAt(side, scratch); });
    measureDimensions(result, options, [&](double side) {
        return set.counter()
            .count(side, set.counter().minimum(), scratch, engine::CountOptions{{}, true})
            .masses;
    });
}

// Runs body on a fresh result and marks it ok only if both body and the closing fit finish. That
// fit repeats safely: it rebuilds the range from the passes and keeps a self-similar dimension
// already found. After a failure the passes, range and self-similarity are dropped, while fields
// such as the point count may stay filled.
template <typename Body> Measurement guarded(const std::string& name, Body body) {
    Measurement result;
    result.file = name;
    try {
        body(result);
        fitPasses(result);
        result.ok = true;
    } catch (const Failure& f) {
        // The handlers for bad_alloc and length_error must stay ahead of the one for
        // std::exception, their base, which would otherwise catch them first.
        result.error = f.message;
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
    } catch (const std::length_error& e) {
        result.error = e.what();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    if (!result.ok) {
        result.passes.clear();
        result.range.reset();
        result.selfSimilar.reset();
    }
    return result;
}

} // namespace

Measurement measurePointStream(std::istream& in, const std::string& name, const MeasureOptions& options) {
    return guarded(name, [&](Measurement& result) { measurePoints(in, options, result); });
}

Measurement measureFile(const std::string& path, const MeasureOptions& options) {
    // Standard input is always read as points, whatever options.reading says, since the picture
    // path needs a file it can open by name.
    if (path == "-") {
        return measurePointStream(std::cin, path, options);
    }
    return guarded(path, [&](Measurement& result) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            throw Failure{errno == ENOENT ? std::string("no such file") : std::strerror(errno)};
        }
        if (S_ISDIR(info.st_mode)) {
            throw Failure{"is a folder"};
        }
        const bool picture = options.reading == Reading::Picture ||
                             (options.reading == Reading::Automatic && looksLikePicture(path));
        if (picture) {
            measurePicture(path, options, result);
            return;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw Failure{std::string("cannot be read: ") + std::strerror(errno)};
        }
        measurePoints(in, options, result);
    });
}

// Rebuilds engineSlope and range from the passes, so it can be called again whenever passes or
// selfSimilar change. Range holds indexes into result.passes, and stays empty with fewer than two
// passes.
void fitPasses(Measurement& result) {
    // The plot window reads the passes back from the report, where eps has six
    // significant digits; taking them the same way gives its numbers to the last digit.
    std::vector<analysis::Pass> passes;
    std::vector<double> sides;
    std::vector<int64_t> counts;
    for (const PassCount& p : result.passes) {
        sides.push_back(p.eps);
        // The engine's estimate stays its own: the counts at its origin.
        counts.push_back(result.offsets > 1 ? p.engineBoxes : p.boxes);

        analysis::Pass pass;
        pass.number = static_cast<int>(passes.size());
        pass.boxes = p.boxes;
        const std::string printed = engine::formatNumber(p.eps);
        // A side of 1.23456789 becomes 1.23457 here, while the engine's slope is computed from the
        // unrounded sides.
        std::from_chars(printed.data(), printed.data() + printed.size(), pass.eps);
        passes.push_back(pass);
    }
    result.engineSlope = engine::engineSlope(sides, counts);
    result.range.reset();
    if (passes.size() < 2) {
        return;
    }
    const std::optional<analysis::ScalingEstimate> e = analysis::estimateScaling(passes);
    if (!e) {
        // Fewer than two passes with N > 1: the line through every pass, as before.
        const analysis::LineFit fit = analysis::fitAll(passes);
        result.range =
            RangeFit{0,         passes.size() - 1, false, fit.slope, fit.r2, fit.slopeLow, fit.slopeHigh,
                     fit.slope, fit.slope};
    } else {
        result.range = RangeFit{e->range.first, e->range.last, !e->fallback, e->fit.slope, e->fit.r2,
                                e->low,         e->high,       e->fit.slope, e->slope};
    }
    if (result.selfSimilar) {
        RangeFit& f = *result.range;
        // An exact self-similar dimension replaces the fitted slope and closes its interval to a
        // single value; r2 and the pass indexes still describe the line fit.
        f.slope = f.slopeLow = f.slopeHigh = result.selfSimilar->dimension;
    }
}

// Fits twice when a dimension is found. The old one is cleared first so that the first fit gives
// the measured range, whose end sides guide the search; the second fit then puts the dimension
// into that range.
void settleSelfSimilarity(Measurement& result, double extent, const std::function<int64_t(double)>& countAt) {
    result.selfSimilar.reset();
    fitPasses(result);
    if (!result.range || result.passes.empty()) {
        return;
    }
    result.selfSimilar = analysis::findSelfSimilarity(extent, result.passes.front().eps,
                                                      result.passes[result.range->first].eps,
                                                      result.passes[result.range->last].eps, countAt);
    if (result.selfSimilar) {
        fitPasses(result);
    }
}

void settlePointSelfSimilarity(Measurement& result, const engine::PointTable& points,
                               const std::function<int64_t(double)>& countAt) {
    // Points on whole numbers are read as pixels, each the corner of a unit cell: from the
    // least to the greatest value they span max - min + 1 cells.
    std::vector<double> least(points.columns(), std::numeric_limits<double>::infinity());
    std::vector<double> greatest(points.columns(), -std::numeric_limits<double>::infinity());
    for (const engine::PointTable::Block& block : points.blocks()) {
        const double* v = block.values;
        for (size_t i = 0; i < block.rows; ++i) {
            for (size_t c = 0; c < points.columns(); ++c, ++v) {
                // One fractional or non-finite value rules out the pixel reading for the whole
                // set, leaving the plain fit. The finiteness test is needed because infinity
                // equals its own floor.
                if (!std::isfinite(*v) || *v != std::floor(*v)) {
                    result.selfSimilar.reset();
                    fitPasses(result);
                    return;
                }
                least[c] = std::min(least[c], *v);
                greatest[c] = std::max(greatest[c], *v);
            }
        }
    }
    double extent = 0;
    for (size_t c = 0; c < points.columns(); ++c) {
        // The widest column sets the extent: values from 0 to 242 span 243 cells, even if another
        // column spans fewer.
        extent = std::max(extent, greatest[c] - least[c] + 1.0);
    }
    settleSelfSimilarity(result, extent, countAt);
}

void measureMask(const MaskCounter& counter, const MeasureOptions& options, Measurement& result) {
    result.offsets = options.offsets;
    result.passes =
        options.offsets > 1 ? countOffsetSeries(options, counter) : countMaskSeries(options, counter);
    // Pixels are cells: a set from column a to column b spans b - a + 1 of them.
    const double extent =
        static_cast<double>(std::max(counter.maxX() - counter.minX(), counter.maxY() - counter.minY())) + 1.0;
    // Overflow is judged by the distance between the outermost coordinates, as for points, and not
    // by the number of cells: columns 10 to 14 are 5 cells but span 4.
    result.overflowPasses = overflowingPasses(result.passes, extent - 1.0);
    // Self-similarity is tested on counts from the plain single count, even when the passes came
    // from several offsets.
    settleSelfSimilarity(result, extent, [&](double side) { return counter.count(side); });
    measureDimensions(result, options, [&](double side) { return counter.masses(side); });
    if (options.lacunarity) {
        result.lacunarity = lacunarity(counter.mask());
    }
}

} // namespace boxdim
