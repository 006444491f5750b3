// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Measuring one input: a picture (through a bit mask) or a point file (through the
// engine's reader and counter), its passes, the fits the plot window shows and the
// estimators of measure/estimator.h. Every front end (boxdim, the Python module, the plot
// window) measures through these functions.
//
// Errors. measureFile and measurePointStream never throw: a failure comes back in the
// Measurement, ok false, `error` (one line, the user's words) and `failure` (its
// FailureKind, for callers that raise their own kinds). Only a stop check the caller
// installed (platform::StopScope) may throw through them. The functions below them
// (measureMask, measurePoints, the series, fitPasses) throw std::bad_alloc when memory runs
// out, std::length_error past kMaxPasses and std::invalid_argument on arguments they cannot
// take; the message is the user's. The decoder's CTextException and the input's own failure
// are turned into a Measurement's error inside measurement.cpp and never leave it.

#include <measure/bit_mask.h>
#include <measure/estimator.h>
#include <measure/generalized_dimensions.h>
#include <measure/lacunarity.h>
#include <measure/mask_counter.h>
#include <measure/self_similarity.h>
#include <measure/series.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace measure {

class PointCounter;
class PointTable;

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
    /// Grid origins per side: the engine's plus offsets - 1 shifts (measure::offsetFractions);
    /// each pass keeps the smallest count (the minimal cover) and the mean. 1: the engine's only.
    unsigned offsets = 1;
    /// The q of the generalized dimensions D_q to report (empty: none).
    std::vector<double> dq;
    /// Pictures only: the gliding-box lacunarity at box sizes 1, 2, 4, ...
    bool lacunarity = false;
    /// The largest volume taken, in voxels (its mask takes one bit each).
    uint64_t maxVoxels = uint64_t{1} << 34;
    /// The most bytes of a point file read from a pipe, a FIFO, a device or standard input,
    /// which have no size to check in advance and may never end (/dev/zero); past it the
    /// input fails. A picture read that way is held to the decoder's input limit, as a
    /// picture file is. The rows of a point file take at most 8 bytes a byte of text.
    uint64_t maxStreamBytes = uint64_t{1} << 30;
    /// How long a FIFO that no process has open for writing is waited for before it fails.
    std::chrono::milliseconds writerWait{10000};
};

/// The scaling-range estimate over passes first..last, as measure::estimateScaling gives it.
struct RangeFit {
    size_t first = 0;
    size_t last = 0;
    bool automatic = false; ///< chosen by the scaling-range rule; else its fallback (every pass with N > 1)
    /// The estimate: the least-squares slope over the range, or the dimension of exact
    /// self-similarity (Measurement::selfSimilar) when there is one.
    double slope = 0.0;
    double r2 = 0.0;        ///< of the least-squares line over the whole range
    double slopeLow = 0.0;  ///< the interval: the spread of the sub-ranges' slopes and the
    double slopeHigh = 0.0; ///< regression's 95% interval together
    double fitSlope = 0.0;  ///< the least-squares slope over the whole range
    /// The median of the sub-ranges' slopes (the range's own when it has two passes).
    double medianSlope = 0.0;
};

/// What kind of failure a Measurement's error is, for callers that raise their own kinds.
enum class FailureKind {
    None,
    /// The input could not be opened or read: missing, a folder, a socket, a read error, a
    /// FIFO without a writer, a stream over its limit.
    Input,
    /// The decoder refused the picture (CTextException), also for being over the size limit.
    Picture,
    /// Nothing to count: a point file with no points, a picture with no pixel by the rule.
    Empty,
    /// Memory ran out.
    Memory,
    /// Anything else, such as more passes than kMaxPasses.
    Other,
};

struct Measurement {
    std::string file;
    bool ok = false;
    std::string error;                       ///< why it failed, when !ok
    FailureKind failure = FailureKind::None; ///< its kind, when !ok
    bool picture = false;
    bool grey = false; ///< measured by differential box counting of its grey levels (measureGrey)
    int64_t points = 0;
    int32_t width = 0;  ///< pictures only
    int32_t height = 0; ///< pictures only
    int32_t depth = 0;  ///< volumes only: the slices
    size_t columns = 0; ///< coordinates per point (2 for pictures, 3 for volumes)
    std::string rule;   ///< pictures only: describeRule of the rule applied
    int threshold = 0;  ///< pictures with a threshold rule: the T used
    std::vector<PassCount> passes;
    double engineSlope = 0.0;      ///< the engine's "dim": its own fit over every pass
    std::optional<RangeFit> range; ///< the plot window's range and fit; none below two passes
    /// Pictures: exact self-similarity over the whole scaling range (measure::findSelfSimilarity).
    /// When found, range's slope is its dimension and the interval that one value.
    std::optional<measure::SelfSimilarity> selfSimilar;
    /// The first passes whose box sides are so small that the quotients (coordinate - origin)
    /// / side of the farthest points overflow to infinity: those points all share one box,
    /// so N there counts little more than which coordinates equal the origin's (see
    /// overflowingPasses). 0 for every series whose sides the set's extent can be divided by.
    size_t overflowPasses = 0;
    unsigned offsets = 1;                         ///< grid origins per side
    std::vector<GeneralizedDimension> dimensions; ///< D_q, when asked for and a range exists
    std::vector<LacunarityPoint> lacunarity;      ///< when asked for, pictures only
    /// What the estimators of estimators() gave, in their order (those that gave nothing
    /// left out); the writers show them after everything above.
    std::vector<Estimate> estimates;
};

/// Measures the file at path ("-": standard input). Never throws: every failure (missing
/// file, folder, undecodable picture, no points, no pixel counted, memory, over the
/// limits) comes back as !ok with a message; only a stop check the caller installed
/// (platform::StopScope) may throw through it, at the interruption points. The input is opened and read once:
/// its first bytes tell a picture (so does a name with a picture's extension, and a picture so named that
/// fails to decode fails), and go on to the reader with the rest, so that a pipe, a FIFO or a device is read
/// whole. Such a stream is held to options.maxStreamBytes (a point file) or the decoder's input limit (a
/// picture); a FIFO with no writer is waited for options.writerWait, then fails. A picture
/// file of several pages (a multi-page TIFF) is a volume, measured as measureVolume does.
Measurement measureFile(const std::string& path, const MeasureOptions& options);

/// Measures a point file read from in; name goes into the result.
Measurement measurePointStream(std::istream& in, const std::string& name, const MeasureOptions& options);

/// The largest box of cells (32 MiB of bits) in which whole-number points of two or three
/// coordinates (pixels, voxels) are counted on a mask for the estimators' grid origins.
inline constexpr uint64_t kMostPointMaskCells = uint64_t{1} << 28;

/// Measures points as boxdim measures a point file's rows: the passes (countPointSeries),
/// the overflowing passes, exact self-similarity when every coordinate is a whole number,
/// the D_q of options.dq, and the fits. counter is made from points. The points must not be
/// empty. Throws std::bad_alloc and std::length_error (too many passes).
void measurePoints(const PointTable& points, const PointCounter& counter, const MeasureOptions& options,
                   Measurement& result);

/// Fills engineSlope and range from passes, as the engine and the plot window do: the
/// engine's slope (measure::engineSlope) over the counts at its own origin, and the scaling
/// estimate (measure::estimateScaling, or with fewer than two passes of N > 1 the fit over
/// every pass) over the least counts at the sides main's report shows (measure::reportedSide).
/// When result.selfSimilar is set, range's slope and interval are its dimension.
void fitPasses(Measurement& result);

/// Looks for exact self-similarity over result's scaling range (measure::findSelfSimilarity)
/// in a set extent cells wide, countAt(side) counting at the engine's origin, and refits:
/// result.selfSimilar is set or cleared, and range follows it. After the passes are counted.
void settleSelfSimilarity(Measurement& result, double extent, const std::function<int64_t(double)>& countAt);

/// The same for points: when every coordinate is a whole number (a picture's points), each
/// point is read as a pixel and the extent is the widest coordinate's max - min + 1; points
/// elsewhere carry no cells to divide, and result.selfSimilar is cleared.
void settlePointSelfSimilarity(Measurement& result, const PointTable& points,
                               const std::function<int64_t(double)>& countAt);

/// Measures a picture's mask as boxdim does: the passes (over options.offsets origins), the
/// fits, exact self-similarity over the scaling range, the D_q of options.dq and, when
/// options.lacunarity, the lacunarity. The mask must have a set bit. A volume's mask is
/// measured the same way on its voxels, with cubic boxes. Throws std::bad_alloc
/// and std::length_error (too many passes).
void measureMask(const MaskCounter& counter, const MeasureOptions& options, Measurement& result);

/// The series of points as boxdim counts a point file: countSeries at the engine's origin
/// (the points' minimum), or countOffsetSeries when options.offsets > 1.
std::vector<PassCount> countPointSeries(const MeasureOptions& options, const PointCounter& counter);

/// Fills result.dimensions for options' q list over result.range (after fitPasses): the
/// measure::generalizedDimensions of the passes, each pass's box masses taken from
/// massesAt(side). Nothing when no q is asked or no range.
void measureDimensions(Measurement& result, const MeasureOptions& options, const MassesAt& massesAt);

/// How many passes from the first have a side so small that span / side is not a finite
/// number (span: the largest distance of a point's coordinate from the grid's origin, the
/// least value, along any axis). Sides grow from pass to pass, so they are the first ones.
/// An infinite span (values too far apart for their difference) overflows at every side.
size_t overflowingPasses(const std::vector<PassCount>& passes, double span);

/// The span of a point table for overflowingPasses: over every axis, the greatest minus the
/// least of its finite values (0 for none).
double pointSpan(const PointTable& points);

} // namespace measure
