// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The engine's report as lines: the one place its text is split, for the plot, the
// front end's memo and the benches alike.

#include <string>
#include <string_view>
#include <vector>

namespace analysis {

/// Splits text captured from the engine into lines the way a text-mode reader
/// sees them: a line feed ends a line and is not kept, a carriage return just
/// before it (or at the very end) is dropped, a last line without a line feed
/// still counts, and nothing follows a final line feed. Lines of any length are
/// kept whole. Throws only std::bad_alloc.
std::vector<std::string> splitReportLines(std::string_view text);

} // namespace analysis
