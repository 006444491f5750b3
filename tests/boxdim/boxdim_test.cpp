// SPDX-License-Identifier: GPL-2.0-or-later
// The boxdim program as a child process: its counts against dotgrab + main on the same
// pictures, its series options, its CSV and JSON read back, its exit statuses and its
// progress line. ChildRun by hand: build/tests/boxdim_test --gtest_filter='Agreement*'
#include <analysis/report_passes.h>
#include <boxdim/report.h>
#include <decoder/decoder.h>
#include <measure/grey_measurement.h>
#include <measure/mask_counter.h>
#include <measure/point_counter.h>
#include <testkit/bytes.h>
#include <testkit/fractals.h>
#include <testkit/lib_encoders.h>
#include <testkit/metafiles.h>
#include <testkit/raw_builders.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What a finished child leaves behind. The status stays -1 unless the child ended by exiting, so a
// timeout or death by a signal cannot pass for one of the expected statuses 0, 1 or 2.
struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a series file
// that was not written shows up later as a CSV without rows.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs program with args, standard input from stdinPath (or /dev/null); waits at most a
// minute.
ChildRun runProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                    const std::string& stdinPath = "/dev/null") {
    // Output goes to files and not to pipes, so the child can write any amount while the parent
    // merely waits. The names are the same for every run, so two runs in one folder must not
    // overlap.
    const fs::path outPath = folder / "child.out", errPath = folder / "child.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // execv takes pointers to mutable char, hence the casts. The pointers borrow from program
        // and args, which stay alive in the child until execv replaces its image.
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // The streams are redirected before execv because the new program inherits descriptors 0,
        // 1 and 2. A failure here or in execv ends in _exit(127), which skips the exit handlers
        // and the stdio buffers copied from the test process.
        if (!std::freopen(stdinPath.c_str(), "rb", stdin) || !std::freopen(outPath.c_str(), "wb", stdout) ||
            !std::freopen(errPath.c_str(), "wb", stderr)) {
            ::_exit(127);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop can watch the
    // deadline between sleeps of 2 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The child has been killed and reaped by now. The run goes back with status -1 and
            // empty texts, so the caller's own check of the status fails as well.
            ADD_FAILURE() << program << " did not finish within a minute";
            return run;
        }
        ::usleep(2000);
    }
    // WEXITSTATUS has a meaning only after a normal exit; a child ended by a signal is reported as
    // -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readAll(outPath);
    run.err = readAll(errPath);
    return run;
}

// A closing LF does not start another line: "a\nb\n" gives two lines and an empty text gives none.
// The tests that count lines of output rely on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// A strict RFC 4180 reader: every field either plain (no quote, comma or line end) or
// quoted with doubled quotes inside; every row ends in LF. Fails the test on anything else.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    size_t i = 0;
    // True just before the first character of a field. It tells an opening quote, legal only
    // there, from a stray one in the middle of a plain field.
    bool fieldStart = true;
    while (i < text.size()) {
        const char c = text[i];
        if (fieldStart && c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unterminated quoted field";
                    return rows;
                }
                // Inside quotes a pair of quotes stands for one, and a single quote closes the
                // field. The input "a""b" with its outer quotes therefore yields a"b. Commas and
                // line ends in between are plain data.
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            // After the closing quote only a comma, an LF or the end of the text may follow. The
            // end of the text passes here and is left to the check after the loop.
            if (i < text.size() && text[i] != ',' && text[i] != '\n') {
                ADD_FAILURE() << "text after a closing quote";
                return rows;
            }
            // The field is not stored yet: the separator that follows pushes it. Clearing the flag
            // keeps a quote in that place from opening a second quoted part.
            fieldStart = false;
            continue;
        }
        // Both separators finish a field, an empty one included, so "a,,b" gives three fields. LF
        // also finishes the row.
        if (c == ',' || c == '\n') {
            row.push_back(field);
            field.clear();
            fieldStart = true;
            if (c == '\n') {
                rows.push_back(row);
                row.clear();
            }
            ++i;
            continue;
        }
        // CR is refused in a plain field, so a file with CRLF line ends fails here and does not
        // slip through with a CR at the end of its last column.
        if (c == '"' || c == '\r') {
            ADD_FAILURE() << "stray quote or CR in a plain field";
            return rows;
        }
        field += c;
        fieldStart = false;
        ++i;
    }
    // A last row ended by LF has already been moved to rows, leaving both buffers empty. Whatever
    // remains means that the text stopped in the middle of a row.
    EXPECT_TRUE(row.empty() && field.empty()) << "last row without a line end";
    return rows;
}

double number(const std::string& text) {
    double value = 0;
    // from_chars ignores the locale, and the pointer check demands that the whole text is used:
    // "1.5x" parses as 1.5 but fails the test, and so does an empty field.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(ec == std::errc() && ptr == text.data() + text.size()) << "not a number: " << text;
    return value;
}

// The two vectors run in parallel, one entry a pass. Equality compares them in order, sides as
// exact doubles, so a missing pass or a side off by one bit makes two series differ.
struct Counts {
    std::vector<double> eps;
    std::vector<int64_t> boxes;
    bool operator==(const Counts&) const = default;
};

// GoogleTest prints values with this operator when a comparison fails, so the message lists the
// (eps, boxes) pairs of both series.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
    for (size_t i = 0; i < c.eps.size(); ++i) {
        out << "(" << c.eps[i] << ", " << c.boxes[i] << ") ";
    }
    return out;
}

// The passes of main's report (eps as printed: these tests use eps that print exactly).
Counts mainCounts(const std::string& report) {
    Counts c;
    // The report's order is kept, because Counts are compared position by position.
    for (const analysis::Pass& p : analysis::parseReport(std::string_view(report))) {
        c.eps.push_back(p.eps);
        c.boxes.push_back(p.boxes);
    }
    return c;
}

// The passes of boxdim's series file for one input.
Counts seriesCounts(const std::string& csv) {
    Counts c;
    const auto rows = readCsv(csv);
    EXPECT_FALSE(rows.empty());
    // Row 0 is the header, and columns 2 and 3 hold the side and the box count. With no rows at
    // all the loop does not run and the result is empty, after the failure noted above.
    for (size_t i = 1; i < rows.size(); ++i) {
        c.eps.push_back(number(rows[i][2]));
        c.boxes.push_back(std::stoll(rows[i][3]));
    }
    return c;
}

// Gives each test a fresh folder for its pictures, point files and the children's output. The
// helpers run boxdim and main with that folder, so a test just names files in it and compares what
// the programs return.
class Boxdim : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a mutable
        // string; afterwards it holds the folder's path.
        std::string pattern = (fs::temp_directory_path() / "boxdim-XXXXXX").string();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    // Runs after a failed assertion too, so a test that returns early leaves no files behind.
    void TearDown() override { fs::remove_all(m_folder); }

    // Builds the path only; nothing is created.
    fs::path file(const std::string& name) const { return m_folder / name; }
    // The texts are copied out of the output files before this returns, so a ChildRun stays valid
    // when the next run overwrites them.
    ChildRun boxdim(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
        return runProgram(BOXDIM_PATH, args, m_folder, stdinPath);
    }
    // main takes the point file and the first side. Its report on standard output is the reference
    // that mainCounts parses.
    ChildRun engine(const fs::path& points, const std::string& eps) {
        return runProgram(MAIN_PATH, {points.string(), eps}, m_folder);
    }
    // boxdim's counts under each rule against main's on the points the rule picks.
    void checkEveryRule(const fs::path& picture);

    fs::path m_folder;
};

// Pixels of a test picture, RGB from the top: mostly white, the rest of many grey levels
// and colours, so that each rule picks a different set.
std::vector<std::array<uint8_t, 3>> mixedPixels(int width, int height, double density, unsigned seed) {
    // The fixed seed makes the picture repeat from run to run, so a failure can be reproduced. The
    // density is the chance that a pixel leaves the white background.
    std::mt19937 random(seed);
    std::bernoulli_distribution on(density);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<std::array<uint8_t, 3>> rgb(static_cast<size_t>(width) * static_cast<size_t>(height),
                                            {255, 255, 255});
    for (auto& p : rgb) {
        if (on(random)) {
            // The elements of a braced list are evaluated from left to right, so the three draws
            // go to red, green and blue in that order.
            p = {static_cast<uint8_t>(level(random)), static_cast<uint8_t>(level(random)),
                 static_cast<uint8_t>(level(random))};
        }
    }
    return rgb;
}

// Turns the same pixel list into the bytes of the named format. The names are matched one after
// another, and a name that matches none, such as "tif", falls through to TIFF at the end.
testkit::Bytes encode(const std::string& format, int width, int height,
                      const std::vector<std::array<uint8_t, 3>>& rgb) {
    if (format == "bmp") {
        std::vector<uint32_t> pixels;
        for (const auto& p : rgb) {
            // One number a pixel with red in the high byte: (1, 2, 3) becomes 0x010203.
            pixels.push_back(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
        }
        return testkit::bmpBytes(width, height, 24, pixels);
    }
    if (format == "png-grey" || format == "jpg-grey") {
        // Grey pictures reach boxdim as grey rows, one byte a pixel: the red value serves.
        if (format == "png-grey") {
            testkit::PngFixture f;
            f.width = static_cast<uint32_t>(width);
            f.height = static_cast<uint32_t>(height);
            // Colour type 0 is greyscale in PNG, with one sample a pixel, so the loop below pushes
            // a single value for each.
            f.colorType = 0;
            for (const auto& p : rgb) {
                f.samples.push_back(p[0]);
            }
            return testkit::pngBytes(f);
        }
        testkit::JpegFixture f;
        f.width = width;
        f.height = height;
        f.components = 1;
        for (const auto& p : rgb) {
            f.samples.push_back(p[0]);
        }
        return testkit::jpegBytes(f);
    }
    if (format == "png") {
        testkit::PngFixture f;
        f.width = static_cast<uint32_t>(width);
        f.height = static_cast<uint32_t>(height);
        for (const auto& p : rgb) {
            f.samples.insert(f.samples.end(), {p[0], p[1], p[2]});
        }
        return testkit::pngBytes(f);
    }
    if (format == "jpg") {
        // JPEG is lossy, so the decoded pixels may differ from rgb. The comparisons still hold,
        // because both sides start from the same encoded file and not from this list.
        testkit::JpegFixture f;
        f.width = width;
        f.height = height;
        for (const auto& p : rgb) {
            f.samples.insert(f.samples.end(), {p[0], p[1], p[2]});
        }
        return testkit::jpegBytes(f);
    }
    testkit::TiffFixture f;
    f.width = static_cast<uint32_t>(width);
    f.height = static_cast<uint32_t>(height);
    for (const auto& p : rgb) {
        f.rows.insert(f.rows.end(), {p[0], p[1], p[2]});
    }
    return testkit::tiffBytes(f);
}

// Writes the pixels the rule counts as a point file, as the converter would write them.
void writeRulePoints(const fs::path& picture, const measure::PixelChoice& choice, const fs::path& points) {
    // The decoder and the mask code are called directly here, with no boxdim process, so main gets
    // a point list made apart from the program under test.
    const decoder::Picture decoded = decoder::decodeFile(picture.string());
    measure::BitMask mask(decoded.width, decoded.height);
    measure::PixelChoice applied = choice;
    // Otsu's threshold comes from the picture's own grey histogram, so the 0 that the callers put
    // in the choice is replaced here. The copy is needed because choice is const.
    if (choice.rule == measure::PixelRule::Otsu) {
        applied.threshold = measure::otsuThreshold(measure::greyHistogram(decoded));
    }
    // The rule itself is checked pixel by pixel in the mask test; here the rows are
    // written in the converter's order and counted by main.
    measure::fillMask(mask, decoded, applied, 0, decoded.height);
    // The stream closes when the function returns, so the file is complete before main is started
    // on it.
    std::ofstream out(points, std::ios::binary);
    for (int32_t y = 0; y < decoded.height; ++y) {
        for (int32_t x = 0; x < decoded.width; ++x) {
            if (mask.at(x, y)) {
                out << x << '\t' << y << '\n';
            }
        }
    }
}

// Takes two routes from one picture: dotgrab writes its points and main counts them, while boxdim
// counts the picture itself. The two series have to match in their sides and their box counts.
TEST_F(Boxdim, AgreesWithDotgrabAndMainOnEveryFormat) {
    struct Case {
        const char* format;
        int width, height;
        double density;
    };
    // Sides over 2048: at eps 2048 the snapping puts the pixel 2047 columns from the
    // origin into box 1.
    const Case cases[] = {
        {"bmp", 300, 200, 0.2},      {"png", 300, 200, 0.2},      {"jpg", 160, 120, 0.3},
        {"tif", 300, 200, 0.2},      {"png", 4500, 30, 0.01},     {"bmp", 20, 4300, 0.01},
        {"png-grey", 300, 200, 0.2}, {"jpg-grey", 160, 120, 0.3}, {"png-grey", 2100, 600, 0.01},
    };
    for (const Case& c : cases) {
        const std::string format = c.format;
        // The size is part of the name, so the cases that share a format do not write over each
        // other's files.
        const std::string name = format + "-" + std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(name);
        // The extension is the part before the dash: "png-grey" gives "png". For "bmp", find
        // returns npos and substr keeps the whole name.
        const fs::path picture = file(name + "." + format.substr(0, format.find('-')));
        ASSERT_TRUE(
            testkit::writeFile(picture.string(), encode(c.format, c.width, c.height,
                                                        mixedPixels(c.width, c.height, c.density, 11))));
        const fs::path points = file(name + ".txt");
        ASSERT_EQ(runProgram(DOTGRAB_PATH, {picture.string(), points.string()}, m_folder).status, 0);
        // main starts at side 1 while boxdim is given no --eps below, so the comparison also holds
        // boxdim's default sides to the ones main uses from 1.
        const ChildRun reference = engine(points, "1");
        ASSERT_EQ(reference.status, 0) << reference.err;
        const ChildRun run = boxdim({"--series", file("series.csv").string(), picture.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(seriesCounts(readAll(file("series.csv"))), mainCounts(reference.out));
    }
}

// An EMF with text: both programs draw its text (dotgrab and boxdim each make a
// QGuiApplication for it), so the counts agree.
TEST_F(Boxdim, AgreesWithDotgrabOnAMetafileWithText) {
    // The picture is drawn from records and text and not stored as pixels, so agreement here
    // depends on both programs rendering it alike.
    const fs::path picture = file("text.emf");
    ASSERT_TRUE(testkit::writeFile(
        picture.string(), testkit::emfBytes({0, 0, 3000, 2000}, {200, 200, 900, 700}, {testkit::EmfText{}})));
    const fs::path points = file("text.txt");
    ASSERT_EQ(runProgram(DOTGRAB_PATH, {picture.string(), points.string()}, m_folder).status, 0);
    const ChildRun reference = engine(points, "1");
    ASSERT_EQ(reference.status, 0) << reference.err;
    const ChildRun run = boxdim({"--series", file("series.csv").string(), picture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Setting up Qt to draw the text must not put messages on standard error.
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_EQ(seriesCounts(readAll(file("series.csv"))), mainCounts(reference.out));
}

TEST_F(Boxdim, AgreesWithMainForEveryRule) {
    // The width of 2600 again goes past 2048 columns. Both formats use the same pixels, though the
    // grey one keeps just their red values.
    const std::vector<std::array<uint8_t, 3>> rgb = mixedPixels(2600, 40, 0.05, 5);
    // A colour picture comes to boxdim as 4-byte pixels, a grey one as grey bytes.
    for (const std::string format : {"png", "png-grey"}) {
        SCOPED_TRACE(format);
        const fs::path picture = file("wide-" + format + ".png");
        ASSERT_TRUE(testkit::writeFile(picture.string(), encode(format, 2600, 40, rgb)));
        checkEveryRule(picture);
    }
}

void Boxdim::checkEveryRule(const fs::path& picture) {
    using measure::PixelRule;
    // The options tell boxdim the rule and the choice tells the library the same rule. The two
    // must be changed together, or the reference is made for another set of pixels.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        measure::PixelChoice choice;
    };
    // A threshold is tried plain and inverted, and so is Otsu. The last case gives --invert alone,
    // which turns the default rule, not white, into not black.
    const Case cases[] = {
        {"threshold 100", {"--threshold", "100"}, {PixelRule::Threshold, 100, false}},
        {"threshold 100 inverted", {"--threshold", "100", "--invert"}, {PixelRule::Threshold, 100, true}},
        {"otsu", {"--otsu"}, {PixelRule::Otsu, 0, false}},
        {"otsu inverted", {"--otsu", "--invert"}, {PixelRule::Otsu, 0, true}},
        {"not black", {"--invert"}, {PixelRule::NotWhite, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path points = file("rule.txt");
        // The point file, like the series file below, is written anew for each case, so the cases
        // have to run one after another.
        writeRulePoints(picture, c.choice, points);
        const ChildRun reference = engine(points, "1");
        ASSERT_EQ(reference.status, 0) << reference.err;
        std::vector<std::string> args = c.options;
        // One file and three jobs: three threads count its passes.
        args.insert(args.end(), {"--jobs", "3", "--series", file("series.csv").string(), picture.string()});
        const ChildRun run = boxdim(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // main knows nothing of rules: it counts the points already picked. A difference here
        // means that boxdim picked other pixels or counted them otherwise.
        EXPECT_EQ(seriesCounts(readAll(file("series.csv"))), mainCounts(reference.out));
    }
}

// A volume's voxels as main's points (column, row, slice): boxdim counts each kind of volume
// input as main counts the points, at a side of 1 and at one that puts box edges between
// voxels; the stack's slices are named so that only their numbers order them.
TEST_F(Boxdim, VolumesAgreeWithMainOnTheirVoxels) {
    // The three sides differ, so an input read with two axes swapped gives another shape and does
    // not pass by symmetry.
    constexpr int w = 37, h = 23, d = 19;
    std::mt19937 random(3);
    std::bernoulli_distribution on(0.07);
    // The background is white, 255, and a chosen voxel becomes 40, which counts under the default
    // rule of not white.
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h * d, 255);
    std::ofstream points(file("voxels.txt"), std::ios::binary);
    for (int z = 0; z < d; ++z) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (on(random)) {
                    // Columns run fastest, then rows, then slices. For x = 2, y = 1, z = 1 the
                    // index is (1 * 23 + 1) * 37 + 2 = 890. The pages and the raw file are cut
                    // from this one array.
                    grey[(static_cast<size_t>(z) * h + y) * w + x] = 40;
                    points << x << '\t' << y << '\t' << z << '\n';
                }
            }
        }
    }
    // Closed by hand, since the stream stays in scope while main reads the file; points still in
    // its buffer would be missing from the reference.
    points.close();
    std::vector<testkit::TiffFixture> pages;
    fs::create_directory(file("slices"));
    for (int z = 0; z < d; ++z) {
        testkit::TiffFixture page;
        page.width = w;
        page.height = h;
        // In TIFF, photometric 1 means that 0 is black, so 255 stays white and 40 stays dark, as
        // in the PNG slices. Compression 5 is LZW.
        page.photometric = 1;
        page.samplesPerPixel = 1;
        page.compression = 5;
        // Slice z is the run of 37 * 23 = 851 bytes that starts at z * 851.
        page.rows.assign(grey.begin() + static_cast<ptrdiff_t>(z) * w * h,
                         grey.begin() + static_cast<ptrdiff_t>(z + 1) * w * h);
        pages.push_back(page);
        testkit::PngFixture slice;
        slice.width = w;
        slice.height = h;
        slice.colorType = 0;
        // The slice takes the bytes of the TIFF page, so the stack and the multi-page file hold
        // the same volume.
        slice.samples.assign(page.rows.begin(), page.rows.end());
        // slice-1.png .. slice-19.png: in the order of their names, 10 would come before 2.
        ASSERT_TRUE(testkit::writeFile(file("slices/slice-" + std::to_string(z + 1) + ".png").string(),
                                       testkit::pngBytes(slice)));
    }
    ASSERT_TRUE(testkit::writeFile(file("pages.tif").string(), testkit::tiffPagesBytes(pages)));
    // The raw file is the array itself without a header, 37 * 23 * 19 = 16169 bytes, so its shape
    // has to come from the layout on the command line.
    ASSERT_TRUE(testkit::writeFile(file("volume.raw").string(), testkit::Bytes(grey.begin(), grey.end())));
    const std::string rawLayout =
        std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(d) + ":u8";
    // One volume in four forms: a TIFF of many pages, a stack by pattern, a stack by folder and
    // raw bytes. The file or folder stands last in each list, and the trace below relies on that.
    const std::vector<std::vector<std::string>> inputs{
        {file("pages.tif").string()},
        {"--stack", file("slices").string() + "/slice-*.png"},
        {"--stack", file("slices").string()},
        {"--raw", rawLayout, file("volume.raw").string()},
    };
    // At a side of 0.7, counted from 0, voxels 0, 1, 2 and 3 fall into boxes 0, 1, 2 and 4: box 3
    // covers 2.1 to 2.8 and holds no whole coordinate. A side of 1 would not show an error in such
    // rounding.
    for (const std::string eps : {"1", "0.7"}) {
        // One reference a side is enough for the four inputs, as they hold the same voxels.
        const ChildRun reference = engine(file("voxels.txt"), eps);
        ASSERT_EQ(reference.status, 0) << reference.err;
        for (const std::vector<std::string>& input : inputs) {
            SCOPED_TRACE(input.back() + " eps " + eps);
            std::vector<std::string> args{"--eps", eps, "--series", file("series.csv").string()};
            args.insert(args.end(), input.begin(), input.end());
            const ChildRun run = boxdim(args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(seriesCounts(readAll(file("series.csv"))), mainCounts(reference.out));
            // The size is given as columns, rows and slices, so a wrong order of the axes shows
            // here even if the counts happened to agree.
            EXPECT_NE(run.out.find("volume 37 x 23 x 19"), std::string::npos) << run.out;
        }
    }
}

// Volumes that cannot be made fail with their reason and measure nothing.
TEST_F(Boxdim, BadVolumesFailAndMeasureNothing) {
    testkit::PngFixture slice;
    slice.width = 4;
    slice.height = 4;
    slice.colorType = 0;
    slice.samples.assign(16, 0);
    // Leaves out number 3, so the names alone show that the stack has a hole.
    for (const int n : {1, 2, 4}) {
        ASSERT_TRUE(
            testkit::writeFile(file("gap-" + std::to_string(n) + ".png").string(), testkit::pngBytes(slice)));
    }
    // One byte short of the 4 * 4 * 4 = 64 that the layout below asks for.
    ASSERT_TRUE(testkit::writeFile(file("short.raw").string(), testkit::Bytes(63, 0)));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 stands for an input that failed and 2 for a command line that was refused. The
    // patterns reach boxdim unexpanded, since execv starts no shell.
    const std::vector<Case> cases{
        {{"--stack", file("gap-*.png").string()}, 1, "slice 3 is missing"},
        {{"--raw", "4x4x4:u8", file("short.raw").string()}, 1, "63 bytes, but 4x4x4:u8 takes 64"},
        {{"--raw", "4x4:u8", file("short.raw").string()}, 2, "--raw takes WxHxD:u8 or WxHxD:u16"},
        {{"--stack", "--points", file("gap-1.png").string()}, 2, "excludes"},
        {{"--stack", "-"}, 2, "not from standard input"},
        // The pattern is named once, as the input the line is about.
        {{"--stack", file("none-*.png").string()},
         1,
         "boxdim: " + file("none-*.png").string() + ": no file matches"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ChildRun run = boxdim(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // No table of passes may be printed, not even for the slices or bytes that were there.
        EXPECT_EQ(run.out.find("pass"), std::string::npos) << run.out;
    }
}

TEST_F(Boxdim, SeriesOptionsStartAndGrowTheSides) {
    // A point file: boxdim reads it with the engine's reader (decimal commas included).
    const fs::path points = file("points.txt");
    {
        // The inner block closes the stream before the programs below read the file.
        std::ofstream out(points, std::ios::binary);
        std::mt19937 random(1);
        std::uniform_real_distribution<double> coordinate(-50, 50);
        for (int i = 0; i < 3000; ++i) {
            out << coordinate(random) << '\t' << coordinate(random) << '\n';
        }
        // The one line with decimal commas, the point (1.5, 2.25). The tab separates the fields,
        // so the commas cannot be taken for separators.
        out << "1,5\t2,25\n";
    }
    {
        SCOPED_TRACE("--eps 0.5 doubles as main does");
        const ChildRun reference = engine(points, "0.5");
        const ChildRun run =
            boxdim({"--eps", "0.5", "--series", file("series.csv").string(), points.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(seriesCounts(readAll(file("series.csv"))), mainCounts(reference.out));
    }
    {
        SCOPED_TRACE("--factor 3 from --eps 0.25");
        const ChildRun run = boxdim(
            {"--eps", "0.25", "--factor", "3", "--series", file("series.csv").string(), points.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const Counts got = seriesCounts(readAll(file("series.csv")));
        ASSERT_GE(got.eps.size(), 3u);
        // Each side three times the last; the counts are the engine counter's at those
        // sides and origin, on the same values.
        std::ifstream in(points, std::ios::binary);
        // The file is read again here without the engine's reader, so the expected counts do not
        // depend on how boxdim parsed it.
        std::vector<double> values;
        for (std::string line; std::getline(in, line);) {
            for (char& ch : line) {
                // A stream in the default locale stops a number at a comma, so "1,5" would be read
                // as 1 without this change.
                ch = ch == ',' ? '.' : ch;
            }
            std::istringstream fields(line);
            double x = 0, y = 0;
            fields >> x >> y;
            values.insert(values.end(), {x, y});
        }
        // The values lie row by row, x then y, so the table has half as many rows as there are
        // values, and two columns.
        const measure::PointCounter counter(measure::PointTable(values.data(), values.size() / 2, 2));
        double side = 0.25;
        for (size_t i = 0; i < got.eps.size(); ++i, side *= 3) {
            // The sides 0.25, 0.75, 2.25, 6.75 and on are 3^i / 4, which doubles hold exactly at
            // first, so they are compared without a tolerance.
            EXPECT_EQ(got.eps[i], side);
            measure::CountScratch scratch;
            EXPECT_EQ(got.boxes[i], counter.count(side, counter.minimum(), scratch).boxes) << "pass " << i;
        }
        // The series has to stop at the first pass with a single box: the last count is 1 and the
        // one before it is still larger.
        EXPECT_EQ(got.boxes.back(), 1);
        EXPECT_GT(got.boxes[got.boxes.size() - 2], 1);
    }
}

// The bundled sample through every output: CSV and JSON read back by real parsers agree
// with each other, with the table and with the exact answer.
TEST_F(Boxdim, CsvAndJsonReadBack) {
    const fs::path sample = fs::path(SOURCE_DIR) / "samples" / "sierpinski-256.bmp";
    // A comma and quotes in the name force the CSV writer to quote and double them, and the JSON
    // writer to escape them.
    const fs::path odd = file("name, with \"quotes\".txt");
    {
        std::ofstream out(odd, std::ios::binary);
        out << "0\t0\n1\t0\n0\t1\n";
    }
    // One good picture, one tiny point file and one missing file. The missing one sets the status
    // to 1, yet each of the three still gets its row.
    const ChildRun csv = boxdim({"--csv", sample.string(), odd.string(), file("missing.png").string()});
    EXPECT_EQ(csv.status, 1);
    const auto rows = readCsv(csv.out);
    ASSERT_EQ(rows.size(), 4u);
    // csvHeader comes without a line end, so one is added for the strict reader, which would
    // otherwise fail on an unfinished row.
    const std::vector<std::string> header = readCsv(boxdim::csvHeader() + "\n").at(0);
    EXPECT_EQ(rows[0], header);
    // Looks a value up by its column name, so the checks do not depend on the order of the
    // columns. An unknown name fails the expectation, and then at() throws.
    auto column = [&](size_t row, const std::string& name) {
        const size_t k = static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
        EXPECT_LT(k, header.size()) << name;
        EXPECT_EQ(rows[row].size(), header.size());
        return rows[row].at(k);
    };
    EXPECT_EQ(column(1, "status"), "ok");
    // The picture is 256 = 2^8 pixels wide and its points triple at each doubling of the width:
    // 3^8 = 6561.
    EXPECT_EQ(column(1, "points"), "6561");
    // The grid-free estimate of the gasket (ln 3 / ln 2), within its interval, not drifting.
    EXPECT_NEAR(std::stod(column(1, "grid_free")), 1.585, 0.02);
    EXPECT_LE(std::stod(column(1, "grid_free_low")), 1.585);
    EXPECT_GE(std::stod(column(1, "grid_free_high")), 1.585);
    EXPECT_EQ(column(1, "grid_free_drift"), "false");
    EXPECT_EQ(column(1, "width"), "256");
    EXPECT_EQ(column(1, "rule"), "not white");
    // The numbers are written with enough digits for a tolerance of 1e-12, far finer than the six
    // digits of main's report.
    EXPECT_NEAR(number(column(1, "range_slope")), std::log2(3.0), 1e-12);
    // The triangle's counts triple at every halving of its width: exactly self-similar.
    EXPECT_EQ(column(1, "self_similar_base"), "2");
    EXPECT_EQ(column(1, "self_similar_factor"), "3");
    EXPECT_NEAR(number(column(1, "range_median_slope")), std::log2(3.0), 1e-12);
    // Three points show no self-similar base, which CSV writes as an empty field and JSON below as
    // null.
    EXPECT_EQ(column(2, "self_similar_base"), "");
    EXPECT_EQ(column(2, "file"), odd.string());
    EXPECT_EQ(column(2, "kind"), "points");
    EXPECT_EQ(column(3, "status"), "error");
    EXPECT_EQ(column(3, "error"), "no such file");

    // --otsu makes the JSON carry a threshold. The sample gives 6561 points under this rule as
    // well, so its numbers can be compared with the CSV run that used the default rule.
    const ChildRun json =
        boxdim({"--json", "--otsu", sample.string(), odd.string(), file("missing.png").string()});
    EXPECT_EQ(json.status, 1);
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    // The layout's version comes first, so that a reader may check it before the rest.
    EXPECT_EQ(doc.at("version"), boxdim::kJsonVersion);
    // The plain json type sorts its keys by name and would lose the written order; ordered_json
    // keeps it.
    EXPECT_EQ(nlohmann::ordered_json::parse(json.out).begin().key(), "version");
    const auto& files = doc.at("files");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].at("points"), 6561);
    // Sides 1, 2, 4 up to 256 make nine passes, and at 256 one box holds the whole triangle.
    EXPECT_EQ(files[0].at("passes").size(), 9u);
    EXPECT_EQ(files[0].at("passes")[8].at("N"), 1);
    // Exact equality of doubles: both writers have to print enough digits for the value to read
    // back unchanged.
    EXPECT_EQ(files[0].at("range").at("slope").get<double>(), number(column(1, "range_slope")));
    EXPECT_EQ(files[0].at("engine_slope").get<double>(), number(column(1, "engine_slope")));
    EXPECT_TRUE(files[0].contains("threshold"));
    EXPECT_EQ(files[0].at("self_similar").at("base"), 2);
    EXPECT_EQ(files[0].at("self_similar").at("factor"), 3);
    EXPECT_EQ(files[0].at("self_similar").at("dimension").get<double>(), number(column(1, "range_slope")));
    EXPECT_TRUE(files[1].at("self_similar").is_null());
    EXPECT_EQ(files[0].at("range").at("median_slope").get<double>(), number(column(1, "range_median_slope")));
    EXPECT_EQ(files[1].at("file"), odd.string());
    EXPECT_EQ(files[2].at("ok"), false);
    EXPECT_EQ(files[2].at("error"), "no such file");
}

TEST_F(Boxdim, ExitStatusesAndMessagesForGoodAndBadFiles) {
    const fs::path sample = fs::path(SOURCE_DIR) / "samples" / "sierpinski-256.bmp";
    const fs::path empty = file("empty.txt");
    testkit::writeFile(empty.string(), {});
    const fs::path broken = file("broken.png");
    testkit::Bytes png = encode("png", 40, 40, mixedPixels(40, 40, 0.5, 2));
    // Sixty bytes keep the 8-byte signature and the 25-byte IHDR chunk whole, so the file still
    // looks like a PNG and fails soon after.
    png.resize(60);
    testkit::writeFile(broken.string(), png);
    // Cut in half: the decoder has reported rows (and the mask has taken them) when it fails.
    const fs::path halfPng = file("half.png");
    testkit::Bytes big = encode("png", 400, 300, mixedPixels(400, 300, 0.5, 3));
    // Far more survives here than in the case above, so rows have been delivered when the decoder
    // fails; none of them may show up as a result.
    big.resize(big.size() / 2);
    testkit::writeFile(halfPng.string(), big);
    // A header that claims 100000 x 100000 pixels: refused by its size, before allocation.
    const fs::path oversized = file("oversized.bmp");
    testkit::BmpOptions claim;
    // The height goes in through the fixture's option and the width is patched below. Together
    // they claim 10^10 pixels, over the limit of 2147483648, in a file with one real pixel.
    claim.heightField = 100000;
    testkit::Bytes header = testkit::bmpBytes(1, 1, 24, {0}, claim);
    header[18] = 0xA0; // the width field: 100000 = 0x186A0, little-endian
    header[19] = 0x86;
    header[20] = 0x01;
    testkit::writeFile(oversized.string(), header);
    const fs::path white = file("white.png");
    // A density of 0 leaves the picture white, so it decodes well but no pixel counts.
    testkit::writeFile(white.string(), encode("png", 8, 8, mixedPixels(8, 8, 0.0, 2)));
    const fs::path unreadable = file("unreadable.txt");
    testkit::writeFile(unreadable.string(), {'1', '\t', '2', '\n'});
    fs::permissions(unreadable, fs::perms::none);
    // Root opens the file in spite of its permissions. The test tries that first, and the
    // unreadable case is added only if opening fails.
    const bool canReadAnyway = static_cast<bool>(std::ifstream(unreadable)); // running as root

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> errLines; // each must appear, in this order
    };
    const std::string s = sample.string();
    // The bad input mostly comes first and the good sample after it, so the loop below can check
    // that a failure does not stop the files that follow.
    std::vector<Case> cases = {
        {"all good", {s, s}, 0, {}},
        {"missing", {s, file("nope.bmp").string(), s}, 1, {file("nope.bmp").string() + ": no such file"}},
        {"folder", {m_folder.string(), s}, 1, {m_folder.string() + ": is a folder"}},
        {"no points", {empty.string(), s}, 1, {empty.string() + ": holds no points"}},
        {"undecodable", {broken.string(), s}, 1, {broken.string() + ": cannot decode the picture"}},
        {"cut short", {halfPng.string(), s}, 1, {halfPng.string() + ": cannot decode the picture"}},
        {"over the size limit",
         {oversized.string(), s},
         1,
         {oversized.string() + ": picture over the size limit (at most 2147483648 pixels"}},
        {"no pixel", {white.string(), s}, 1, {white.string() + ": no pixel counts by the rule not white"}},
        {"forced picture",
         {"--picture", empty.string()},
         1,
         {empty.string() + ": cannot decode the picture"}},
        {"threshold out of range", {"--threshold", "257", s}, 2, {"usage: boxdim"}},
        {"factor 1", {"--factor", "1", s}, 2, {"--factor", "usage: boxdim"}},
        {"eps 0", {"--eps", "0", s}, 2, {"--eps", "usage: boxdim"}},
        {"jobs 0", {"--jobs", "0", s}, 2, {"usage: boxdim"}},
        {"no file", {}, 2, {"usage: boxdim"}},
        {"unknown option", {"--frobnicate", s}, 2, {"usage: boxdim"}},
        // The refused value is quoted with its terminal controls shown, not sent.
        {"control in a value", {"--offsets", "\x1b[2J9", s}, 2, {"\\x1b[2J9", "usage: boxdim"}},
    };
    if (!canReadAnyway) {
        cases.push_back(
            {"unreadable", {unreadable.string(), s}, 1, {unreadable.string() + ": cannot be read"}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = boxdim(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        size_t from = 0;
        for (const std::string& want : c.errLines) {
            // The search goes on from the last match, which checks the order of the messages as
            // well as their presence. A miss leaves the position where it was.
            const size_t at = run.err.find(want, from);
            EXPECT_NE(at, std::string::npos) << "want " << want << " in " << run.err;
            from = at == std::string::npos ? from : at;
        }
        // A refused command line gives the reason and the usage line and nothing on standard
        // output, because no file has been measured.
        if (c.status == 2) {
            EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
            EXPECT_EQ(lines(run.err).size(), 2u) << run.err; // the reason and the usage line
            EXPECT_TRUE(run.out.empty());
        } else {
            // As many lines as there are expected messages, so an extra warning or a message
            // printed twice fails too.
            EXPECT_EQ(lines(run.err).size(), c.errLines.size()) << run.err;
            // The good sample is still measured and reported after a bad file.
            if (c.args.back() == s) {
                EXPECT_NE(run.out.find("6561 points"), std::string::npos);
            }
        }
    }
    fs::permissions(unreadable, fs::perms::owner_all);
}

TEST_F(Boxdim, FailedSeriesLeavesNoFile) {
    const fs::path sample = fs::path(SOURCE_DIR) / "samples" / "sierpinski-256.bmp";
    // The parent folder does not exist, and boxdim has to report that and not create it.
    const ChildRun run = boxdim({"--series", (m_folder / "no-folder" / "s.csv").string(), sample.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write the series file"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_folder / "no-folder"));
    // A series beside a failed input is still complete for the good ones, and no
    // temporary file stays.
    const ChildRun mixed =
        boxdim({"--series", file("s.csv").string(), sample.string(), file("nope").string()});
    EXPECT_EQ(mixed.status, 1);
    // The header and the nine passes of the sample; the input that failed adds no row.
    EXPECT_EQ(lines(readAll(file("s.csv"))).size(), 10u);
    // A series still under its temporary name would show here as a file with .partial in its name.
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
}

TEST_F(Boxdim, ReadsPointsFromStandardInput) {
    const fs::path sample = fs::path(SOURCE_DIR) / "samples" / "sierpinski-256.txt";
    // The child's standard input is the sample file, and "-" tells boxdim to read it. The dash
    // also serves as the file name in the result.
    const ChildRun run = boxdim({"--csv", "-"}, sample.string());
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = readCsv(run.out);
    ASSERT_EQ(rows.size(), 2u);
    // Columns 0 and 4 hold the file name and the number of points.
    EXPECT_EQ(rows[1][0], "-");
    EXPECT_EQ(rows[1][4], "6561");
}

TEST_F(Boxdim, ManyFilesInOrderWithAnyNumberOfJobs) {
    // The job count stands at index 2 and is changed for the second run. The pictures start at
    // index 3, so picture i is args[i + 3].
    std::vector<std::string> args{"--csv", "--jobs", "3"};
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%d.png", i);
        const fs::path picture = file(name);
        // Width and seed change with i, so the results differ from file to file and a row in the
        // wrong place can be told.
        testkit::writeFile(picture.string(),
                           encode("png", 20 + i, 20, mixedPixels(20 + i, 20, 0.3, static_cast<unsigned>(i))));
        args.push_back(picture.string());
    }
    const ChildRun parallel = boxdim(args);
    args[2] = "1";
    const ChildRun serial = boxdim(args);
    EXPECT_EQ(parallel.status, 0);
    // The whole output has to be equal byte for byte, so the order in which the three jobs finish
    // must leave no trace in it.
    EXPECT_EQ(parallel.out, serial.out);
    const auto rows = readCsv(parallel.out);
    ASSERT_EQ(rows.size(), 13u);
    for (int i = 0; i < 12; ++i) {
        // Rows follow the command line, p10 after p9, and not the order of the names. The offsets
        // skip the header row and the three leading options.
        EXPECT_EQ(rows[static_cast<size_t>(i) + 1][0], args[static_cast<size_t>(i) + 3]);
    }
}

// Progress goes to a terminal only: on a pseudo-terminal the line names the count of
// files done; on a pipe (every other test) standard error holds nothing extra.
TEST_F(Boxdim, ProgressLineOnATerminalOnly) {
    // Element 0 is the program itself, as execv expects, so the pictures pushed below take indices
    // 4, 5 and 6.
    std::vector<std::string> args{BOXDIM_PATH, "--csv", "--jobs", "1"};
    // Pictures big enough that measuring takes a few progress ticks.
    for (int i = 0; i < 3; ++i) {
        const fs::path picture = file("big" + std::to_string(i) + ".bmp");
        testkit::writeFile(picture.string(), encode("bmp", 3000, 3000, mixedPixels(3000, 3000, 0.02, 9)));
        args.push_back(picture.string());
    }
    int master = -1;
    // forkpty gives the child a new terminal as its standard input, output and error, and the
    // parent reads the other end through master.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) {
            // args is not const here, so data() gives the mutable pointers execv asks for without
            // a cast.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // Standard output goes to a file, so only standard error is the terminal.
        if (!std::freopen(file("pty.out").c_str(), "wb", stdout)) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The terminal has to be drained while the child runs; a child that fills the terminal's
    // buffer would block and not end.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "no end within a minute";
            break;
        }
        // The timeout of 100 ms brings the loop back to the deadline check even when the child is
        // silent.
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break; // EIO once the child has gone
            }
            seen.append(buffer, static_cast<size_t>(n));
        }
    }
    // The wait below blocks, which is fine here: the terminal has closed or the child has been
    // killed. It also reaps the child.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // With one job the files are measured in turn, so the line for 0 done names the first picture
    // and the line for 2 done names the third.
    EXPECT_NE(seen.find("boxdim: 0/3 done, " + args[4]), std::string::npos) << seen;
    EXPECT_NE(seen.find("boxdim: 2/3 done, " + args[6]), std::string::npos) << seen;
    EXPECT_NE(seen.find("elapsed"), std::string::npos) << seen;
    // The header and one row for each of the three pictures: the progress text must not get into
    // the results.
    EXPECT_EQ(lines(readAll(file("pty.out"))).size(), 4u);

    // Drops the program's path, since runProgram puts it in front itself. There standard error is
    // a file and no terminal, so the same pictures must produce no progress line.
    std::vector<std::string> pipeArgs(args.begin() + 1, args.end());
    const ChildRun piped = boxdim(pipeArgs);
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.err.empty()) << piped.err;
}

} // namespace

// At sides so small that (coordinate - origin) / eps is infinite, the farthest points share
// one box: the triangle's 6561 points count as 3 boxes (the corner, the rest of the first
// column, all else), as points and as a picture. boxdim says which passes, on standard
// error, in the table and in the JSON; at other sides it says nothing, and main's report
// stays its own.
TEST_F(Boxdim, PassesWhoseQuotientsOverflowAreNamed) {
    const testkit::Raster triangle = testkit::sierpinskiTriangle(256);
    const fs::path points = file("triangle.txt"), picture = file("triangle.bmp");
    {
        // The points are the set pixels of the raster that also becomes the bitmap, so both inputs
        // have to give the same passes.
        std::ofstream out(points, std::ios::binary);
        for (int y = 0; y < triangle.height; ++y) {
            for (int x = 0; x < triangle.width; ++x) {
                if (triangle.at(x, y)) {
                    out << x << '\t' << y << '\n';
                }
            }
        }
    }
    ASSERT_TRUE(testkit::writeFile(picture.string(), testkit::rasterBmp(triangle)));
    // 255 / eps overflows below 255 / DBL_MAX, about 1.4e-306: the passes from 5e-324
    // that stay below, counted here.
    size_t overflowing = 0;
    // 5e-324 is read as 2^-1074, the smallest positive double, and doubling it is exact. 255 *
    // 2^(1074 - i) first fits below 2^1024 at i = 58, so passes 0 to 57 overflow and the count is
    // 58.
    for (double eps = 5e-324; !std::isfinite(255 / eps); eps += eps) {
        ++overflowing;
    }
    ASSERT_GT(overflowing, 50u);
    for (const fs::path& input : {points, picture}) {
        SCOPED_TRACE(input.filename().string());
        const ChildRun run = boxdim({"--json", "--eps", "5e-324", input.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        // Passes are numbered from 0, so the last one named is one less than the count: "passes
        // 0-57".
        EXPECT_NE(run.err.find("warning: passes 0-" + std::to_string(overflowing - 1) + " (eps 5e-324 to "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("overflow"), std::string::npos);
        const nlohmann::json doc = nlohmann::json::parse(run.out);
        const nlohmann::json& result = doc["files"][0];
        EXPECT_EQ(result["overflow_passes"], overflowing);
        EXPECT_EQ(result["passes"][0]["N"], 3);
        // The count serves as an index here: passes[58] comes right after the overflowing ones.
        // Its quotients are finite and far apart, so the points no longer share boxes.
        EXPECT_EQ(result["passes"][overflowing]["N"], 6561)
            << "the first pass without overflow counts every point";

        const ChildRun table = boxdim({"--eps", "5e-324", input.string()});
        EXPECT_NE(table.out.find("  overflow: passes 0-"), std::string::npos);

        // From the default side nothing overflows. The key is then left out, not written as 0, and
        // standard error stays empty.
        const ChildRun plain = boxdim({"--json", input.string()});
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.err, "");
        EXPECT_FALSE(nlohmann::json::parse(plain.out)["files"][0].contains("overflow_passes"));
    }
    const ChildRun report = engine(points, "5e-324");
    ASSERT_EQ(report.status, 0);
    EXPECT_EQ(report.err, "");
    EXPECT_EQ(lines(report.out)[1], "0: N(eps) = 3, eps = 4.94066e-324");
}

namespace {

// A 16-bit grey PNG of a rough surface: the sum of a few waves and a random walk per row.
testkit::Bytes greySurfacePng(uint32_t side) {
    testkit::PngFixture png;
    png.width = png.height = side;
    png.colorType = 0;
    png.bitDepth = 16;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> step(-900, 900);
    for (uint32_t y = 0; y < side; ++y) {
        // The walk starts again at the middle of its range in each row, so neighbouring rows are
        // tied together only by the waves.
        int walk = 30000;
        for (uint32_t x = 0; x < side; ++x) {
            walk = std::clamp(walk + step(random), 0, 60000);
            // The wave adds at most 4000 either way to a walk of 0 to 60000, so the sum lies
            // between -4000 and 64000. The clamp thus acts at 0 and keeps a negative sum from
            // wrapping round in the 16-bit sample.
            png.samples.push_back(static_cast<uint16_t>(
                std::clamp<int>(walk + static_cast<int>(4000 * std::sin(0.11 * (x + 2.0 * y))), 0, 65535)));
        }
    }
    return testkit::pngBytes(png);
}

} // namespace

// --grey: the grey levels by differential box counting through every writer, with the
// measurement library's counts and fits; the options it cannot take refused before any
// file is read.
TEST_F(Boxdim, GreyMeasuresGreyLevelsThroughEveryWriter) {
    const testkit::Bytes png = greySurfacePng(96);
    const fs::path surface = file("surface.png");
    testkit::writeFile(surface.string(), png);
    // The expected numbers come from the library, called directly on the same bytes. The test
    // therefore checks that the program hands picture and options on and writes the results
    // unchanged, not that the method is right.
    const measure::GreyImage image = measure::decodeGreyBytes(png, decoder::Limits{});
    measure::Measurement want;
    measure::measureGrey(image, {}, want);
    // Fatal, because the range is dereferenced in the comparisons below.
    ASSERT_TRUE(want.range.has_value());

    const ChildRun json = boxdim({"--grey", "--json", surface.string(), file("missing.png").string()});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.err.find("missing.png: no such file"), std::string::npos) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    const auto& f = doc.at("files").at(0);
    EXPECT_EQ(f.at("kind"), "picture");
    EXPECT_EQ(f.at("rule"), "grey levels, differential box counting (65536 levels)");
    // Fatal as well: the loop indexes both lists with one counter.
    ASSERT_EQ(f.at("passes").size(), want.passes.size());
    for (size_t i = 0; i < want.passes.size(); ++i) {
        EXPECT_EQ(f.at("passes")[i].at("N"), want.passes[i].boxes);
        EXPECT_EQ(f.at("passes")[i].at("eps").get<double>(), want.passes[i].eps);
    }
    EXPECT_EQ(f.at("range").at("slope").get<double>(), want.range->slope);
    EXPECT_EQ(f.at("engine_slope").get<double>(), want.engineSlope);
    EXPECT_EQ(doc.at("files").at(1).at("error"), "no such file");

    const ChildRun csv = boxdim({"--grey", "--csv", "--eps", "2", surface.string()});
    EXPECT_EQ(csv.status, 0) << csv.err;
    const auto rows = readCsv(csv.out);
    ASSERT_EQ(rows.size(), 2u);
    const auto& header = rows[0];
    // Finds a value of the single data row by its column name; an unknown name makes at() throw.
    const auto at = [&](const std::string& name) {
        return rows[1].at(
            static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin()));
    };
    EXPECT_EQ(at("status"), "ok");
    // 96 * 96 = 9216: in this mode each pixel is a point of the surface, whatever its level.
    EXPECT_EQ(at("points"), "9216");
    measure::MeasureOptions two;
    two.eps = 2;
    measure::Measurement fromTwo;
    measure::measureGrey(image, two, fromTwo);
    EXPECT_EQ(number(at("range_slope")), fromTwo.range->slope);

    // Standard input and a pipe are read whole, as the file is.
    for (const std::string& input : {std::string("-"), std::string("/dev/stdin")}) {
        // The surface file is the child's standard input and is named once as "-" and once by its
        // device path.
        const ChildRun streamed = boxdim({"--grey", "--json", input}, surface.string());
        EXPECT_EQ(streamed.status, 0) << streamed.err;
        const nlohmann::json read = nlohmann::json::parse(streamed.out);
        // Compared with the JSON of the run that was given the file by name, so the way the bytes
        // arrive must not change the passes or the fit.
        EXPECT_EQ(read.at("files").at(0).at("passes"), f.at("passes"));
        EXPECT_EQ(read.at("files").at(0).at("range"), f.at("range"));
    }

    const ChildRun table = boxdim({"--grey", surface.string()});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("rule: grey levels, differential box counting (65536 levels)"),
              std::string::npos);

    struct Refused {
        std::vector<std::string> args;
        const char* message;
    };
    // The first two options pick pixels, which has no place where the levels themselves are
    // measured. --factor and --eps are refused for their values, and the others because the mode
    // does not take them.
    const std::vector<Refused> refused = {
        {{"--grey", "--otsu"}, "--grey measures the grey values themselves"},
        {{"--grey", "--threshold", "100"}, "--grey measures the grey values themselves"},
        {{"--grey", "--factor", "3"}, "--factor must be 2"},
        {{"--grey", "--eps", "1.5"}, "--eps must be a whole number"},
        {{"--grey", "--offsets", "4"}, "takes no --offsets"},
        {{"--grey", "--dq"}, "takes no --dq"},
        {{"--grey", "--lacunarity"}, "takes no --lacunarity"},
        {{"--grey", "--points"}, "takes no --points"},
    };
    for (const Refused& r : refused) {
        std::vector<std::string> args = r.args;
        args.push_back(surface.string());
        const ChildRun run = boxdim(args);
        // The option under test is the second argument, after --grey.
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // Searching backwards from position 0 can match only at the start, so the message has to
        // open with this prefix.
        EXPECT_EQ(run.err.rfind("boxdim: --grey ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }
}
