// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/series_fit.h>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace measure {

// Places each pass of a series on a log-log plot, x = -ln eps and y = ln boxes, and fits lines
// there, so a slope tells how fast the count grows as the side shrinks. The range fits and the
// local slope share these coordinates; engineSlope computes its own logarithms and asks for plain
// sums.
double SideCount::x() const {
    return -std::log(eps);
}

double SideCount::y() const {
    return std::log(static_cast<double>(boxes));
}

// False for a count of 0, whose y is minus infinity, and for a side of 0, whose x is plus
// infinity.
bool SideCount::finite() const {
    return std::isfinite(x()) && std::isfinite(y());
}

LineFit fitRange(std::span<const SideCount> series, std::size_t first, std::size_t last) {
    if (first > last || last >= series.size())
        throw std::invalid_argument("fit range outside the series");
    std::vector<double> xs, ys;
    xs.reserve(last - first + 1);
    ys.reserve(last - first + 1);
    for (std::size_t i = first; i <= last; ++i) {
        xs.push_back(series[i].x());
        ys.push_back(series[i].y());
    }
    LineFit fit = fitLine(xs, ys);
    // fitLine sees only the copied points, so the range is recorded here as indices into the whole
    // series.
    fit.first = first;
    fit.last = last;
    return fit;
}

LineFit fitAll(std::span<const SideCount> series) {
    if (series.empty()) {
        // With no passes, size() - 1 would wrap around.
        return fitLine({}, {});
    }
    return fitRange(series, 0, series.size() - 1);
}

// Sides 2 and 1 with 10 and 40 boxes give ln 4 / ln 2 = 2.
double localSlope(std::span<const SideCount> series, std::size_t i) {
    if (i + 1 >= series.size())
        throw std::out_of_range("local slope past the series");
    const SideCount& a = series[i];
    const SideCount& b = series[i + 1];
    return (b.y() - a.y()) / (b.x() - a.x());
}

// Rounds to double only after the long double product, so the last bits can differ from std::log.
double extendedLog(double x) {
    constexpr long double kLn2 = 0.693147180559945309417232121458176568L;
    return static_cast<double>(std::log2(static_cast<long double>(x)) * kLn2);
}

double engineSlope(std::span<const SideCount> series) {
    std::vector<double> xs;
    std::vector<double> ys;
    for (const SideCount& s : series) {
        xs.push_back(-extendedLog(s.eps));
        ys.push_back(extendedLog(static_cast<double>(s.boxes)));
    }
    return fitLine(xs, ys, FitSums::Plain).slope;
}

double reportedSide(double eps) {
    // to_chars with six digits in the general form is printf's %g in the C locale, which
    // main's report uses; from_chars reads it back as the plot window does.
    char text[64];
    const auto printed = std::to_chars(text, text + sizeof text, eps, std::chars_format::general, 6);
    double side = 0;
    std::from_chars(text, printed.ptr, side);
    return side;
}

} // namespace measure
