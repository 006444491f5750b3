// SPDX-License-Identifier: GPL-2.0-or-later
// Pixel extraction: the white test, the scan order, and the list kept on failure.
// Run by hand: build/tests/converter_picture_points_test
#include <converter/picture_points.h>

#include <decoder/picture.h>
#include <decoder/text_exception.h>
#include <testkit/lib_encoders.h>
#include <testkit/raw_builders.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using converter::appendPicturePoints;
using converter::LoadPicturePoints;
using converter::PixelPoint;
using converter::PointList;
using decoder::Picture;

namespace {

struct Dot {
    int x;
    int y;
    // In the order of the four bytes of a pixel in Picture, which the initializers below follow
    // after x and y.
    uint8_t blue, green, red, alpha;
};

// A white, opaque picture with the given pixels set.
Picture pictureWith(int width, int height, const std::vector<Dot>& dots) {
    // Nothing is filled in here: the white background comes from allocate, and the case with no
    // dots would fail if a fresh picture held anything else.
    Picture picture = Picture::allocate(width, height, decoder::Limits{});
    for (const Dot& d : dots) {
        // A pixel takes 4 bytes, so x = 2 starts at byte 8 of its row.
        uint8_t* p = picture.row(d.y) + 4 * static_cast<size_t>(d.x);
        p[0] = d.blue;
        p[1] = d.green;
        p[2] = d.red;
        p[3] = d.alpha;
    }
    return picture;
}

// One small picture and the points expected from it. The name becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct ScanCase {
    const char* name;
    int width;
    int height;
    std::vector<Dot> dots;
    PointList want;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes. It must stay in the namespace of ScanCase for that.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

// The dots of the last case are listed out of order, so the expected order can only come from the
// scan. In the alpha case a white pixel with alpha 0 is no point while a black one with alpha 0
// is, so alpha decides nothing. One byte of 254 is enough to make a point.
std::vector<ScanCase> scanCases() {
    return {
        {"AllWhiteGivesNoPoints", 3, 2, {}, {}},
        {"BlackTopLeft", 3, 2, {{0, 0, 0, 0, 0, 255}}, {{0, 0}}},
        {"BlackBottomRight", 3, 2, {{2, 1, 0, 0, 0, 255}}, {{2, 1}}},
        {"NoWhiteRowMajorOrder",
         2,
         2,
         {{0, 0, 0, 0, 0, 255}, {1, 0, 10, 20, 30, 255}, {0, 1, 255, 255, 0, 255}, {1, 1, 200, 200, 200, 0}},
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"OneColourByteBelow255IsAPoint",
         3,
         1,
         {{0, 0, 255, 255, 254, 255}, {1, 0, 255, 254, 255, 255}, {2, 0, 254, 255, 255, 255}},
         {{0, 0}, {1, 0}, {2, 0}}},
        {"AlphaIsNeverRead",
         3,
         1,
         {{0, 0, 255, 255, 255, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 255, 255, 255, 17}},
         {{1, 0}}},
        {"RowsTopFirstThenLeftToRight",
         4,
         3,
         {{3, 0, 1, 1, 1, 255}, {0, 2, 1, 1, 1, 255}, {1, 1, 1, 1, 1, 255}, {0, 0, 1, 1, 1, 255}},
         {{0, 0}, {3, 0}, {1, 1}, {0, 2}}},
    };
}

class PicturePointsScan : public testing::TestWithParam<ScanCase> {};

TEST_P(PicturePointsScan, KeepsNonWhitePixelsInRowMajorOrder) {
    const ScanCase& c = GetParam();
    PointList points;
    appendPicturePoints(pictureWith(c.width, c.height, c.dots), points);
    EXPECT_EQ(points, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, PicturePointsScan, testing::ValuesIn(scanCases()),
                         [](const testing::TestParamInfo<ScanCase>& p) { return std::string(p.param.name); });

TEST(PicturePointsScan, AppendsAfterWhatTheListHolds) {
    // Lies outside the 2 x 1 picture, so it cannot have come from the scan and must have been
    // kept.
    PointList points = {{7, 7}};
    appendPicturePoints(pictureWith(2, 1, {{1, 0, 0, 0, 0, 255}}), points);
    EXPECT_EQ(points, (PointList{{7, 7}, {1, 0}}));
}

TEST(PicturePointsScan, WideRowsKeepEveryPoint) {
    // Long rows with points at both ends and in the middle of the row.
    const int width = 1000;
    std::vector<Dot> dots;
    PointList want;
    // The first two and last two columns plus one in the middle, all in row 1; the rows above and
    // below stay white.
    for (const int x : {0, 1, 499, 998, 999}) {
        dots.push_back({x, 1, 0, 0, 0, 255});
        want.push_back({x, 1});
    }
    PointList points;
    appendPicturePoints(pictureWith(width, 3, dots), points);
    EXPECT_EQ(points, want);
}

// Where the points of a large picture lie: each puts the end of a half's (or a
// batch's) points somewhere else.
struct Pattern {
    const char* name;
    // A plain function pointer, so the lambdas in kPatterns may not capture anything.
    bool (*isPoint)(int x, int y);
};

// 640 x 481 makes 307840 pixels. The patterns for the upper and lower half change at row 240,
// which leaves 240 rows above and 241 below.
constexpr int kLargeWidth = 640;
constexpr int kLargeHeight = 481; // large enough to be scanned in two halves, which differ by one row

// Between them these leave one half empty, both halves full, both empty, or points only at the row
// ends. The joined list is therefore tested with its seam at many places, including right at the
// start and the end.
const Pattern kPatterns[] = {
    {"every pixel", [](int, int) { return true; }},
    {"first pixel of each row", [](int x, int) { return x == 0; }},
    {"last pixel of each row", [](int x, int) { return x == kLargeWidth - 1; }},
    {"upper half only", [](int, int y) { return y < 240; }},
    {"lower half only", [](int, int y) { return y >= 240; }},
    {"scattered", [](int x, int y) { return (static_cast<unsigned>(x * 7919 + y * 104729) % 13) == 0; }},
    {"last row only", [](int x, int y) { return y == kLargeHeight - 1 && x % 2 == 0; }},
    {"none", [](int, int) { return false; }},
};

// The pattern's points, in the order the scan must give them.
PointList patternPoints(const Pattern& pattern) {
    // A plain double loop over rows and then columns serves as the reference for the scan.
    PointList points;
    for (int y = 0; y < kLargeHeight; ++y) {
        for (int x = 0; x < kLargeWidth; ++x) {
            if (pattern.isPoint(x, y)) {
                points.push_back({x, y});
            }
        }
    }
    return points;
}

// The pattern as grey rows: its points in shades below white.
std::vector<std::vector<uint8_t>> patternRows(const Pattern& pattern) {
    std::vector<std::vector<uint8_t>> rows(kLargeHeight, std::vector<uint8_t>(kLargeWidth, 255));
    for (int y = 0; y < kLargeHeight; ++y) {
        for (int x = 0; x < kLargeWidth; ++x) {
            if (pattern.isPoint(x, y)) {
                // At most 199, so a point's shade can never reach the 255 of white.
                rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = static_cast<uint8_t>(x % 200);
            }
        }
    }
    return rows;
}

// Tests appendPicturePoints on a complete picture in memory, with no decoder involved.
TEST(PicturePointsScan, LargePictureKeepsTheOrderAcrossItsHalves) {
    for (const Pattern& pattern : kPatterns) {
        SCOPED_TRACE(pattern.name);
        Picture picture = Picture::allocate(kLargeWidth, kLargeHeight, decoder::Limits{});
        const auto rows = patternRows(pattern);
        for (int y = 0; y < kLargeHeight; ++y) {
            for (int x = 0; x < kLargeWidth; ++x) {
                // Changes only the green byte and leaves the others white, so each point hangs on
                // that single byte.
                picture.row(y)[4 * x + 1] = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            }
        }
        // A marker no picture can contain. It must stay in front, which shows that the halves are
        // joined after the earlier points and not over them.
        PointList want = {{-1, -1}};
        const PointList points = patternPoints(pattern);
        for (const PixelPoint& point : points) {
            want.push_back(point);
        }
        PointList got = {{-1, -1}};
        appendPicturePoints(picture, got);
        EXPECT_EQ(got, want);
    }
}

// Works on real picture files, written to a temporary folder that is removed after each test.
class LoadPicturePointsTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        dir = std::filesystem::temp_directory_path() /
              ("picture_points_test_" + std::to_string(static_cast<long>(::getpid())));
        // Does not fail when the folder is already there.
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes a grey 8-bit PNG of the given rows (one byte a pixel).
    std::string writePng(const std::string& name, int width, const std::vector<std::vector<uint8_t>>& rows,
                         bool interlace = false) {
        testkit::PngFixture png;
        png.width = static_cast<uint32_t>(width);
        png.height = static_cast<uint32_t>(rows.size());
        // Colour type 0 is greyscale in PNG, so a sample is a single grey value.
        png.colorType = 0;
        png.interlace = interlace;
        for (const auto& row : rows) {
            // The samples are joined row after row, top row first, so each row must hold exactly
            // width bytes.
            png.samples.insert(png.samples.end(), row.begin(), row.end());
        }
        return write(name, testkit::pngBytes(png));
    }

    // Writes a 24-bit bitmap of the given grey rows, stored bottom-up unless topDown.
    std::string writeBmp(const std::string& name, int width, const std::vector<std::vector<uint8_t>>& rows,
                         bool topDown) {
        std::vector<uint32_t> pixels;
        for (const auto& row : rows) {
            for (const uint8_t grey : row) {
                // Copies the grey value into all three colour bytes: 0xC8 becomes 0xC8C8C8.
                pixels.push_back(grey * 0x010101u);
            }
        }
        testkit::BmpOptions options;
        // The pixels are handed over top row first in both cases. Only the storage in the file
        // differs, so both files must give the same points.
        options.topDown = topDown;
        return write(name, testkit::bmpBytes(width, static_cast<int32_t>(rows.size()), 24, pixels, options));
    }

    std::string write(const std::string& name, const testkit::Bytes& bytes) {
        const std::string path = (dir / name).string();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(testkit::writeFile(path, bytes)) << path;
        return path;
    }

    std::filesystem::path dir;
};

// Unlike appendPicturePoints, which adds to the list, LoadPicturePoints drops what was there. The
// 254 in the second row is a point too.
TEST_F(LoadPicturePointsTest, ReplacesTheListWithThePicturesPoints) {
    const std::string path = writePng("dots.png", 3, {{0, 255, 255}, {255, 255, 254}});
    PointList points = {{9, 9}, {8, 8}};
    LoadPicturePoints(path, points);
    EXPECT_EQ(points, (PointList{{0, 0}, {2, 1}}));
}

// A picture without points is a success, so the old points go; only a failed load keeps them.
TEST_F(LoadPicturePointsTest, AllWhitePictureEmptiesTheList) {
    const std::string path = writePng("white.png", 2, {{255, 255}});
    PointList points = {{9, 9}};
    LoadPicturePoints(path, points);
    EXPECT_TRUE(points.empty());
}

TEST_F(LoadPicturePointsTest, FailedLoadKeepsTheEarlierPoints) {
    const std::string good = writePng("good.png", 2, {{0, 255}, {255, 0}});
    {
        FILE* file = std::fopen((dir / "damaged.png").c_str(), "wb");
        // The file starts with the real PNG signature, so it looks like a PNG and fails only after
        // that. The missing file fails earlier, when it is opened.
        std::fputs("\x89PNG\r\n\x1a\n but nothing after", file);
        std::fclose(file);
    }
    PointList points;
    LoadPicturePoints(good, points);
    // A copy, so that the list can be compared after each failed load.
    const PointList before = points;
    ASSERT_EQ(before, (PointList{{0, 0}, {1, 1}}));
    for (const std::string& bad : {(dir / "missing.png").string(), (dir / "damaged.png").string()}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(LoadPicturePoints(bad, points), CTextException);
        EXPECT_EQ(points, before);
    }
}

// The load counts 4 bytes a pixel for the picture and 8 for a point per pixel against the
// budget, and refuses before allocating, naming the size and the memory.
TEST_F(LoadPicturePointsTest, APictureOverTheMemoryBudgetIsRefusedBeforeLoading) {
    // All 5000 pixels are black, so the result needs the full 8 bytes of point for every pixel.
    const std::string path =
        writePng("grey.png", 100, std::vector<std::vector<uint8_t>>(50, std::vector<uint8_t>(100, 0)));
    PointList points = {{9, 9}};
    // 100 x 50 x (4 + 8) = 60000 bytes is exactly the need, so a budget equal to the need is still
    // enough.
    LoadPicturePoints(path, points, 100 * 50 * 12);
    EXPECT_EQ(points.size(), 5000u);
    const PointList before = points;
    try {
        // The need of 60000 bytes is 58.6 KiB and the budget of 40000 bytes is 39.1 KiB, the two
        // figures in the message.
        LoadPicturePoints(path, points, 40000);
        // Reached only when the load did not throw.
        ADD_FAILURE() << "no error";
    } catch (const CTextException& e) {
        EXPECT_EQ(e.code(), decoder::kErrorTooLarge);
        EXPECT_EQ(e.message(),
                  "100 x 50 pixels would need 58.6 KiB of memory, more than the 39.1 KiB this machine has");
    }
    EXPECT_EQ(points, before);
}

TEST_F(LoadPicturePointsTest, LargePicturesGiveTheirPointsInOrderWhateverTheFile) {
    // Each file is scanned while it decodes (non-interlaced PNG, bitmaps either way
    // up) or after (interlaced PNG). Where the scan has got to when the decode ends
    // varies from run to run, so each is loaded a few times.
    for (const Pattern& pattern : kPatterns) {
        SCOPED_TRACE(pattern.name);
        const auto rows = patternRows(pattern);
        const PointList want = patternPoints(pattern);
        // Four files of the same pixels, so one expected list serves them all.
        const std::string files[] = {
            writePng("large.png", kLargeWidth, rows),
            writePng("interlaced.png", kLargeWidth, rows, true),
            writeBmp("bottom-up.bmp", kLargeWidth, rows, false),
            writeBmp("top-down.bmp", kLargeWidth, rows, true),
        };
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            for (int run = 0; run < 3; ++run) {
                PointList points = {{9, 9}};
                LoadPicturePoints(file, points);
                // ASSERT stops the test at the first mismatch, as further ones would print more
                // lists of up to 307840 points.
                ASSERT_EQ(points, want);
            }
        }
    }
}

TEST_F(LoadPicturePointsTest, DecodeFailingHalfWayKeepsTheEarlierPoints) {
    // The scan of the top rows is under way when the decoder meets the cut.
    const auto rows = patternRows(kPatterns[0]);
    const std::string path = writePng("cut.png", kLargeWidth, rows);
    const auto size = std::filesystem::file_size(path);
    // The cuts fall early, half way and close to the end. A PNG ends with a 12-byte IEND chunk, so
    // losing 20 bytes also damages the chunk before it, when nearly all pixel data has been read.
    for (const auto keep : {size / 4, size / 2, size - 20}) {
        SCOPED_TRACE(keep);
        const std::string cut = (dir / "cut-short.png").string();
        // The same name is used in each round, so the shortened copy of the round before has to be
        // overwritten with the full file before it is cut again.
        std::filesystem::copy_file(path, cut, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(cut, keep);
        PointList points = {{1, 2}, {3, 4}};
        EXPECT_THROW(LoadPicturePoints(cut, points), CTextException);
        EXPECT_EQ(points, (PointList{{1, 2}, {3, 4}}));
    }
}

} // namespace
