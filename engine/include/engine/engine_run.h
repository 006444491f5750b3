// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The engine's run: command line, passes, report.

#include <ostream>
#include <string>
#include <vector>

namespace engine {

/// A double in the report's notation: printf's %g (six significant digits), with
/// "nan" for every NaN and "inf" / "-inf" for the infinities.
std::string formatNumber(double value);

/// Runs the engine on args (the arguments after the program name): the report goes to
/// out, messages to err, one flushed line at a time. Returns the exit status: 0 when
/// the report was written to its end, -1 for a missing argument, a point file that
/// cannot be opened, a point file with no points, memory running out, or a report line
/// that could not be written ("Cannot write the report: " and the system's reason on
/// err, such as "No space left on device"; the report stops there).
int runEngine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace engine
