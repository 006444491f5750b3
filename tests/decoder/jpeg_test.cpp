// SPDX-License-Identifier: GPL-2.0-or-later
// JPEG decoding through libjpeg. Run by hand: build/tests/decoder_jpeg_test
#include "test_util.h"

#include <testkit/lib_encoders.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using decoder::Limits;
using decoder::Picture;
using testkit::Bytes;
using testkit::JpegFixture;
using testkit::JpegStore;
using Pixel = std::array<uint8_t, 4>;

namespace {

// A picture of one colour: JPEG keeps a flat area almost exactly.
JpegFixture flat(int width, int height, std::vector<uint8_t> colour, JpegStore store = JpegStore::Default,
                 bool adobe = true) {
    JpegFixture fixture;
    fixture.width = width;
    fixture.height = height;
    // The number of values picks the kind of picture: 1 is grey, 3 is red, green, blue, and 4 is
    // CMYK. Samples are interleaved, so the whole colour is repeated for each pixel.
    fixture.components = static_cast<int>(colour.size());
    for (int i = 0; i < width * height; ++i) {
        fixture.samples.insert(fixture.samples.end(), colour.begin(), colour.end());
    }
    fixture.store = store;
    fixture.adobeMarker = adobe;
    return fixture;
}

// The fixture's colour is red first but want is blue first: {200, 100, 50} goes in and {50, 100,
// 200, 255} is expected.
struct JpegCase {
    const char* name;
    JpegFixture fixture;
    Pixel want;    // every pixel, blue green red alpha
    int tolerance; // per colour byte; 0 where the value must come out exact
};

// Keeps test names stable and readable: the case prints as its name.
void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<JpegCase> jpegCases() {
    // 17 x 9 is one more than a multiple of the 8-pixel block each way, so the last column and row
    // lie in blocks that are mostly padding. Both sides are odd, so halved chroma does not divide
    // evenly either.
    JpegFixture progressive = flat(17, 9, {200, 100, 50});
    progressive.progressive = true;
    JpegFixture subsampled = flat(17, 9, {200, 100, 50});
    subsampled.subsample = true;
    // AdobeCmyk has C 255, M 128, Y 0, K 255, so red = 255 * 255 / 255 = 255, green = 128 and blue
    // = 0. PlainCmyk holds 255 minus each of those values and must give the same pixel. The white
    // cases allow no rounding error at all.
    return {
        {"Grey", flat(16, 16, {77}), {77, 77, 77, 255}, 1},
        {"GreyWhiteStaysWhite", flat(16, 16, {255}), {255, 255, 255, 255}, 0},
        {"YCbCr", flat(16, 16, {200, 100, 50}, JpegStore::YCbCr), {50, 100, 200, 255}, 2},
        {"YCbCrWhiteStaysWhite", flat(16, 16, {255, 255, 255}, JpegStore::YCbCr), {255, 255, 255, 255}, 0},
        {"StoredAsRgb", flat(16, 16, {200, 100, 50}, JpegStore::Rgb), {50, 100, 200, 255}, 1},
        {"ProgressiveOddSize", progressive, {50, 100, 200, 255}, 2},
        {"SubsampledOddSize", subsampled, {50, 100, 200, 255}, 2},
        // Adobe CMYK is stored inverted: 255 is no ink. red = C x K / 255 and so on.
        {"AdobeCmyk", flat(16, 16, {255, 128, 0, 255}, JpegStore::Cmyk), {0, 128, 255, 255}, 2},
        {"AdobeCmykNoInkIsWhite",
         flat(16, 16, {255, 255, 255, 255}, JpegStore::Cmyk),
         {255, 255, 255, 255},
         0},
        {"AdobeCmykWithBlack", flat(16, 16, {255, 255, 255, 102}, JpegStore::Cmyk), {102, 102, 102, 255}, 2},
        {"AdobeYcck", flat(16, 16, {255, 128, 0, 255}, JpegStore::Ycck), {0, 128, 255, 255}, 3},
        // Without the Adobe segment the samples are ink amounts: 0 is no ink.
        {"PlainCmyk", flat(16, 16, {0, 127, 255, 0}, JpegStore::Cmyk, false), {0, 128, 255, 255}, 2},
        {"PlainCmykNoInkIsWhite",
         flat(16, 16, {0, 0, 0, 0}, JpegStore::Cmyk, false),
         {255, 255, 255, 255},
         0},
    };
}

class JpegDecode : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegDecode, GivesTheColourOfEveryPixel) {
    const JpegCase& c = GetParam();
    const Picture picture =
        decoder::decodeBytes(testkit::jpegBytes(c.fixture), decoder::Format::Jpeg, Limits{});
    // The size is checked before the loops because they run over the decoded size: an empty
    // picture would otherwise pass without one pixel compared.
    ASSERT_EQ(picture.width, c.fixture.width);
    ASSERT_EQ(picture.height, c.fixture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const Pixel have = fixtures::pixelAt(picture, x, y);
            for (int i = 0; i < 3; ++i) {
                // Both bytes are promoted to int before the subtraction, so 50 - 52 is -2 and not
                // 254. ASSERT stops at the first wrong pixel, where EXPECT could report hundreds
                // for one case.
                ASSERT_LE(std::abs(have[i] - c.want[i]), c.tolerance)
                    << "pixel (" << x << ", " << y << ") byte " << i << ": have " << int{have[i]} << ", want "
                    << int{c.want[i]};
            }
            ASSERT_EQ(have[3], 255);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ColourSpaces, JpegDecode, testing::ValuesIn(jpegCases()),
                         [](const testing::TestParamInfo<JpegCase>& p) { return std::string(p.param.name); });

// A small picture with detail in it, so the data has more than DC values.
JpegFixture pattern(int components, bool progressive) {
    JpegFixture fixture;
    fixture.width = 12;
    fixture.height = 10;
    fixture.components = components;
    fixture.progressive = progressive;
    for (int y = 0; y < fixture.height; ++y) {
        for (int x = 0; x < fixture.width; ++x) {
            for (int c = 0; c < components; ++c) {
                // The sum wraps at 256, which gives steep steps between neighbours: component 0 of
                // pixel (3, 2) is 111 + 182 = 293, stored as 37. The c * 50 term keeps the
                // components different from each other.
                fixture.samples.push_back(static_cast<uint8_t>((x * 37 + y * 91 + c * 50) % 256));
            }
        }
    }
    return fixture;
}

TEST(JpegTruncation, EveryPrefixFailsCleanlyOrGivesTheDeclaredSize) {
    const std::vector<std::pair<const char*, JpegFixture>> fixturesToCut = {
        {"grey", pattern(1, false)},
        {"colour", pattern(3, false)},
        {"progressive", pattern(3, true)},
        {"cmyk", pattern(4, false)},
    };
    for (const auto& [name, fixture] : fixturesToCut) {
        SCOPED_TRACE(name);
        const Bytes bytes = testkit::jpegBytes(fixture);
        std::string result;
        // 12 and 10 are the size that pattern() sets and have to change with it. The capture spans
        // the whole sweep, so a message printed for a single prefix fails the test.
        const std::string err = fixtures::captureStderr(
            [&] { result = fixtures::truncationSweep(bytes, decoder::Format::Jpeg, 12, 10); });
        EXPECT_EQ(result, "");
        EXPECT_EQ(err, "") << "libjpeg printed to stderr";
    }
}

// Offset of the frame header (SOF0 or SOF2) marker.
size_t frameHeader(const Bytes& jpeg) {
    // The search starts behind the two-byte start marker and takes the first match: 0xc0 marks a
    // baseline frame, 0xc2 a progressive one. The i + 1 bound keeps the second byte in range and
    // sends an empty input straight to the throw.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
            return i;
        }
    }
    throw std::runtime_error("no frame header");
}

TEST(JpegDamage, FailsWithTextExceptionAndPrintsNothing) {
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // Frame header: marker (2), length (2), precision (1), height (2), width (2), components (1).
    const std::vector<Row> rows = {
        {"not a jpeg", [](Bytes& b) { b[1] = 0x00; }},
        {"empty", [](Bytes& b) { b.clear(); }},
        {"header only", [](Bytes& b) { b.resize(frameHeader(b)); }},
        {"precision 12", [](Bytes& b) { b[frameHeader(b) + 4] = 12; }},
        {"height 0 and no lines", [](Bytes& b) { b[frameHeader(b) + 5] = b[frameHeader(b) + 6] = 0; }},
        {"width 0", [](Bytes& b) { b[frameHeader(b) + 7] = b[frameHeader(b) + 8] = 0; }},
        {"two components",
         [](Bytes& b) {
             // The header's length field still describes three components, 8 + 3 * 3 = 17, where
             // two would need 14, so the header contradicts itself.
             const size_t at = frameHeader(b);
             b[at + 9] = 2;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = testkit::jpegBytes(pattern(3, false));
        row.damage(bytes);
        bool threw = false;
        const std::string err = fixtures::captureStderr([&] {
            try {
                decoder::decodeBytes(bytes, decoder::Format::Jpeg, Limits{});
            } catch (const CTextException&) {
                threw = true;
            }
        });
        EXPECT_TRUE(threw) << "have a picture, want CTextException";
        EXPECT_EQ(err, "") << "libjpeg printed to stderr";
    }
}

TEST(JpegDamage, CorruptEntropyDataStillDecodesToTheDeclaredSize) {
    // libjpeg treats damaged scan data as a warning and fills in; a warning never aborts.
    Bytes bytes = testkit::jpegBytes(pattern(3, false));
    // This changes the 38 bytes before the two-byte end marker, which stays. The quantization
    // table alone takes more than 40 bytes, so the unsigned subtraction cannot wrap.
    for (size_t i = bytes.size() - 40; i < bytes.size() - 2; ++i) {
        // A 0xff could start a marker inside the scan data, so a result of 0xff is replaced by 0:
        // byte 146 gives 146 * 7 + 1 = 1023, which is 0xff in eight bits. A 0xff already there
        // becomes 250.
        bytes[i] =
            static_cast<uint8_t>(bytes[i] * 7 + 1) == 0xff ? 0 : static_cast<uint8_t>(bytes[i] * 7 + 1);
    }
    const std::string err = fixtures::captureStderr([&] {
        const Picture picture = decoder::decodeBytes(bytes, decoder::Format::Jpeg, Limits{});
        EXPECT_EQ(picture.width, 12);
        EXPECT_EQ(picture.height, 10);
    });
    EXPECT_EQ(err, "");
}

TEST(JpegLimits, RefusesOversizePicturesBeforeDecoding) {
    const Bytes bytes = testkit::jpegBytes(flat(40, 30, {1, 2, 3}));
    fixtures::expectLimitsOfA40x30Picture(bytes, decoder::Format::Jpeg);
}

TEST(JpegLimits, HugeDeclaredSizeFailsWithoutAllocating) {
    Bytes bytes = testkit::jpegBytes(pattern(3, true));
    const size_t at = frameHeader(bytes);
    // Height comes first, then width. At four bytes a pixel this size would need about 17 GB,
    // declared by a very small file. The fixture is progressive, a kind for which libjpeg has to
    // buffer the coefficients of the whole picture.
    bytes[at + 5] = bytes[at + 6] = bytes[at + 7] = bytes[at + 8] = 0xff; // 65535 x 65535
    EXPECT_THROW(decoder::decodeBytes(bytes, decoder::Format::Jpeg, Limits{}), CTextException);
}

} // namespace
