// SPDX-License-Identifier: GPL-2.0-or-later
// Differential box counting on grey pictures: the counts against the method's definition
// counted cell by cell, the samples the decoder gives at their own depth, the options the
// method refuses and the measurement of a file. Run by hand:
// build/tests/measure_grey_test --gtest_filter='GreyCount*'
#include <measure/grey_counter.h>
#include <measure/grey_estimate.h>
#include <measure/grey_measurement.h>

#include <decoder/decoder.h>
#include <testkit/lib_encoders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using measure::GreyImage;

namespace {

// rows[y][x] into a picture of `levels` grey levels.
GreyImage pictureOf(const std::vector<std::vector<uint32_t>>& rows, uint32_t levels) {
    GreyImage image(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), levels);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            image.set(static_cast<int32_t>(x), static_cast<int32_t>(y), rows[y][x]);
        }
    }
    return image;
}

GreyImage randomPicture(int32_t width, int32_t height, uint32_t levels, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> value(0, levels - 1);
    GreyImage image(width, height, levels);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            image.set(x, y, value(random));
        }
    }
    return image;
}

// The method's count at one side, cell by cell: over each side x side cell (cut short at
// the right and bottom edges) the least and greatest grey value fall in boxes
// k = floor(min / h) and l = floor(max / h) of height h = side G / M, M the longer side,
// and the cell needs l - k + 1 of them.
int64_t straightCount(const GreyImage& image, int64_t side) {
    const int64_t extent = std::max(image.width(), image.height());
    const auto box = [&](uint32_t v) { return static_cast<int64_t>(v) * extent / (side * image.levels()); };
    int64_t boxes = 0;
    for (int64_t y0 = 0; y0 < image.height(); y0 += side) {
        for (int64_t x0 = 0; x0 < image.width(); x0 += side) {
            uint32_t least = image.levels();
            uint32_t most = 0;
            for (int64_t y = y0; y < std::min<int64_t>(y0 + side, image.height()); ++y) {
                for (int64_t x = x0; x < std::min<int64_t>(x0 + side, image.width()); ++x) {
                    least = std::min(least, image.at(static_cast<int32_t>(x), static_cast<int32_t>(y)));
                    most = std::max(most, image.at(static_cast<int32_t>(x), static_cast<int32_t>(y)));
                }
            }
            boxes += box(most) - box(least) + 1;
        }
    }
    return boxes;
}

std::vector<int64_t> countsOf(const std::vector<measure::PassCount>& passes) {
    std::vector<int64_t> counts;
    for (const measure::PassCount& p : passes) {
        counts.push_back(p.boxes);
        EXPECT_EQ(p.engineBoxes, p.boxes);
        EXPECT_EQ(p.meanBoxes, static_cast<double>(p.boxes));
    }
    return counts;
}

struct HandCase {
    const char* name;
    std::vector<std::vector<uint32_t>> rows;
    uint32_t levels;
    int64_t eps;
    std::vector<int64_t> counts; // worked out by hand from the definition
};

// Small pictures whose counts follow from the definition by hand: the box height scaled by
// the longer side, floor of both ends, the cells cut short at the edges.
TEST(GreyCount, SmallPicturesGiveTheCountsOfTheDefinition) {
    const std::vector<std::vector<uint32_t>> fourByFour = {
        {0, 0, 127, 128}, {0, 200, 127, 128}, {255, 255, 0, 255}, {255, 255, 0, 255}};
    const std::vector<HandCase> cases = {
        // Side 2 on 2 x 2: h = 2 * 256 / 2 = 256 holds every value in one box.
        {"HeightIsTheWholeRange", {{0, 255}, {0, 255}}, 256, 1, {4, 1}},
        // Side 2: h = 128. Cells {0..200}: 0 to 1, 2 boxes; {127, 128}: 2; {255}: 1; {0, 255}: 2.
        {"FourCells", fourByFour, 256, 1, {16, 7, 1}},
        // Side 3: h = 192; cells of 3 x 3, 1 x 3, 3 x 1 and 1 x 1 pixels: 2 + 2 + 2 + 1.
        {"CellsCutShortAtTheEdges", fourByFour, 256, 3, {7, 1}},
        // 3 x 2, 4 levels, M = 3: side 2 has h = 8 / 3, value 3 in box 1, values 0-2 in box 0.
        {"NotSquare", {{0, 3, 1}, {2, 3, 3}}, 4, 1, {6, 4, 1}},
        {"OnePixel", {{7}}, 256, 1, {1}},
        {"FlatPicture", {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}, 16, 1, {9, 4, 1}},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GreyImage image = pictureOf(c.rows, c.levels);
        EXPECT_EQ(countsOf(measure::countGreySeries(image, c.eps)), c.counts);
    }
}

// Every pass of the series (its cells from the cells of the side before) against the count
// made cell by cell from the pixels, over sizes that do and do not halve evenly, every depth
// and first sides of 1 to 5; greyBoxCount too.
TEST(GreyCount, SeriesEqualsTheCountFromThePixelsAtEverySide) {
    struct Shape {
        int32_t width;
        int32_t height;
        uint32_t levels;
        int64_t eps;
    };
    const std::vector<Shape> shapes = {{1, 9, 256, 1},    {7, 3, 2, 1},       {16, 16, 256, 1},
                                       {33, 17, 1001, 1}, {64, 40, 65536, 1}, {40, 64, 65536, 2},
                                       {37, 29, 256, 3},  {50, 50, 300, 5},   {5, 5, 256, 8}};
    unsigned seed = 1;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + ", " +
                     std::to_string(s.levels) + " levels, eps " + std::to_string(s.eps));
        const GreyImage image = randomPicture(s.width, s.height, s.levels, seed++);
        const std::vector<measure::PassCount> passes = measure::countGreySeries(image, s.eps);
        ASSERT_FALSE(passes.empty());
        int64_t side = s.eps;
        for (const measure::PassCount& p : passes) {
            EXPECT_EQ(p.eps, static_cast<double>(side));
            EXPECT_EQ(p.boxes, straightCount(image, side)) << "side " << side;
            EXPECT_EQ(measure::greyBoxCount(image, side), p.boxes) << "side " << side;
            side *= 2;
        }
        // The last pass is the first at which one cell covers the picture: one box.
        EXPECT_EQ(passes.back().boxes, 1);
        EXPECT_GE(passes.back().eps, std::max(s.width, s.height));
        if (passes.size() > 1) {
            EXPECT_LT(passes[passes.size() - 2].eps, std::max(s.width, s.height));
        }
    }
}

TEST(GreyCount, RefusesSidesBelowOneAndBadPictures) {
    const GreyImage image = randomPicture(4, 4, 256, 3);
    EXPECT_THROW(measure::countGreySeries(image, 0), std::invalid_argument);
    EXPECT_THROW(measure::greyBoxCount(image, 0), std::invalid_argument);
    EXPECT_THROW(GreyImage(0, 3, 256), std::invalid_argument);
    EXPECT_THROW(GreyImage(3, 3, 1), std::invalid_argument);
    EXPECT_THROW(GreyImage(3, 3, 65537), std::invalid_argument);
}

// ---- the samples the decoder gives ----

std::vector<uint32_t> samplesOf(const GreyImage& image) {
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < image.width(); ++x) {
            v.push_back(image.at(x, y));
        }
    }
    return v;
}

testkit::Bytes pgmBytes(uint32_t width, uint32_t height, uint32_t maxval,
                        const std::vector<uint32_t>& samples) {
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) +
                               "\n# made here\n" + std::to_string(maxval) + "\n";
    testkit::Bytes bytes(header.begin(), header.end());
    for (const uint32_t v : samples) {
        if (maxval > 255) {
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
        bytes.push_back(static_cast<uint8_t>(v & 0xff));
    }
    return bytes;
}

testkit::Bytes tiff16Bytes(uint32_t width, uint32_t height, uint16_t photometric, bool bigEndian,
                           const std::vector<uint32_t>& samples, uint32_t rowsPerStrip = 0,
                           uint32_t tileSize = 0, uint16_t orientation = 0) {
    testkit::TiffFixture tiff;
    tiff.orientation = orientation;
    tiff.width = width;
    tiff.height = height;
    tiff.photometric = photometric;
    tiff.bitsPerSample = 16;
    tiff.samplesPerPixel = 1;
    tiff.compression = 8; // deflate
    tiff.bigEndian = bigEndian;
    tiff.rowsPerStrip = rowsPerStrip;
    tiff.tileSize = tileSize;
    for (const uint32_t v : samples) {
        const auto sample = static_cast<uint16_t>(v);
        const auto* raw = reinterpret_cast<const uint8_t*>(&sample); // the host's order, as libtiff writes it
        tiff.rows.insert(tiff.rows.end(), raw, raw + 2);
    }
    return testkit::tiffBytes(tiff);
}

testkit::Bytes png16Bytes(uint32_t width, uint32_t height, int colorType, bool interlace,
                          const std::vector<uint32_t>& samples) {
    testkit::PngFixture png;
    png.width = width;
    png.height = height;
    png.colorType = colorType;
    png.bitDepth = 16;
    png.interlace = interlace;
    for (const uint32_t v : samples) {
        png.samples.push_back(static_cast<uint16_t>(v));
        if (colorType == 4) {
            png.samples.push_back(static_cast<uint16_t>(v * 7)); // alpha, which plays no part
        }
    }
    return testkit::pngBytes(png);
}

// Values across the whole 16-bit range, low bytes that an 8-bit cut would lose among them.
std::vector<uint32_t> deepSamples(size_t count, uint32_t most) {
    std::vector<uint32_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<uint32_t>((i * 40503u + 17u) % (most + 1));
    }
    return v;
}

TEST(GreyDecode, DeepGreySamplesKeepTheirDepth) {
    const uint32_t w = 23;
    const uint32_t h = 11;
    const std::vector<uint32_t> samples = deepSamples(w * h, 65535);
    std::vector<uint32_t> inverted;
    for (const uint32_t v : samples) {
        inverted.push_back(65535 - v);
    }
    const std::vector<uint32_t> small = deepSamples(w * h, 1000);
    // The rows stored bottom-up (orientation 4): the file's first row is the picture's last.
    std::vector<uint32_t> upwards;
    for (uint32_t y = h; y-- > 0;) {
        upwards.insert(upwards.end(), samples.begin() + y * w, samples.begin() + (y + 1) * w);
    }
    struct DeepCase {
        const char* name;
        testkit::Bytes bytes;
        uint32_t levels;
        std::vector<uint32_t> want;
    };
    const std::vector<DeepCase> cases = {
        {"Pgm65535", pgmBytes(w, h, 65535, samples), 65536, samples},
        {"PgmMaxval1000", pgmBytes(w, h, 1000, small), 1001, small},
        {"PngGrey16", png16Bytes(w, h, 0, false, samples), 65536, samples},
        {"PngGreyAlpha16", png16Bytes(w, h, 4, false, samples), 65536, samples},
        {"PngGrey16Interlaced", png16Bytes(w, h, 0, true, samples), 65536, samples},
        {"TiffBlackIsZero", tiff16Bytes(w, h, 1, false, samples, 3), 65536, samples},
        {"TiffBigEndian", tiff16Bytes(w, h, 1, true, samples), 65536, samples},
        {"TiffWhiteIsZero", tiff16Bytes(w, h, 0, false, inverted), 65536, samples},
        // Tiles of 16 x 16 over 23 x 11: cut at the right and at the bottom.
        {"TiffTiles", tiff16Bytes(w, h, 1, false, samples, 0, 16), 65536, samples},
        {"TiffTilesWhiteIsZero", tiff16Bytes(w, h, 0, true, inverted, 0, 16), 65536, samples},
        // Strips of 3 rows, the last of 2; tiles cut at the bottom.
        {"TiffBottomUp", tiff16Bytes(w, h, 1, false, upwards, 3, 0, 4), 65536, samples},
        {"TiffBottomUpTiles", tiff16Bytes(w, h, 1, false, upwards, 0, 16, 4), 65536, samples},
    };
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GreyImage image = measure::decodeGreyBytes(c.bytes, decoder::Limits{});
        EXPECT_EQ(image.width(), static_cast<int32_t>(w));
        EXPECT_EQ(image.height(), static_cast<int32_t>(h));
        EXPECT_EQ(image.levels(), c.levels);
        EXPECT_EQ(samplesOf(image), c.want);
    }
}

// 8-bit grey keeps its bytes; colour takes the threshold rule's grey value
// (0.299 R + 0.587 G + 0.114 B: 76 for pure red, 124 for 10, 200, 31), 16-bit colour after
// the decoder's cut to 8 bits.
TEST(GreyDecode, EightBitAndColourPicturesGiveTheirGreyValue) {
    testkit::PngFixture grey;
    grey.width = 3;
    grey.colorType = 0;
    grey.samples = {0, 77, 255};
    testkit::PngFixture colour;
    colour.width = 2;
    colour.colorType = 2;
    colour.samples = {255, 0, 0, 10, 200, 31};
    testkit::PngFixture colour16 = colour;
    colour16.bitDepth = 16;
    colour16.samples = {0xffff, 0x00ff, 0x0000, 0x0a00, 0xc8ff, 0x1f00};
    struct EightCase {
        const char* name;
        testkit::Bytes bytes;
        std::vector<uint32_t> want;
    };
    const std::vector<EightCase> cases = {
        {"Grey8Png", testkit::pngBytes(grey), {0, 77, 255}},
        {"Grey8Pgm", pgmBytes(3, 1, 255, {0, 77, 255}), {0, 77, 255}},
        {"ColourPng", testkit::pngBytes(colour), {76, 124}},
        {"Colour16Png", testkit::pngBytes(colour16), {76, 124}},
    };
    for (const EightCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GreyImage image = measure::decodeGreyBytes(c.bytes, decoder::Limits{});
        EXPECT_EQ(image.levels(), 256u);
        EXPECT_EQ(samplesOf(image), c.want);
    }
}

TEST(GreyDecode, DamagedDeepPicturesFailAsTheDecoderFails) {
    const std::vector<uint32_t> samples = deepSamples(16 * 16, 65535);
    testkit::Bytes shortPgm = pgmBytes(16, 16, 65535, samples);
    shortPgm.resize(shortPgm.size() - 3);
    testkit::Bytes overMaxval = pgmBytes(2, 1, 1000, {5, 1001});
    testkit::Bytes shortPng = png16Bytes(16, 16, 0, false, samples);
    shortPng.resize(shortPng.size() / 2);
    testkit::Bytes shortTiff = tiff16Bytes(16, 16, 1, false, samples);
    shortTiff.resize(shortTiff.size() / 3);
    testkit::Bytes shortTiles = tiff16Bytes(40, 40, 1, false, deepSamples(40 * 40, 65535), 0, 16);
    shortTiles.resize(shortTiles.size() / 2);
    decoder::Limits small;
    small.maxPixels = 100;
    for (const auto& [name, bytes, limits] :
         std::vector<std::tuple<const char*, testkit::Bytes, decoder::Limits>>{
             {"ShortPgm", shortPgm, {}},
             {"SampleAboveMaxval", overMaxval, {}},
             {"ShortPng", shortPng, {}},
             {"ShortTiff", shortTiff, {}},
             {"ShortTiles", shortTiles, {}},
             {"OverThePixelLimit", png16Bytes(16, 16, 0, false, samples), small},
             {"NotAPicture", testkit::Bytes{'h', 'e', 'l', 'l', 'o'}, {}},
         }) {
        SCOPED_TRACE(name);
        EXPECT_THROW(measure::decodeGreyBytes(bytes, limits), CTextException);
    }
}

// ---- the measurement ----

TEST(GreyMeasurement, OptionsTheMethodCannotTakeAreRefusedInTheirOwnWords) {
    struct OptionCase {
        const char* name;
        void (*change)(measure::MeasureOptions&);
        const char* commandLine;
        const char* keywords;
    };
    const std::vector<OptionCase> cases = {
        {"FractionalEps", [](measure::MeasureOptions& o) { o.eps = 1.5; },
         "--grey counts boxes of whole pixels: --eps must be a whole number from 1 to 16777216",
         "method=\"dbc\" counts boxes of whole pixels: eps must be a whole number from 1 to 16777216"},
        {"EpsBelowOne", [](measure::MeasureOptions& o) { o.eps = 0.5; }, "--eps must be a whole number",
         "eps must be a whole number"},
        {"Factor", [](measure::MeasureOptions& o) { o.factor = 3; },
         "--grey doubles the box side from pass to pass: --factor must be 2", "factor must be 2"},
        {"Threshold", [](measure::MeasureOptions& o) { o.pixels.rule = measure::PixelRule::Threshold; },
         "--grey measures the grey values themselves: it takes no --threshold, --otsu or --invert",
         "method=\"dbc\" measures the grey values themselves: it takes no threshold or invert"},
        {"Otsu", [](measure::MeasureOptions& o) { o.pixels.rule = measure::PixelRule::Otsu; }, "--otsu",
         "threshold"},
        {"Invert", [](measure::MeasureOptions& o) { o.pixels.invert = true; }, "--invert", "invert"},
        {"Offsets", [](measure::MeasureOptions& o) { o.offsets = 4; },
         "--grey counts at one grid origin: it takes no --offsets", "it takes no offsets"},
        {"Dq",
         [](measure::MeasureOptions& o) {
             o.dq = {0, 1};
         },
         "--grey takes no --dq", "method=\"dbc\" takes no dq"},
        {"Lacunarity", [](measure::MeasureOptions& o) { o.lacunarity = true; },
         "--grey takes no --lacunarity", "takes no lacunarity"},
        {"Points", [](measure::MeasureOptions& o) { o.reading = measure::Reading::Points; },
         "--grey measures pictures: it takes no --points", "it takes no --points"},
    };
    EXPECT_EQ(measure::checkGreyOptions({}), "");
    measure::MeasureOptions wide;
    wide.eps = 16;
    wide.reading = measure::Reading::Picture;
    EXPECT_EQ(measure::checkGreyOptions(wide), "");
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        measure::MeasureOptions options;
        c.change(options);
        EXPECT_NE(measure::checkGreyOptions(options).find(c.commandLine), std::string::npos)
            << measure::checkGreyOptions(options);
        const std::string keywords = measure::checkGreyOptions(options, measure::OptionNames::Keywords);
        EXPECT_NE(keywords.find(c.keywords), std::string::npos) << keywords;
    }
}

class GreyFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("grey_test_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string write(const std::string& name, const testkit::Bytes& bytes) {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    fs::path m_dir;
};

// A file measured: the series of its samples, the fits of every measurement over it.
TEST_F(GreyFile, MeasuresThePassesAndTheFitsOfItsSamples) {
    const uint32_t side = 64;
    std::vector<uint32_t> samples(side * side);
    std::mt19937 random(5);
    std::uniform_int_distribution<uint32_t> value(0, 65535);
    for (uint32_t& v : samples) {
        v = value(random);
    }
    const std::string path = write("surface.png", png16Bytes(side, side, 0, false, samples));
    const measure::Measurement r = measure::measureGreyFile(path, {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.picture);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.points, 64 * 64);
    EXPECT_EQ(r.columns, 3u);
    EXPECT_EQ(r.rule, "grey levels, differential box counting (65536 levels)");
    const GreyImage image = measure::decodeGreyBytes(png16Bytes(side, side, 0, false, samples), {});
    EXPECT_EQ(countsOf(r.passes), countsOf(measure::countGreySeries(image, 1)));
    measure::Measurement again;
    again.passes = r.passes;
    measure::fitPasses(again);
    ASSERT_TRUE(r.range.has_value());
    EXPECT_EQ(r.range->first, again.range->first);
    EXPECT_EQ(r.range->last, again.range->last);
    EXPECT_EQ(r.range->slope, again.range->slope);
    EXPECT_EQ(r.range->slopeLow, again.range->slopeLow);
    EXPECT_EQ(r.engineSlope, again.engineSlope);
    // The grey estimate of the same passes, and no other.
    ASSERT_EQ(r.estimates.size(), 1u);
    EXPECT_EQ(r.estimates[0].name, "dbc_corrected");
    std::vector<double> sides;
    std::vector<int64_t> boxes;
    for (const measure::PassCount& p : r.passes) {
        sides.push_back(p.eps);
        boxes.push_back(p.boxes);
    }
    const std::optional<measure::GreyEstimate> g = measure::estimateGrey(sides, boxes, 64, 64);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(r.estimates[0].value, g->estimate);
    EXPECT_EQ(r.estimates[0].low, g->low);
    EXPECT_EQ(r.estimates[0].high, g->high);
}

TEST_F(GreyFile, FailuresComeBackAsTheMeasurementsError) {
    const std::string text = write("points.txt", testkit::Bytes{'1', '\t', '2', '\n'});
    testkit::Bytes damaged = png16Bytes(8, 8, 0, false, deepSamples(64, 65535));
    damaged.resize(damaged.size() / 2);
    const std::string broken = write("broken.png", damaged);
    measure::MeasureOptions otsu;
    otsu.pixels.rule = measure::PixelRule::Otsu;
    struct FailCase {
        const char* name;
        std::string path;
        measure::MeasureOptions options;
        const char* error;
        measure::FailureKind kind;
    };
    const std::vector<FailCase> cases = {
        {"Missing", (m_dir / "none.png").string(), {}, "no such file", measure::FailureKind::Input},
        {"Folder", m_dir.string(), {}, "is a folder", measure::FailureKind::Input},
        {"EmptyDevice", "/dev/null", {}, "cannot decode the picture", measure::FailureKind::Picture},
        {"PointFile", text, {}, "cannot decode the picture", measure::FailureKind::Picture},
        {"DamagedPicture", broken, {}, "cannot decode the picture: png", measure::FailureKind::Picture},
        {"RefusedOption", broken, otsu, "--grey measures the grey values themselves",
         measure::FailureKind::Other},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const measure::Measurement r = measure::measureGreyFile(c.path, c.options);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(r.failure, c.kind);
        EXPECT_TRUE(r.passes.empty());
    }
}

} // namespace

namespace {

// A FIFO read as measureFile reads one: a writer that comes after the reader is waited for,
// and a FIFO that nobody writes to fails after the wait, bounded here by a minute.
TEST_F(GreyFile, AFifoIsWaitedForAsEveryInputIs) {
    // A reader that stops early leaves the writer's FIFO without a reader: EPIPE, not a signal.
    const auto savedPipe = std::signal(SIGPIPE, SIG_IGN);
    const testkit::Bytes bytes = png16Bytes(64, 64, 0, false, deepSamples(64 * 64, 65535));
    const measure::Measurement fromFile = measure::measureGreyFile(write("surface.png", bytes), {});
    ASSERT_TRUE(fromFile.ok) << fromFile.error;
    const fs::path fifo = m_dir / "surface.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const auto measured = [&](const measure::MeasureOptions& options) {
        auto running =
            std::async(std::launch::async, [&] { return measure::measureGreyFile(fifo.string(), options); });
        if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting on the FIFO after a minute";
            while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            }
        }
        return running.get();
    };
    // The writer comes after the reader has found no one there; it gives up when the reader
    // has returned without it (a reader that does not wait), so that the test cannot hang.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int fd = -1;
        while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) {
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    const measure::Measurement late = measured({});
    done = true;
    writer.join();
    ASSERT_TRUE(late.ok) << late.error;
    EXPECT_EQ(countsOf(late.passes), countsOf(fromFile.passes));
    ASSERT_EQ(late.estimates.size(), 1u);
    ASSERT_EQ(fromFile.estimates.size(), 1u);
    EXPECT_EQ(late.estimates[0].value, fromFile.estimates[0].value);

    measure::MeasureOptions brief;
    brief.writerWait = std::chrono::milliseconds(200);
    const measure::Measurement nobody = measured(brief);
    EXPECT_FALSE(nobody.ok);
    EXPECT_NE(nobody.error.find("no process writes to"), std::string::npos) << nobody.error;
    std::signal(SIGPIPE, savedPipe);
}

} // namespace
