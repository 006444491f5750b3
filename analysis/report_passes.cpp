// SPDX-License-Identifier: GPL-2.0-or-later
#include <analysis/report_passes.h>

#include <analysis/report_lines.h>

#include <charconv>

namespace analysis {

namespace {

// Reads passes back by eating each line from the front. consume and readInteger shorten the view
// only on success, so parsePassLine can chain them in the order of the format. parseReport keeps
// the lines that continue the numbering, and sideCounts turns them into pairs for the estimators.
bool consume(std::string_view& s, std::string_view literal) {
    if (!s.starts_with(literal))
        return false;
    s.remove_prefix(literal.size());
    return true;
}

// from_chars skips no blanks and takes no plus sign, and a number too large for T fails rather
// than wraps.
template <typename T> bool readInteger(std::string_view& s, T& value) {
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, value);
    if (ec != std::errc() || ptr == s.data())
        return false;
    s.remove_prefix(static_cast<std::size_t>(ptr - s.data()));
    return true;
}

} // namespace

bool parsePassLine(std::string_view line, Pass& pass) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // Filled on the side, so the caller's pass stays untouched when a later part of the line
    // fails.
    Pass p;
    if (!readInteger(line, p.number) || !consume(line, ": N(eps) = ") || !readInteger(line, p.boxes) ||
        !consume(line, ", eps = "))
        return false;
    // from_chars is locale independent, like the engine's classic-locale output; it also takes
    // the engine's "inf" and "nan" spellings, which give passes that are kept but not plotted.
    std::string_view epsText = line;
    if (epsText.starts_with('+'))
        return false;
    auto [ptr, ec] = std::from_chars(epsText.data(), epsText.data() + epsText.size(), p.eps);
    if (ec == std::errc::result_out_of_range)
        return false;
    if (ec != std::errc() || ptr != epsText.data() + epsText.size())
        return false;
    pass = p;
    return true;
}

std::vector<Pass> parseReport(const std::vector<std::string>& lines) {
    std::vector<Pass> passes;
    for (const std::string& line : lines) {
        Pass p;
        // After passes 0 and 1 only number 2 is taken; a second 1 or a 3 is dropped and 2 is still
        // awaited.
        if (parsePassLine(line, p) && p.number == static_cast<int>(passes.size()))
            passes.push_back(p);
    }
    return passes;
}

std::vector<Pass> parseReport(std::string_view text) {
    return parseReport(splitReportLines(text));
}

std::vector<measure::SideCount> sideCounts(const std::vector<Pass>& passes) {
    std::vector<measure::SideCount> counts;
    counts.reserve(passes.size());
    for (const Pass& p : passes) {
        counts.push_back(p.sideCount());
    }
    return counts;
}

} // namespace analysis
