// SPDX-License-Identifier: GPL-2.0-or-later
// Decoders that report their rows as they finish them: every row they report must
// be final, in the picture they return, in order from the top; listening must not
// change the picture; and the formats that can report do.
//
//   ctest --test-dir build -R decoder_row_listener_test
#include "test_util.h"

#include <testkit/lib_encoders.h>
#include <testkit/raw_builders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using decoder::Picture;
using namespace fixtures;
using namespace testkit;

namespace {

// Copies each row the moment it is reported, so a row changed afterwards shows up as
// a difference from the picture returned.
class Recorder final : public decoder::RowListener {
  public:
    void started(const Picture& picture) noexcept override {
        ++starts;
        base = picture.pixels.data();
        width = picture.width;
        height = picture.height;
    }

    void rowsDone(int32_t rows) noexcept override {
        if (starts != 1 || rows <= done || rows > height) {
            faults.push_back(rows);
            return;
        }
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        heard.insert(heard.end(), base + static_cast<size_t>(done) * rowBytes,
                     base + static_cast<size_t>(rows) * rowBytes);
        done = rows;
    }

    // The rows reported must still be there, unchanged, when a failed decode says so.
    void abandoned() noexcept override {
        ++abandons;
        rowsIntactWhenAbandoned = std::equal(heard.begin(), heard.end(), base);
    }

    int starts = 0;
    int abandons = 0;
    bool rowsIntactWhenAbandoned = false;
    const uint8_t* base = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t done = 0;
    std::vector<uint8_t> heard;
    std::vector<int32_t> faults; // rowsDone calls out of order, out of range or before started
};

struct ListenCase {
    std::string name;
    Bytes bytes;
    bool reportsRows; // false: the decoder must stay silent and hand over the whole picture
};

void PrintTo(const ListenCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> gradient(size_t count, unsigned step) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<uint8_t>(i * step % 251);
    }
    return v;
}

std::vector<uint16_t> gradient16(size_t count, unsigned step, unsigned modulus = 256) {
    std::vector<uint16_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<uint16_t>(i * step % modulus);
    }
    return v;
}

TiffFixture rgbTiff(uint32_t width, uint32_t height) {
    TiffFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.rows = gradient(size_t{width} * height * 3, 7);
    return fixture;
}

std::vector<ListenCase> listenCases() {
    std::vector<ListenCase> cases;
    // Our own formats: only uncompressed bitmaps can report row by row.
    for (const Fixture& f : validFixtures()) {
        const bool plainBmp = f.name.rfind("bmp", 0) == 0 && f.name.find("rle") == std::string::npos;
        cases.push_back({f.name, f.bytes, plainBmp});
    }
    {
        std::vector<uint32_t> pixels(5 * 7);
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint32_t>(i * 0x050403);
        }
        cases.push_back({"bmp24 bottom-up 5x7, padded rows", bmpBytes(5, 7, 24, pixels), true});
        cases.push_back({"bmp24 top-down 5x7", bmpBytes(5, 7, 24, pixels, BmpOptions().withTopDown()), true});
    }

    JpegFixture colour;
    colour.width = 37;
    colour.height = 29;
    colour.samples = gradient(37 * 29 * 3, 5);
    colour.quality = 90;
    colour.subsample = true;
    cases.push_back({"jpeg colour, 2x2 chroma", jpegBytes(colour), true});
    JpegFixture progressive = colour;
    progressive.subsample = false;
    progressive.progressive = true;
    cases.push_back({"jpeg progressive", jpegBytes(progressive), true});
    JpegFixture grey;
    grey.width = 20;
    grey.height = 17;
    grey.components = 1;
    grey.samples = gradient(20 * 17, 3);
    cases.push_back({"jpeg grey", jpegBytes(grey), true});
    JpegFixture cmyk;
    cmyk.width = 9;
    cmyk.height = 11;
    cmyk.components = 4;
    cmyk.samples = gradient(9 * 11 * 4, 11);
    cmyk.store = JpegStore::Cmyk;
    cases.push_back({"jpeg cmyk", jpegBytes(cmyk), true});

    PngFixture rgb;
    rgb.width = 23;
    rgb.height = 19;
    rgb.samples = gradient16(23 * 19 * 3, 13);
    cases.push_back({"png rgb", pngBytes(rgb), true});
    PngFixture interlaced = rgb;
    interlaced.interlace = true;
    cases.push_back({"png interlaced", pngBytes(interlaced), false});
    PngFixture palette;
    palette.width = 10;
    palette.height = 6;
    palette.colorType = 3;
    palette.bitDepth = 1;
    palette.samples = gradient16(60, 1, 2);
    palette.palette = {{0, 0, 0}, {255, 255, 255}};
    cases.push_back({"png 1-bit palette", pngBytes(palette), true});

    TiffFixture strips = rgbTiff(24, 40);
    strips.rowsPerStrip = 3;
    cases.push_back({"tiff strips of 3 rows", tiffBytes(strips), true});
    TiffFixture lzw = rgbTiff(24, 40);
    lzw.rowsPerStrip = 1;
    lzw.compression = 5;
    lzw.predictor = 2;
    cases.push_back({"tiff lzw strips of 1 row", tiffBytes(lzw), true});
    TiffFixture tiles = rgbTiff(40, 40);
    tiles.tileSize = 16;
    cases.push_back({"tiff tiles of 16", tiffBytes(tiles), true});
    cases.push_back({"tiff one strip", tiffBytes(rgbTiff(24, 40)), false});
    TiffFixture bottomUp = rgbTiff(24, 40);
    bottomUp.rowsPerStrip = 3;
    bottomUp.orientation = 4; // bottom-left: the reader flips the rows
    cases.push_back({"tiff stored bottom-up", tiffBytes(bottomUp), false});
    return cases;
}

class RowListenerTest : public testing::TestWithParam<ListenCase> {};

TEST_P(RowListenerTest, ReportsOnlyFinalRowsOfThePictureItReturns) {
    const ListenCase& c = GetParam();
    const Picture plain = decoder::decodeBytes(c.bytes);
    Recorder recorder;
    const Picture picture = decoder::decodeBytes(c.bytes, {}, &recorder);

    EXPECT_EQ(picture.width, plain.width);
    EXPECT_EQ(picture.height, plain.height);
    EXPECT_TRUE(picture.pixels == plain.pixels) << "listening changed the picture";
    EXPECT_TRUE(recorder.faults.empty()) << "rowsDone out of order, out of range or before started";
    EXPECT_LE(recorder.starts, 1);
    if (recorder.starts == 1) {
        EXPECT_EQ(recorder.base, picture.pixels.data()) << "reported rows of a buffer not returned";
        EXPECT_EQ(recorder.width, picture.width);
        EXPECT_EQ(recorder.height, picture.height);
        const std::vector<uint8_t> final(picture.pixels.begin(),
                                         picture.pixels.begin() +
                                             static_cast<std::ptrdiff_t>(recorder.heard.size()));
        EXPECT_TRUE(recorder.heard == final) << "a reported row changed afterwards";
    }
    EXPECT_EQ(recorder.abandons, 0);
    if (c.reportsRows) {
        EXPECT_EQ(recorder.starts, 1);
        EXPECT_EQ(recorder.done, picture.height);
    } else {
        EXPECT_EQ(recorder.starts, 0);
        EXPECT_EQ(recorder.done, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RowListenerTest, testing::ValuesIn(listenCases()),
                         [](const testing::TestParamInfo<ListenCase>& param) {
                             std::string name;
                             for (const char ch : param.param.name) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name + "_" + std::to_string(param.index);
                         });

TEST(RowListener, DecodeFailingAfterItsFirstRowsSaysSoWhileTheyExist) {
    struct Broken {
        const char* name;
        Bytes bytes;
    };
    std::vector<Broken> broken;
    {
        // Row 3 of 4 (counted from the top) holds an index past the two-colour table.
        std::vector<uint32_t> indices(8 * 4, 1);
        indices[2 * 8 + 5] = 7;
        broken.push_back({"bmp index past the table",
                          bmpBytes(8, 4, 8, indices, BmpOptions().withPalette({0, 0xFFFFFF}))});
    }
    {
        // Noise, so the image data is long and rows come out of it as it is read.
        PngFixture fixture;
        fixture.width = 256;
        fixture.height = 64;
        fixture.samples.resize(256 * 64 * 3);
        uint32_t seed = 12345;
        for (uint16_t& sample : fixture.samples) {
            seed = seed * 1103515245u + 12345u;
            sample = static_cast<uint16_t>(seed >> 24);
        }
        Bytes bytes = pngBytes(fixture);
        bytes.resize(bytes.size() * 2 / 3);
        broken.push_back({"png cut in its image data", bytes});
    }
    {
        TiffFixture fixture = rgbTiff(24, 40);
        fixture.rowsPerStrip = 2;
        fixture.compression = 5;
        Bytes bytes = tiffBytes(fixture);
        // The last strip is written last: cut into it.
        // The strips lie before the directory, whose offset is in bytes 4-7 of a
        // little-endian file; garble the last 40 bytes of strip data, so LZW meets
        // codes it cannot use in the last strips.
        const uint32_t offset = uint32_t{bytes[4]} | (uint32_t{bytes[5]} << 8) | (uint32_t{bytes[6]} << 16) |
                                (uint32_t{bytes[7]} << 24);
        ASSERT_GT(offset, 200u);
        for (uint32_t i = offset - 40; i < offset; ++i) {
            bytes[i] = 0xFF;
        }
        broken.push_back({"tiff with a damaged last strip", bytes});
    }
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        Recorder recorder;
        EXPECT_THROW(decoder::decodeBytes(b.bytes, {}, &recorder), CTextException);
        EXPECT_EQ(recorder.starts, 1);
        EXPECT_GT(recorder.done, 0) << "failed before any row was reported: this case shows nothing";
        EXPECT_EQ(recorder.abandons, 1);
        EXPECT_TRUE(recorder.rowsIntactWhenAbandoned);
    }
}

TEST(RowListener, TiffStoredBottomUpIsTurnedTheRightWayUp) {
    // Enough strips that a top-down file of the same layout is read in several bands.
    TiffFixture fixture = rgbTiff(4, 40);
    fixture.rowsPerStrip = 2;
    fixture.orientation = 4;
    const Picture picture = decoder::decodeBytes(tiffBytes(fixture));
    // Stored row r is picture row 39 - r.
    for (const int stored : {0, 1, 17, 39}) {
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE("stored row " + std::to_string(stored) + ", x " + std::to_string(x));
            const auto px = pixelAt(picture, x, 39 - stored);
            const size_t at = (static_cast<size_t>(stored) * 4 + static_cast<size_t>(x)) * 3;
            EXPECT_EQ(px[2], fixture.rows[at]);
            EXPECT_EQ(px[1], fixture.rows[at + 1]);
            EXPECT_EQ(px[0], fixture.rows[at + 2]);
        }
    }
}

} // namespace
