// SPDX-License-Identifier: GPL-2.0-or-later
// What boxdim prints for people: names and errors with control characters escaped in the
// table, the summary and the lines on standard error, ordinary names exactly as they are,
// and CSV and JSON carrying names by their own quoting. Run by hand:
// build/tests/boxdim_report_test
#include <boxdim/app.h>
#include <boxdim/report.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>

namespace {

// Newline, tab and carriage return become their letter escapes, and other control bytes become \x
// with two lowercase hex digits. A backslash already in the text is not doubled, so the result is
// for reading and cannot be turned back into the name for certain.
TEST(Printable, EscapesControlCharactersOnly) {
    // U+009B is a control character too, and both its UTF-8 bytes are escaped; U+00A0, just past
    // that range, stays, as does a cut-off lead byte. The csi literal is split in two because a
    // hex escape would otherwise take the digits 31 as its own.
    const struct {
        // A std::string rather than a char pointer, so that the row with a NUL byte keeps its full
        // 8 bytes.
        std::string text;
        std::string want;
    } cases[] = {
        {"samples/sierpinski-256.bmp", "samples/sierpinski-256.bmp"},
        {"a b,c\"d'e\\f", "a b,c\"d'e\\f"},
        {"line\nbreak", "line\\nbreak"},
        {"tab\there", "tab\\there"},
        {"cr\rhere", "cr\\rhere"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"csi \xc2\x9b"
         "31m",
         "csi \\xc2\\x9b31m"}, // U+009B in UTF-8
        {"\xc3\xa9t\xc3\xa9 \xc5\x9b \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xc5\x9b \xe2\x82\xac"}, // été ś €
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"cut \xc2", "cut \xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boxdim::printable(c.text), c.want) << "for " << testing::PrintToString(c.text);
    }
}

// Leaves ok at its default, which the JSON test below shows written as false.
measure::Measurement failed(const std::string& file, const std::string& error) {
    measure::Measurement r;
    r.file = file;
    r.error = error;
    return r;
}

// Newline is exempt because the writers end their own lines with it; a newline left raw inside a
// name is caught by the exact comparisons instead.
bool holdsControl(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would wrongly count as below
        // 0x20.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7f) {
            return true;
        }
    }
    return false;
}

TEST(Printable, TableAndSummaryShowNamesEscaped) {
    const std::vector<measure::Measurement> results{failed("plain.txt", "holds no points"),
                                                    failed("evil\n\x1b[2J.txt", "holds no points")};
    std::ostringstream table;
    for (const measure::Measurement& r : results) {
        boxdim::writeTable(table, r);
    }
    // The name column is as wide as the longest escaped name: the second takes 17 characters on
    // screen but is 13 bytes raw. Padding by the raw length would push the columns out of line.
    boxdim::writeSummary(table, results);
    EXPECT_FALSE(holdsControl(table.str())) << table.str();
    EXPECT_EQ(table.str(), "plain.txt\n"
                           "  error: holds no points\n"
                           "\n"
                           "evil\\n\\x1b[2J.txt\n"
                           "  error: holds no points\n"
                           "\n"
                           "file                   points    engine     range        R2  eps range\n"
                           "plain.txt          error: holds no points\n"
                           "evil\\n\\x1b[2J.txt  error: holds no points\n");

    // CSV and JSON carry the name itself, by their own quoting.
    std::ostringstream csv;
    boxdim::writeCsvRow(csv, results[1]);
    // Only the start of the row is compared. The line break and the escape byte stay raw inside
    // the quotes.
    EXPECT_EQ(csv.str().rfind("\"evil\n\x1b[2J.txt\",error,holds no points,", 0), 0u) << csv.str();
    std::ostringstream json;
    boxdim::writeJson(json, {results[1]});
    // JSON writes control characters as escapes, so none is raw in the text, and parsing gives
    // back the exact name.
    EXPECT_FALSE(holdsControl(json.str()));
    EXPECT_EQ(nlohmann::json::parse(json.str())["files"][0]["file"], "evil\n\x1b[2J.txt");
}

TEST(Printable, MessagesOnStandardErrorShowNamesEscaped) {
    const std::string name = "/nonexistent/boxdim-test\n\x1b[31m.txt";
    std::ostringstream out, err;
    // A single file gets its table entry on standard output and no summary, and the same error
    // goes to standard error. Both must show the escaped name.
    EXPECT_EQ(boxdim::runBoxdim({name}, out, err, false), 1);
    EXPECT_EQ(err.str(), "boxdim: /nonexistent/boxdim-test\\n\\x1b[31m.txt: no such file\n");
    EXPECT_EQ(out.str(), "/nonexistent/boxdim-test\\n\\x1b[31m.txt\n  error: no such file\n\n");
}

// The JSON document to the byte: the version first, one file a line, ", " and ": " as
// separators, doubles as their shortest text and null when not finite, the members that
// are there only when they say something, and names with quotes, backslashes, control
// characters and invalid UTF-8 (each bad byte becomes U+FFFD, the document stays valid).
TEST(Json, DocumentToTheByte) {
    measure::Measurement picture;
    // The byte 0xc3 opens a two-byte sequence, but "(" cannot continue it, so only 0xc3 is
    // replaced and the bracket survives.
    picture.file = "a \"b\" \\c\n\x01\xff\xc3(.png";
    picture.ok = true;
    picture.picture = true;
    picture.points = 6561;
    picture.width = 256;
    picture.height = 128;
    // Not written for a picture; the points entry below does show its columns.
    picture.columns = 2;
    picture.rule = "grey < 128";
    picture.threshold = 128;
    picture.offsets = 4;
    // The first three values come out as eps, N and mean_N; the fourth is not written. The points
    // entry, at 1 offset, has no mean_N.
    picture.passes = {{0.1, 9, 9.5, 9}, {0.2, 3, 3.25, 3}, {0.4, 1, 1.0, 1}};
    picture.engineSlope = 1.5849625007211563;
    // First and last are indexes into passes: 0 and 1 give eps_min 0.1 and eps_max 0.2. The
    // remaining values try number forms: -0.0 keeps its sign as -0, NaN and infinity become null,
    // and 1e21 is written 1e+21.
    picture.range = measure::RangeFit{0, 1, true, 1.5, -0.0, std::nan(""), INFINITY, 1e21, 1.0 / 3};
    picture.selfSimilar = measure::SelfSimilarity{2, 3, 1.5849625007211563, 0.1, 0.4, 3};
    picture.overflowPasses = 1;
    picture.dimensions = {{0, 1.25}, {-2.5, -INFINITY}};
    picture.lacunarity = {{1, 2.0}, {2, std::nan("")}};
    // Leaves the optional parts unset. range and self_similar are still written, as null, whereas
    // dq, lacunarity and overflow_passes are left out.
    measure::Measurement points;
    points.file = "p.txt";
    points.ok = true;
    points.points = 2;
    points.columns = 3;
    points.passes = {{1, 1, 1, 1}};
    points.engineSlope = 0;
    std::ostringstream json;
    boxdim::writeJson(json, {picture, points, failed("gone\t.txt", "no such file")});
    EXPECT_EQ(
        json.str(),
        "{\"version\": 1, \"files\": [\n"
        "  {\"file\": \"a \\\"b\\\" \\\\c\\n\\u0001\xef\xbf\xbd\xef\xbf\xbd(.png\", \"ok\": true, "
        "\"kind\": \"picture\", \"points\": 6561, \"width\": 256, \"height\": 128, \"rule\": \"grey < 128\", "
        "\"threshold\": 128, \"engine_slope\": 1.5849625007211563, \"range\": {\"first\": 0, \"last\": 1, "
        "\"automatic\": true, \"eps_min\": 0.1, \"eps_max\": 0.2, \"slope\": 1.5, \"r2\": -0, "
        "\"slope_low\": null, \"slope_high\": null, \"fit_slope\": 1e+21, \"median_slope\": "
        "0.3333333333333333}, \"self_similar\": {\"base\": 2, \"factor\": 3, \"dimension\": "
        "1.5849625007211563, \"eps_min\": 0.1, \"eps_max\": 0.4}, \"offsets\": 4, \"overflow_passes\": 1, "
        "\"dq\": [{\"q\": 0, \"D\": 1.25}, {\"q\": -2.5, \"D\": null}], \"lacunarity\": [{\"r\": 1, "
        "\"lambda\": 2}, {\"r\": 2, \"lambda\": null}], \"passes\": [{\"eps\": 0.1, \"N\": 9, \"mean_N\": "
        "9.5}, {\"eps\": 0.2, \"N\": 3, \"mean_N\": 3.25}, {\"eps\": 0.4, \"N\": 1, \"mean_N\": 1}]},\n"
        "  {\"file\": \"p.txt\", \"ok\": true, \"kind\": \"points\", \"points\": 2, \"columns\": 3, "
        "\"engine_slope\": 0, \"range\": null, \"self_similar\": null, \"offsets\": 1, \"passes\": "
        "[{\"eps\": 1, \"N\": 1}]},\n"
        "  {\"file\": \"gone\\t.txt\", \"ok\": false, \"error\": \"no such file\"}\n"
        "]}\n");
    // Ties the literal 1 in the expected text to the constant, and shows that a parser accepts the
    // document despite the bad bytes in the name.
    EXPECT_EQ(nlohmann::json::parse(json.str()).at("version"), boxdim::kJsonVersion);

    // With no files the array keeps its line breaks and stays valid JSON.
    std::ostringstream none;
    boxdim::writeJson(none, {});
    EXPECT_EQ(none.str(), "{\"version\": 1, \"files\": [\n]}\n");
}

} // namespace
