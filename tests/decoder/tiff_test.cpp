// SPDX-License-Identifier: GPL-2.0-or-later
// TIFF decoding through libtiff's RGBA reader. Run by hand: build/tests/decoder_tiff_test
#include "test_util.h"

#include <testkit/lib_encoders.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <tiffio.h>

using decoder::Limits;
using decoder::Picture;
using testkit::Bytes;
using testkit::TiffFixture;
using Pixel = std::array<uint8_t, 4>;

namespace {

// Encodes small TIFF pictures with testkit, decodes them and compares the result with pixels
// worked out independently from the same formulas. rgbCase, greyCase and paletteCase each fill a
// fixture's raw rows and the expected pixels side by side, and tiffCases gathers them into the
// parameter list of the TiffDecode suite. The damage and limit tests start from an intact file and
// patch header or directory fields in place through entryValue and putLe32, which assume
// little-endian files. Most tests name the TIFF format outright; the EPS test at the end relies on
// the sniffer.
constexpr uint32_t kWidth = 5;
// Five pixels a row leave a partly filled last byte at 1, 2 and 4 bits a sample, so row padding is
// exercised. Three rows make a flipped picture visible.
constexpr uint32_t kHeight = 3;

// The steps 50, 90 and 70 differ, so swapped channels, rows or columns change the values. For
// example, (4, 2) with channel 2 is 200 + 180 + 140 = 520, which wraps to 8.
uint8_t sampleAt(uint32_t x, uint32_t y, uint32_t c) {
    return static_cast<uint8_t>((x * 50 + y * 90 + c * 70) % 256);
}

struct TiffCase {
    const char* name;
    TiffFixture fixture;
    std::vector<Pixel> want; // blue, green, red, alpha, row by row
    // Largest difference accepted per byte; 0 demands an exact match, which suits the lossless
    // compressions.
    int tolerance = 0;
};

// Keeps test names stable and readable: the case prints as its name.
void PrintTo(const TiffCase& c, std::ostream* os) {
    *os << c.name;
}

// 8-bit RGB (or RGBA) rows of the shared pattern, and the pixels they should give.
TiffCase rgbCase(const char* name, uint16_t compression, uint16_t predictor = 0, bool alpha = false) {
    TiffCase c{name, {}, {}};
    c.fixture.width = kWidth;
    c.fixture.height = kHeight;
    c.fixture.samplesPerPixel = alpha ? 4 : 3;
    c.fixture.alpha = alpha;
    c.fixture.compression = compression;
    c.fixture.predictor = predictor;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Only the first column is transparent. With alpha limited to 0 and 255,
            // premultiplying either clears the colour or leaves it alone, so no rounding enters
            // the expected values.
            const uint8_t a = alpha ? (x == 0 ? 0 : 255) : 255;
            for (uint32_t s = 0; s < 3; ++s) {
                // Samples are stored as red, green, blue, while the expected pixel below is listed
                // as blue, green, red.
                c.fixture.rows.push_back(sampleAt(x, y, s));
            }
            if (alpha) {
                c.fixture.rows.push_back(a);
            }
            // The RGBA reader premultiplies unassociated alpha: a fully transparent
            // pixel comes out black.
            const auto colour = [&](uint32_t s) { return a == 0 ? uint8_t{0} : sampleAt(x, y, s); };
            c.want.push_back({colour(2), colour(1), colour(0), a});
        }
    }
    return c;
}

// Builds one-sample pictures. Samples under 8 bits are packed with the leftmost pixel in the
// highest bits, so bits must divide 8 or be 16. The 16-bit branch does not apply the photometric
// inversion and therefore fits min-is-black only.
TiffCase greyCase(const char* name, uint16_t bits, uint16_t photometric, uint16_t compression) {
    TiffCase c{name, {}, {}};
    c.fixture.width = kWidth;
    c.fixture.height = kHeight;
    c.fixture.samplesPerPixel = 1;
    c.fixture.bitsPerSample = bits;
    c.fixture.photometric = photometric;
    c.fixture.compression = compression;
    const uint32_t maxValue = (1u << bits) - 1;
    for (uint32_t y = 0; y < kHeight; ++y) {
        // The accumulator restarts on each row because TIFF rows begin on a byte boundary.
        uint32_t acc = 0;
        int filled = 0;
        for (uint32_t x = 0; x < kWidth; ++x) {
            // At 4 bits, the pixel at (1, 0) gets 37 % 16 = 5. At 1 bit the values alternate
            // between 0 and 1 along a row.
            const uint32_t v = (x + y * 3) * 37 % (maxValue + 1);
            if (bits == 16) {
                // The largest value is 10 * 4369 + 255 = 43945, so it fits 16 bits. The added 0xff
                // tells taking the high byte from rounding: 0x00FF must give 0, where rounding to
                // the nearest would give 1.
                const uint32_t wide = (x + y * 3) * 4369 + 0xff; // across the 16-bit range
                c.fixture.rows.push_back(static_cast<uint8_t>(wide));
                c.fixture.rows.push_back(static_cast<uint8_t>(wide >> 8));
                const auto g = static_cast<uint8_t>(wide >> 8); // the reader keeps the high byte
                c.want.push_back({g, g, g, 255});
                continue;
            }
            acc = (acc << bits) | v;
            filled += bits;
            if (filled == 8) {
                c.fixture.rows.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                filled = 0;
            }
            // Stretches the sample to 0..255: a 4-bit 5 becomes 5 * 255 / 15 = 85, and an 8-bit
            // value stays as it is.
            uint32_t g = v * 255 / maxValue;
            // Min-is-white stores 0 for white, so only the expected grey is inverted; the stored
            // bits stay unchanged.
            if (photometric == PHOTOMETRIC_MINISWHITE) {
                g = 255 - g;
            }
            c.want.push_back(
                {static_cast<uint8_t>(g), static_cast<uint8_t>(g), static_cast<uint8_t>(g), 255});
        }
        if (filled != 0) {
            // Moves the leftover bits to the top of the last byte and pads with zeros. The first
            // bilevel row is 01010, which is 10 in five bits and is stored as 10 << 3 = 0x50.
            c.fixture.rows.push_back(static_cast<uint8_t>(acc << (8 - filled)));
        }
    }
    return c;
}

// Builds indexed pictures of up to 8 bits. The colour map and the expected pixels use the same
// formula, so a wrong index or a mixed-up channel shows as a wrong colour.
TiffCase paletteCase(const char* name, uint16_t bits, uint16_t compression) {
    TiffCase c{name, {}, {}};
    c.fixture.width = kWidth;
    c.fixture.height = kHeight;
    c.fixture.samplesPerPixel = 1;
    c.fixture.bitsPerSample = bits;
    c.fixture.photometric = PHOTOMETRIC_PALETTE;
    c.fixture.compression = compression;
    const uint32_t entries = 1u << bits;
    // The TIFF colour map is planar: all reds, then all greens, then all blues. That is why an
    // entry is addressed as s * entries + i.
    c.fixture.colormap.resize(3 * entries);
    for (uint32_t i = 0; i < entries; ++i) {
        for (uint32_t s = 0; s < 3; ++s) {
            // Multiplying by 257 repeats the byte in both halves of the 16-bit entry, 40 becoming
            // 0x2828, so reducing it to 8 bits gives back exactly 40.
            c.fixture.colormap[s * entries + i] = static_cast<uint16_t>(((i * 40 + s * 90) % 256) * 257);
        }
    }
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint32_t acc = 0;
        int filled = 0;
        for (uint32_t x = 0; x < kWidth; ++x) {
            // With 2 bits the first row is 0, 3, 2, 1, 0. Four indices fill the byte 0x39 and the
            // fifth starts a second byte, padded below.
            const uint32_t index = (x * 3 + y) % entries;
            acc = (acc << bits) | index;
            filled += bits;
            if (filled == 8) {
                c.fixture.rows.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                filled = 0;
            }
            const auto channel = [&](uint32_t s) {
                return static_cast<uint8_t>((index * 40 + s * 90) % 256);
            };
            c.want.push_back({channel(2), channel(1), channel(0), 255});
        }
        if (filled != 0) {
            c.fixture.rows.push_back(static_cast<uint8_t>(acc << (8 - filled)));
        }
    }
    return c;
}

// Plain combinations come from the builders directly. Variants of the file layout copy an RGB case
// and change one fixture field, which leaves the expected pixels valid.
std::vector<TiffCase> tiffCases() {
    std::vector<TiffCase> cases = {
        rgbCase("RgbUncompressed", COMPRESSION_NONE),
        rgbCase("RgbLzw", COMPRESSION_LZW),
        rgbCase("RgbLzwPredictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL),
        rgbCase("RgbPackBits", COMPRESSION_PACKBITS),
        rgbCase("RgbDeflate", COMPRESSION_ADOBE_DEFLATE),
        rgbCase("RgbaUnassociatedAlpha", COMPRESSION_NONE, 0, true),
        greyCase("Grey8", 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE),
        greyCase("Grey8MinIsWhite", 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW),
        greyCase("Grey4", 4, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS),
        greyCase("Grey16", 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE),
        greyCase("Bilevel", 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE),
        greyCase("BilevelCcittG4", 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4),
        greyCase("BilevelCcittG3", 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3),
        greyCase("BilevelCcittRle", 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE),
        paletteCase("Palette8", 8, COMPRESSION_NONE),
        paletteCase("Palette4Lzw", 4, COMPRESSION_LZW),
        paletteCase("Palette2", 2, COMPRESSION_PACKBITS),
    };
    TiffCase bigEndian = rgbCase("RgbBigEndian", COMPRESSION_LZW);
    bigEndian.fixture.bigEndian = true;
    cases.push_back(bigEndian);
    TiffCase strips = rgbCase("RgbOneRowStrips", COMPRESSION_ADOBE_DEFLATE);
    // Splits the picture into three strips of one row, so the reader must join them in order.
    strips.fixture.rowsPerStrip = 1;
    cases.push_back(strips);
    TiffCase tiled = rgbCase("RgbTiled", COMPRESSION_LZW);
    // A single 16 x 16 tile is larger than the 5 x 3 picture, so the reader has to drop the tile's
    // padding on the right and below.
    tiled.fixture.tileSize = 16;
    cases.push_back(tiled);
    TiffCase jpeg = rgbCase("RgbJpeg", COMPRESSION_JPEG);
    jpeg.tolerance = 60; // a 5 x 3 pattern of sharp edges; only the size and rough colour count
    cases.push_back(jpeg);
    return cases;
}

// Runs both tests below once for each entry of tiffCases().
class TiffDecode : public testing::TestWithParam<TiffCase> {};

// Expected pixels are a flat row-major list, so entry 7 is compared at column 7 % 5 = 2, row 7 / 5
// = 1.
TEST_P(TiffDecode, GivesEveryPixelTopRowFirst) {
    const TiffCase& c = GetParam();
    const Picture picture =
        decoder::decodeBytes(testkit::tiffBytes(c.fixture), decoder::Format::Tiff, Limits{});
    // The size checks must stop the test on a mismatch, since the loop below reads pixels at
    // coordinates taken from kWidth and kHeight.
    ASSERT_EQ(picture.width, static_cast<int32_t>(kWidth));
    ASSERT_EQ(picture.height, static_cast<int32_t>(kHeight));
    for (size_t i = 0; i < c.want.size(); ++i) {
        const int x = static_cast<int>(i % kWidth);
        const int y = static_cast<int>(i / kWidth);
        const Pixel have = fixtures::pixelAt(picture, x, y);
        for (int b = 0; b < 4; ++b) {
            // The bytes are promoted to int before subtracting, so a result darker than expected
            // gives a negative difference instead of wrapping.
            EXPECT_LE(std::abs(have[b] - c.want[i][b]), c.tolerance)
                << "pixel (" << x << ", " << y << ") byte " << b << ": have " << int{have[b]} << ", want "
                << int{c.want[i][b]};
        }
    }
}

TEST_P(TiffDecode, EveryPrefixFailsCleanlyOrGivesTheDeclaredSize) {
    const TiffCase& c = GetParam();
    const Bytes bytes = testkit::tiffBytes(c.fixture);
    std::string result;
    // The whole sweep runs inside one capture, because libtiff's default handlers write to stderr.
    // The sweep's result leaves the lambda through the captured string.
    const std::string err = fixtures::captureStderr(
        [&] { result = fixtures::truncationSweep(bytes, decoder::Format::Tiff, kWidth, kHeight); });
    EXPECT_EQ(result, "");
    EXPECT_EQ(err, "") << "libtiff printed to stderr";
}

// The case name becomes part of the test name, so gtest needs it to be unique and made of letters,
// digits or underscores only.
INSTANTIATE_TEST_SUITE_P(CompressionsAndPhotometrics, TiffDecode, testing::ValuesIn(tiffCases()),
                         [](const testing::TestParamInfo<TiffCase>& p) { return std::string(p.param.name); });

// Reads four bytes, lowest first, without a bounds check: at + 3 must lie inside b.
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

// Overwrites four existing bytes and never grows the file, so other offsets stay valid.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Offset of the value field of the first IFD's entry for tag (little-endian files).
size_t entryValue(const Bytes& b, uint16_t tag) {
    // Bytes 4 to 7 of the header hold the offset of the first directory, which starts with a
    // two-byte entry count.
    const size_t ifd = le32(b, 4);
    const size_t count = b[ifd] | (size_t{b[ifd + 1]} << 8);
    for (size_t i = 0; i < count; ++i) {
        // Each entry takes 12 bytes: tag 2, type 2, count 4, value 4. The value is therefore 8
        // bytes in, and for the second entry that is ifd + 14 + 8. A value of more than four bytes
        // is stored elsewhere and this field holds its offset.
        const size_t at = ifd + 2 + 12 * i;
        if ((b[at] | (b[at + 1] << 8)) == tag) {
            return at + 8;
        }
    }
    // Throwing makes a fixture without the tag fail loudly instead of letting a test patch
    // unrelated bytes.
    throw std::runtime_error("no such tag");
}

// Each row damages one field of an otherwise valid file, so the failure can be traced to that
// field. Both the exception and a silent stderr are required.
TEST(TiffDamage, FailsWithTextExceptionAndPrintsNothing) {
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const std::vector<Row> rows = {
        {"byte order mark", [](Bytes& b) { b[0] = 'X'; }},
        {"version 41", [](Bytes& b) { b[2] = 41; }},
        {"directory offset past the end",
         [](Bytes& b) { putLe32(b, 4, static_cast<uint32_t>(b.size() + 100)); }},
        {"directory offset 0", [](Bytes& b) { putLe32(b, 4, 0); }},
        {"directory with no entries", [](Bytes& b) { b[le32(b, 4)] = b[le32(b, 4) + 1] = 0; }},
        {"photometric 99", [](Bytes& b) { b[entryValue(b, TIFFTAG_PHOTOMETRIC)] = 99; }},
        {"compression 99", [](Bytes& b) { b[entryValue(b, TIFFTAG_COMPRESSION)] = 99; }},
        {"3 bits a sample",
         [](Bytes& b) {
             // Three samples of 8 bits are stored as a pointer to three shorts.
             const size_t at = le32(b, entryValue(b, TIFFTAG_BITSPERSAMPLE));
             // The shorts are little-endian and their high bytes are already 0, so writing each
             // low byte is enough to turn 8 into 3.
             b[at] = b[at + 2] = b[at + 4] = 3;
         }},
        {"strip offset past the end",
         [](Bytes& b) {
             putLe32(b, entryValue(b, TIFFTAG_STRIPOFFSETS), static_cast<uint32_t>(b.size() + 1000));
         }},
        {"width 0", [](Bytes& b) { putLe32(b, entryValue(b, TIFFTAG_IMAGEWIDTH), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh file for each row keeps damage from adding up and lets entryValue search an
        // intact directory.
        Bytes bytes = testkit::tiffBytes(rgbCase("", COMPRESSION_NONE).fixture);
        row.damage(bytes);
        bool threw = false;
        // The exception is caught inside the captured body, so captureStderr returns normally and
        // both results can be checked.
        const std::string err = fixtures::captureStderr([&] {
            try {
                decoder::decodeBytes(bytes, decoder::Format::Tiff, Limits{});
            } catch (const CTextException&) {
                threw = true;
            }
        });
        EXPECT_TRUE(threw) << "have a picture, want CTextException";
        EXPECT_EQ(err, "") << "libtiff printed to stderr";
    }
}

TEST(TiffDamage, CorruptLzwDataFails) {
    Bytes bytes = testkit::tiffBytes(rgbCase("", COMPRESSION_LZW).fixture);
    const size_t start = le32(bytes, entryValue(bytes, TIFFTAG_STRIPOFFSETS));
    // Overwrites the start of the compressed strip. TIFF LZW data opens with the 9-bit clear code
    // 256; after this the first code read is 511.
    for (size_t i = start; i < start + 6; ++i) {
        bytes[i] = 0xff;
    }
    EXPECT_THROW(decoder::decodeBytes(bytes, decoder::Format::Tiff, Limits{}), CTextException);
}

TEST(TiffLimits, RefusesOversizePicturesBeforeDecoding) {
    TiffFixture fixture;
    fixture.width = 40;
    fixture.height = 30;
    // 40 x 30 pixels of three bytes each, 3600 bytes in all. The size must stay in step with the
    // helper called below, whose limits are set for exactly this picture.
    fixture.rows.assign(40 * 30 * 3, 9);
    const Bytes bytes = testkit::tiffBytes(fixture);
    fixtures::expectLimitsOfA40x30Picture(bytes, decoder::Format::Tiff);
}

TEST(TiffLimits, HugeDeclaredSizeFailsWithoutAllocating) {
    Bytes bytes = testkit::tiffBytes(rgbCase("", COMPRESSION_NONE).fixture);
    // Fills all four value bytes, so the field reads as its largest number whether it is stored as
    // two or four bytes. The pixel data still covers only 5 x 3.
    putLe32(bytes, entryValue(bytes, TIFFTAG_IMAGEWIDTH), 0xffffffffu);
    putLe32(bytes, entryValue(bytes, TIFFTAG_IMAGELENGTH), 0xffffffffu);
    EXPECT_THROW(decoder::decodeBytes(bytes, decoder::Format::Tiff, Limits{}), CTextException);
}

} // namespace

namespace {

TEST(TiffInEps, PreviewAtTheStoredOffsetDecodes) {
    // DOS EPS header: magic, PostScript offset and length, metafile offset and length,
    // TIFF offset and length (little-endian), checksum; then the sections.
    const TiffCase c = rgbCase("", COMPRESSION_LZW);
    const Bytes tiff = testkit::tiffBytes(c.fixture);
    const std::string postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 5 3\n";
    Bytes eps = {0xc5, 0xd0, 0xd3, 0xc6};
    // Resizing fills the rest of the 30-byte header with zeros, so the metafile offset and length
    // at bytes 12 to 19 stay 0, meaning no metafile.
    eps.resize(30);
    const auto psOffset = static_cast<uint32_t>(eps.size());
    // The PostScript text is 47 bytes long, so the preview starts at 30 + 47 = 77. The appends
    // below must keep this order for the offsets to hold.
    const auto tiffOffset = static_cast<uint32_t>(psOffset + postscript.size());
    putLe32(eps, 4, psOffset);
    putLe32(eps, 8, static_cast<uint32_t>(postscript.size()));
    putLe32(eps, 20, tiffOffset);
    putLe32(eps, 24, static_cast<uint32_t>(tiff.size()));
    // A checksum of 0xFFFF tells readers of this header to ignore it.
    eps[28] = eps[29] = 0xff;
    eps.insert(eps.end(), postscript.begin(), postscript.end());
    eps.insert(eps.end(), tiff.begin(), tiff.end());

    // No format is given, so the sniffer must recognise the EPS header and the decoder must follow
    // the stored offset to the TIFF section.
    const Picture picture = decoder::decodeBytes(eps);
    ASSERT_EQ(picture.width, static_cast<int32_t>(kWidth));
    ASSERT_EQ(picture.height, static_cast<int32_t>(kHeight));
    for (size_t i = 0; i < c.want.size(); ++i) {
        EXPECT_EQ(fixtures::pixelAt(picture, static_cast<int>(i % kWidth), static_cast<int>(i / kWidth)),
                  c.want[i]);
    }
}

} // namespace
