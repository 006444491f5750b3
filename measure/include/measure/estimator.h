// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The list of estimators a measurement runs beside its own fits (the range fit, exact
// self-similarity, D_q, lacunarity, which keep their own fields). Each gives at most one
// value with an interval and a note, kept in Measurement::estimates under the estimator's
// name; every writer (boxdim's table, CSV and JSON, the Python result, the plot window)
// shows them without knowing any of them. The product's list is in estimators.cpp.
//
// A new estimator is three files: its source (a function from EstimatorInput to an
// Estimate), its entry in estimators.cpp (its declaration and one line of the list), and
// its source's line in measure/CMakeLists.txt.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <measure/series.h>

namespace measure {

struct Measurement;
struct MeasureOptions;

/// One estimator's result.
struct Estimate {
    std::string name; ///< the estimator's, filled in by the measurement
    double value = std::numeric_limits<double>::quiet_NaN();
    double low = std::numeric_limits<double>::quiet_NaN(); ///< the interval; NaN: none
    double high = std::numeric_limits<double>::quiet_NaN();
    std::string notes; ///< flags or a short text, one line; empty: none
    /// The local slopes show no plateau: they drift across the whole range, so no single
    /// power law holds there and the interval is widened to what the drift allows.
    bool drift = false;
};

/// What an estimator is given, once the passes are counted and fitted.
struct EstimatorInput {
    /// The measurement so far: passes (eps; boxes, the least count over the grid origins;
    /// meanBoxes, their mean; engineBoxes), offsets, range, selfSimilar, picture, points.
    const Measurement& result;
    const MeasureOptions& options;
    /// The count at a side, at the engine's origin, for counts the passes do not hold.
    const std::function<int64_t(double)>& countAt;
    /// The series at options.eps, 2 eps, 4 eps, ... over the first k origins of the fixed
    /// grid-offset sequence (the least, the mean and the engine's count of each pass), for
    /// estimators that need offsets the measurement was not asked for: on a mask, and on
    /// points that are pixels or voxels (two or three whole-number coordinates) through their
    /// mask; empty where
    /// each origin costs a whole count (other point sets). 16 origins: about 3 counts.
    const std::function<std::vector<PassCount>(unsigned k)>& offsetSeries;
};

struct Estimator {
    std::string name; ///< a short identifier: the CSV's column, the JSON's and Python's key
    /// The estimate, or nothing when the input has none (then it is left out). May throw
    /// std::bad_alloc; any other failure is the estimator's to turn into nothing.
    std::function<std::optional<Estimate>(const EstimatorInput&)> estimate;
};

/// The estimators every measurement runs, in this order: the product's list, then any a
/// caller appended before measuring (a test's). Not changed while anything is measured.
std::vector<Estimator>& estimators();

/// Runs estimators() over result (after its passes and fits) into result.estimates.
void runEstimators(Measurement& result, const MeasureOptions& options,
                   const std::function<int64_t(double)>& countAt,
                   const std::function<std::vector<PassCount>(unsigned k)>& offsetSeries = {});

} // namespace measure
