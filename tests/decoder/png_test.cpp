// SPDX-License-Identifier: GPL-2.0-or-later
// PNG decoding through libpng. Run by hand: build/tests/decoder_png_test
#include "test_util.h"

#include <testkit/lib_encoders.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <zlib.h>

using decoder::Limits;
using decoder::Picture;
using testkit::Bytes;
using testkit::PngFixture;
using Pixel = std::array<uint8_t, 4>;

namespace {

// The name goes into the test name, and want holds one entry for each pixel of the fixture. The
// pixel loop runs over want, so a shorter list would leave the remaining pixels unchecked.
struct PngCase {
    const char* name;
    PngFixture fixture;
    std::vector<Pixel> want; // blue, green, red, alpha, row by row
};

// Keeps test names stable and readable: the case prints as its name.
void PrintTo(const PngCase& c, std::ostream* os) {
    *os << c.name;
}

// Values are i * step cut to 16 bits. With step 1, 192 or 243 samples stay below 256 and so fit an
// 8-bit channel.
std::vector<uint16_t> ramp(size_t count, uint16_t step) {
    std::vector<uint16_t> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i] = static_cast<uint16_t>(i * step);
    }
    return v;
}

// Red, green, blue, the reverse of the decoded order: entry 2 must come out as {30, 20, 10, 255}.
// Four entries give each 2-bit index a colour.
const std::vector<testkit::RgbColour> kPalette = {{255, 255, 255}, {0, 0, 0}, {10, 20, 30}, {200, 100, 50}};

std::vector<PngCase> pngCases() {
    // Fixture values run width, height, colour type, bit depth, samples, palette, palette alpha,
    // interlace. Samples below 8 bits are expected scaled to the full range: 2-bit 1 becomes 1 *
    // 255 / 3 = 85, and 4-bit 7 becomes 7 * 17 = 119.
    std::vector<PngCase> cases = {
        {"Grey1",
         {4, 1, 0, 1, {0, 1, 1, 0}, {}, {}, false},
         {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
        {"Grey2",
         {4, 1, 0, 2, {0, 1, 2, 3}, {}, {}, false},
         {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
        {"Grey4", {2, 1, 0, 4, {15, 7}, {}, {}, false}, {{255, 255, 255, 255}, {119, 119, 119, 255}}},
        {"Grey8", {2, 1, 0, 8, {255, 7}, {}, {}, false}, {{255, 255, 255, 255}, {7, 7, 7, 255}}},
        // 16 bits keep the high byte: 0x12ff is 0x12, not 0x13.
        {"Grey16HighByte",
         {2, 1, 0, 16, {0xffff, 0x12ff}, {}, {}, false},
         {{255, 255, 255, 255}, {0x12, 0x12, 0x12, 255}}},
        {"Rgb8",
         {2, 1, 2, 8, {10, 20, 30, 255, 255, 254}, {}, {}, false},
         {{30, 20, 10, 255}, {254, 255, 255, 255}}},
        {"Rgb16HighByte", {1, 1, 2, 16, {0x12ff, 0x56ff, 0x9aff}, {}, {}, false}, {{0x9a, 0x56, 0x12, 255}}},
        {"Palette1",
         {2, 1, 3, 1, {1, 0}, {{9, 8, 7}, {1, 2, 3}}, {}, false},
         {{3, 2, 1, 255}, {7, 8, 9, 255}}},
        {"Palette2",
         {4, 1, 3, 2, {0, 1, 2, 3}, kPalette, {}, false},
         {{255, 255, 255, 255}, {0, 0, 0, 255}, {30, 20, 10, 255}, {50, 100, 200, 255}}},
        {"Palette4", {2, 1, 3, 4, {3, 2}, kPalette, {}, false}, {{50, 100, 200, 255}, {30, 20, 10, 255}}},
        {"Palette8", {2, 1, 3, 8, {2, 0}, kPalette, {}, false}, {{30, 20, 10, 255}, {255, 255, 255, 255}}},
        // Alpha is kept in byte 3; the colour bytes stay as stored, transparent or not.
        {"PaletteWithTransparency",
         {2, 1, 3, 8, {0, 2}, kPalette, {0, 255, 128}, false},
         {{255, 255, 255, 0}, {30, 20, 10, 128}}},
        {"GreyAlpha8",
         {2, 1, 4, 8, {255, 0, 40, 200}, {}, {}, false},
         {{255, 255, 255, 0}, {40, 40, 40, 200}}},
        {"GreyAlpha16", {1, 1, 4, 16, {0x40ff, 0x80ff}, {}, {}, false}, {{0x40, 0x40, 0x40, 0x80}}},
        {"Rgba8",
         {2, 1, 6, 8, {255, 255, 255, 0, 1, 2, 3, 4}, {}, {}, false},
         {{255, 255, 255, 0}, {3, 2, 1, 4}}},
        {"Rgba16", {1, 1, 6, 16, {0x01ff, 0x02ff, 0x03ff, 0x04ff}, {}, {}, false}, {{3, 2, 1, 4}}},
    };
    // Interlaced pictures come out in plain row order; 9 x 9 touches all seven passes.
    PngCase interlaced{"Rgb8Interlaced", {9, 9, 2, 8, ramp(243, 1), {}, {}, true}, {}};
    // The ramp above only sized the samples to 9 * 9 * 3 = 243; each is overwritten here. Red
    // differs for every pixel, so one put in the wrong place by deinterlacing shows. Pixel 10, at
    // (1, 1), is stored as 10, 245, 1 and wanted as {1, 245, 10, 255}.
    for (size_t i = 0; i < 81; ++i) {
        interlaced.fixture.samples[3 * i] = static_cast<uint16_t>(i);
        interlaced.fixture.samples[3 * i + 1] = static_cast<uint16_t>(255 - i);
        interlaced.fixture.samples[3 * i + 2] = static_cast<uint16_t>(i / 9);
        interlaced.want.push_back(
            {static_cast<uint8_t>(i / 9), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i), 255});
    }
    cases.push_back(interlaced);
    PngCase interlacedPalette{"Palette2Interlaced", {9, 9, 3, 2, {}, kPalette, {}, true}, {}};
    for (size_t i = 0; i < 81; ++i) {
        // The indices run 0, 3, 2, 1 and repeat. A row of 9 is not a multiple of 4, so pixels
        // differ from their neighbours below as well as beside them.
        const uint16_t index = static_cast<uint16_t>((i * 7) % 4);
        interlacedPalette.fixture.samples.push_back(index);
        const testkit::RgbColour& c = kPalette[index];
        interlacedPalette.want.push_back({c[2], c[1], c[0], 255});
    }
    cases.push_back(interlacedPalette);
    return cases;
}

class PngDecode : public testing::TestWithParam<PngCase> {};

TEST_P(PngDecode, GivesEightBitBgraPixels) {
    const PngCase& c = GetParam();
    const Bytes bytes = testkit::pngBytes(c.fixture);
    const Picture picture = decoder::decodeBytes(bytes, decoder::Format::Png, Limits{});
    // The sizes are asserted, not just expected: the loop below takes its coordinates from the
    // fixture and must not run on a picture of another size.
    ASSERT_EQ(picture.width, static_cast<int32_t>(c.fixture.width));
    ASSERT_EQ(picture.height, static_cast<int32_t>(c.fixture.height));
    for (size_t i = 0; i < c.want.size(); ++i) {
        const int x = static_cast<int>(i % c.fixture.width);
        const int y = static_cast<int>(i / c.fixture.width);
        EXPECT_EQ(fixtures::pixelAt(picture, x, y), c.want[i]) << "pixel (" << x << ", " << y << ")";
    }
}

TEST_P(PngDecode, EveryPrefixFailsCleanlyOrGivesTheDeclaredSize) {
    const PngCase& c = GetParam();
    // The sweep's result is compared as text, so a failure prints whatever it returned; an empty
    // string is the pass.
    EXPECT_EQ(fixtures::truncationSweep(testkit::pngBytes(c.fixture), decoder::Format::Png,
                                        static_cast<int32_t>(c.fixture.width),
                                        static_cast<int32_t>(c.fixture.height)),
              "");
}

// GoogleTest builds test names from this string, so case names must be unique and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(ColourTypesAndDepths, PngDecode, testing::ValuesIn(pngCases()),
                         [](const testing::TestParamInfo<PngCase>& p) { return std::string(p.param.name); });

// Rewrites the CRC of the chunk at offset, so a damaged field is seen past the CRC check.
void fixCrc(Bytes& png, size_t at) {
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, with numbers high byte
    // first. The length must already be right and room for the CRC must exist, since both are used
    // as they stand.
    const uint8_t* field = png.data() + at;
    const uint32_t length =
        (uint32_t{field[0]} << 24) | (uint32_t{field[1]} << 16) | (uint32_t{field[2]} << 8) | field[3];
    // The CRC covers type and data but not the length field. For the 13-byte header chunk at 8
    // that is 17 bytes from offset 12, and the result goes to bytes 29 to 32.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + at + 4, length + 4));
    for (int i = 0; i < 4; ++i) {
        png[at + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
}

// 8 * 8 * 3 = 192 samples, no palette. The tests below patch its header by fixed offset: width at
// 16, height at 20, bit depth at 24, colour type at 25, CRC at 29.
Bytes smallRgb() {
    return testkit::pngBytes({8, 8, 2, 8, ramp(192, 1), {}, {}, false});
}

// Each row damages one thing in an otherwise valid file. Where a field is changed the CRC is made
// right again, so that the decoder gets as far as the field itself.
TEST(PngDamage, FailsWithTextException) {
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const std::vector<Row> rows = {
        {"signature", [](Bytes& b) { b[1] = 'Q'; }},
        {"header crc", [](Bytes& b) { b[29] ^= 0xff; }},
        {"bit depth 7",
         [](Bytes& b) {
             b[24] = 7;
             fixCrc(b, 8);
         }},
        {"colour type 5",
         [](Bytes& b) {
             b[25] = 5;
             fixCrc(b, 8);
         }},
        {"width 0",
         [](Bytes& b) {
             b[16] = b[17] = b[18] = b[19] = 0;
             fixCrc(b, 8);
         }},
        {"image data crc", [](Bytes& b) { b[fixtures::findPngChunk(b, "IDAT") + 9] ^= 0x55; }},
        {"image data not zlib",
         [](Bytes& b) {
             const size_t at = fixtures::findPngChunk(b, "IDAT");
             // These two bytes are the zlib header. The low four bits of the first name the method
             // and must be 8 for deflate; 0xff gives 15.
             b[at + 8] = 0xff;
             b[at + 9] = 0xff;
             fixCrc(b, at);
         }},
        {"image data cut short",
         [](Bytes& b) {
             // The compressed data stops after 4 bytes, then the file ends properly.
             const size_t at = fixtures::findPngChunk(b, "IDAT");
             // Copied out before the resize below drops the whole chunk and everything after it.
             const Bytes start(b.begin() + static_cast<std::ptrdiff_t>(at) + 8,
                               b.begin() + static_cast<std::ptrdiff_t>(at) + 12);
             b.resize(at);
             const Bytes head = {0, 0, 0, 4, 'I', 'D', 'A', 'T'};
             b.insert(b.end(), head.begin(), head.end());
             b.insert(b.end(), start.begin(), start.end());
             // Makes room for the CRC, which fixCrc then writes using the new length of 4.
             b.resize(b.size() + 4);
             fixCrc(b, at);
             // An empty end chunk is the same 12 bytes in every PNG, so its CRC can be written
             // out.
             const Bytes end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
             b.insert(b.end(), end.begin(), end.end());
         }},
        {"palette picture without palette",
         [](Bytes& b) {
             // Colour type 3 needs a palette chunk, which the RGB file does not have. Bit depth 8
             // stays valid for it, so the depth is not what fails.
             b[25] = 3;
             fixCrc(b, 8);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new copy for each row, so damage does not add up.
        Bytes bytes = smallRgb();
        row.damage(bytes);
        bool threw = false;
        // The exception is caught inside the capture, so the captured text is still returned and
        // both checks run. Any other exception type passes through and fails the test.
        const std::string err = fixtures::captureStderr([&] {
            try {
                decoder::decodeBytes(bytes, decoder::Format::Png, Limits{});
            } catch (const CTextException&) {
                threw = true;
            }
        });
        EXPECT_TRUE(threw) << "have a picture, want CTextException";
        EXPECT_EQ(err, "") << "libpng printed to stderr";
    }
}

TEST(PngDecode, PaletteIndexBeyondTheTableIsBlack) {
    // A 2-bit picture whose palette has two entries, using indices 2 and 3.
    const Bytes bytes =
        testkit::pngBytes({4, 1, 3, 2, {0, 1, 2, 3}, {{255, 255, 255}, {1, 2, 3}}, {}, false});
    // The bad indices must neither throw nor make libpng print a warning.
    const std::string err = fixtures::captureStderr([&] {
        const Picture picture = decoder::decodeBytes(bytes, decoder::Format::Png, Limits{});
        EXPECT_EQ(fixtures::pixelAt(picture, 0, 0), (Pixel{255, 255, 255, 255}));
        EXPECT_EQ(fixtures::pixelAt(picture, 1, 0), (Pixel{3, 2, 1, 255}));
        EXPECT_EQ(fixtures::pixelAt(picture, 2, 0), (Pixel{0, 0, 0, 255}));
        EXPECT_EQ(fixtures::pixelAt(picture, 3, 0), (Pixel{0, 0, 0, 255}));
    });
    EXPECT_EQ(err, "");
}

TEST(PngLimits, RefusesOversizePicturesBeforeDecoding) {
    // One grey sample per pixel: 40 * 30 = 1200.
    const Bytes bytes = testkit::pngBytes({40, 30, 0, 8, std::vector<uint16_t>(1200, 0), {}, {}, false});
    fixtures::expectLimitsOfA40x30Picture(bytes, decoder::Format::Png);
}

TEST(PngLimits, HugeDeclaredSizeFailsWithoutAllocating) {
    // 2^31-1 x 2^31-1 in the header of an otherwise tiny file.
    Bytes bytes = smallRgb();
    // Bytes 16 to 19 are the width and 20 to 23 the height; each becomes 0x7fffffff, the largest
    // value PNG allows and still positive as int32_t. Four bytes per pixel would come to nearly
    // 2^64.
    for (int i = 16; i < 24; ++i) {
        bytes[static_cast<size_t>(i)] = (i == 16 || i == 20) ? 0x7f : 0xff;
    }
    // Without this the file would be refused for its header CRC and the size would never matter.
    fixCrc(bytes, 8);
    // Only CTextException passes; a std::bad_alloc from trying to get the memory would fail the
    // test.
    EXPECT_THROW(decoder::decodeBytes(bytes, decoder::Format::Png, Limits{}), CTextException);
}

} // namespace

namespace {

TEST(LibraryFormats, DecodeBytesRecognisesEachAndMatchesTheNamedFormat) {
    struct Row {
        const char* name;
        Bytes bytes;
        decoder::Format format;
    };
    testkit::JpegFixture jpeg;
    jpeg.width = 3;
    jpeg.height = 2;
    // 3 * 2 pixels of three channels make 18 samples, which the TIFF reuses as its rows.
    jpeg.samples = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170};
    testkit::TiffFixture tiff;
    tiff.width = 3;
    tiff.height = 2;
    tiff.rows = jpeg.samples;
    testkit::GifFixture gif;
    gif.width = 3;
    gif.height = 2;
    gif.global = {{255, 255, 255}, {0, 0, 0}};
    gif.frames.push_back({0, 0, 3, 2, false, {}, {0, 1, 0, 1, 1, 0}, -1});
    const std::vector<Row> rows = {
        {"jpeg", testkit::jpegBytes(jpeg), decoder::Format::Jpeg},
        {"png", smallRgb(), decoder::Format::Png},
        {"tiff", testkit::tiffBytes(tiff), decoder::Format::Tiff},
        {"gif", testkit::gifBytes(gif), decoder::Format::Gif},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decoder::sniff(row.bytes), row.format);
        // Without a format the decoder has to find it from the bytes. The result is compared with
        // a second decode rather than with the samples, because JPEG does not give its input back
        // exactly.
        const Picture viaSniffer = decoder::decodeBytes(row.bytes);
        const Picture direct = decoder::decodeBytes(row.bytes, row.format, Limits{});
        EXPECT_EQ(viaSniffer.width, direct.width);
        EXPECT_EQ(viaSniffer.height, direct.height);
        EXPECT_EQ(viaSniffer.pixels, direct.pixels);
    }
}

} // namespace
