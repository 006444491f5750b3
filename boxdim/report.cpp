// SPDX-License-Identifier: GPL-2.0-or-later
#include <boxdim/report.h>

#include "writers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace boxdim {

using measure::Estimate;
using measure::GeneralizedDimension;
using measure::LacunarityPoint;
using measure::Measurement;
using measure::RangeFit;

// Uses std::to_chars without a precision, which gives the shortest text that reads back as the
// same double: 0.1 gives "0.1", not a long tail of digits. NaN is caught first so that its sign
// bit can't turn the text into "-nan". Infinity comes out as "inf".
std::string shortestNumber(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    char text[64];
    // to_chars writes no terminating zero, so the string has to be built from the pointer pair.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

// Makes text fit for one line of a terminal: control characters become visible escapes, so ESC
// turns into the four characters \x1b. A backslash in the input is copied as it is, so the result
// is for display and can't be turned back into the original bytes.
std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    auto hex = [&](unsigned char c) {
        static constexpr char kDigits[] = "0123456789abcdef";
        shown += "\\x";
        shown += kDigits[c >> 4];
        shown += kDigits[c & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast matters where char is signed: a byte such as 0xC2 would otherwise be negative
        // and satisfy the test for c < 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            hex(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: CSI (U+009B) starts an escape sequence on some terminals.
            hex(c);
            // The increment consumes the second byte of the pair, so C2 9B becomes \xc2\x9b and
            // the loop goes on after it.
            hex(static_cast<unsigned char>(text[++i]));
        } else {
            // Bytes of other UTF-8 sequences pass unchanged, so accented names stay readable.
            // Whether they form valid sequences is not checked here; xmlText does that for the
            // SVG.
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

namespace {

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b". Line breaks stay as they are within the quotes, so one row may span
// several lines of text.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

} // namespace

// Returns an empty string when there is nothing to say, which writePasses relies on to leave the
// line out. The overflowing passes are taken to be the first ones in r.passes, so a count is
// enough to name them.
std::string overflowNote(const Measurement& r) {
    if (!r.ok || r.overflowPasses == 0 || r.passes.empty()) {
        return {};
    }
    // The early return rules out a zero on either side of the minimum, so subtracting 1 can't
    // wrap. With 3 overflowing passes out of 10, last is 2, the note says "passes 0-2", and
    // passes[3] is named below as the first side without overflow.
    const size_t last = std::min(r.overflowPasses, r.passes.size()) - 1;
    std::string note = last == 0 ? "pass 0 (eps " + shortestNumber(r.passes.front().eps) + ") overflows"
                                 : "passes 0-" + std::to_string(last) + " (eps " +
                                       shortestNumber(r.passes.front().eps) + " to " +
                                       shortestNumber(r.passes[last].eps) + ") overflow";
    note += ": (coordinate - origin) / eps is infinite for the farthest points, which then share one box, "
            "so N there is not a count of the set";
    // When every pass overflows there is no next side to name, and this test keeps the index
    // inside the vector.
    if (last + 1 < r.passes.size()) {
        note += "; the first side without overflow is " + shortestNumber(r.passes[last + 1].eps);
    }
    return note;
}

namespace {

// The table's lines for one input, from what it is to what was found.
void writeKind(std::ostream& out, const Measurement& r) {
    // A volume is a picture with a depth, so this test has to come before the plain picture case,
    // which would match it too.
    if (r.picture && r.depth > 0) {
        out << "  volume " << r.width << " x " << r.height << " x " << r.depth << ", rule: " << r.rule << ", "
            << r.points << " voxels\n";
    } else if (r.picture) {
        out << "  picture " << r.width << " x " << r.height << ", rule: " << r.rule << ", " << r.points
            << " points\n";
    } else {
        out << "  point file, " << r.columns << " coordinates, " << r.points << " points\n";
    }
}

// With more than one origin the table gains the mean column, and its N is labelled as the least
// over the origins. The header and both row formats have to change together to stay aligned.
void writePasses(std::ostream& out, const Measurement& r) {
    const bool offsets = r.offsets > 1;
    out << (offsets ? "  pass  eps           N (least of " + std::to_string(r.offsets) + " origins)  mean N\n"
                    : std::string("  pass  eps           N\n"));
    for (size_t i = 0; i < r.passes.size(); ++i) {
        char line[128];
        if (offsets) {
            std::snprintf(line, sizeof line, "  %4zu  %-12s  %-24lld  %.2f\n", i,
                          shortestNumber(r.passes[i].eps).c_str(), static_cast<long long>(r.passes[i].boxes),
                          r.passes[i].meanBoxes);
        } else {
            std::snprintf(line, sizeof line, "  %4zu  %-12s  %lld\n", i,
                          shortestNumber(r.passes[i].eps).c_str(), static_cast<long long>(r.passes[i].boxes));
        }
        out << line;
    }
    if (const std::string note = overflowNote(r); !note.empty()) {
        out << "  overflow: " << note << '\n';
    }
}

// The fitted range holds indices into r.passes, so first and last must be valid there. They are
// used without a check.
void writeFits(std::ostream& out, const Measurement& r) {
    out << "  all passes (engine): slope " << shortestNumber(r.engineSlope) << '\n';
    if (r.range) {
        const RangeFit& f = *r.range;
        // A range that was not found automatically is marked as the fallback, so the reader can
        // tell it from a detected one.
        out << "  scaling range" << (f.automatic ? "" : " (fallback: every pass with N > 1)") << ": passes "
            << f.first << "-" << f.last << ", eps " << shortestNumber(r.passes[f.first].eps) << "-"
            << shortestNumber(r.passes[f.last].eps) << ", slope " << shortestNumber(f.slope) << ", R2 "
            << shortestNumber(f.r2) << ", interval [" << shortestNumber(f.slopeLow) << ", "
            << shortestNumber(f.slopeHigh) << "], median of sub-ranges " << shortestNumber(f.medianSlope)
            << "\n";
    } else {
        out << "  scaling range: none (one pass)\n";
    }
    if (r.selfSimilar) {
        const measure::SelfSimilarity& s = *r.selfSimilar;
        // The dimension is printed as stored, next to the formula that explains it: a factor of 3
        // at base 2 reads ln 3 / ln 2, about 1.585.
        out << "  self-similar: N grows by " << s.factor << " at each division of the extent by " << s.base
            << " (eps " << shortestNumber(s.finestSide) << "-" << shortestNumber(s.coarsestSide)
            << "), so the slope is ln " << s.factor << " / ln " << s.base << " = "
            << shortestNumber(s.dimension) << "\n";
    }
}

void writeDimensionsAndLacunarity(std::ostream& out, const Measurement& r) {
    if (!r.dimensions.empty()) {
        out << "  generalized dimensions over the range:";
        for (const GeneralizedDimension& d : r.dimensions) {
            out << " D" << shortestNumber(d.q) << " " << shortestNumber(d.dimension);
        }
        out << '\n';
    }
    if (!r.lacunarity.empty()) {
        out << "  lacunarity (box size: Lambda):";
        for (const LacunarityPoint& l : r.lacunarity) {
            out << ' ' << l.size << ": " << shortestNumber(l.lambda);
        }
        out << '\n';
    }
}

// The estimators' results, one line each: "  name: value (low-high) notes".
void writeEstimates(std::ostream& out, const Measurement& r) {
    for (const Estimate& e : r.estimates) {
        out << "  " << printable(e.name) << ": " << shortestNumber(e.value);
        // One known bound is enough to print the pair; the other then shows as "nan".
        if (!std::isnan(e.low) || !std::isnan(e.high)) {
            out << " (" << shortestNumber(e.low) << "-" << shortestNumber(e.high) << ")";
        }
        if (!e.notes.empty()) {
            out << ' ' << printable(e.notes);
        }
        out << '\n';
    }
}

// The cells of the estimators' columns (csvHeader) for one row.
void writeEstimateCells(std::ostream& out, const Measurement& r) {
    for (const measure::Estimator& estimator : measure::estimators()) {
        const auto e = std::find_if(r.estimates.begin(), r.estimates.end(),
                                    [&](const Estimate& x) { return x.name == estimator.name; });
        out << ',';
        if (e == r.estimates.end()) {
            // Four commas after the one above leave five empty cells, as many as the value, low,
            // high, notes and drift of an estimator that has a result.
            out << ",,,,";
            continue;
        }
        // NaN becomes an empty cell here, unlike in the table, where a missing value reads "nan".
        const auto number = [&](double v) { return std::isnan(v) ? std::string() : shortestNumber(v); };
        out << number(e->value) << ',' << number(e->low) << ',' << number(e->high) << ','
            << csvField(e->notes) << ',' << (e->drift ? "true" : "false");
    }
}

} // namespace

// Adds five columns per estimator to the fixed ones. The order of the suffixes must stay the same
// as the order in which writeEstimateCells writes its cells.
std::string csvHeader() {
    std::string header = kCsvHeader;
    for (const measure::Estimator& e : measure::estimators()) {
        header += ',' + e.name + ',' + e.name + "_low," + e.name + "_high," + e.name + "_notes," + e.name +
                  "_drift";
    }
    return header;
}

void writeTable(std::ostream& out, const Measurement& r) {
    out << printable(r.file) << '\n';
    // A failed input gets its name and error alone; the sections below would describe results it
    // doesn't have.
    if (!r.ok) {
        out << "  error: " << printable(r.error) << "\n\n";
        return;
    }
    writeKind(out, r);
    writePasses(out, r);
    writeFits(out, r);
    writeDimensionsAndLacunarity(out, r);
    writeEstimates(out, r);
    out << '\n';
}

void writeSummary(std::ostream& out, const std::vector<Measurement>& results) {
    // Starts at 4, the length of the heading "file". Widths are taken from the printable form,
    // since escapes make a name longer, and name() measures the same form, so its subtraction
    // can't go below zero.
    size_t width = 4;
    for (const Measurement& r : results) {
        width = std::max(width, printable(r.file).size());
    }
    // File names can be of any length: they are padded, not printed through a buffer.
    auto name = [&](const std::string& file) {
        const std::string shown = printable(file);
        out << shown << std::string(width - shown.size() + 2, ' ');
    };
    char line[160];
    name("file");
    // The widths 10, 8, 8 and 8 repeat those of the row format at the end of the loop, which keeps
    // headings over their numbers.
    std::snprintf(line, sizeof line, "%10s  %8s  %8s  %8s  %s\n", "points", "engine", "range", "R2",
                  "eps range");
    out << line;
    for (const Measurement& r : results) {
        name(r.file);
        if (!r.ok) {
            out << "error: " << printable(r.error) << '\n';
            continue;
        }
        // A dash stands in each column that needs a scaling range when the input has none.
        std::string range = "-", slope = "-", r2 = "-";
        if (r.range) {
            range = shortestNumber(r.passes[r.range->first].eps) + "-" +
                    shortestNumber(r.passes[r.range->last].eps);
            std::snprintf(line, sizeof line, "%.4f", r.range->slope);
            // The text is copied out of the buffer here because the next snprintf overwrites it.
            slope = line;
            std::snprintf(line, sizeof line, "%.4f", r.range->r2);
            r2 = line;
        }
        std::snprintf(line, sizeof line, "%10lld  %8.4f  %8s  %8s  ", static_cast<long long>(r.points),
                      r.engineSlope, slope.c_str(), r2.c_str());
        out << line << range << '\n';
    }
}

// Each branch has to write the same number of separators, or later cells slide under the wrong
// headings. A new column needs changes in the header, the failure row and the branches below.
void writeCsvRow(std::ostream& out, const Measurement& r) {
    out << csvField(r.file) << ',' << (r.ok ? "ok" : "error") << ',' << csvField(r.error) << ',';
    if (!r.ok) {
        // The successful path below writes 24 commas from the kind to the median slope, whichever
        // branches it takes. A failed row needs as many before the estimators' cells.
        out << ",,,,,,,,,,,,,,,,,,,,,,,,";
        writeEstimateCells(out, r);
        out << '\n';
        return;
    }
    out << (r.depth > 0 ? "volume" : r.picture ? "picture" : "points") << ',' << r.points << ',';
    if (r.picture) {
        out << r.width << ',' << r.height << ',' << csvField(r.rule) << ',';
        // A threshold of zero or less leaves the cell empty; its separator is written after the
        // branch.
        if (r.threshold > 0) {
            out << r.threshold;
        }
    } else {
        out << ",,,";
    }
    out << ',' << r.passes.size() << ',' << shortestNumber(r.engineSlope) << ',';
    if (r.range) {
        const RangeFit& f = *r.range;
        // Both ends belong to the range, hence the 1: passes 2 to 7 are 6 passes.
        out << f.first << ',' << f.last << ',' << (f.last - f.first + 1) << ','
            << shortestNumber(r.passes[f.first].eps) << ',' << shortestNumber(r.passes[f.last].eps) << ','
            << shortestNumber(f.slope) << ',' << shortestNumber(f.r2) << ',' << shortestNumber(f.slopeLow)
            << ',' << shortestNumber(f.slopeHigh);
    } else {
        out << ",,,,,,,,";
    }
    out << ',' << r.offsets << ',';
    if (r.range) {
        // The flag is 1 for the fallback range and 0 for an automatic one. fitSlope is a separate
        // column from the slope written above.
        out << (r.range->automatic ? 0 : 1) << ',' << shortestNumber(r.range->fitSlope);
    } else {
        out << ',';
    }
    // Lists in one field each: "q:D" and "r:Lambda" pairs separated by semicolons.
    out << ',';
    for (size_t i = 0; i < r.dimensions.size(); ++i) {
        // The separator goes before each pair but the first, so an empty list gives an empty cell.
        out << (i ? ";" : "") << shortestNumber(r.dimensions[i].q) << ':'
            << shortestNumber(r.dimensions[i].dimension);
    }
    out << ',';
    for (size_t i = 0; i < r.lacunarity.size(); ++i) {
        out << (i ? ";" : "") << r.lacunarity[i].size << ':' << shortestNumber(r.lacunarity[i].lambda);
    }
    out << ',';
    if (r.selfSimilar) {
        out << r.selfSimilar->base << ',' << r.selfSimilar->factor;
    } else {
        out << ',';
    }
    out << ',';
    if (r.range) {
        out << shortestNumber(r.range->medianSlope);
    }
    writeEstimateCells(out, r);
    out << '\n';
}

// One row per pass with the file repeated, so series of several inputs can share one output. An
// input without passes adds no rows.
void writeSeriesRows(std::ostream& out, const Measurement& r) {
    for (size_t i = 0; i < r.passes.size(); ++i) {
        out << csvField(r.file) << ',' << i << ',' << shortestNumber(r.passes[i].eps) << ','
            << r.passes[i].boxes << '\n';
    }
}

namespace {

// Each input's table as it comes; after several, the summary.
class TableWriter : public ResultWriter {
  public:
    void add(std::ostream& out, const Measurement& result) override {
        writeTable(out, result);
        // The copy is kept because the summary needs the widest name before it can print its first
        // line, so the results stay in memory until end().
        m_results.push_back(result);
    }
    void end(std::ostream& out) override {
        // A single input gets no summary, as its table has just been printed.
        if (m_results.size() > 1) {
            writeSummary(out, m_results);
        }
    }

  private:
    std::vector<Measurement> m_results;
};

class CsvWriter : public ResultWriter {
  public:
    // The header comes from begin(), so it must be called once, before the first add().
    void begin(std::ostream& out) override { out << csvHeader() << '\n'; }
    void add(std::ostream& out, const Measurement& result) override { writeCsvRow(out, result); }
};

class SeriesWriter : public ResultWriter {
  public:
    void begin(std::ostream& out) override { out << kSeriesHeader << '\n'; }
    void add(std::ostream& out, const Measurement& result) override { writeSeriesRows(out, result); }
};

} // namespace

// The concrete writers are local to this source, so callers hold them through ResultWriter and own
// what they get.
std::unique_ptr<ResultWriter> makeTableWriter() {
    return std::make_unique<TableWriter>();
}

std::unique_ptr<ResultWriter> makeCsvWriter() {
    return std::make_unique<CsvWriter>();
}

std::unique_ptr<ResultWriter> makeSeriesWriter() {
    return std::make_unique<SeriesWriter>();
}

} // namespace boxdim
