// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The boxdim program: its command line, the measuring of every input on a pool of
// threads, the progress line and the output.

#include <ostream>
#include <string>
#include <vector>

namespace boxdim {

/// The one-line usage printed after a usage error: "usage: boxdim [--threshold T | --otsu] ...".
std::string usage();

/// The line on err for a failed write to standard output: "boxdim: standard output: REASON".
void writeOutputError(std::ostream& err, const std::string& reason);

/// Runs boxdim on args (without the program name): results to out, messages and the
/// progress line (only when progress is true) to err. Returns 0 when every input was
/// measured, 1 when any failed or when out or the series file cannot be written (one
/// line on err with the reason; the run stops there), 2 for a usage error. A series file
/// that is one of the inputs is refused (1).
int runBoxdim(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress);

} // namespace boxdim
