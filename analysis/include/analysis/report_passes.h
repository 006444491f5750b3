// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The pass lines of the engine's report, read back: the plot window's edge. What it
// estimates from them is measure's, over the passes' (eps, N) pairs (sideCounts).

#include <measure/series_fit.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace analysis {

/// One box count of the engine, read back from its pass line "K: N(eps) = N, eps = E".
struct Pass {
    int number = 0;         ///< K, 0 for the first pass
    std::int64_t boxes = 0; ///< N(eps)
    double eps = 0;         ///< the box side as printed (six significant digits)

    /// The pass as the estimators take it.
    measure::SideCount sideCount() const { return {eps, boxes}; }
    /// -ln eps, the x value of the log-log plot; not finite for eps <= 0.
    double x() const { return sideCount().x(); }
    /// ln N, the y value of the log-log plot.
    double y() const { return sideCount().y(); }
    /// True when both coordinates are finite numbers, so the pass can be plotted and fitted.
    bool finite() const { return sideCount().finite(); }
};

/// Parses one line as a pass line; returns false for every other line (the echo, "dim = ",
/// the empty line, "Time: ", error messages). A trailing CR is ignored.
bool parsePassLine(std::string_view line, Pass& pass);

/// Collects the pass lines of a report in order. The passes are numbered 0, 1, 2, ... by the
/// engine; a line that looks like a pass but breaks that sequence (for example an echoed file
/// name of that shape) is not taken. Never throws on content.
std::vector<Pass> parseReport(const std::vector<std::string>& lines);

/// The same for the report as one text, split into lines by splitReportLines.
std::vector<Pass> parseReport(std::string_view text);

/// The (eps, N) pairs of the passes, in order, for measure's fits and estimators.
std::vector<measure::SideCount> sideCounts(const std::vector<Pass>& passes);

} // namespace analysis
