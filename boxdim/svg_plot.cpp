// SPDX-License-Identifier: GPL-2.0-or-later
// The SVG of boxdim --plot, written as text: the log-log plot above, the local slopes below,
// the provenance under both, in the plot window's arrangement.
#include <boxdim/report.h>
#include <boxdim/svg_plot.h>

#include <measure/series_fit.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

namespace boxdim {

namespace {

// The length of the UTF-8 sequence at text[i] (overlong forms, surrogates and values past
// U+10FFFF refused), 0 when it is not one.
size_t utf8Length(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    size_t length = 0;
    // Only the second byte has a range that depends on the first; later bytes are held to 0x80 to
    // 0xBF in the loop.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
        // encode a surrogate.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        // F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay within
        // U+10FFFF.
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// A coordinate on the page.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Ticks at whole multiples of a round step, 1, 2 or 5 times a power of ten, about five of
// them across [low, high], with as many decimals as the step needs (as the plot window's).
struct Ticks {
    std::vector<double> values;
    int decimals = 0;
};

// Returns no ticks when the span is empty, reversed or not finite; axes then draws a frame without
// numbers.
Ticks roundTicks(double low, double high) {
    Ticks ticks;
    const double raw = (high - low) / 5;
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(raw > 0) || !std::isfinite(raw)) {
        return ticks;
    }
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    // For 0 to 3.2, raw is 0.64, magnitude 0.1 and fraction 6.4, so the step is 0.5. The ticks run
    // from 0 to 3 with one decimal, seven in all.
    const double step = (fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10) * magnitude;
    // The small addend keeps a logarithm that lands just under a whole number from adding a
    // decimal: a step of 0.01 should give 2, not 3. Steps of 1 or more give zero or less, raised
    // to 0.
    ticks.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // The tolerances keep a tick that lies on a bound but misses it by rounding.
    for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; ++k) {
        // k * step, not a running sum: no drift from one tick to the next.
        ticks.values.push_back(k == 0 ? 0.0 : k * step);
    }
    return ticks;
}

// A tick's label.
std::string tick(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // With no decimals, a small negative value such as -0.3 rounds to "-0", which is shown as "0".
    return std::string(text) == "-0" ? "0" : text;
}

struct Point {
    double x = 0;
    double y = 0;
};

// A panel's frame: data coordinates to the page's.
struct Frame {
    double left, top, width, height;
    double x0, x1, y0, y1;

    double px(double x) const { return left + (x - x0) / (x1 - x0) * width; }
    // SVG's y grows downwards, so the value is subtracted from the bottom edge. With top 40 and
    // height 300, y0 lands at 340 and y1 at 40.
    double py(double y) const { return top + height - (y - y0) / (y1 - y0) * height; }
};

// The bounds of values, widened a little and to at least minSpread.
void bounds(const std::vector<double>& values, double& low, double& high, double minSpread) {
    // Starting from reversed infinities lets the first finite value set both ends.
    low = std::numeric_limits<double>::infinity();
    high = -low;
    for (const double v : values) {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // True when no finite value was seen, as low is then still above high. The panel gets 0 to 1
    // instead.
    if (!(low <= high)) {
        low = 0;
        high = 1;
    }
    if (high - low < minSpread) {
        // Each end is halved before the sum so that two very large values can't overflow.
        const double centre = low / 2 + high / 2;
        low = centre - minSpread / 2;
        high = centre + minSpread / 2;
    }
    // Added after the widening, 5% at each end, so points don't sit on the frame: 0 to 1 becomes
    // -0.05 to 1.05.
    const double margin = (high - low) * 0.05;
    low -= margin;
    high += margin;
}

// The labels go into the markup as they are, so they must already be valid XML text; legendRow, by
// contrast, escapes its own.
void axes(std::ostringstream& svg, const Frame& f, const std::string& xLabel, const std::string& yLabel) {
    svg << "<rect x=\"" << number(f.left) << "\" y=\"" << number(f.top) << "\" width=\"" << number(f.width)
        << "\" height=\"" << number(f.height) << "\" fill=\"none\" stroke=\"#888\"/>\n";
    const Ticks xTicks = roundTicks(f.x0, f.x1);
    for (const double x : xTicks.values) {
        svg << "<text class=\"tick x-tick\" x=\"" << number(f.px(x)) << "\" y=\""
            << number(f.top + f.height + 14) << "\" text-anchor=\"middle\">" << tick(x, xTicks.decimals)
            << "</text>\n";
    }
    const Ticks yTicks = roundTicks(f.y0, f.y1);
    for (const double y : yTicks.values) {
        svg << "<text class=\"tick y-tick\" x=\"" << number(f.left - 6) << "\" y=\"" << number(f.py(y) + 4)
            << "\" text-anchor=\"end\">" << tick(y, yTicks.decimals) << "</text>\n";
    }
    svg << "<text x=\"" << number(f.left + f.width / 2) << "\" y=\"" << number(f.top + f.height + 30)
        << "\" text-anchor=\"middle\">" << xLabel << "</text>\n";
    // The rotation turns the label about its own anchor point, so that point is written twice and
    // both copies must agree.
    svg << "<text x=\"" << number(f.left - 44) << "\" y=\"" << number(f.top + f.height / 2)
        << "\" text-anchor=\"middle\" transform=\"rotate(-90 " << number(f.left - 44) << ' '
        << number(f.top + f.height / 2) << ")\">" << yLabel << "</text>\n";
}

// Takes its end points in data coordinates and maps them through the frame. The class, colour and
// dash are written unescaped.
void line(std::ostringstream& svg, const Frame& f, const char* cls, Point a, Point b, const char* colour,
          const char* dash = nullptr) {
    // "nan" and "inf" are not valid SVG coordinates, so a line with such an end is left out whole.
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) {
        return;
    }
    svg << "<line class=\"" << cls << "\" x1=\"" << number(f.px(a.x)) << "\" y1=\"" << number(f.py(a.y))
        << "\" x2=\"" << number(f.px(b.x)) << "\" y2=\"" << number(f.py(b.y)) << "\" stroke=\"" << colour
        << "\" stroke-width=\"1.5\"";
    if (dash != nullptr) {
        svg << " stroke-dasharray=\"" << dash << '"';
    }
    svg << "/>\n";
}

// A legend row: a marker (dash nullptr) or a line (dash "" for a solid one) and its text.
void legendRow(std::ostringstream& svg, double x, double y, const char* colour, const char* dash,
               const std::string& text) {
    svg << "<g class=\"legend\">";
    if (dash == nullptr) {
        svg << "<circle cx=\"" << number(x + 6) << "\" cy=\"" << number(y) << "\" r=\"4\" fill=\"" << colour
            << "\"/>";
    } else {
        svg << "<line x1=\"" << number(x) << "\" y1=\"" << number(y) << "\" x2=\"" << number(x + 12)
            << "\" y2=\"" << number(y) << "\" stroke=\"" << colour << "\" stroke-width=\"1.5\"";
        if (*dash != '\0') {
            svg << " stroke-dasharray=\"" << dash << '"';
        }
        svg << "/>";
    }
    svg << "<text x=\"" << number(x + 16) << "\" y=\"" << number(y + 4) << "\">" << xmlText(text)
        << "</text></g>\n";
}

std::string interval(double low, double high) {
    std::string text = "[";
    text += shortestNumber(low);
    text += ", ";
    text += shortestNumber(high);
    text += ']';
    return text;
}

} // namespace

// Runs printable first, because XML 1.0 forbids most control characters even in escaped form. What
// printable adds is plain ASCII without any character that is special in XML, so the escapes made
// here are applied once. The result suits both element text and attribute values.
std::string xmlText(std::string_view text) {
    const std::string shown = printable(text);
    std::string out;
    out.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (const size_t length = utf8Length(shown, i); length > 0) {
                out.append(shown, i, length);
                // The loop's own increment supplies the last step, so the scan resumes right after
                // the sequence.
                i += length - 1;
            } else {
                static constexpr char kDigits[] = "0123456789abcdef";
                // Only this one byte is written as an escape; the next is examined afresh, so a
                // valid character after a broken one survives.
                out += "\\x";
                out += kDigits[c >> 4];
                out += kDigits[c & 15];
            }
        }
    }
    return out;
}

// Builds a bare name without a directory from the last path component: data/set.csv gives
// set.csv-loglog.svg. The extension stays, so set.csv and set.png get different plots. Standard
// input, given as "-", has a fixed name.
std::string plotFileName(const std::string& input) {
    if (input == "-") {
        return "stdin-loglog.svg";
    }
    std::string name = input;
    // Trailing slashes go first, or "dir/" would yield an empty last component. A lone "/" is kept
    // by the size test and ends up as "input" below.
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    if (name.empty() || name == "." || name == ".." || name == "/") {
        name = "input";
    }
    return name + "-loglog.svg";
}

namespace {

// One local slope, placed at the midpoint in x between two neighbouring passes. It counts as in
// the range when both of them do.
struct Step {
    double x, slope;
    bool range;
};

// What the plot draws: the passes as (x, y) at main's reported sides, the engine's own counts,
// the steps between neighbouring passes and the two frames.
struct PlotData {
    std::vector<measure::SideCount> series, engine;
    std::vector<Step> steps;
    Frame top, bottom;
};

PlotData plotData(const measure::Measurement& r, double width, const auto& inRange) {
    PlotData d;
    for (const measure::PassCount& p : r.passes) {
        // The two series differ in both parts: this one pairs the reported side with boxes, the
        // other pairs the unchanged eps with engineBoxes.
        d.series.push_back({measure::reportedSide(p.eps), p.boxes});
        d.engine.push_back({p.eps, p.engineBoxes});
    }
    std::vector<double> xs, ys;
    for (const measure::SideCount& s : d.series) {
        if (s.finite()) {
            xs.push_back(s.x());
            ys.push_back(s.y());
        }
    }
    // On a page 720 wide the panel spans 70 to 690. The 0 and 1 are placeholders that bounds()
    // overwrites, with a spread of at least 1 so a single point still gets a usable scale.
    d.top = Frame{70, 40, width - 100, 300, 0, 1, 0, 1};
    bounds(xs, d.top.x0, d.top.x1, 1);
    bounds(ys, d.top.y0, d.top.y1, 1);

    std::vector<double> slopes;
    // Written as i + 1 < size, because size - 1 would wrap for an empty series.
    for (size_t i = 0; i + 1 < d.series.size(); ++i) {
        if (d.series[i].finite() && d.series[i + 1].finite()) {
            const double slope = measure::localSlope(d.series, i);
            if (std::isfinite(slope)) {
                d.steps.push_back(
                    {(d.series[i].x() + d.series[i + 1].x()) / 2, slope, inRange(i) && inRange(i + 1)});
                slopes.push_back(slope);
            }
        }
    }
    // The range's slope and interval take part in the vertical bounds, so the band fits the panel
    // even when the steps lie elsewhere. bounds() skips any that aren't finite.
    if (r.range) {
        slopes.push_back(r.range->slope);
        slopes.push_back(r.range->slopeLow);
        slopes.push_back(r.range->slopeHigh);
    }
    // Reuses the upper panel's x bounds, so they must be computed before this line. A step then
    // stands directly below the gap between its two passes.
    d.bottom = Frame{70, 400, width - 100, 160, d.top.x0, d.top.x1, 0, 1};
    bounds(slopes, d.bottom.y0, d.bottom.y1, 0.2);
    return d;
}

// The lines under the plots: the file, the passes, the fits and every estimate.
std::vector<std::string> provenanceLines(const measure::Measurement& r) {
    std::vector<std::string> provenance{"file: " + r.file};
    // front() and back() need at least one pass.
    if (!r.passes.empty()) {
        provenance.push_back("eps: " + shortestNumber(r.passes.front().eps) + " to " +
                             shortestNumber(r.passes.back().eps) + ", " + std::to_string(r.passes.size()) +
                             " passes");
    }
    provenance.push_back("engine slope (every pass): " + shortestNumber(r.engineSlope));
    if (r.range) {
        provenance.push_back("scaling range: passes " + std::to_string(r.range->first) + " to " +
                             std::to_string(r.range->last) + ", eps " +
                             shortestNumber(r.passes[r.range->first].eps) + " to " +
                             shortestNumber(r.passes[r.range->last].eps) +
                             (r.range->automatic ? "" : " (fallback: every pass with N > 1)"));
        provenance.push_back("range slope: " + shortestNumber(r.range->slope) + " " +
                             interval(r.range->slopeLow, r.range->slopeHigh) + ", R2 " +
                             shortestNumber(r.range->r2));
    }
    for (const measure::Estimate& e : r.estimates) {
        std::string text = e.name + ": " + shortestNumber(e.value);
        if (!std::isnan(e.low) || !std::isnan(e.high)) {
            text += " " + interval(e.low, e.high);
        }
        text += std::string(", drift: ") + (e.drift ? "yes" : "no");
        if (!e.notes.empty()) {
            text += " (" + e.notes + ")";
        }
        provenance.push_back(text);
    }
    return provenance;
}

// The log-log plot: the engine's line, the range's fit, the passes and the legend.
void drawLogLog(std::ostringstream& svg, const measure::Measurement& r, const PlotData& d,
                const auto& inRange) {
    const Frame& top = d.top;
    svg << "<g id=\"loglog\">\n";
    axes(svg, top, "\xe2\x88\x92ln eps", "ln N");
    if (!d.engine.empty()) {
        // The engine's line: its slope through the centre of its own counts.
        double mx = 0, my = 0;
        size_t n = 0;
        for (const measure::SideCount& s : d.engine) {
            if (s.finite()) {
                mx += s.x();
                my += s.y();
                ++n;
            }
        }
        // Without a finite point there is no centre and the division would fail, so no line is
        // drawn.
        if (n > 0) {
            mx /= static_cast<double>(n);
            my /= static_cast<double>(n);
            const double x0 = top.x0, x1 = top.x1;
            line(svg, top, "engine-line", {x0, my + r.engineSlope * (x0 - mx)},
                 {x1, my + r.engineSlope * (x1 - mx)}, "#1f77b4", "6 3");
        }
    }
    if (r.range) {
        // The fit is repeated on the plotted series to get an intercept that goes with its slope.
        // The line runs from the first to the last pass of the range, not across the whole panel.
        const measure::LineFit fit = measure::fitRange(d.series, r.range->first, r.range->last);
        const double x0 = d.series[r.range->first].x(), x1 = d.series[r.range->last].x();
        line(svg, top, "range-line", {x0, fit.intercept + fit.slope * x0},
             {x1, fit.intercept + fit.slope * x1}, "#d62728");
    }
    for (size_t k = 0; k < d.series.size(); ++k) {
        if (!d.series[k].finite()) {
            continue;
        }
        const bool range = inRange(k);
        // The data attributes carry the measured eps and N, while cx and cy are rounded to two
        // decimals. A reader of the SVG can therefore recover the numbers without undoing the
        // scale.
        svg << "<circle class=\"" << (range ? "pass range" : "pass") << "\" data-pass=\"" << k
            << "\" data-eps=\"" << shortestNumber(r.passes[k].eps) << "\" data-n=\"" << r.passes[k].boxes
            << "\" cx=\"" << number(top.px(d.series[k].x())) << "\" cy=\"" << number(top.py(d.series[k].y()))
            << "\" r=\"4\" fill=\"" << (range ? "#d62728" : "#999") << "\"/>\n";
    }
    const double lx = top.left + 10, ly = top.top + 14;
    legendRow(svg, lx, ly, "#999", nullptr, "pass");
    legendRow(svg, lx, ly + 16, "#d62728", nullptr, "pass in the scaling range");
    legendRow(svg, lx, ly + 32, "#1f77b4", "6 3", "engine, every pass: " + shortestNumber(r.engineSlope));
    if (r.range) {
        // The empty dash string asks for a solid sample. The number is fitSlope, whereas the
        // estimate line in the lower panel and the provenance use slope.
        legendRow(svg, lx, ly + 48, "#d62728", "", "scaling range: " + shortestNumber(r.range->fitSlope));
    }
    svg << "</g>\n";
}

// The local slopes: the range's interval as a band, its estimate and every step.
void drawLocalSlopes(std::ostringstream& svg, const measure::Measurement& r, const PlotData& d) {
    const Frame& bottom = d.bottom;
    const std::vector<measure::SideCount>& series = d.series;
    svg << "<g id=\"local-slopes\">\n";
    axes(svg, bottom, "\xe2\x88\x92ln eps", "local slope");
    // The rectangle is written directly, without the finite check that line() makes, so each value
    // it needs is tested here. A range of one pass would have no width.
    if (r.range && r.range->first < r.range->last && series[r.range->first].finite() &&
        series[r.range->last].finite() && std::isfinite(r.range->slopeLow) &&
        std::isfinite(r.range->slopeHigh)) {
        const double x0 = bottom.px(series[r.range->first].x()), x1 = bottom.px(series[r.range->last].x());
        // The higher slope gives the smaller page y, so it is the rectangle's top edge. The
        // minimum, absolute value and clamp to zero below keep width and height from going
        // negative, which SVG doesn't allow.
        const double y0 = bottom.py(r.range->slopeHigh), y1 = bottom.py(r.range->slopeLow);
        svg << "<rect class=\"band\" x=\"" << number(std::min(x0, x1)) << "\" y=\"" << number(y0)
            << "\" width=\"" << number(std::abs(x1 - x0)) << "\" height=\"" << number(std::max(0.0, y1 - y0))
            << "\" fill=\"#d62728\" fill-opacity=\"0.15\"/>\n";
        line(svg, bottom, "estimate", {series[r.range->first].x(), r.range->slope},
             {series[r.range->last].x(), r.range->slope}, "#d62728");
    }
    // Drawn after the band and the estimate, since SVG paints in document order and the points
    // should lie on top.
    for (const Step& s : d.steps) {
        svg << "<circle class=\"" << (s.range ? "step range" : "step") << "\" data-slope=\""
            << shortestNumber(s.slope) << "\" cx=\"" << number(bottom.px(s.x)) << "\" cy=\""
            << number(bottom.py(s.slope)) << "\" r=\"3.5\" fill=\"" << (s.range ? "#d62728" : "#999")
            << "\"/>\n";
    }
    svg << "</g>\n";
}

} // namespace

// Builds the whole document in memory. plotData fixes both frames before anything is drawn, and
// provenanceLines comes before the header because the number of lines sets the page height.
std::string plotSvg(const measure::Measurement& r) {
    constexpr double kWidth = 720;
    // Tests r.range first, so without a range the answer is false and the empty optional is not
    // read. Both ends are included.
    const auto inRange = [&](size_t k) { return r.range && k >= r.range->first && k <= r.range->last; };
    const PlotData d = plotData(r, kWidth, inRange);
    const std::vector<std::string> provenance = provenanceLines(r);
    // Must use the same 610 and 18 as the loop that writes the lines. Five lines give a height of
    // 700 with the last baseline at 682, which leaves 18 below it.
    const double height = 610 + 18.0 * static_cast<double>(provenance.size());

    std::ostringstream svg;
    // The XML declaration has to be the very first thing in the output. The white rectangle comes
    // before the panels because later elements paint over it.
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(kWidth) << "\" height=\""
        << number(height) << "\" viewBox=\"0 0 " << number(kWidth) << ' ' << number(height)
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << xmlText(r.file) << ": log-log plot</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    drawLogLog(svg, r, d, inRange);
    drawLocalSlopes(svg, r, d);

    // The provenance.
    svg << "<g id=\"provenance\">\n";
    // The lower panel ends at 560 and its axis label sits at 590, so the first line clears both.
    double y = 610;
    for (const std::string& text : provenance) {
        svg << "<text x=\"20\" y=\"" << number(y) << "\">" << xmlText(text) << "</text>\n";
        y += 18;
    }
    svg << "</g>\n</svg>\n";
    return svg.str();
}

} // namespace boxdim
