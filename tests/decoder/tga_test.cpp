// SPDX-License-Identifier: GPL-2.0-or-later
// Our TGA decoder: image types, depths, the four orders, run-length packets, damage.
//
//   ctest --test-dir build -R TgaDecode
#include "test_util.h"
#include <testkit/raw_builders.h>

using namespace fixtures;
using namespace testkit;

namespace {

// Builds small TGA files in memory, decodes them and compares either the pixels or the failure
// code. Files come from tgaBytes, which takes pixel values, or from tgaRaw where the packet bytes
// themselves matter. Good files go through expectDecodesTo and most bad ones through failureCode,
// so both pass the sniffer first; directFailureCode goes straight to the TGA decoder for headers
// the sniffer refuses. The three entries of kMap are the colour map for the mapped cases, so valid
// indices run from 0 to 2 unless a case moves the first entry.
const std::vector<uint32_t> kMap = {0xFF000000, 0xFFFFFFFF, 0xFF123456};

} // namespace

// The 15- and 16-bit cases expect each 5-bit channel shifted left by three without filling the low
// bits: 31 becomes 248, so 0x7FFF reads as 0xF8F8F8. The top bit has no effect on colour, as
// 0x801F still gives pure blue 0x0000F8.
TEST(TgaDecode, DecodesEveryTypeDepthAndOrder) {
    // Stored order 1 2 / 3 4 (first stored row first); where each lands depends on the descriptor.
    const std::vector<uint32_t> four = {0x010101, 0x020202, 0x030303, 0x040404};
    // With a map starting at 4, stored indices 4 and 5 select its entries 0 and 1. In the tgaRaw
    // cases the packet header's high bit marks a run and its low seven bits hold the length minus
    // one: 0x83 is a run of 4, 0xFF a run of 128, and 0x01 a raw packet of 2 pixels.
    const std::vector<GoodCase> cases = {
        {"type 1 colour-mapped",
         tgaBytes(1, 3, 1, 8, {2, 1, 0}, TgaOptions().withMap(kMap).withTopToBottom()),
         3,
         1,
         {0x123456, 0xFFFFFF, 0}},
        {"type 1 with a 16-bit map starting at 4",
         tgaBytes(1, 2, 1, 8, {4, 5}, TgaOptions().withMap({0x7FFF, 0x001F}, 16, 4)),
         2,
         1,
         {0xF8F8F8, 0x0000F8}},
        {"type 2 15 bits",
         tgaBytes(2, 3, 1, 15, {0x7FFF, 0x7C00, 0x03E0}),
         3,
         1,
         {0xF8F8F8, 0xF80000, 0x00F800}},
        {"type 2 16 bits white is 248", tgaBytes(2, 2, 1, 16, {0xFFFF, 0x801F}), 2, 1, {0xF8F8F8, 0x0000F8}},
        {"type 2 24 bits", tgaBytes(2, 2, 1, 24, {0xFFFFFF, 0xFEFFFF}), 2, 1, {0xFFFFFF, 0xFEFFFF}},
        {"type 2 32 bits", tgaBytes(2, 2, 1, 32, {0x00FFFFFF, 0x80102030}), 2, 1, {0xFFFFFF, 0x102030}},
        {"type 3 grey", tgaBytes(3, 3, 1, 8, {0, 128, 255}), 3, 1, {0, 0x808080, 0xFFFFFF}},
        {"type 2 with an unused map and an id",
         tgaBytes(2, 1, 1, 24, {0xABCDEF}, TgaOptions().withMap(kMap, 32).withIncludedMap().withIdLength(5)),
         1,
         1,
         {0xABCDEF}},
        {"bottom-up left-to-right",
         tgaBytes(2, 2, 2, 24, four),
         2,
         2,
         {0x030303, 0x040404, 0x010101, 0x020202}},
        {"top-down left-to-right", tgaBytes(2, 2, 2, 24, four, TgaOptions().withTopToBottom()), 2, 2, four},
        {"bottom-up right-to-left",
         tgaBytes(2, 2, 2, 24, four, TgaOptions().withRightToLeft()),
         2,
         2,
         {0x040404, 0x030303, 0x020202, 0x010101}},
        {"top-down right-to-left",
         tgaBytes(2, 2, 2, 24, four, TgaOptions().withTopToBottom().withRightToLeft()),
         2,
         2,
         {0x020202, 0x010101, 0x040404, 0x030303}},
        {"type 9 rle mapped",
         tgaBytes(9, 4, 1, 8, {1, 1, 1, 2}, TgaOptions().withMap(kMap).withTopToBottom()),
         4,
         1,
         {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x123456}},
        {"type 10 rle 24 bits", tgaBytes(10, 3, 1, 24, {7, 7, 8}), 3, 1, {7, 7, 8}},
        {"type 10 rle 16 bits", tgaBytes(10, 2, 1, 16, {0x7FFF, 0x7FFF}), 2, 1, {0xF8F8F8, 0xF8F8F8}},
        {"type 11 rle grey", tgaBytes(11, 3, 1, 8, {200, 200, 200}), 3, 1, {0xC8C8C8, 0xC8C8C8, 0xC8C8C8}},
        // One run packet of 4 covers both rows of a 2x2 picture.
        {"run crossing a row end",
         tgaRaw(11, 2, 2, 8, {0x83, 0x40}, TgaOptions().withTopToBottom()),
         2,
         2,
         {0x404040, 0x404040, 0x404040, 0x404040}},
        // A run of 128 over a 2x1 picture stops at the last pixel.
        {"run past the last pixel is cut", tgaRaw(11, 2, 1, 8, {0xFF, 0x10}), 2, 1, {0x101010, 0x101010}},
        {"raw packet past the last pixel is cut", tgaRaw(11, 1, 1, 8, {0x01, 0x20, 0x30}), 1, 1, {0x202020}},
    };
    expectDecodesTo(cases);
}

TEST(TgaDecode, RejectsDamagedFiles) {
    // Header byte 1 says whether a colour map is present, with 0 and 1 as the standard values.
    // This file is used only in the direct decoder checks below.
    Bytes mapType2 = tgaBytes(2, 1, 1, 24, {0});
    mapType2[1] = 2;
    // The map's bytes stay in the file; only the header flag is cleared, so an indexed picture
    // claims to have no map.
    Bytes noMap = tgaBytes(1, 1, 1, 8, {0}, TgaOptions().withMap(kMap));
    noMap[1] = 0;
    // Header byte 0 is the length of the id field that precedes the pixels. Skipping 200 bytes
    // runs past the end of this one-pixel file.
    Bytes idPastEnd = tgaBytes(2, 1, 1, 24, {0});
    idPastEnd[0] = 200;
    // 4 x 4 pixels at 24 bits need 48 bytes, so losing a single byte must already count as
    // truncation.
    Bytes cut = tgaBytes(2, 4, 4, 24, std::vector<uint32_t>(16, 0));
    cut.resize(cut.size() - 1);
    // The code tells the kinds of damage apart: contradictory headers and bad indices are
    // kErrorBadData, missing bytes are kErrorTruncated. Index 3 is the first one past the
    // three-entry map, and index 1 lies below a map that starts at 2. The packet 0x81 covers only
    // 2 of the 16 pixels before the data ends.
    const std::vector<std::tuple<const char*, Bytes, int>> cases = {
        {"image type 0 (no picture)", tgaRaw(0, 1, 1, 8, {0}), decoder::kErrorUnsupported},
        {"mapped type without a map", noMap, decoder::kErrorBadData},
        {"true colour at 8 bits", tgaBytes(2, 1, 1, 8, {0}), decoder::kErrorBadData},
        {"mapped at 24 bits", tgaBytes(1, 1, 1, 24, {0}, TgaOptions().withMap(kMap)), decoder::kErrorBadData},
        {"width 0", tgaBytes(2, 0, 1, 24, {}), decoder::kErrorBadData},
        {"height 0", tgaBytes(2, 1, 0, 24, {}), decoder::kErrorBadData},
        {"index past the map", tgaBytes(1, 2, 1, 8, {0, 3}, TgaOptions().withMap(kMap)),
         decoder::kErrorBadData},
        {"index below the map's first entry", tgaBytes(1, 1, 1, 8, {1}, TgaOptions().withMap(kMap, 24, 2)),
         decoder::kErrorBadData},
        {"rle index past the map", tgaRaw(9, 2, 1, 8, {0x81, 9}, TgaOptions().withMap(kMap)),
         decoder::kErrorBadData},
        {"raw pixels cut short", cut, decoder::kErrorTruncated},
        {"rle packets run out", tgaRaw(10, 4, 4, 24, {0x81, 1, 2, 3}), decoder::kErrorTruncated},
        {"id field past the end", idPastEnd, decoder::kErrorTruncated},
    };
    for (const auto& [name, bytes, code] : cases) {
        SCOPED_TRACE(name);
        // failureCode gives 0 when decoding succeeds, so an accepted file shows up as a mismatch
        // too.
        EXPECT_EQ(failureCode(bytes), code);
    }
    // Headers that recognition already turns away must fail in the decoder too.
    EXPECT_EQ(directFailureCode(decoder::Format::Tga, tgaRaw(4, 1, 1, 8, {0})), decoder::kErrorUnsupported);
    EXPECT_EQ(directFailureCode(decoder::Format::Tga, mapType2), decoder::kErrorBadData);
    // The second argument of withMap is the bits per map entry, and 12 is not an entry size the
    // decoder accepts.
    EXPECT_EQ(
        directFailureCode(decoder::Format::Tga, tgaBytes(1, 1, 1, 8, {0}, TgaOptions().withMap(kMap, 12))),
        decoder::kErrorBadData);
}

TEST(TgaDecode, RefusesHugeHeadersBeforeAllocating) {
    // 40000 x 40000 declared over a few bytes: refused from the data size, not by allocating.
    EXPECT_EQ(failureCode(tgaRaw(2, 40000, 40000, 24, {1, 2, 3})), decoder::kErrorTruncated);
    // Even the densest packing, 128 pixels in a 4-byte packet, would need 50 million bytes for 1.6
    // billion pixels, so four bytes can be refused from the header alone.
    EXPECT_EQ(failureCode(tgaRaw(10, 40000, 40000, 24, {0xFF, 1, 2, 3})), decoder::kErrorTruncated);
    decoder::Limits limits;
    // The file is complete and holds 4 pixels, one more than allowed, so only the limit can refuse
    // it.
    limits.maxPixels = 3;
    EXPECT_EQ(failureCode(tgaBytes(2, 2, 2, 24, {0, 0, 0, 0}), limits), decoder::kErrorTooLarge);
}
