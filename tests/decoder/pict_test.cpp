// SPDX-License-Identifier: GPL-2.0-or-later
// Our PICT decoder: raster opcodes of version 1 and 2, placement on the frame,
// skipping of other opcodes, QuickTime JPEG, and damaged files.
//
//   ctest --test-dir build -R PictDecode
#include "test_util.h"
#include <testkit/lib_encoders.h>
#include <testkit/raw_builders.h>

#include <cstdint>
#include <cstdlib>

using namespace fixtures;
using namespace testkit;

namespace {

// White is also what the frame shows where no raster has been drawn.
constexpr uint32_t W = 0xFFFFFF;

// Indices 0 to 3 are white, black, red and green. Index 0 looks the same as untouched frame, so
// the placement tests draw with index 1.
const std::vector<uint32_t> kPalette = {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00};

// A 4x1 picture whose one raster opcode covers the whole frame.
Bytes whole4x1(uint16_t code, const Bytes& data) {
    // Rectangles are given as top, left, bottom, right, so this frame is 1 high and 4 wide.
    return pictV2({0, 0, 1, 4}, {{code, data}});
}

// A grey JPEG of one colour.
Bytes greyJpeg(int width, int height, uint8_t value) {
    testkit::JpegFixture jpeg;
    jpeg.width = width;
    jpeg.height = height;
    jpeg.components = 1;
    // One component means one byte a pixel, so the sample count is just width times height.
    jpeg.samples.assign(static_cast<size_t>(width) * static_cast<size_t>(height), value);
    return testkit::jpegBytes(jpeg);
}

// Opcode 0x8200 data: QuickTime header with a translation, image description, JPEG.
Bytes quickTimeData(PictRect src, int16_t dx, int16_t dy, const Bytes& jpeg) {
    Bytes d;
    put16be(d, 0); // version
    // The matrix is in fixed point with 0x10000 as 1, except for the last entry, where 1 is
    // 0x40000000. The translation sits in entries 6 and 7, so a dx of 1 is stored as 0x10000.
    const int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, dx * 0x10000, dy * 0x10000, 0x40000000};
    for (const int32_t m : matrix) {
        put32be(d, static_cast<uint32_t>(m));
    }
    // The matte size here and the mask size further down are 0, so no matte or mask data stands
    // between this header and the image description.
    put32be(d, 0);            // matte size
    putRect(d, {0, 0, 0, 0}); // matte rectangle
    put16be(d, 0);            // mode
    putRect(d, src);
    put32be(d, 0); // accuracy
    put32be(d, 0); // mask size
    Bytes desc;
    // The description's length counts its own four bytes: 4 for the length, 4 for the codec name
    // and 78 zeros make 86. The JPEG must begin right after them.
    put32be(desc, 86);
    for (char c : std::string("jpeg")) {
        desc.push_back(static_cast<uint8_t>(c));
    }
    desc.resize(86, 0);
    d.insert(d.end(), desc.begin(), desc.end());
    d.insert(d.end(), jpeg.begin(), jpeg.end());
    Bytes withLength;
    // The opcode's length counts only what follows it, not its own four bytes.
    put32be(withLength, static_cast<uint32_t>(d.size()));
    withLength.insert(withLength.end(), d.begin(), d.end());
    return withLength;
}

} // namespace

TEST(PictDecode, DrawsEveryRasterOpcode) {
    const PictRect b4{0, 0, 1, 4};
    // Four indices and four bytes of padding. Rows under 8 bytes are stored unpacked even by the
    // packing opcodes, so the padding is what brings PackBits into play for a picture only 4
    // pixels wide.
    const Bytes idx8 = {3, 2, 1, 0, 0, 0, 0, 0};
    // Pixels are read from the high bits down: {0x12, 0x30} at 4 bits is 1, 2, 3, 0, and 0x1B at 2
    // bits is 0, 1, 2, 3. A BitMap has no table, and its set bits are black, so 0xA0 gives black,
    // white, black, white. Packed 32-bit rows hold whole planes, with the alpha plane first when
    // there are four. At 16 bits each channel has 5 bits, and a full 31 must widen to 255, as
    // 0x7C00 does to 0xFF0000.
    const std::vector<GoodCase> cases = {
        {"PackBitsRect 8 bits",
         whole4x1(0x98, pictBitsData(b4, 8, 8, kPalette, b4, b4, idx8, true)),
         4,
         1,
         {0x00FF00, 0xFF0000, 0, W}},
        {"PackBitsRgn 8 bits",
         whole4x1(0x99, pictBitsData(b4, 8, 8, kPalette, b4, b4, idx8, true, true)),
         4,
         1,
         {0x00FF00, 0xFF0000, 0, W}},
        {"BitsRect 8 bits",
         whole4x1(0x90, pictBitsData(b4, 8, 8, kPalette, b4, b4, idx8, false)),
         4,
         1,
         {0x00FF00, 0xFF0000, 0, W}},
        {"BitsRgn 4 bits",
         whole4x1(0x91, pictBitsData(b4, 2, 4, kPalette, b4, b4, {0x12, 0x30}, false, true)),
         4,
         1,
         {0, 0xFF0000, 0x00FF00, W}},
        {"PackBitsRect with short rows is not packed",
         whole4x1(0x98, pictBitsData(b4, 2, 4, kPalette, b4, b4, {0x12, 0x30}, true)),
         4,
         1,
         {0, 0xFF0000, 0x00FF00, W}},
        {"2 bits",
         whole4x1(0x90, pictBitsData(b4, 1, 2, kPalette, b4, b4, {0x1B}, false)),
         4,
         1,
         {W, 0, 0xFF0000, 0x00FF00}},
        {"1-bit BitMap is black on white",
         whole4x1(0x90, pictBitsData(b4, 1, 0, {}, b4, b4, {0xA0}, false)),
         4,
         1,
         {0, W, 0, W}},
        {"DirectBitsRect 32 bits by planes",
         whole4x1(0x9A, pictDirectData(b4, 16, 32, 4, 3, b4, b4,
                                       {0xFF, 0x10, 0, 1, 0xFF, 0x20, 0, 2, 0xFF, 0x30, 0, 3})),
         4,
         1,
         {W, 0x102030, 0, 0x010203}},
        {"DirectBitsRect 32 bits with an alpha plane",
         whole4x1(0x9A, pictDirectData(b4, 16, 32, 4, 4, b4, b4,
                                       {0, 0, 0, 0, 0xFF, 0x10, 0, 1, 0xFF, 0x20, 0, 2, 0xFF, 0x30, 0, 3})),
         4,
         1,
         {W, 0x102030, 0, 0x010203}},
        {"DirectBitsRect 32 bits unpacked",
         whole4x1(0x9A, pictDirectData(b4, 16, 32, 1, 3, b4, b4,
                                       {0, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFE})),
         4,
         1,
         {W, 0x010203, 0, 0xFFFFFE}},
        {"DirectBitsRect 32 bits without pad bytes",
         whole4x1(0x9A,
                  pictDirectData(b4, 16, 32, 2, 3, b4, b4, {0xFF, 0xFF, 0xFF, 1, 2, 3, 0, 0, 0, 4, 5, 6})),
         4,
         1,
         {W, 0x010203, 0, 0x040506}},
        {"DirectBitsRgn 16 bits",
         whole4x1(0x9B, pictDirectData(b4, 8, 16, 0, 3, b4, b4,
                                       {0x7F, 0xFF, 0x7C, 0x00, 0x03, 0xE0, 0x00, 0x1F}, true)),
         4,
         1,
         {W, 0xFF0000, 0x00FF00, 0x0000FF}},
        {"version 1 BitsRect",
         pictV1(b4, {{0x90, pictBitsData(b4, 1, 0, {}, b4, b4, {0x50}, false)}}),
         4,
         1,
         {W, 0, W, 0}},
        {"version 1 PackBitsRect",
         pictV1({0, 0, 1, 64}, {{0x98, pictBitsData({0, 0, 1, 64}, 8, 0, {}, {0, 0, 1, 64}, {0, 0, 1, 64},
                                                    Bytes(8, 0), true)}}),
         64, 1, std::vector<uint32_t>(64, W)},
    };
    expectDecodesTo(cases);
}

TEST(PictDecode, PlacesRasterAtItsDestinationOnWhite) {
    const PictRect b2{0, 0, 1, 2};
    // Two black pixels, padded to 8 bytes so that the row is packed.
    const Bytes black2 = {1, 1, 0, 0, 0, 0, 0, 0};
    // The destination is in the frame's coordinates: with the frame's left edge at 20, a raster at
    // 21 starts in column 1. The source is in the coordinates of the bounds, so bounds starting at
    // 5 go with a source starting at 5. Scaling a 2x1 raster to 4x2 turns each pixel into a 2x2
    // block. In the last case the source covers only column 1, which is the black one.
    const std::vector<GoodCase> cases = {
        // Frame 4x3, a 2x1 black raster drawn at row 1, columns 1-2.
        {"inside a larger frame",
         pictV2({0, 0, 3, 4}, {{0x98, pictBitsData(b2, 8, 8, kPalette, b2, {1, 1, 2, 3}, black2, true)}}),
         4,
         3,
         {W, W, W, W, W, 0, 0, W, W, W, W, W}},
        {"frame not at the origin",
         pictV2({10, 20, 11, 23},
                {{0x98, pictBitsData(b2, 8, 8, kPalette, b2, {10, 21, 11, 23}, black2, true)}}),
         3,
         1,
         {W, 0, 0}},
        {"bounds not at the origin",
         pictV2({0, 0, 1, 2},
                {{0x98, pictBitsData({5, 5, 6, 7}, 8, 8, kPalette, {5, 5, 6, 7}, b2, black2, true)}}),
         2,
         1,
         {0, 0}},
        {"clipped to the frame",
         pictV2({0, 0, 1, 3}, {{0x98, pictBitsData(b2, 8, 8, kPalette, b2, {0, 2, 1, 4}, black2, true)}}),
         3,
         1,
         {W, W, 0}},
        {"scaled to the destination",
         pictV2({0, 0, 2, 4},
                {{0x98, pictBitsData(b2, 8, 8, kPalette, b2, {0, 0, 2, 4}, {1, 0, 0, 0, 0, 0, 0, 0}, true)}}),
         4,
         2,
         {0, 0, W, W, 0, 0, W, W}},
        {"source part of the bounds",
         pictV2({0, 0, 1, 1}, {{0x98, pictBitsData(b2, 8, 8, kPalette, {0, 1, 1, 2}, {0, 0, 1, 1},
                                                   {0, 1, 0, 0, 0, 0, 0, 0}, true)}}),
         1,
         1,
         {0}},
    };
    expectDecodesTo(cases);
}

TEST(PictDecode, SkipsOtherOpcodesByTheirLengths) {
    // The raster comes after nearly all the skipped opcodes, so a single wrong length makes the
    // decoder read its data from the wrong place.
    const PictRect b4{0, 0, 1, 4};
    Bytes longComment;
    // A long comment is a kind, a length and that many bytes. The length of 5 makes the data odd,
    // and version 2 opcodes start on even offsets, so a pad byte has to be skipped too.
    put16be(longComment, 100);
    put16be(longComment, 5);
    longComment.insert(longComment.end(), {1, 2, 3, 4, 5});
    Bytes text = {0, 1, 0, 1, 3, 'a', 'b', 'c'};
    Bytes polygon;
    // The polygon's size counts itself: 2 bytes of size, 8 of rectangle and 2 of data make 12.
    put16be(polygon, 12);
    putRect(polygon, b4);
    put16be(polygon, 0);
    Bytes quickTimeRaw;
    put32be(quickTimeRaw, 3);
    quickTimeRaw.insert(quickTimeRaw.end(), {9, 9, 9});
    // Type 2 is a dither pattern: the type, an 8-byte pattern and a 6-byte RGB colour, 16 bytes
    // with no length field.
    Bytes ditherPattern = {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
    // Type 1 starts with the type and the 8-byte pattern as well, but a PixMap, colour table and
    // rows follow, so its length is only known by reading them.
    Bytes colourPattern = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes patternMap =
        pictBitsData({0, 0, 1, 2}, 2, 8, kPalette, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0}, true);
    // A pattern's PixMap carries no rectangles or mode: keep the map, table and rows only.
    colourPattern.insert(colourPattern.end(), patternMap.begin(), patternMap.begin() + 46 + 8 + 4 * 8);
    // The pattern's single row is 2 bytes, too short to be packed, so it stands here as plain
    // indices.
    colourPattern.insert(colourPattern.end(), {1, 0});
    // The reserved opcode 0x0200 carries twice its high byte in data, 4 bytes here. The short
    // comment after the raster checks that skipping still works once something has been drawn.
    const std::vector<PictOp> ops = {
        {0x0001, {0, 10, 0, 0, 0, 0, 0, 1, 0, 4}}, // clip region
        {0x001E, {}},                              // default highlight
        {0x001A, {1, 2, 3, 4, 5, 6}},              // foreground colour
        {0x0031, {0, 0, 0, 0, 0, 1, 0, 1}},        // paint rectangle
        {0x0028, text},                            // long text
        {0x0070, polygon},
        {0x00A1, longComment},
        {0x0012, ditherPattern},
        {0x0012, colourPattern},
        {0x0200, {1, 2, 3, 4}}, // reserved, length from the code
        {0x8201, quickTimeRaw}, // uncompressed QuickTime: skipped
        {0x00B5, {}},
        {0x0098, pictBitsData(b4, 8, 8, kPalette, b4, b4, {1, 0, 1, 0, 0, 0, 0, 0}, true)},
        {0x00A0, {0, 7}},
    };
    const decoder::Picture p = decode(pictV2(b4, ops));
    EXPECT_EQ(rgbPixels(p), (std::vector<uint32_t>{0, W, 0, W}));

    // Version 1 has one-byte opcodes and no padding, so the odd-sized data of 0x04 and 0x2B must
    // be followed directly by the next opcode. The raster's 0x30 is the bits 0011: two white
    // pixels, then two black.
    const Bytes v1 = pictV1(b4, {{0x01, {0, 10, 0, 0, 0, 0, 0, 1, 0, 4}},
                                 {0x04, {1}},
                                 {0x2B, {1, 2, 2, 'h', 'i'}},
                                 {0x90, pictBitsData(b4, 1, 0, {}, b4, b4, {0x30}, false)},
                                 {0xA0, {0, 1}}});
    EXPECT_EQ(rgbPixels(decode(v1)), (std::vector<uint32_t>{W, W, 0, 0}));
}

TEST(PictDecode, DecodesQuickTimeJpeg) {
    // The same JPEG is first decoded on its own, so that a build without that decoder skips the
    // test instead of blaming the PICT code.
    const Bytes jpeg = greyJpeg(2, 2, 0);
    try {
        (void)decoder::decodeBytes(jpeg, decoder::Format::Jpeg, {});
    } catch (const CTextException& e) {
        GTEST_SKIP() << "the jpeg decoder is not in this build: " << e.what();
    }
    // A 2x2 black JPEG translated to (1, 1) on a 4x3 frame.
    const decoder::Picture p =
        decode(pictV2({0, 0, 3, 4}, {{0x8200, quickTimeData({0, 0, 2, 2}, 1, 1, jpeg)}}));
    // The size must be right before the loops below, because rgbAt does not check its coordinates.
    ASSERT_EQ(p.width, 4);
    ASSERT_EQ(p.height, 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            // The picture covers columns 1 and 2 and rows 1 and 2; row 2 is the frame's last, so y
            // needs no upper bound.
            const bool inside = x >= 1 && x <= 2 && y >= 1;
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            if (inside) {
                // JPEG is lossy, so black may come out slightly off. One channel is enough for a
                // grey picture, while the pixels outside must be exactly white.
                EXPECT_LT(rgbAt(p, x, y) & 0xFF, 8u);
            } else {
                EXPECT_EQ(rgbAt(p, x, y), W);
            }
        }
    }
}

TEST(PictDecode, RejectsDamagedFiles) {
    const PictRect b4{0, 0, 1, 4};
    const Bytes good =
        whole4x1(0x98, pictBitsData(b4, 8, 8, kPalette, b4, b4, {0, 0, 0, 0, 0, 0, 0, 0}, true));
    Bytes noEnd = good;
    // The last two bytes are the end opcode; all the raster data is still there.
    noEnd.resize(noEnd.size() - 2);
    Bytes bigComment;
    put16be(bigComment, 1);
    // Declares 65535 bytes of comment and supplies none.
    put16be(bigComment, 0xFFFF);
    Bytes hugeTable = pictBitsData(b4, 8, 8, kPalette, b4, b4, Bytes(8, 0), true);
    // The offset passes the row bytes (2), the bounds (8) and the rest of the PixMap (36) to reach
    // the colour table, whose header keeps its size in bytes 6 and 7. The size is the entry count
    // less one, so 0x012B stands for 300 entries.
    hugeTable[2 + 8 + 36 + 6] = 0x01; // table size 299: more than 256 entries
    hugeTable[2 + 8 + 36 + 7] = 0x2B;
    Bytes badPixelSize = pictBitsData(b4, 8, 8, kPalette, b4, b4, Bytes(8, 0), true);
    // 18 bytes of other PixMap fields lie between the bounds and the pixel size; the + 1 picks its
    // low byte.
    badPixelSize[2 + 8 + 18 + 1] = 3; // pixel size 3
    Bytes shortRow = pictBitsData(b4, 8, 8, kPalette, b4, b4, Bytes(8, 0), true);
    shortRow.resize(shortRow.size() - 2);             // count byte and the run of 8 zeros
    shortRow.insert(shortRow.end(), {2, 0x01, 0, 0}); // a literal of 2: the row needs 8
    Bytes bigFrame = whole4x1(0x98, pictBitsData(b4, 8, 8, kPalette, b4, b4, Bytes(8, 0), true));
    // The frame starts at 514, after the 512-byte file header and a 2-byte size. Only the high
    // bytes change, so bottom 1 becomes 0x7F01 and right 4 becomes 0x7F04, which makes over a
    // thousand million pixels.
    bigFrame[514 + 4] = 0x7F; // frame bottom 32767
    bigFrame[514 + 6] = 0x7F; // frame right 32767
    decoder::Limits small;
    small.maxPixels = 1000;

    // A region's size counts its own 2 bytes and an 8-byte rectangle, so less than 10 cannot be
    // right. Index 9 lies past the four entries of kPalette. Four 8-bit pixels need 4 bytes, so 2
    // row bytes are too few. The last case declares 50 rows and holds one.
    const std::vector<std::tuple<const char*, Bytes, int>> cases = {
        {"no raster data", pictV2(b4, {{0x00A0, {0, 1}}}), decoder::kErrorBadData},
        {"empty frame",
         pictV2({0, 0, 0, 4}, {{0x0098, pictBitsData(b4, 8, 8, kPalette, b4, b4, Bytes(8, 0), true)}}),
         decoder::kErrorBadData},
        {"no end opcode", noEnd, decoder::kErrorTruncated},
        {"comment longer than the file", pictV2(b4, {{0x00A1, bigComment}}), decoder::kErrorTruncated},
        {"long opcode longer than the file", pictV2(b4, {{0x8300, {0x7F, 0xFF, 0xFF, 0xFF}}}),
         decoder::kErrorTruncated},
        {"region size below 10", pictV2(b4, {{0x0001, {0, 4, 0, 0}}}), decoder::kErrorBadData},
        {"colour index not in the table",
         whole4x1(0x98, pictBitsData(b4, 8, 8, kPalette, b4, b4, {0, 1, 9, 0, 0, 0, 0, 0}, true)),
         decoder::kErrorBadData},
        {"colour table over 256 entries", whole4x1(0x98, hugeTable), decoder::kErrorBadData},
        {"pixel size 3", whole4x1(0x98, badPixelSize), decoder::kErrorUnsupported},
        {"direct bits in version 1",
         pictV1(b4, {{0x9A, pictDirectData(b4, 16, 32, 4, 3, b4, b4, Bytes(12, 0))}}),
         decoder::kErrorBadData},
        {"direct 24 bits", whole4x1(0x9A, pictDirectData(b4, 16, 24, 4, 3, b4, b4, Bytes(12, 0))),
         decoder::kErrorUnsupported},
        {"row bytes too small", whole4x1(0x90, pictBitsData(b4, 2, 8, kPalette, b4, b4, Bytes(2, 0), false)),
         decoder::kErrorBadData},
        {"empty bounds", whole4x1(0x98, pictBitsData({0, 0, 0, 4}, 8, 8, kPalette, b4, b4, {}, true)),
         decoder::kErrorBadData},
        {"packed row shorter than the row", whole4x1(0x98, shortRow), decoder::kErrorTruncated},
        {"rows missing",
         whole4x1(0x98, pictBitsData({0, 0, 50, 4}, 8, 8, kPalette, b4, b4, Bytes(8, 0), true)),
         decoder::kErrorTruncated},
    };
    for (const auto& [name, bytes, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureCode(bytes), code);
    }
    // Checked apart from the table because it needs its own limit; the oversized frame must be
    // refused as too large, not as truncated or bad data.
    EXPECT_EQ(failureCode(bigFrame, small), decoder::kErrorTooLarge);
}
