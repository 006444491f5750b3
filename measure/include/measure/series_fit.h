// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A box-counting series as the estimators take it: one (eps, N) pair per pass, and the
// fits over it, the engine's among them.

#include <measure/line_fit.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace measure {

/// One box count of a series: N occupied boxes of side eps.
struct SideCount {
    double eps = 0;         ///< the box side
    std::int64_t boxes = 0; ///< N(eps)

    /// -ln eps, the x value of the log-log plot; not finite for eps <= 0.
    double x() const;
    /// ln N, the y value of the log-log plot.
    double y() const;
    /// True when both coordinates are finite numbers, so the pass can be plotted and fitted.
    bool finite() const;
};

/// Passes first..last (inclusive indices into a series).
struct PassRange {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const PassRange&) const = default;
};

/// The fit of ln N against -ln eps over passes first..last of series (centred sums).
/// Throws std::invalid_argument when the range is empty or reaches past the series. Fewer
/// than two passes, or passes whose logarithms are not finite, give NaN results rather than
/// an error.
LineFit fitRange(std::span<const SideCount> series, std::size_t first, std::size_t last);

/// The fit over every pass of the series (empty series: NaN slope).
LineFit fitAll(std::span<const SideCount> series);

/// The local slope between pass i and pass i + 1: (ln N(i+1) - ln N(i)) / (x(i+1) - x(i)).
/// Throws std::out_of_range when pass i + 1 is past the series.
double localSlope(std::span<const SideCount> series, std::size_t i);

/// ln x computed as log2(x) * ln 2 in extended precision, rounded to double: the engine's
/// logarithm.
double extendedLog(double x);

/// The engine's dimension estimate (main's "dim") of a series: the slope of ln N against
/// -ln eps over every pass, both logarithms extendedLog, with the engine's plain sums.
double engineSlope(std::span<const SideCount> series);

/// The side as main's report shows it and the plot window reads it back: eps rounded to six
/// significant digits (printf's %g) and taken as a double again; "inf" and "nan" stay what
/// they are, and a side whose six digits are out of a double's range is 0. The scaling
/// range of boxdim and the Python module stands on these sides, so that it is the plot
/// window's to the last digit.
double reportedSide(double eps);

} // namespace measure
