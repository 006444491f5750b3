// SPDX-License-Identifier: GPL-2.0-or-later
// boxdim --plot: one well-formed SVG per measured input, its markers the passes, names with
// markup or control characters escaped, nothing for a failed input, a clear error for a
// plot folder that is not there. Run by hand: build/tests/boxdim_svg_plot_test
#include <boxdim/app.h>
#include <boxdim/svg_plot.h>
#include <measure/measurement.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A small well-formedness check, enough for what the writer emits: one root element, every
// tag closed in order, attribute values quoted, & only in the five entities, no < in text,
// no control character but the line end, and every byte part of a UTF-8 sequence. Returns
// what is wrong, empty when nothing is. elements receives every start tag's name and
// attributes.
struct Element {
    std::string name;
    // Values are kept as written, with their entities not decoded.
    std::map<std::string, std::string> attributes;
};

// Serves both the text between tags and the attribute values in wellFormed, and returns the first
// problem met.
std::string checkText(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a byte from 0x80 up could be negative as a plain char and would then
        // pass for a control character below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '<') {
            return "a < in text";
        }
        if (c < 0x20 && c != '\n') {
            return "a control character";
        }
        if (c == '&') {
            bool known = false;
            for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
                // compare stops at the end of text, so an entity cut short there, such as "&am",
                // is simply unequal.
                known = known || text.compare(i, std::string(entity).size(), entity) == 0;
            }
            if (!known) {
                return "a bare &";
            }
        }
        if (c >= 0x80) {
            // The lead byte gives the sequence length: 0xC3 starts 2 bytes, 0xED starts 3. The
            // bytes 0x80 to 0xC1 give 0, since they are continuation bytes or could only start an
            // overlong form.
            const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            // Must come before the loop below, which reads up to text[i + length - 1].
            if (length == 0 || i + length > text.size()) {
                return "a byte that is not UTF-8";
            }
            for (size_t k = 1; k < length; ++k) {
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                    return "a byte that is not UTF-8";
                }
            }
            // The for loop's own ++i steps over the last byte of the sequence.
            i += length - 1;
        }
    }
    return "";
}

// Each turn of the loop takes the text up to the next < and then the tag after it. The names of
// the elements still open form a stack, so an end tag must match the innermost one. elements is
// appended to and not cleared, and after an error it holds the start tags read so far.
std::string wellFormed(const std::string& doc, std::vector<Element>& elements) {
    size_t i = 0;
    if (doc.rfind("<?xml", 0) == 0) {
        i = doc.find("?>");
        if (i == std::string::npos) {
            return "unclosed declaration";
        }
        i += 2;
    }
    std::vector<std::string> open;
    bool rootSeen = false;
    while (i < doc.size()) {
        const size_t lt = doc.find('<', i);
        // With no further < this is the rest of the document, so trailing text is still checked
        // before the loop ends.
        const std::string text = doc.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
        if (const std::string problem = checkText(text); !problem.empty()) {
            return problem;
        }
        // Before the root opens and after it closes the stack is empty, and only blanks and line
        // ends may stand there.
        if (open.empty() && text.find_first_not_of(" \n") != std::string::npos) {
            return "text outside the root";
        }
        if (lt == std::string::npos) {
            break;
        }
        // The first > ends the tag even inside quotes, so a value must carry it as &gt;. A bare
        // one would cut the tag short and show up as an unclosed attribute.
        const size_t gt = doc.find('>', lt);
        if (gt == std::string::npos) {
            return "unclosed tag";
        }
        std::string tag = doc.substr(lt + 1, gt - lt - 1);
        i = gt + 1;
        if (tag.front() == '/') {
            // The whole rest of the tag is compared, so an end tag with a blank before its >
            // counts as mismatched.
            if (open.empty() || open.back() != tag.substr(1)) {
                return "mismatched end tag " + tag;
            }
            open.pop_back();
            continue;
        }
        // An empty stack after a root was seen means that the root is already closed.
        if (open.empty() && rootSeen) {
            return "a second root";
        }
        rootSeen = true;
        const bool empty = tag.back() == '/';
        // The slash goes before the name and attributes are read, or <g/> would give an element
        // named "g/".
        if (empty) {
            tag.pop_back();
        }
        Element e;
        // npos when the tag has no attributes: the name is then the whole tag and the loop below
        // does not run.
        size_t k = tag.find_first_of(" \n");
        e.name = tag.substr(0, k);
        // Skips the separators before each attribute. Blanks left at the end of the tag give npos
        // and end the loop.
        while (k != std::string::npos && (k = tag.find_first_not_of(" \n", k)) != std::string::npos) {
            const size_t eq = tag.find('=', k);
            if (eq == std::string::npos || eq + 1 >= tag.size() || tag[eq + 1] != '"') {
                return "an unquoted attribute in <" + tag + ">";
            }
            const size_t close = tag.find('"', eq + 2);
            if (close == std::string::npos) {
                return "an unclosed attribute in <" + tag + ">";
            }
            const std::string value = tag.substr(eq + 2, close - eq - 2);
            if (const std::string problem = checkText(value); !problem.empty()) {
                return problem + " in an attribute";
            }
            // emplace leaves an existing entry alone and reports false, which is how a repeated
            // name is noticed.
            if (!e.attributes.emplace(tag.substr(k, eq - k), value).second) {
                return "a repeated attribute";
            }
            k = close + 1;
            // After the closing quote only a separator or the end of the tag may follow, so
            // a="1"b="2" is refused.
            if (k < tag.size() && tag[k] != ' ' && tag[k] != '\n') {
                return "attributes not separated";
            }
        }
        // Elements are stored in document order, so the first one is the root.
        elements.push_back(e);
        if (!empty) {
            open.push_back(e.name);
        }
    }
    if (!open.empty()) {
        return "unclosed element " + open.back();
    }
    return rootSeen ? "" : "no root";
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a search in it
// for a path or a label fails the test.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a temporary folder of its own with an empty "plots" folder inside, and removes
// it all afterwards.
class PlotFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "boxdim-plot-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in the buffer, so pattern is the
        // real path only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directory(dir / "plots");
    }
    void TearDown() override { fs::remove_all(dir); }

    // The Sierpinski triangle's 3^6 points in a 64 x 64 grid, as a point file.
    fs::path pointFile(const std::string& name) {
        // name may lead into a subfolder, as "a/x.txt" does, but that folder must exist already
        // because ofstream does not make it.
        const fs::path path = dir / name;
        std::ofstream file(path);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Keeps the points whose x and y share no set bit: (1, 2) is kept, (1, 3) is
                // dropped. Each of the six bits allows 3 of its 4 combinations, which gives 729
                // points.
                if ((x & y) == 0) {
                    file << x << ' ' << y << '\n';
                }
            }
        }
        return path;
    }

    // Returns the exit status. Both streams are emptied first, so a test that runs the program
    // several times sees the output of the last run only.
    int run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return boxdim::runBoxdim(args, out, err, false);
    }

    fs::path dir;
    std::ostringstream out, err;
};

TEST_F(PlotFolder, EachMeasuredFileGetsAWellFormedPlotOfItsPasses) {
    const fs::path points = pointFile("triangle.txt");
    const fs::path missing = dir / "missing.txt";
    // One failed input is enough for status 1, although the other input is measured and plotted.
    ASSERT_EQ(run({"--plot", (dir / "plots").string(), points.string(), missing.string()}), 1) << err.str();
    // The failed input writes nothing, the measured one its plot.
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(dir / "plots")) {
        written.push_back(entry.path().filename());
    }
    // Comparing the whole listing also catches any stray file left beside the plot.
    ASSERT_EQ(written, std::vector<fs::path>{"triangle.txt-loglog.svg"});

    const std::string svg = slurp(dir / "plots" / "triangle.txt-loglog.svg");
    std::vector<Element> elements;
    ASSERT_EQ(wellFormed(svg, elements), "") << svg;
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements.front().name, "svg");
    EXPECT_EQ(elements.front().attributes["xmlns"], "http://www.w3.org/2000/svg");

    measure::MeasureOptions options;
    // The same file is measured directly with default options, and the numbers in the SVG are held
    // against this result.
    const measure::Measurement result = measure::measureFile(points.string(), options);
    ASSERT_TRUE(result.ok && result.range);
    size_t passes = 0, inRange = 0, steps = 0, lines = 0;
    // Not const, because operator[] on the attributes adds an empty entry for a missing name.
    for (Element& e : elements) {
        const std::string cls = e.attributes["class"];
        if (e.name == "circle" && (cls == "pass" || cls == "pass range")) {
            const size_t k = std::stoul(e.attributes["data-pass"]);
            ASSERT_LT(k, result.passes.size());
            // passes counts the markers seen so far, so the indexes must run 0, 1, 2 with no gap
            // or repeat.
            EXPECT_EQ(k, passes) << "the markers in pass order";
            // Compared exactly: the attribute must carry enough digits to read back to the same
            // double.
            EXPECT_EQ(std::stod(e.attributes["data-eps"]), result.passes[k].eps);
            EXPECT_EQ(std::stoll(e.attributes["data-n"]), result.passes[k].boxes);
            // Both ends of the range belong to it, hence the + 1 in the count further down.
            EXPECT_EQ(cls == "pass range", k >= result.range->first && k <= result.range->last) << k;
            ++passes;
            inRange += cls == "pass range";
        }
        steps += e.name == "circle" && (cls == "step" || cls == "step range");
        lines += e.name == "line" && (cls == "engine-line" || cls == "range-line" || cls == "estimate");
    }
    EXPECT_EQ(passes, result.passes.size());
    EXPECT_EQ(inRange, result.range->last - result.range->first + 1);
    // A step lies between two neighbouring passes, so there is one fewer than there are passes.
    EXPECT_EQ(steps, result.passes.size() - 1);
    EXPECT_EQ(lines, 3u);
    for (const char* text : {"ln N", "local slope", "class=\"band\"", "file: ", "engine slope (every pass): ",
                             "range slope: ", "grid_free: ", "drift: "}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
}

TEST_F(PlotFolder, NamesWithMarkupOrControlCharactersAreEscaped) {
    // Markup turns into entities, while control characters and bytes that are not UTF-8 turn into
    // visible backslash text. The surrogate case is stricter than checkText, which would accept
    // those three bytes as a well-formed sequence.
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"a&b <c> \"d\" 'e'", "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
        {"line\nbreak\x1b[2J", "line\\nbreak\\x1b[2J"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"cut \xc2", "cut \\xc2"},
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boxdim::xmlText(c.text), c.want) << testing::PrintToString(c.text);
    }

    const std::string name = "q\"&<'\x01\n\xff.txt";
    const fs::path points = pointFile(name);
    ASSERT_EQ(run({"--plot", (dir / "plots").string(), points.string()}), 0) << err.str();
    // The file on disk keeps the raw name; only the text inside the SVG is escaped.
    const std::string svg = slurp(dir / "plots" / (name + "-loglog.svg"));
    std::vector<Element> elements;
    EXPECT_EQ(wellFormed(svg, elements), "") << svg;
    EXPECT_NE(svg.find("q&quot;&amp;&lt;&apos;\\x01\\n\\xff.txt"), std::string::npos);
}

TEST_F(PlotFolder, InputsOfOneNameKeepTheirOwnPlots) {
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    const fs::path first = pointFile("a/x.txt");
    const fs::path second = pointFile("b/x.txt");
    // The folder is given with a trailing slash here, which must make no difference to where the
    // plots go.
    ASSERT_EQ(run({"--plot", (dir / "plots").string() + "/", first.string(), second.string()}), 0)
        << err.str();
    // Both inputs end in x.txt, so the full path inside each SVG tells whose plot it is. The later
    // input gets the "-2".
    EXPECT_NE(slurp(dir / "plots" / "x.txt-loglog.svg").find(first.string()), std::string::npos);
    EXPECT_NE(slurp(dir / "plots" / "x.txt-2-loglog.svg").find(second.string()), std::string::npos);
}

TEST_F(PlotFolder, APlotNeverReplacesAnInput) {
    const fs::path points = pointFile("x.txt");
    // An input that has the name the first plot would get, in the plot folder.
    const fs::path taken = dir / "plots" / "x.txt-loglog.svg";
    fs::copy_file(points, taken);
    // The plot of the first input would land on the second input, so the names of all inputs have
    // to be known before the first plot is written.
    ASSERT_EQ(run({"--plot", (dir / "plots").string(), points.string(), taken.string()}), 0) << err.str();
    EXPECT_EQ(slurp(taken), slurp(points)) << "the input is left as it was";
    EXPECT_NE(slurp(dir / "plots" / "x.txt-2-loglog.svg").find(points.string()), std::string::npos);
    // The second input still gets a plot, named after its own full file name.
    EXPECT_TRUE(fs::exists(dir / "plots" / "x.txt-loglog.svg-loglog.svg"));
}

TEST_F(PlotFolder, AFolderThatIsNotThereFailsBeforeMeasuring) {
    const fs::path points = pointFile("triangle.txt");
    const struct {
        std::string folder;
        std::string message;
    } cases[] = {
        {(dir / "nowhere").string(), "the plot folder does not exist"},
        {points.string(), "the plot folder is not a folder"},
        {"", "the plot folder does not exist"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run({"--plot", c.folder, points.string()}), 1) << c.folder;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        // Any report of a measurement would appear in out, so an empty stream shows that the
        // folder was checked first.
        EXPECT_EQ(out.str(), "") << "nothing measured";
    }
    // The missing folder must not be created either.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Every axis of both panels has its ticks at whole multiples of a step of 1, 2 or 5 times a
// power of ten, a few of them, labelled with the decimals the step needs: 0.5 and 2, never
// 0.4837 or 2.13.
TEST_F(PlotFolder, TicksFallOnRoundValues) {
    const fs::path points = pointFile("triangle.txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is measured.
    std::ofstream(dir / "line.txt") << "0 0\n1 0\n2 0\n3 0\n4 0\n5 0\n6 0\n7 0\n8 0\n9 0\n10 0\n";
    for (const fs::path& input : {points, dir / "line.txt"}) {
        for (const double eps : {1.0, 0.37}) {
            measure::MeasureOptions options;
            options.eps = eps;
            const measure::Measurement result = measure::measureFile(input.string(), options);
            ASSERT_TRUE(result.ok) << result.error;
            const std::string svg = boxdim::plotSvg(result);
            // In the order written: the plot's x and y ticks, then the panel's.
            const std::regex tickText("<text class=\"tick ([xy])-tick\"[^>]*>([^<]*)</text>");
            std::vector<std::vector<std::string>> axes;
            // Matches neither axis letter, so the first tick always opens a list.
            char last = 0;
            for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tickText);
                 it != std::sregex_iterator(); ++it) {
                const char axis = (*it)[1].str()[0];
                // A new list starts whenever the letter changes. The order x, y, x, y therefore
                // gives four lists, one for each axis of the two panels.
                if (axis != last) {
                    axes.emplace_back();
                    last = axis;
                }
                axes.back().push_back((*it)[2].str());
            }
            ASSERT_EQ(axes.size(), 4u) << svg;
            for (const std::vector<std::string>& labels : axes) {
                SCOPED_TRACE(input.filename().string() + " " + labels.front() + " ... " + labels.back());
                ASSERT_GE(labels.size(), 3u);
                EXPECT_LE(labels.size(), 11u);
                // The first two labels set the step, and every label is then checked against it.
                const double step = std::stod(labels[1]) - std::stod(labels[0]);
                ASSERT_GT(step, 0);
                // Divides out the power of ten: a step of 0.5 has floor(log10) = -1, so 0.5 / 0.1
                // gives 5. The 1e-9 keeps an exact power of ten from falling a decade lower when
                // its logarithm comes out slightly too small.
                const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
                EXPECT_TRUE(std::abs(mantissa - 1) < 1e-6 || std::abs(mantissa - 2) < 1e-6 ||
                            std::abs(mantissa - 5) < 1e-6)
                    << step;
                // A step of 0.5 needs 1 decimal and 0.02 needs 2, as floor(log10) is -1 and -2.
                const size_t decimals =
                    step >= 1 ? 0 : static_cast<size_t>(std::lround(-std::floor(std::log10(step) + 1e-9)));
                for (size_t k = 0; k < labels.size(); ++k) {
                    const double value = std::stod(labels[k]);
                    // With a step of 0.5 a label of 2.13 gives 4.26, which is no whole number and
                    // fails.
                    EXPECT_NEAR(value / step, std::round(value / step), 1e-6) << labels[k];
                    // Label k lies k steps after the first, so no tick is missing, repeated or out
                    // of order.
                    EXPECT_NEAR(value - std::stod(labels[0]), static_cast<double>(k) * step, step * 1e-6);
                    // Counts the digits after the point. With a step of 0.5 the label must be
                    // "2.0", since "2" has no decimals.
                    const size_t point = labels[k].find('.');
                    EXPECT_EQ(point == std::string::npos ? 0 : labels[k].size() - point - 1, decimals)
                        << labels[k];
                    // A tick a hair below zero would print like this when rounded to no decimals.
                    EXPECT_NE(labels[k], "-0");
                }
            }
        }
    }
}

// "-" stands for standard input and gets a name of its own; "/" has no last component, so a fixed
// word takes its place.
TEST(PlotFileName, IsTheLastComponentOfTheInput) {
    EXPECT_EQ(boxdim::plotFileName("samples/sierpinski-256.bmp"), "sierpinski-256.bmp-loglog.svg");
    EXPECT_EQ(boxdim::plotFileName("x.txt"), "x.txt-loglog.svg");
    EXPECT_EQ(boxdim::plotFileName("-"), "stdin-loglog.svg");
    EXPECT_EQ(boxdim::plotFileName("/"), "input-loglog.svg");
}

} // namespace
