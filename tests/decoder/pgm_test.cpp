// SPDX-License-Identifier: GPL-2.0-or-later
// Our PGM decoder: P2 and P5, comments, maxval scaling, two-byte samples, damage.
//
//   ctest --test-dir build -R PgmDecode
#include "test_util.h"
#include <testkit/raw_builders.h>

#include <string>

using namespace fixtures;
using namespace testkit;

namespace {

// For headers that have to be spelled out exactly, comments and malformed numbers included.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Copies one level into all three channels, so 17 becomes 0x111111; g must stay within 255 or it
// carries into the next channel.
uint32_t grey(uint32_t g) {
    return g * 0x010101u;
}

} // namespace

// Several samples sit where rounding to nearest would differ: 50 * 255 / 100 is 127.5 and must
// give 127, and 255 * 255 / 256 is just over 254. With maxval 256 the byte order shows as well,
// since 256 read the wrong way round is 1 and would scale to 0. In the white space case only one
// byte after maxval belongs to the header, so the space and newline behind it must survive as 32
// and 10.
TEST(PgmDecode, ScalesSamplesByMaxvalRoundingDown) {
    // grey = sample * 255 / maxval, integer division.
    const std::vector<std::tuple<const char*, Bytes, std::vector<uint32_t>>> cases = {
        {"P5 maxval 255", pgmBytes('5', 3, 1, 255, {0, 128, 255}), {grey(0), grey(128), grey(255)}},
        {"P2 maxval 15", pgmBytes('2', 3, 1, 15, {1, 7, 15}), {grey(17), grey(119), grey(255)}},
        {"P2 maxval 1", pgmBytes('2', 2, 1, 1, {0, 1}), {grey(0), grey(255)}},
        {"P5 maxval 100", pgmBytes('5', 2, 1, 100, {99, 50}), {grey(252), grey(127)}},
        {"P5 maxval 256 takes two bytes", pgmBytes('5', 2, 1, 256, {256, 255}), {grey(255), grey(254)}},
        {"P5 maxval 65535 big-endian",
         pgmBytes('5', 3, 1, 65535, {65535, 65534, 258}),
         {grey(255), grey(254), grey(1)}},
        {"P2 with a comment", pgmBytes('2', 1, 1, 255, {255}, "made by hand"), {grey(255)}},
        {"comments between every field", text("P2#a\n2#b\n1 #c\n9#d\n 9 #e\n 3"), {grey(255), grey(85)}},
        {"P5 sample bytes that look like white space",
         pgmBytes('5', 2, 1, 255, {' ', '\n'}),
         {grey(32), grey(10)}},
    };
    for (const auto& [name, bytes, want] : cases) {
        SCOPED_TRACE(name);
        const decoder::Picture p = decode(bytes);
        EXPECT_EQ(rgbPixels(p), want);
    }
}

TEST(PgmDecode, KeepsRowOrder) {
    // The rows are black, white and white, black; swapping them would give white, black, black,
    // white.
    const decoder::Picture p = decode(pgmBytes('5', 2, 2, 255, {0, 255, 255, 0}));
    ASSERT_EQ(p.width, 2);
    ASSERT_EQ(p.height, 2);
    EXPECT_EQ(rgbPixels(p), (std::vector<uint32_t>{0, 0xFFFFFF, 0xFFFFFF, 0}));
}

TEST(PgmDecode, RejectsDamagedFiles) {
    // A value that is present but impossible is bad data, while input that stops too soon is
    // truncated. The 40000 x 40000 case needs 1.6 thousand million samples and has one byte, and
    // must be reported as truncated under the default limits. 65536 is the first maxval too large,
    // as 65535 decodes in the scaling test.
    const std::vector<std::tuple<const char*, Bytes, int>> cases = {
        {"maxval 0", text("P5 1 1 0\n\x00"), decoder::kErrorBadData},
        {"maxval 65536", text("P2 1 1 65536\n1"), decoder::kErrorBadData},
        {"width 0", text("P2 0 1 255\n"), decoder::kErrorBadData},
        {"height 0", text("P2 1 0 255\n"), decoder::kErrorBadData},
        {"width not a number", text("P2 x 1 255\n1"), decoder::kErrorBadData},
        {"width overflows", text("P2 99999999999999999999 1 255\n1"), decoder::kErrorBadData},
        {"negative height", text("P2 1 -1 255\n1"), decoder::kErrorBadData},
        {"sample above maxval", pgmBytes('2', 2, 1, 10, {3, 11}), decoder::kErrorBadData},
        {"two-byte sample above maxval", pgmBytes('5', 1, 1, 1000, {1001}), decoder::kErrorBadData},
        {"P5 without white space after maxval", text("P5 1 1 255x"), decoder::kErrorBadData},
        {"P5 samples cut short", text("P5 2 2 255\n\x01\x02\x03"), decoder::kErrorTruncated},
        {"P2 samples cut short", text("P2 2 2 255\n1 2 3"), decoder::kErrorTruncated},
        {"header ends early", text("P2 2"), decoder::kErrorTruncated},
        {"huge picture over a short file", text("P5 40000 40000 255\n\x01"), decoder::kErrorTruncated},
    };
    for (const auto& [name, bytes, code] : cases) {
        SCOPED_TRACE(name);
        // failureCode gives 0 when nothing is thrown, so a damaged file that decodes is compared
        // as 0 with the code it should have had.
        EXPECT_EQ(failureCode(bytes), code);
    }
}
