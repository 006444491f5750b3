#pragma once
// Measuring one input: a picture (through a bit mask) or a point file (through the
// engine's reader and counter), its passes, and the fits the plot window shows.

#include <boxdim/mask.h>

#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace boxdim {

enum class Reading { Automatic, Picture, Points };

struct MeasureOptions {
    Reading reading = Reading::Automatic;
    PixelChoice pixels;
    /// The first box side; finite and positive.
    double eps = 1.0;
    /// Each side is the one before times factor; 2 is the engine's series (side + side).
    double factor = 2.0;
    /// The largest picture taken, in pixels; larger ones fail before their pixels are
    /// allocated.
    uint64_t maxPixels = uint64_t{1} << 31;
    /// Threads that count one picture's passes at once (the cores left over when there
    /// are fewer files than jobs).
    unsigned passThreads = 1;
};

/// One count.
struct PassCount {
    double eps = 0.0;
    int64_t boxes = 0;
};

/// A least-squares line over passes first..last, as analysis::LineFit gives it.
struct RangeFit {
    size_t first = 0;
    size_t last = 0;
    bool automatic = false; ///< chosen by the scaling-range rule; else every pass
    double slope = 0.0;
    double r2 = 0.0;
    double slopeLow = 0.0;
    double slopeHigh = 0.0;
};

struct Measurement {
    std::string file;
    bool ok = false;
    std::string error; ///< why it failed, when !ok
    bool picture = false;
    int64_t points = 0;
    int32_t width = 0;  ///< pictures only
    int32_t height = 0; ///< pictures only
    size_t columns = 0; ///< coordinates per point (2 for pictures)
    std::string rule;   ///< pictures only: describeRule of the rule applied
    int threshold = 0;  ///< pictures with a threshold rule: the T used
    std::vector<PassCount> passes;
    double engineSlope = 0.0;      ///< the engine's "dim": its own fit over every pass
    std::optional<RangeFit> range; ///< the plot window's range and fit; none below two passes
};

/// Measures the file at path ("-" is a point file on standard input). Never throws: every
/// failure (missing file, folder, undecodable picture, no points, no pixel counted,
/// memory) comes back as !ok with a message.
Measurement measureFile(const std::string& path, const MeasureOptions& options);

/// Measures a point file read from in; name goes into the result.
Measurement measurePointStream(std::istream& in, const std::string& name, const MeasureOptions& options);

/// The most passes one input may take; a factor so close to 1 that it needs more fails.
inline constexpr size_t kMaxPasses = 10000;

/// Counts passes with the engine's end rule: from options.eps, each side factor times the
/// last, until a count of at most one box or a pass at an infinite side. countAt(side)
/// gives one count. Throws std::length_error past kMaxPasses.
template <typename CountAt>
std::vector<PassCount> countSeries(const MeasureOptions& options, CountAt countAt) {
    std::vector<PassCount> passes;
    for (double side = options.eps;;) {
        if (passes.size() == kMaxPasses) {
            throw std::length_error("more than 10000 passes: choose a larger factor");
        }
        const int64_t boxes = countAt(side);
        passes.push_back({side, boxes});
        if (boxes <= 1 || !(side < std::numeric_limits<double>::infinity())) {
            break;
        }
        side = options.factor == 2.0 ? side + side : side * options.factor;
    }
    return passes;
}

/// Fills engineSlope and range from passes, as the engine and the plot window do.
void fitPasses(Measurement& result);

} // namespace boxdim
