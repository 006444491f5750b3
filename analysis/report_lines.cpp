// SPDX-License-Identifier: GPL-2.0-or-later
#include <analysis/report_lines.h>

namespace analysis {

// Cuts at each line feed by shrinking a view from the front and stops once nothing remains, so
// "a\r\n\nb" gives "a", an empty line and "b".
std::vector<std::string> splitReportLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (feed == std::string_view::npos) {
            break;
        }
        text.remove_prefix(feed + 1);
    }
    return lines;
}

} // namespace analysis
