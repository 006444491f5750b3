// SPDX-License-Identifier: GPL-2.0-or-later
#include <analysis/series_csv.h>

#include <charconv>

namespace analysis {

namespace {

// std::to_chars ignores the C locale, which Qt programs set from the environment.
void append(std::string& out, double value, std::chars_format format, int precision) {
    char buf[64];
    value += 0.0; // -ln 1 is -0, which would print as "-0.000000"
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, format, precision);
    if (ec == std::errc())
        out.append(buf, ptr);
}

} // namespace

std::string seriesCsv(const std::vector<Pass>& passes, const measure::PassRange& range) {
    std::string out = "przebieg,eps,N,-ln eps,ln N,w zakresie\n";
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const Pass& p = passes[i];
        out += std::to_string(p.number);
        out += ',';
        append(out, p.eps, std::chars_format::general, 6);
        out += ',';
        out += std::to_string(p.boxes);
        out += ',';
        append(out, p.x(), std::chars_format::fixed, 6);
        out += ',';
        append(out, p.y(), std::chars_format::fixed, 6);
        out += i >= range.first && i <= range.last ? ",1\n" : ",0\n";
    }
    return out;
}

} // namespace analysis
