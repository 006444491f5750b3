// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

#include <analysis/report_passes.h>
#include <measure/series_fit.h>

namespace analysis {

/// The series as CSV text, one header line and one line per pass, LF line ends:
/// pass number, eps (six significant digits, as the engine prints it), N, -ln eps and ln N
/// (six decimals), and 1 when the pass lies in `range`, else 0. Numbers use a full stop
/// whatever the locale; a value that is not finite is written as nan or inf.
std::string seriesCsv(const std::vector<Pass>& passes, const measure::PassRange& range);

} // namespace analysis
