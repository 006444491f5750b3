// SPDX-License-Identifier: GPL-2.0-or-later
// Our PCX decoder: 1 bit in 1 to 4 planes, 4 and 8 bits, 24 bits in planes, RLE, damage.
//
//   ctest --test-dir build -R PcxDecode
#include "test_util.h"
#include <testkit/raw_builders.h>

using namespace fixtures;
using namespace testkit;

// Each case is recognised from its bytes before the PCX decoder runs, so a header that is no
// longer recognised fails here too.
TEST(PcxDecode, DecodesEveryDepthAndPlaneLayout) {
    // All entries differ, so planes taken in the wrong order give a wrong colour. In the 3-plane
    // case pixel 0 has bits 1, 1, 0 in planes 0, 1, 2, which is index 3 and 0x0000FF; pixel 1 has
    // 0, 1, 1, which is index 6 and 0x333333.
    const std::vector<uint32_t> ega = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x111111, 0x222222,
                                       0x333333, 0xFFFFFF, 0x888888, 0x999999, 0xAAAAAA, 0xBBBBBB,
                                       0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0xFEFEFE};
    std::vector<uint32_t> vga(256, 0);
    vga[0xC7] = 0xFFFFFF;
    vga[3] = 0x102030;
    // Lines may hold more bytes than the picture is wide: the 8-bit case stores 4 bytes for 3
    // pixels, and the fourth must not reach the output. With three planes a line holds its red
    // bytes, then green, then blue, so 0x10, 0x20 and 0x30 meet in one pixel as 0x102030.
    const std::vector<std::tuple<const char*, Bytes, int32_t, int32_t, std::vector<uint32_t>>> cases = {
        {"1 bit is black and white",
         pcxBytes(3, 2, 1, 1, 2, {0xA0, 0, 0x40, 0}),
         3,
         2,
         {0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0}},
        // Plane 0 gives bit 0 of the index: pixels 1, 3, 7, 15.
        {"1 bit in 4 planes",
         pcxBytes(4, 1, 1, 4, 2, {0xF0, 0, 0x70, 0, 0x30, 0, 0x10, 0}, ega),
         4,
         1,
         {0xFF0000, 0x0000FF, 0xFFFFFF, 0xFEFEFE}},
        {"1 bit in 3 planes",
         pcxBytes(2, 1, 1, 3, 2, {0x80, 0, 0xC0, 0, 0x40, 0}, ega),
         2,
         1,
         {0x0000FF, 0x333333}},
        {"4 bits packed", pcxBytes(3, 1, 4, 1, 2, {0x12, 0x30}, ega), 3, 1, {0xFF0000, 0x00FF00, 0x0000FF}},
        // 0xC7 must be stored as a run of one; runs and literals mix.
        {"8 bits with the trailing table",
         pcxBytes(3, 2, 8, 1, 4, {3, 3, 3, 0, 0xC7, 0, 3, 0}, {}, vga),
         3,
         2,
         {0x102030, 0x102030, 0x102030, 0xFFFFFF, 0, 0x102030}},
        {"24 bits as three planes",
         pcxBytes(2, 1, 8, 3, 2, {0xFF, 0x10, 0xFF, 0x20, 0xFF, 0x30}),
         2,
         1,
         {0xFFFFFF, 0x102030}},
    };
    for (const auto& [name, bytes, width, height, want] : cases) {
        SCOPED_TRACE(name);
        const decoder::Picture p = decode(bytes);
        ASSERT_EQ(p.width, width);
        ASSERT_EQ(p.height, height);
        EXPECT_EQ(rgbPixels(p), want);
    }
}

TEST(PcxDecode, ReadsUncompressedData) {
    // Encoding 0 is not recognised from the bytes, but the decoder itself reads it.
    const Bytes b = pcxBytes(2, 1, 8, 3, 2, {1, 2, 3, 4, 5, 6}, {}, {}, false);
    const decoder::Picture p = decoder::decodeBytes(b, decoder::Format::Pcx, {});
    // The planes are {1, 2}, {3, 4} and {5, 6}; pixel 0 takes the first byte of each and pixel 1
    // the second.
    EXPECT_EQ(rgbPixels(p), (std::vector<uint32_t>{0x010305, 0x020406}));
}

TEST(PcxDecode, RunsMayCarryIntoTheNextLine) {
    // One run of 4 bytes fills both 2-byte lines of a 2x2, 8-bit picture.
    Bytes b = pcxBytes(2, 2, 8, 1, 2, {}, {}, {0, 0xFFFFFF});
    // The top two bits of 0xC4 mark a run and the low six give its length, 4; the byte repeated is
    // index 1, white.
    const Bytes data = {0xC4, 0x01};
    // The header takes 128 bytes, so the run lands right behind it and the colour table stays at
    // the end of the file.
    b.insert(b.begin() + 128, data.begin(), data.end());
    EXPECT_EQ(rgbPixels(decode(b)), (std::vector<uint32_t>(4, 0xFFFFFF)));
}

TEST(PcxDecode, RejectsDamagedFiles) {
    Bytes window = pcxBytes(2, 1, 8, 3, 2, {0, 0, 0, 0, 0, 0});
    window[4] = 5; // xMin 5 past xMax 1
    Bytes noTable = pcxBytes(2, 1, 8, 1, 2, {0, 0});
    Bytes cut = pcxBytes(4, 4, 8, 3, 4, Bytes(48, 0x11));
    cut.resize(cut.size() - 1);
    // Apart from the named damage a case should be sound, or another check may answer first: the
    // one with 4 bytes per line for 8 pixels still passes a colour table.
    const std::vector<std::tuple<const char*, Bytes, int>> cases = {
        {"2 bits in 1 plane", pcxBytes(4, 1, 2, 1, 2, {0, 0}), decoder::kErrorUnsupported},
        {"8 bits in 2 planes", pcxBytes(1, 1, 8, 2, 1, {0, 0}), decoder::kErrorUnsupported},
        {"1 bit in 5 planes", pcxBytes(1, 1, 1, 5, 2, Bytes(10, 0)), decoder::kErrorUnsupported},
        {"window ends before it starts", window, decoder::kErrorBadData},
        {"bytes per line too small", pcxBytes(8, 1, 8, 1, 4, Bytes(4, 0), {}, {0}), decoder::kErrorBadData},
        {"8 bits without the trailing table", noTable, decoder::kErrorBadData},
        {"pixel data cut short", cut, decoder::kErrorTruncated},
        {"rle data runs out", pcxBytes(100, 100, 8, 3, 100, {}, {}, {}, true), decoder::kErrorTruncated},
        {"header cut short", Bytes(noTable.begin(), noTable.begin() + 60), decoder::kErrorTruncated},
    };
    // Byte 2 of the header is the encoding; the single pixel has its three plane bytes, so only
    // the encoding is wrong.
    Bytes badEncoding = pcxBytes(1, 1, 8, 3, 1, {0, 0, 0});
    badEncoding[2] = 2;
    EXPECT_EQ(directFailureCode(decoder::Format::Pcx, badEncoding), decoder::kErrorBadData);
    for (const auto& [name, bytes, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureCode(bytes), code);
    }
}
