// SPDX-License-Identifier: GPL-2.0-or-later
// GIF decoding through giflib: screen, background, compositing, colour tables.
// Run by hand: build/tests/decoder_gif_test
#include "test_util.h"

#include <testkit/lib_encoders.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using decoder::Limits;
using decoder::Picture;
using testkit::Bytes;
using testkit::GifFixture;
using testkit::GifFrame;
using testkit::RgbColour;

namespace {

// Colours by letter, so the expected pictures read as small grids.
const std::map<char, RgbColour> kColours = {
    {'W', {255, 255, 255}}, {'K', {0, 0, 0}},     {'R', {255, 0, 0}},
    {'G', {0, 255, 0}},     {'B', {0, 0, 255}},   {'Y', {255, 255, 0}},
    {'C', {0, 255, 255}},   {'M', {255, 0, 255}}, {'g', {128, 128, 128}},
};

// A letter's place in the string is its colour index: "WKRG" makes 0 white, 1 black, 2 red and 3
// green. A letter that kColours lacks makes at() throw instead of adding a wrong entry.
std::vector<RgbColour> table(const std::string& letters) {
    std::vector<RgbColour> t;
    for (const char c : letters) {
        t.push_back(kColours.at(c));
    }
    return t;
}

// The indices run row by row from the top, for an interlaced image too. An empty local string
// leaves f.local unset, so the image has no table of its own.
GifFrame frame(int left, int top, int width, int height, std::vector<uint8_t> indices,
               const std::string& local = "") {
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indices = std::move(indices);
    if (!local.empty()) {
        f.local = table(local);
    }
    return f;
}

// The background is an index, not a colour, so its meaning changes with the table in use. An empty
// global string leaves s.global unset.
GifFixture screen(int width, int height, int background, const std::string& global,
                  std::vector<GifFrame> frames) {
    GifFixture s;
    s.width = width;
    s.height = height;
    s.background = background;
    if (!global.empty()) {
        s.global = table(global);
    }
    s.frames = std::move(frames);
    return s;
}

std::string lettersOf(const Picture& picture) {
    std::string out;
    for (int y = 0; y < picture.height; ++y) {
        if (y > 0) {
            out += '/';
        }
        for (int x = 0; x < picture.width; ++x) {
            // Picture bytes run blue, green, red, alpha, while kColours holds red first, hence the
            // crossed indices below. A pixel that matches no entry exactly stays '?', which no
            // expected string contains.
            const auto p = fixtures::pixelAt(picture, x, y);
            char letter = '?';
            for (const auto& [name, rgb] : kColours) {
                if (rgb[0] == p[2] && rgb[1] == p[1] && rgb[2] == p[0]) {
                    letter = name;
                }
            }
            out += p[3] == 255 ? letter : '!';
        }
    }
    return out;
}

struct GifCase {
    const char* name;
    Bytes bytes;
    std::string want; // rows of colour letters, separated by '/'
};

// Keeps test names stable and readable: the case prints as its name.
void PrintTo(const GifCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<GifCase> gifCases() {
    // Ten rows give all four interlace passes data: rows 0 and 8, then 4, then 2 and 6, then the
    // odd ones. No two rows are alike, so a misplaced row shows.
    GifFrame interlaced = frame(0, 0, 2, 10, {0, 1, 1, 0, 2, 3, 3, 2, 0, 0, 1, 1, 2, 2, 3, 3, 0, 3, 1, 2});
    interlaced.interlace = true;
    // Index 1 is black and marked transparent, over a white background. The case wants "KR", so
    // the marked pixel is still drawn black instead of letting the white show through.
    GifFrame transparent = frame(0, 0, 2, 1, {1, 2});
    transparent.transparentIndex = 1;
    // In LastLocalTableForAllImages the first image's index 1 is blue in its own table, but must
    // read M from the last image's "WMgK". With no table at all, uncovered pixels are white and
    // drawn ones black; with a table that is too short, an index beyond it gives black for both.
    return {
        {"OneImageGlobalTable", testkit::gifBytes(screen(2, 2, 0, "WKRG", {frame(0, 0, 2, 2, {0, 1, 2, 3})})),
         "WK/RG"},
        {"BackgroundAroundTheImage", testkit::gifBytes(screen(4, 3, 2, "WKRG", {frame(1, 1, 2, 1, {1, 3})})),
         "RRRR/RKGR/RRRR"},
        {"ImagesDrawnInFileOrder",
         testkit::gifBytes(
             screen(3, 2, 0, "WKRG", {frame(0, 0, 2, 2, {1, 1, 1, 1}), frame(1, 0, 2, 1, {2, 3})})),
         "KRG/KKW"},
        // One table serves all images: the last image's local table...
        {"LastLocalTableForAllImages",
         testkit::gifBytes(
             screen(2, 1, 0, "WKRG", {frame(0, 0, 1, 1, {1}, "WBYC"), frame(1, 0, 1, 1, {2}, "WMgK")})),
         "Mg"},
        // ...else the global one, even where an earlier image had its own.
        {"GlobalTableWhenTheLastImageHasNone",
         testkit::gifBytes(screen(2, 1, 0, "WKRG", {frame(0, 0, 1, 1, {1}, "WBYC"), frame(1, 0, 1, 1, {2})})),
         "KR"},
        {"LocalTableOfTheLastImageAlone",
         testkit::gifBytes(screen(2, 1, 0, "WKRG", {frame(0, 0, 1, 1, {1}), frame(1, 0, 1, 1, {2}, "WBYC")})),
         "BY"},
        // The background index is looked up in the same one table as the images' pixels.
        {"BackgroundFromTheLastLocalTable",
         testkit::gifBytes(screen(3, 1, 3, "WKRG", {frame(0, 0, 1, 1, {3}, "WBYC")})), "CCC"},
        {"NoGlobalTableBackgroundFromTheLocalTable",
         testkit::gifBytes(screen(4, 3, 2, "", {frame(1, 1, 2, 1, {1, 3}, "WBYC")})), "YYYY/YBCY/YYYY"},
        // Three images, the last with a local table: the background index is white
        // there, red in the global table.
        {"BackgroundWhiteInTheLastLocalTable",
         testkit::gifBytes(screen(
             4, 2, 1, "KRGB",
             {frame(0, 0, 1, 1, {2}), frame(1, 0, 1, 1, {3}, "GWBK"), frame(2, 0, 1, 1, {0}, "KWGC")})),
         "GCKW/WWWW"},
        {"BackgroundIndexBeyondTheTableIsBlack",
         testkit::gifBytes(screen(3, 1, 7, "KRGB", {frame(0, 0, 1, 1, {1})})), "RKK"},
        {"NoTableAtAllWhiteBackground",
         testkit::gifShrinkGlobalTable(testkit::gifBytes(screen(3, 2, 1, "WRGB", {frame(1, 0, 1, 1, {0})})),
                                       0),
         "WKW/WWW"},
        // Indices 2 and 3 with a 2-entry table come out black.
        {"IndexBeyondTheTableIsBlack",
         testkit::gifShrinkGlobalTable(
             testkit::gifBytes(screen(4, 1, 0, "WRGB", {frame(0, 0, 4, 1, {0, 1, 2, 3})})), 2),
         "WRKK"},
        {"NoTableAtAllIsBlackOnWhite",
         testkit::gifShrinkGlobalTable(
             testkit::gifBytes(screen(3, 1, 0, "WRGB", {frame(0, 0, 2, 1, {0, 1})})), 0),
         "KKW"},
        {"Interlaced", testkit::gifBytes(screen(2, 10, 0, "WKRG", {interlaced})),
         "WK/KW/RG/GR/WW/KK/RR/GG/WG/KR"},
        {"TransparencyNotApplied", testkit::gifBytes(screen(2, 1, 0, "WKRG", {transparent})), "KR"},
        {"NoImageGivesTheBackground", testkit::gifBytes(screen(2, 1, 1, "WKRG", {})), "KK"},
    };
}

class GifDecode : public testing::TestWithParam<GifCase> {};

TEST_P(GifDecode, FollowsTheScreenRule) {
    const Picture picture = decoder::decodeBytes(GetParam().bytes, decoder::Format::Gif, Limits{});
    EXPECT_EQ(lettersOf(picture), GetParam().want);
}

TEST_P(GifDecode, EveryPrefixFailsCleanlyOrGivesTheDeclaredSize) {
    const GifCase& c = GetParam();
    // Bytes 6 to 9 hold the screen's width and height, low byte first: 2, 0, 10, 0 in the
    // Interlaced case, so 2 x 10. This is the screen's size, not an image's.
    const int width = c.bytes[6] | (c.bytes[7] << 8);
    const int height = c.bytes[8] | (c.bytes[9] << 8);
    EXPECT_EQ(fixtures::truncationSweep(c.bytes, decoder::Format::Gif, width, height), "");
}

INSTANTIATE_TEST_SUITE_P(Rule, GifDecode, testing::ValuesIn(gifCases()),
                         [](const testing::TestParamInfo<GifCase>& p) { return std::string(p.param.name); });

TEST(GifDecode, MissingTrailerAfterACompleteImageDecodes) {
    Bytes bytes = testkit::gifBytes(screen(2, 1, 0, "WKRG", {frame(0, 0, 2, 1, {1, 2})}));
    ASSERT_EQ(bytes.back(), 0x3b);
    bytes.pop_back();
    EXPECT_EQ(lettersOf(decoder::decodeBytes(bytes, decoder::Format::Gif, Limits{})), "KR");
}

// Offset of the first image descriptor in a file made by gifBytes without extensions.
size_t imageDescriptor(const Bytes& gif) {
    // Bit 7 of the flags byte announces a global table, and the low three bits n give 2^(n+1)
    // entries of 3 bytes. Four colours have n = 1, so 3 * (2 << 1) = 12 bytes. With the 6-byte
    // signature and 7-byte screen descriptor in front, the image descriptor is at 25.
    const size_t table = (gif[10] & 0x80) != 0 ? 3 * (size_t{2} << (gif[10] & 7)) : 0;
    const size_t at = 13 + table;
    // An extension block in front would put another byte here. The throw then fails the test,
    // because the damage functions run outside its try block.
    if (gif[at] != 0x2c) {
        throw std::runtime_error("no image descriptor");
    }
    return at;
}

TEST(GifDamage, FailsWithTextExceptionAndPrintsNothing) {
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // Image descriptor: 0x2c, left, top, width, height (2 bytes each, little-endian), flags.
    const std::vector<Row> rows = {
        {"signature", [](Bytes& b) { b[0] = 'J'; }},
        {"screen width 0", [](Bytes& b) { b[6] = b[7] = 0; }},
        {"image past the right edge", [](Bytes& b) { b[imageDescriptor(b) + 1] = 2; }},
        {"image past the bottom", [](Bytes& b) { b[imageDescriptor(b) + 3] = 1; }},
        {"image far outside", [](Bytes& b) { b[imageDescriptor(b) + 2] = 0xff; }},
        {"image width 0", [](Bytes& b) { b[imageDescriptor(b) + 5] = 0; }},
        {"image larger than the screen", [](Bytes& b) { b[imageDescriptor(b) + 6] = 0xff; }},
        {"code size 12", [](Bytes& b) { b[imageDescriptor(b) + 10] = 12; }},
        {"unknown record", [](Bytes& b) { b[imageDescriptor(b)] = 0x99; }},
        {"pixel data cut", [](Bytes& b) { b.resize(imageDescriptor(b) + 12); }},
        {"garbage pixel data",
         [](Bytes& b) {
             // Offset 10 is the code size and 11 the first data block's length; both stay, as do
             // the last two bytes. Adding 2 to i avoids subtracting from an unsigned size, which
             // could wrap.
             for (size_t i = imageDescriptor(b) + 12; i + 2 < b.size(); ++i) {
                 b[i] = 0xff;
             }
         }},
    };
    // The image fills the 4 x 2 screen, so a small shift pushes it out: left 2 gives 2 + 4 = 6 >
    // 4, top 1 gives 1 + 2 = 3 > 2. Without a local table the code size directly follows the
    // flags, at offset 10.
    const Bytes good =
        testkit::gifBytes(screen(4, 2, 0, "WKRG", {frame(0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0})}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = good;
        row.damage(bytes);
        bool threw = false;
        // The exception is caught inside the captured call, so the capture ends normally and its
        // text can be checked too. Any other exception type is not caught here and fails the test.
        const std::string err = fixtures::captureStderr([&] {
            try {
                decoder::decodeBytes(bytes, decoder::Format::Gif, Limits{});
            } catch (const CTextException&) {
                threw = true;
            }
        });
        EXPECT_TRUE(threw) << "have a picture, want CTextException";
        EXPECT_EQ(err, "");
    }
}

// The lone image is 1 x 1 while the screen is 40 x 30, so the limits have to be applied to the
// screen, which sets the picture's size.
TEST(GifLimits, RefusesOversizeScreensBeforeDecoding) {
    const Bytes bytes = testkit::gifBytes(screen(40, 30, 0, "WKRG", {frame(0, 0, 1, 1, {1})}));
    fixtures::expectLimitsOfA40x30Picture(bytes, decoder::Format::Gif);
}

} // namespace
