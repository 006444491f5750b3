// SPDX-License-Identifier: GPL-2.0-or-later
// Our BMP decoder: each depth and header, both row orders, RLE, and damaged files.
//
//   ctest --test-dir build -R BmpDecode
#include "test_util.h"
#include <testkit/raw_builders.h>

#include <climits>

using namespace fixtures;
using namespace testkit;

namespace {

// Colour tables are lists of 0xRRGGBB values, so index 0 is black and index 1 is white. The
// rejection cases below count on there being just these two entries: indices 3 and 5 must lie
// outside the table.
const std::vector<uint32_t> kBlackWhite = {0x000000, 0xFFFFFF};

// One damaged file and the error it must give; the name only labels a failed check.
struct BadCase {
    const char* name;
    Bytes bytes;
    // The exact decoder error code expected, so a file refused for a different reason, with
    // another code, fails the test too.
    int code;
};

} // namespace

// Builds small files whose right answer can be worked out by hand and compares size and colours. A
// case holds its name, the file, width, height and width x height expected colours, top row first.
// bmpBytes also takes its pixels top row first, whichever order the file stores, so the bottom-up
// and top-down cases share one list. bmpRawData takes the stored bytes as they are, so in the RLE
// cases the first encoded row is the bottom one and comes last in the expected list.
TEST(BmpDecode, DecodesEveryDepthAndLayout) {
    // Worked RLE4 case: 4, 0x10 repeats the nibbles 1 and 0 to give 1 0 1 0, the bottom row; 0, 0
    // ends the line; 0, 3 copies three nibbles from 0x01 0x10, giving 0 1 1, and the fourth pixel
    // keeps colour 0. In the 5-6-5 case 0x0020 is the lowest of six green bits, which is dropped,
    // so the pixel comes out black.
    const std::vector<GoodCase> cases = {
        {"1 bit",
         bmpBytes(3, 2, 1, {0, 1, 1, 1, 1, 0}, BmpOptions().withPalette(kBlackWhite)),
         3,
         2,
         {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0}},
        {"4 bits",
         bmpBytes(3, 1, 4, {2, 0, 1}, BmpOptions().withPalette({0x111111, 0x00FF00, 0xFF0000})),
         3,
         1,
         {0xFF0000, 0x111111, 0x00FF00}},
        {"8 bits bottom-up",
         bmpBytes(2, 2, 8, {1, 0, 0, 2}, BmpOptions().withPalette({0xFFFFFF, 0, 0x123456})),
         2,
         2,
         {0, 0xFFFFFF, 0xFFFFFF, 0x123456}},
        {"8 bits top-down",
         bmpBytes(2, 2, 8, {1, 0, 0, 2}, BmpOptions().withTopDown().withPalette({0xFFFFFF, 0, 0x123456})),
         2,
         2,
         {0, 0xFFFFFF, 0xFFFFFF, 0x123456}},
        {"8 bits, table shorter than 256",
         bmpBytes(2, 1, 8, {0, 1}, BmpOptions().withPalette(kBlackWhite).withColoursUsed(2)),
         2,
         1,
         {0, 0xFFFFFF}},
        {"os/2 core 8 bits",
         bmpBytes(2, 1, 8, {1, 0}, BmpOptions().withCore().withPalette(kBlackWhite)),
         2,
         1,
         {0xFFFFFF, 0}},
        {"os/2 core 24 bits",
         bmpBytes(2, 1, 24, {0xFFFFFF, 0xABCDEF}, BmpOptions().withCore()),
         2,
         1,
         {0xFFFFFF, 0xABCDEF}},
        // Five bits a channel, 8*c: white is 248 and every pixel is a point.
        {"16 bits 5-5-5 white", bmpBytes(2, 1, 16, {0x7FFF, 0x7FFF}), 2, 1, {0xF8F8F8, 0xF8F8F8}},
        {"16 bits 5-5-5 channels",
         bmpBytes(3, 1, 16, {0x7C00, 0x03E0, 0x0001}),
         3,
         1,
         {0xF80000, 0x00F800, 0x000008}},
        {"16 bits 5-6-5 fields keep the top five green bits",
         bmpBytes(3, 1, 16, {0xFFFF, 0x07E0, 0x0020},
                  BmpOptions().withCompression(3).withMasks({0xF800, 0x07E0, 0x001F})),
         3,
         1,
         {0xF8F8F8, 0x00F800, 0x000000}},
        {"24 bits", bmpBytes(3, 1, 24, {0xFFFFFF, 0xFFFFFE, 0x010203}), 3, 1, {0xFFFFFF, 0xFFFFFE, 0x010203}},
        {"32 bits stored bytes", bmpBytes(2, 1, 32, {0x00FFFFFF, 0xFF102030}), 2, 1, {0xFFFFFF, 0x102030}},
        {"32 bits fields in a v4 header",
         bmpBytes(2, 1, 32, {0x00FF0000, 0x000000FF},
                  BmpOptions().withHeaderSize(108).withCompression(3).withMasks({0xFF, 0xFF00, 0xFF0000, 0})),
         2,
         1,
         {0x0000FF, 0xFF0000}},
        {"32 bits fields after a v1 header",
         bmpBytes(1, 1, 32, {0x12345678},
                  BmpOptions().withCompression(3).withMasks({0xFF000000, 0xFF0000, 0xFF00})),
         1,
         1,
         {0x123456}},
        // RLE8: run of 2, absolute run of 3 cut at the row end, end of line,
        // delta right 1, run of 1, end of bitmap. Skipped pixels keep colour 0.
        {"rle8",
         bmpRawData(4, 2, 8, {2, 1, 0, 3, 0, 1, 0, 0, 0, 0, 0, 2, 1, 0, 1, 1, 0, 1},
                    BmpOptions().withCompression(1).withPalette(kBlackWhite)),
         4,
         2,
         {0, 0xFFFFFF, 0, 0, 0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF}},
        {"rle8 run longer than the row",
         bmpRawData(2, 1, 8, {9, 1, 0, 1}, BmpOptions().withCompression(1).withPalette(kBlackWhite)),
         2,
         1,
         {0xFFFFFF, 0xFFFFFF}},
        {"rle4 runs and absolute nibbles",
         bmpRawData(4, 2, 4, {4, 0x10, 0, 0, 0, 3, 0x01, 0x10, 0, 1},
                    BmpOptions().withCompression(2).withPalette(kBlackWhite)),
         4,
         2,
         {0, 0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0}},
    };
    expectDecodesTo(cases);
}

// The cases above compare colours without the fourth byte, so this test looks at the raw pixel
// bytes. A stored top byte of 0 must come through as 0, not be replaced by 255, while the colour
// bytes stay white.
TEST(BmpDecode, KeepsStoredAlphaButWritesColourBytes) {
    const decoder::Picture p = decode(bmpBytes(1, 1, 32, {0x00FFFFFF}));
    EXPECT_EQ(p.pixels, (Bytes{255, 255, 255, 0}));
}

TEST(BmpDecode, RejectsDamagedFiles) {
    // The sound file the damaged copies start from: 54 bytes of headers, then two rows of 6 colour
    // bytes, each padded to 8, 70 bytes in all.
    const Bytes good = bmpBytes(2, 2, 24, {0, 0, 0, 0});
    Bytes headerSize20 = good;
    // Byte 14 is the low byte of the info header's size, 40 in the sound file; the size is what
    // tells the header kinds apart.
    headerSize20[14] = 20;
    Bytes offsetPastEnd = good;
    // The pixel data offset is little-endian: 0x88 + 0x13 * 256 = 5000, far beyond the 70 bytes.
    offsetPastEnd[10] = 0x88; // 5000
    offsetPastEnd[11] = 0x13;
    Bytes cutPixels = good;
    // Nine bytes are more than one padded row, so real pixel bytes go missing and not just the
    // padding at the end.
    cutPixels.resize(cutPixels.size() - 9);
    // The codes separate the kinds of damage: unsupported for a header size or a compression and
    // depth pairing that is not read, bad data for fields or indices that contradict the format,
    // truncated for data that ends early. A height of INT_MIN is too large because its magnitude,
    // 2^31, does not fit a signed 32-bit integer.
    const std::vector<BadCase> cases = {
        {"bit count 7", bmpBytes(2, 1, 7, {0, 0}), decoder::kErrorBadData},
        {"bit count 0", bmpBytes(2, 1, 0, {0, 0}), decoder::kErrorBadData},
        {"jpeg compression", bmpBytes(1, 1, 24, {0}, BmpOptions().withCompression(4)),
         decoder::kErrorUnsupported},
        {"rle8 on 24 bits", bmpBytes(1, 1, 24, {0}, BmpOptions().withCompression(1)),
         decoder::kErrorUnsupported},
        {"bit fields on 8 bits",
         bmpBytes(1, 1, 8, {0},
                  BmpOptions().withCompression(3).withPalette(kBlackWhite).withMasks({1, 2, 4})),
         decoder::kErrorUnsupported},
        {"height 0", bmpRawData(1, 0, 24, {0, 0, 0, 0}, BmpOptions()), decoder::kErrorBadData},
        {"width 0", bmpRawData(0, 1, 24, {0, 0, 0, 0}, BmpOptions()), decoder::kErrorBadData},
        {"width negative", bmpRawData(-2, 1, 24, {0, 0, 0, 0}, BmpOptions()), decoder::kErrorBadData},
        {"height INT_MIN", bmpRawData(1, 1, 24, {0, 0, 0, 0}, BmpOptions().withHeightField(INT_MIN)),
         decoder::kErrorTooLarge},
        {"planes 2", bmpBytes(1, 1, 24, {0}, BmpOptions().withPlanes(2)), decoder::kErrorBadData},
        {"header size 20", headerSize20, decoder::kErrorUnsupported},
        {"palette index out of range", bmpBytes(2, 1, 8, {1, 5}, BmpOptions().withPalette(kBlackWhite)),
         decoder::kErrorBadData},
        {"rle palette index out of range",
         bmpRawData(2, 1, 8, {1, 3, 0, 1}, BmpOptions().withCompression(1).withPalette(kBlackWhite)),
         decoder::kErrorBadData},
        {"more colours than 8 bits allow",
         bmpBytes(1, 1, 8, {0}, BmpOptions().withPalette(kBlackWhite).withColoursUsed(300)),
         decoder::kErrorBadData},
        {"no colour table", bmpBytes(1, 1, 8, {0}), decoder::kErrorBadData},
        {"mask with a hole",
         bmpBytes(1, 1, 32, {0}, BmpOptions().withCompression(3).withMasks({0xF0F000, 0xFF00, 0xFF})),
         decoder::kErrorBadData},
        {"16-bit mask wider than 16 bits",
         bmpBytes(1, 1, 16, {0}, BmpOptions().withCompression(3).withMasks({0x1F0000, 0x3E0, 0x1F})),
         decoder::kErrorBadData},
        {"data offset past the end", offsetPastEnd, decoder::kErrorBadData},
        {"data offset into the header", bmpBytes(1, 1, 24, {0}, BmpOptions().withDataOffset(20)),
         decoder::kErrorBadData},
        {"pixel rows cut short", cutPixels, decoder::kErrorTruncated},
        {"rle without end of bitmap",
         bmpRawData(2, 2, 8, {2, 1}, BmpOptions().withCompression(1).withPalette(kBlackWhite)),
         decoder::kErrorTruncated},
        {"rle absolute run past the data",
         bmpRawData(2, 2, 8, {0, 40, 1}, BmpOptions().withCompression(1).withPalette(kBlackWhite)),
         decoder::kErrorTruncated},
        {"header cut short", Bytes(good.begin(), good.begin() + 30), decoder::kErrorTruncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
        EXPECT_EQ(failureCode(c.bytes), c.code);
    }
}

// Two separate refusals. The first file has all its pixels, so only the caller's limit can stop
// it. The second runs under the default limits: 40000 x 40000 is 1.6 billion pixels, below 2^31,
// so the expected code is truncated and not too large; its rows would need 4.8 GB and the file
// holds 4 bytes.
TEST(BmpDecode, RefusesPicturesOverTheLimits) {
    decoder::Limits limits;
    // One less than the picture's 101 columns, which tests the limit right at its edge.
    limits.maxWidth = 100;
    EXPECT_EQ(
        failureCode(bmpBytes(101, 1, 8, std::vector<uint32_t>(101, 0), BmpOptions().withPalette(kBlackWhite)),
                    limits),
        decoder::kErrorTooLarge);
    // A header that claims a huge picture over a few bytes of data fails before allocating.
    EXPECT_EQ(failureCode(bmpRawData(40000, 40000, 24, {0, 0, 0, 0}, BmpOptions())),
              decoder::kErrorTruncated);
}
