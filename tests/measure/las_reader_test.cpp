// SPDX-License-Identifier: GPL-2.0-or-later
// The LAS point reader, and measureFile on .las files. Run by hand: build/tests/measure_las_reader_test
#include <measure/las_reader.h>
#include <measure/measurement.h>
#include <testkit/bytes.h>
#include <testkit/las.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class LasFiles : public ::testing::Test {
  protected:
    // The process id keeps runs that go on at the same time apart. Tests within one process share
    // the name, which works because TearDown removes the folder before the next SetUp.
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("las_reader_test." + std::to_string(::getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // A failed write is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The path comes back either way.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (m_folder / name).string();
        EXPECT_TRUE(testkit::writeFile(path, bytes));
        return path;
    }

    fs::path m_folder;
};

// The range stays just inside int32_t (at most 2147483647) and takes in both signs, so a reader
// that dropped the sign or the high byte would show. The same seed gives the same points within
// one build.
std::vector<std::array<int32_t, 3>> somePoints(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> value(-2000000000, 2000000000);
    std::vector<std::array<int32_t, 3>> points(n);
    for (auto& p : points) {
        p = {value(random), value(random), value(random)};
    }
    return points;
}

// Flat x, y, z triples, as readLasPoints returns them: 10 points give 30 values. The tests compare
// with ==, so the reader has to round as this line of arithmetic does. With scale 0.25 and offset
// 12, a stored 400 becomes 112. The range is not checked here: first + count must not pass
// f.points.size().
std::vector<double> expected(const testkit::LasFixture& f, size_t first, size_t count) {
    std::vector<double> out;
    for (size_t i = first; i < first + count; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            out.push_back(static_cast<double>(f.points[i][c]) * f.scale[c] + f.offset[c]);
        }
    }
    return out;
}

TEST_F(LasFiles, EveryVersionAndRecordFormat) {
    struct Case {
        int minor, format;
        size_t extra, vlr;
    };
    // In the order minor, format, extra, vlr. Formats 0 to 10 all occur, and minor versions 0 to
    // 4. The nonzero extra and vlr values keep a reader from taking the record length or the start
    // of the points from the format and version alone.
    const Case cases[] = {{0, 0, 0, 0}, {1, 1, 0, 54}, {2, 0, 0, 0},  {2, 1, 3, 0}, {2, 2, 0, 100},
                          {2, 3, 0, 0}, {3, 4, 0, 0},  {3, 5, 7, 60}, {4, 0, 0, 0}, {4, 6, 0, 0},
                          {4, 7, 2, 0}, {4, 8, 0, 80}, {4, 9, 0, 0},  {4, 10, 5, 0}};
    for (const Case& c : cases) {
        testkit::LasFixture f;
        f.versionMinor = c.minor;
        f.format = c.format;
        f.extraBytes = c.extra;
        f.vlrBytes = c.vlr;
        f.scale = {0.001, 0.01, 0.25};
        f.offset = {431000.5, -5e6, 12.0};
        // Formats stay below 16, so each pair of version and format has a seed of its own: version
        // 1.4 with format 10 gives 74.
        f.points = somePoints(300, static_cast<unsigned>(c.format + 16 * c.minor));
        const std::string name = "v1" + std::to_string(c.minor) + "-f" + std::to_string(c.format) + ".las";
        const std::string path = write(name, testkit::lasBytes(f));
        EXPECT_EQ(measure::readLasHeader(path).points, 300u) << name;
        EXPECT_EQ(measure::readLasPoints(path), expected(f, 0, 300)) << name;
        EXPECT_EQ(measure::readLasPoints(path, 120, 35), expected(f, 120, 35)) << name;
        // A count past the end is cut to what is left, here 10 of 1000. A first point equal to the
        // number of points gives an empty result, not an error.
        EXPECT_EQ(measure::readLasPoints(path, 290, 1000), expected(f, 290, 10)) << name << ": to the end";
        EXPECT_TRUE(measure::readLasPoints(path, 300, 5).empty()) << name;
    }
}

TEST_F(LasFiles, BadFilesNameTheReason) {
    testkit::LasFixture good;
    good.versionMinor = 4;
    good.format = 6;
    good.points = somePoints(10, 1);
    const std::vector<uint8_t> bytes = testkit::lasBytes(good);
    struct Case {
        const char* reason;
        void (*change)(std::vector<uint8_t>&);
    };
    // Each change breaks one thing in a good version 1.4, format 6 file, and reason is the part of
    // the message that must name it. Numbers in the header are little-endian, so the low byte
    // comes first. Cutting a single byte costs a whole point, 10 becoming 9, because only complete
    // records count.
    const Case cases[] = {
        {"no LASF signature", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"version 2.0", [](std::vector<uint8_t>& b) { b[24] = 2, b[25] = 0; }},
        {"version 1.5", [](std::vector<uint8_t>& b) { b[25] = 5; }},
        {"compressed point records", [](std::vector<uint8_t>& b) { b[104] |= 0x80; }},
        {"point record format 11", [](std::vector<uint8_t>& b) { b[104] = 11; }},
        {"shorter than format 6's 30", [](std::vector<uint8_t>& b) { b[105] = 29, b[106] = 0; }},
        {"the header counts 10 points, the file holds 9",
         [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
        {"the header counts 11 points", [](std::vector<uint8_t>& b) { b[247] = 11; }},
        {"too short for version 1.4", [](std::vector<uint8_t>& b) { b[94] = 227, b[95] = 0; }},
        {"start inside the header", [](std::vector<uint8_t>& b) { b[96] = 100, b[97] = 0; }},
        {"start past the file's end",
         [](std::vector<uint8_t>& b) {
             // 0x80 and 1 make 0x180 = 384, nine bytes past a file of 375. The count is set to 0
             // so that missing points cannot be the reason given.
             b.resize(375);
             b[96] = 0x80, b[97] = 1, b[247] = 0; // no points, at 384
         }},
        {"a scale of 0", [](std::vector<uint8_t>& b) { std::fill(b.begin() + 131, b.begin() + 139, 0); }},
        {"not a finite number",
         [](std::vector<uint8_t>& b) { std::fill(b.begin() + 155, b.begin() + 163, 0xFF); }},
        {"the header is cut short", [](std::vector<uint8_t>& b) { b.resize(100); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one damage does not carry over into the next.
        std::vector<uint8_t> changed = bytes;
        c.change(changed);
        const std::string path = write("bad.las", changed);
        try {
            measure::readLasPoints(path);
            ADD_FAILURE() << c.reason << ": read";
        } catch (const measure::LasError& e) {
            // Only part of the message is compared, so the wording around the reason may change.
            // An exception of another type is not caught here and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(measure::readLasHeader((m_folder / "missing.las").string()), measure::LasError);
    EXPECT_THROW(measure::readLasHeader(m_folder.string()), measure::LasError) << "a folder";
}

TEST_F(LasFiles, MeasureFileReadsLasAsAPointFileOfThreeCoordinates) {
    testkit::LasFixture f;
    f.versionMinor = 3;
    f.format = 1;
    f.scale = {0.01, 0.01, 0.01};
    f.offset = {1000.0, 2000.0, 0.0};
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> value(0, 100000);
    for (int i = 0; i < 5000; ++i) {
        // Integer division keeps the stored z within 0 to 10000, a tenth of the range of x and y.
        f.points.push_back({value(random), value(random), value(random) / 10});
    }
    const std::string las = write("survey.LAS", testkit::lasBytes(f));
    std::string text;
    const std::vector<double> values = expected(f, 0, f.points.size());
    for (size_t i = 0; i < values.size(); i += 3) {
        char line[96];
        // 17 significant digits bring every double back unchanged, so both files hold the same
        // points and the passes can be compared exactly. Three numbers of at most 24 characters,
        // their separators and the final zero need 76 of the 96 bytes.
        std::snprintf(line, sizeof line, "%.17g\t%.17g\t%.17g\n", values[i], values[i + 1], values[i + 2]);
        text += line;
    }
    const std::string txt = write("survey.txt", std::vector<uint8_t>(text.begin(), text.end()));

    measure::MeasureOptions options;
    options.eps = 0.37;
    const measure::Measurement fromLas = measure::measureFile(las, options);
    const measure::Measurement fromText = measure::measureFile(txt, options);
    ASSERT_TRUE(fromLas.ok) << fromLas.error;
    ASSERT_TRUE(fromText.ok) << fromText.error;
    EXPECT_EQ(fromLas.columns, 3u);
    EXPECT_EQ(fromLas.points, 5000);
    // ASSERT, because the loop below indexes both lists by the length of one.
    ASSERT_EQ(fromLas.passes.size(), fromText.passes.size());
    for (size_t i = 0; i < fromLas.passes.size(); ++i) {
        EXPECT_EQ(fromLas.passes[i].boxes, fromText.passes[i].boxes) << "pass " << i;
        EXPECT_EQ(fromLas.passes[i].eps, fromText.passes[i].eps) << "pass " << i;
    }

    std::vector<uint8_t> cut = testkit::lasBytes(f);
    // Ten bytes are less than one record, so only the last point is lost. The file must then fail
    // as a whole rather than be measured on the 4999 points left.
    cut.resize(cut.size() - 10);
    const measure::Measurement bad = measure::measureFile(write("cut.las", cut), options);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("the file holds 4999"), std::string::npos) << bad.error;
    EXPECT_TRUE(bad.passes.empty());

    // A well-formed file whose header counts no points: the failure has to be Empty, as for other
    // input with nothing to count.
    testkit::LasFixture none = f;
    none.points.clear();
    const measure::Measurement empty =
        measure::measureFile(write("empty.las", testkit::lasBytes(none)), options);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.failure, measure::FailureKind::Empty);
}

} // namespace
