// SPDX-License-Identifier: GPL-2.0-or-later
// What boxdim prints for people: names and errors with control characters escaped in the
// table, the summary and the lines on standard error, ordinary names exactly as they are,
// and CSV and JSON carrying names by their own quoting. Run by hand:
// build/tests/boxdim_report_test
#include <boxdim/app.h>
#include <boxdim/report.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

namespace {

TEST(Printable, EscapesControlCharactersOnly) {
    const struct {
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

boxdim::Measurement failed(const std::string& file, const std::string& error) {
    boxdim::Measurement r;
    r.file = file;
    r.error = error;
    return r;
}

bool holdsControl(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7f) {
            return true;
        }
    }
    return false;
}

TEST(Printable, TableAndSummaryShowNamesEscaped) {
    const std::vector<boxdim::Measurement> results{failed("plain.txt", "holds no points"),
                                                   failed("evil\n\x1b[2J.txt", "holds no points")};
    std::ostringstream table;
    for (const boxdim::Measurement& r : results) {
        boxdim::writeTable(table, r);
    }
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
    EXPECT_EQ(csv.str().rfind("\"evil\n\x1b[2J.txt\",error,holds no points,", 0), 0u) << csv.str();
    std::ostringstream json;
    boxdim::writeJson(json, {results[1]});
    EXPECT_FALSE(holdsControl(json.str()));
    EXPECT_EQ(nlohmann::json::parse(json.str())["files"][0]["file"], "evil\n\x1b[2J.txt");
}

TEST(Printable, MessagesOnStandardErrorShowNamesEscaped) {
    const std::string name = "/nonexistent/boxdim-test\n\x1b[31m.txt";
    std::ostringstream out, err;
    EXPECT_EQ(boxdim::runBoxdim({name}, out, err, false), 1);
    EXPECT_EQ(err.str(), "boxdim: /nonexistent/boxdim-test\\n\\x1b[31m.txt: no such file\n");
    EXPECT_EQ(out.str(), "/nonexistent/boxdim-test\\n\\x1b[31m.txt\n  error: no such file\n\n");
}

} // namespace
