// SPDX-License-Identifier: GPL-2.0-or-later
// Metafile playback: WMF through libwmf, EMF through libemf2svg and the SVG rasteriser.
// Every metafile is built here, byte by byte.
//
//   ctest --test-dir build -R decoder_metafile_test --output-on-failure
//   build/tests/decoder_metafile_test --gtest_filter='WmfPlay.*'
//
// With METAFILE_SEED_DIR set, MetafileSeeds.Write writes the fixtures there as the fuzz
// seed corpus (one selector byte, 'W' or 'E', then the file).
//
// This program has no QGuiApplication, like the converter's batch mode: it checks that
// playback works without one.

#include <decoder/decoder.h>
#include <testkit/bytes.h>
#include <testkit/metafiles.h>
#include <testkit/raw_builders.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using decoder::Limits;
using decoder::Picture;
using testkit::Bytes;

using testkit::set32le;

// WMF parameters are 16-bit words, signed ones included.
void put16(Bytes& b, int value) {
    testkit::put16le(b, static_cast<uint32_t>(value) & 0xFFFF);
}

// ---- WMF ----------------------------------------------------------------------------

struct WmfBox {
    int left, top, right, bottom, unitsPerInch;
};

void wmfRecord(Bytes& b, int function, std::initializer_list<int> params) {
    testkit::put32le(b, static_cast<uint32_t>(3 + params.size()));
    put16(b, function);
    for (int p : params) {
        put16(b, p);
    }
}

/// A WMF that sets its window to (left, top, extX, extY) and fills the logical rectangle
/// (rl, rt)-(rr, rb) black with no outline (or, with penWidth, a solid black outline that
/// wide). With box, it starts with a placeable header.
Bytes wmfBytes(const WmfBox* box, int left, int top, int extX, int extY, int rl, int rt, int rr, int rb,
               bool withText = false, int penWidth = -1) {
    Bytes b;
    if (box != nullptr) {
        testkit::put32le(b, 0x9AC6CDD7);
        put16(b, 0);
        put16(b, box->left);
        put16(b, box->top);
        put16(b, box->right);
        put16(b, box->bottom);
        put16(b, box->unitsPerInch);
        testkit::put32le(b, 0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) {
            sum = static_cast<uint16_t>(sum ^ (b[i] | (b[i + 1] << 8)));
        }
        put16(b, sum);
    }
    const size_t header = b.size();
    put16(b, 1);            // in memory
    put16(b, 9);            // header words
    put16(b, 0x0300);       // version
    testkit::put32le(b, 0); // file size in words, set below
    put16(b, 2);            // objects
    testkit::put32le(b, 8); // largest record in words
    put16(b, 0);
    wmfRecord(b, 0x020B, {top, left});  // SetWindowOrg (y, x)
    wmfRecord(b, 0x020C, {extY, extX}); // SetWindowExt (y, x)
    wmfRecord(b, 0x02FC, {0, 0, 0, 0}); // CreateBrushIndirect: solid, black
    wmfRecord(b, 0x012D, {0});          // SelectObject
    if (penWidth < 0) {
        wmfRecord(b, 0x02FA, {5, 0, 0, 0, 0}); // CreatePenIndirect: PS_NULL
    } else {
        wmfRecord(b, 0x02FA, {0, penWidth, 0, 0, 0}); // CreatePenIndirect: solid, black
    }
    wmfRecord(b, 0x012D, {1});
    wmfRecord(b, 0x041B, {rb, rr, rt, rl}); // Rectangle (bottom, right, top, left)
    if (withText) {
        // TextOut "WW" at the window's centre, in the default font.
        wmfRecord(b, 0x0521, {2, 'W' | ('W' << 8), top + extY / 2, left + extX / 2});
    }
    wmfRecord(b, 0x0000, {}); // EOF
    set32le(b, header + 6, static_cast<uint32_t>((b.size() - header) / 2));
    return b;
}

/// 96 x 64 pixels (1440 twips to the inch); the black rectangle is the top-left 48 x 32.
Bytes placeableWmf() {
    const WmfBox box{0, 0, 1440, 960, 1440};
    return wmfBytes(&box, 0, 0, 1440, 960, 0, 0, 720, 480);
}

// ---- EMF ----------------------------------------------------------------------------

/// 96 x 48 pixels; the black rectangle is the top-left 48 x 24.
Bytes frameEmf() {
    return testkit::emfBytes({0, 0, 2540, 1270}, {0, 0, 48, 24});
}

/// frameEmf() with text (by default "WW") at (60, 30) in the default font.
Bytes textEmf(const std::string& text = "WW") {
    return testkit::emfBytes({0, 0, 2540, 1270}, {0, 0, 48, 24}, {testkit::EmfText{60, 30, text}});
}

// ---- helpers ------------------------------------------------------------------------

bool isWhite(const Picture& p, int x, int y) {
    const uint8_t* px = p.row(y) + 4 * x;
    return px[0] == 255 && px[1] == 255 && px[2] == 255;
}

size_t countNonWhite(const Picture& p, int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            n += isWhite(p, x, y) ? 0 : 1;
        }
    }
    return n;
}

// Metafiles are named by their path, never sniffed: the tests name the player.
Picture decode(decoder::Format format, const Bytes& bytes, const Limits& limits = {}) {
    return decoder::decodeBytes(std::span<const uint8_t>(bytes.data(), bytes.size()), format, limits);
}

const decoder::Format kWmf = decoder::Format::Wmf;
const decoder::Format kEmf = decoder::Format::Emf;

// Checks the rectangle (0, 0)-(rw, rh) is drawn and the rest of the picture is white,
// allowing one pixel of anti-aliasing along the rectangle's edges.
void expectRectangle(const Picture& p, int rw, int rh) {
    EXPECT_EQ(countNonWhite(p, 0, 0, rw - 1, rh - 1), size_t((rw - 1) * (rh - 1)))
        << "the rectangle's inside should be drawn";
    EXPECT_EQ(countNonWhite(p, rw + 1, 0, p.width, p.height), 0u) << "right of the rectangle";
    EXPECT_EQ(countNonWhite(p, 0, rh + 1, p.width, p.height), 0u) << "below the rectangle";
    const uint8_t* inside = p.row(rh / 2) + 4 * (rw / 2);
    EXPECT_LT(inside[0] + inside[1] + inside[2], 3 * 64) << "the fill is black";
    EXPECT_EQ(inside[3], 255);
}

// ---- size and placement -------------------------------------------------------------

TEST(WmfPlay, PlaceableFileShowsItsBoundingBox) {
    const Picture p = decode(kWmf, placeableWmf());
    ASSERT_EQ(p.width, 96);
    ASSERT_EQ(p.height, 64);
    ASSERT_EQ(p.pixels.size(), size_t{96} * 64 * 4);
    expectRectangle(p, 48, 32);
}

TEST(WmfPlay, BoundingBoxAwayFromTheOriginFollowsTheWindow) {
    // Logical coordinates around (1000, 2000); the rectangle covers the left half.
    const WmfBox box{1000, 2000, 1576, 2288, 576}; // 1 inch = 576 units: 96 x 48 pixels
    const Picture p = decode(kWmf, wmfBytes(&box, 1000, 2000, 576, 288, 1000, 2000, 1288, 2288));
    ASSERT_EQ(p.width, 96);
    ASSERT_EQ(p.height, 48);
    expectRectangle(p, 48, 48);
}

TEST(WmfPlay, SizeFromThePlaceableHeader) {
    struct Row {
        const char* name;
        WmfBox box;
        int width, height;
        bool text = false;
    };
    const Row rows[] = {
        {"1440 twips", {0, 0, 1440, 960, 1440}, 96, 64},
        {"rounded to nearest", {0, 0, 1000, 1000, 2540}, 38, 38},
        {"width 0 becomes 320", {0, 0, 0, 960, 1440}, 320, 64},
        {"negative width becomes 320", {500, 0, 100, 960, 1440}, 320, 64},
        {"height 0 becomes 200", {0, 0, 1440, 0, 1440}, 96, 200},
        {"both not positive", {0, 10, 0, 5, 1440}, 320, 200},
        // Found by fuzzing: a box that rounds to 0 pixels once stretched a fraction of a
        // point over 320 pixels and crashed the player's text drawing.
        {"width under one pixel becomes 320, with text", {0, 0, 5, 960, 1440}, 320, 64, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Picture p = decode(kWmf, wmfBytes(&row.box, 0, 0, 1440, 960, 0, 0, 720, 480, row.text));
        EXPECT_EQ(p.width, row.width);
        EXPECT_EQ(p.height, row.height);
        EXPECT_GT(countNonWhite(p, 0, 0, p.width, p.height), 0u);
    }
}

TEST(WmfPlay, FileWithoutPlaceableHeaderIs320By200) {
    const Picture p = decode(kWmf, wmfBytes(nullptr, 0, 0, 1440, 960, 0, 0, 720, 480));
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 200);
    EXPECT_GT(countNonWhite(p, 0, 0, p.width, p.height), 0u);
}

// The player draws a wide outline in time that grows with the pen's width (a 76-byte file
// with a pen 45154 units wide took 20 s): a pen wider than twice the picture's diagonal is
// drawn that wide, which covers the picture just the same as any wider one.
TEST(WmfPlay, PenWiderThanThePictureCoversItAsAnyWiderOne) {
    const WmfBox box{0, 0, 1440, 960, 1440}; // 96 x 64 pixels
    const auto outlined = [&](int penWidth) {
        return decode(kWmf, wmfBytes(&box, 0, 0, 1440, 960, 600, 400, 840, 560, false, penWidth));
    };
    const Picture widest = outlined(2880);
    EXPECT_EQ(outlined(32000).pixels, widest.pixels);
    EXPECT_EQ(countNonWhite(widest, 0, 0, widest.width, widest.height), size_t{96} * 64);
    // A pen narrower than the picture is drawn as it is.
    const Picture narrow = outlined(30);
    EXPECT_LT(countNonWhite(narrow, 0, 0, narrow.width, narrow.height), size_t{96} * 64);
}

TEST(WmfPlay, TextIsDrawnWithTheSystemFont) {
    const WmfBox box{0, 0, 1440, 960, 1440};
    const Picture p = decode(kWmf, wmfBytes(&box, 0, 0, 1440, 960, 0, 0, 10, 10, true));
    // The rectangle is tiny; the text near the centre brings in the rest of the points.
    EXPECT_GT(countNonWhite(p, 20, 20, p.width, p.height), 0u);
}

TEST(EmfPlay, FrameGivesTheSizeAt96Dpi) {
    const Picture p = decode(kEmf, frameEmf());
    ASSERT_EQ(p.width, 96);
    ASSERT_EQ(p.height, 48);
    ASSERT_EQ(p.pixels.size(), size_t{96} * 48 * 4);
    expectRectangle(p, 48, 24);
}

TEST(EmfPlay, FrameAwayFromTheOriginIsCutOut) {
    // The frame starts 1/4 inch (24 pixels) right and down; the rectangle starts there too.
    const Picture p = decode(kEmf, testkit::emfBytes({635, 635, 635 + 2540, 635 + 1270}, {24, 24, 72, 48}));
    ASSERT_EQ(p.width, 96);
    ASSERT_EQ(p.height, 48);
    expectRectangle(p, 48, 24);
}

TEST(EmfPlay, SizeFromTheFrame) {
    struct Row {
        const char* name;
        int left, top, right, bottom;
        int width, height;
    };
    const Row rows[] = {
        {"1 x 1/2 inch", 0, 0, 2540, 1270, 96, 48},
        {"1 mm rounds to 4 pixels", 0, 0, 100, 100, 4, 4},
        {"width 0 becomes 320", 0, 0, 0, 1270, 320, 48},
        {"negative height becomes 200", 0, 1270, 2540, 0, 96, 200},
        {"empty frame", 7, 7, 7, 7, 320, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Picture p =
            decode(kEmf, testkit::emfBytes({row.left, row.top, row.right, row.bottom}, {0, 0, 48, 24}));
        EXPECT_EQ(p.width, row.width);
        EXPECT_EQ(p.height, row.height);
        EXPECT_GT(countNonWhite(p, 0, 0, p.width, p.height), 0u);
    }
}

TEST(EmfPlay, HeaderDescriptionIsIgnoredWhereverItPoints) {
    // Found by fuzzing: the converter read a description that ran past the header.
    const uint32_t rows[][2] = {{1000, 80}, {4, 0xFFFFFFF0}, {0xFFFFFFFF, 88}, {2, 84}};
    for (const auto& [length, offset] : rows) {
        SCOPED_TRACE("description of " + std::to_string(length) + " at " + std::to_string(offset));
        Bytes emf = frameEmf();
        set32le(emf, 60, length);
        set32le(emf, 64, offset);
        const Picture p = decode(kEmf, emf);
        EXPECT_EQ(p.width, 96);
        expectRectangle(p, 48, 24);
    }
}

TEST(EmfPlay, TextWithoutGuiApplicationIsLeftOutAndTheRestDrawn) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "this program must run without a QGuiApplication";
    const Picture p = decode(kEmf, textEmf());
    ASSERT_EQ(p.width, 96);
    expectRectangle(p, 48, 24);
}

// ---- limits -------------------------------------------------------------------------

TEST(MetafileLimits, RefusesPicturesAbove2To28PixelsAndTheCallersLimits) {
    struct Row {
        const char* name;
        decoder::Format format;
        Bytes bytes;
        Limits limits;
    };
    const WmfBox huge{-32768, -32768, 32767, 32767, 1}; // 6 million pixels a side
    Limits narrow;
    narrow.maxWidth = 50;
    Limits few;
    few.maxPixels = 1000;
    Limits shortInput;
    shortInput.maxInputBytes = 16;
    const Row rows[] = {
        {"wmf above 2^28", kWmf, wmfBytes(&huge, 0, 0, 10, 10, 0, 0, 5, 5), {}},
        {"emf above 2^28",
         kEmf,
         testkit::emfBytes({0, 0, 2540 * 200, 2540 * 200}, {0, 0, 5, 5}),
         {}}, // 19200^2
        {"wmf over maxWidth", kWmf, placeableWmf(), narrow},
        {"emf over maxPixels", kEmf, frameEmf(), few},
        {"wmf fallback over maxPixels", kWmf, wmfBytes(nullptr, 0, 0, 9, 9, 0, 0, 5, 5), few},
        {"emf over maxInputBytes", kEmf, frameEmf(), shortInput},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            decode(row.format, row.bytes, row.limits);
            ADD_FAILURE() << "have a picture, want CTextException";
        } catch (const CTextException& e) {
            EXPECT_EQ(e.code(), decoder::kErrorTooLarge) << e.message();
        }
    }
}

// ---- damaged files ------------------------------------------------------------------

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                             0,    0,   0,   1,   0,    0,    0,    1,    8, 2, 0, 0,  0,   0,   0,   0};

Bytes withU32(Bytes b, size_t at, uint32_t value) {
    set32le(b, at, value);
    return b;
}

Bytes withU16(Bytes b, size_t at, int value) {
    b[at] = static_cast<uint8_t>(value & 0xFF);
    b[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    return b;
}

Bytes cut(Bytes b, size_t length) {
    b.resize(length);
    return b;
}

TEST(MetafileDamage, FailsWithTextExceptionAndNothingOnStderr) {
    struct Row {
        const char* name;
        decoder::Format format;
        Bytes bytes;
    };
    const Bytes wmf = placeableWmf();
    const Bytes emf = frameEmf();
    const size_t firstWmfRecord = 22 + 18;
    const size_t firstEmfRecord = 88;
    const Row rows[] = {
        {"png bytes as wmf", kWmf, kPngSignature},
        {"png bytes as emf", kEmf, kPngSignature},
        {"empty wmf", kWmf, {}},
        {"empty emf", kEmf, {}},
        {"wmf header only", kWmf, cut(wmf, firstWmfRecord)},
        {"wmf without eof record", kWmf, cut(wmf, wmf.size() - 6)},
        {"wmf cut inside a record", kWmf, cut(wmf, wmf.size() - 9)},
        {"wmf record of 0 words", kWmf, withU32(wmf, firstWmfRecord, 0)},
        {"wmf record past the end", kWmf, withU32(wmf, firstWmfRecord, 0x7FFFFFFF)},
        {"wmf 0 units per inch", kWmf, withU16(wmf, 14, 0)},
        {"wmf header words 8", kWmf, withU16(wmf, 22 + 2, 8)},
        {"wmf version 0x0200", kWmf, withU16(wmf, 22 + 4, 0x0200)},
        {"emf without signature", kEmf, withU32(emf, 40, 0)},
        {"emf header record too short", kEmf, withU32(emf, 4, 80)},
        {"emf record size 0", kEmf, withU32(emf, firstEmfRecord + 4, 0)},
        {"emf record size not a multiple of 4", kEmf, withU32(emf, firstEmfRecord + 4, 22)},
        {"emf record past the end", kEmf, withU32(emf, firstEmfRecord + 4, 0xFFFFFFF0)},
        {"emf second header", kEmf, withU32(emf, firstEmfRecord, 1)},
        {"emf without eof record", kEmf, cut(emf, emf.size() - 20)},
        {"emf reference device 0 mm", kEmf, withU32(emf, 80, 0)},
        {"emf reference device negative pixels", kEmf, withU32(emf, 76, 0xFFFFFF00)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        try {
            decode(row.format, row.bytes);
            ADD_FAILURE() << "have a picture, want CTextException";
        } catch (const CTextException& e) {
            EXPECT_FALSE(e.message().empty());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// The player trusts a record's size: a record too short for its fields is refused by our
// own walk before the player reads past it (it once read a 12-byte STRETCHBLT's 108 bytes
// of fields).
TEST(MetafileDamage, RecordsTooShortForTheirFieldsAreRefusedBeforeThePlayer) {
    const Bytes emf = frameEmf();
    const size_t firstEmfRecord = 88;
    struct Row {
        const char* name;
        Bytes bytes;
        const char* want;
    };
    const Row rows[] = {
        {"stretchblt of a few bytes", withU32(emf, firstEmfRecord, 77), "shorter than its fields"},
        {"polyline of a few bytes", withU32(emf, firstEmfRecord, 4), "shorter than its fields"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            decode(kEmf, row.bytes);
            ADD_FAILURE() << "have a picture, want CTextException";
        } catch (const CTextException& e) {
            EXPECT_NE(e.message().find(row.want), std::string::npos) << e.message();
        }
    }
}

// frameEmf() with a CREATEDIBPATTERNBRUSHPT record after its header: an 8 x 8 bitmap of
// one bit a pixel (a two-colour table, then 8 rows of 4 bytes). change edits the record.
Bytes emfWithPatternBrush(const std::function<void(Bytes&)>& change = {}) {
    Bytes record;
    for (const uint32_t v : {94u, 112u, 2u, 0u, 32u, 48u, 80u, 32u}) { // type, size, handle, usage,
        testkit::put32le(record, v);                                   // header at 32 (48), bits at 80 (32)
    }
    for (const uint32_t v : {40u, 8u, 8u}) { // BITMAPINFOHEADER: size, width, height
        testkit::put32le(record, v);
    }
    testkit::put16le(record, 1);                                               // planes
    testkit::put16le(record, 1);                                               // bits a pixel
    for (const uint32_t v : {0u, 32u, 0u, 0u, 0u, 0u, 0x000000u, 0xFFFFFFu}) { // ..., colour table
        testkit::put32le(record, v);
    }
    record.insert(record.end(), 32, 0xAA);
    if (change) {
        change(record);
    }
    Bytes emf = frameEmf();
    emf.insert(emf.begin() + 88, record.begin(), record.end());
    emf[56] = 3; // handles: the brush takes handle 2
    return emf;
}

// The player reads a record's bitmap by its header: a bitmap whose header is not where its
// record says, or whose bits or colour table are short, is refused before the player sees
// it (a brush whose header was its record's own first bytes had it read past its buffers).
TEST(MetafileDamage, BrokenBitmapsAreRefusedBeforeThePlayer) {
    const Picture good = decode(kEmf, emfWithPatternBrush());
    EXPECT_EQ(good.width, 96);
    struct Row {
        const char* name;
        size_t at; // a 32-bit field of the record
        uint32_t value;
    };
    const Row rows[] = {
        {"header at the record's start", 16, 0},
        {"header shorter than its size field", 20, 10},
        {"bits at the record's start", 24, 0},
        {"bits shorter than the rows", 28, 16},
        {"header past the record", 16, 100},
        {"a colour table of 2^16 entries", 32 + 32, 65536},
        {"width 0", 32 + 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            decode(kEmf, emfWithPatternBrush([&](Bytes& r) { set32le(r, row.at, row.value); }));
            ADD_FAILURE() << "have a picture, want CTextException";
        } catch (const CTextException& e) {
            EXPECT_NE(e.message().find("broken bitmap"), std::string::npos) << e.message();
        }
    }
}

TEST(MetafileDamage, EveryPrefixFailsCleanlyOrKeepsTheDeclaredSize) {
    struct Row {
        const char* name;
        decoder::Format format;
        Bytes bytes;
        int width, height;
    };
    const WmfBox box{0, 0, 1440, 960, 1440};
    const Row rows[] = {
        {"placeable wmf", kWmf, placeableWmf(), 96, 64},
        {"wmf with text", kWmf, wmfBytes(&box, 0, 0, 1440, 960, 0, 0, 10, 10, true), 96, 64},
        {"emf", kEmf, frameEmf(), 96, 48},
        {"emf with text", kEmf, textEmf(), 96, 48},
    };
    for (const Row& row : rows) {
        for (size_t length = 0; length < row.bytes.size(); ++length) {
            SCOPED_TRACE(std::string(row.name) + " cut to " + std::to_string(length));
            try {
                const Picture p = decode(row.format, cut(row.bytes, length));
                EXPECT_EQ(p.width, row.width);
                EXPECT_EQ(p.height, row.height);
            } catch (const CTextException&) {
            }
        }
    }
}

// ---- the SVG the EMF player makes ------------------------------------------------

TEST(SvgRaster, TextCannotSmuggleInAFileImage) {
    // The SVG converter wraps text in CDATA without escaping "]]>", so text can carry markup.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "metafile_test_smuggled.bmp";
    // A black picture that would show if the player loaded it.
    ASSERT_TRUE(testkit::writeFile(file.string(), testkit::bmpBytes(1, 1, 24, {0x000000})));
    const Picture p = decode(kEmf, textEmf("]]></text><image x=\"0\" y=\"0\" width=\"960\" height=\"960\" "
                                           "xlink:href=\"" +
                                           file.string() + "\"/><text><![CDATA["));
    std::filesystem::remove(file);
    ASSERT_EQ(p.width, 96);
    expectRectangle(p, 48, 24);
}

// ---- seed corpus --------------------------------------------------------------------

TEST(MetafileSeeds, Write) {
    const char* dir = std::getenv("METAFILE_SEED_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "set METAFILE_SEED_DIR to write the fuzz seeds";
    }
    const WmfBox box{0, 0, 1440, 960, 1440};
    const std::pair<const char*, Bytes> seeds[] = {
        {"W_placeable.wmf", placeableWmf()},
        {"W_plain.wmf", wmfBytes(nullptr, 0, 0, 1440, 960, 0, 0, 720, 480)},
        {"W_text.wmf", wmfBytes(&box, 0, 0, 1440, 960, 0, 0, 10, 10, true)},
        {"E_frame.emf", frameEmf()},
        {"E_text.emf", textEmf()},
    };
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
        out.put(name[0]);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

} // namespace
