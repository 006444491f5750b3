// SPDX-License-Identifier: GPL-2.0-or-later
// The PNG fast path (libdeflate and our own filters) held against libpng's path on the
// same bytes: the same pixels for every layout it takes, and for every file it must leave
// alone (damaged or unusual) the same outcome as before. Run by hand:
// build/tests/decoder_png_fast_test
#include "png_fast.h"
#include "png_routes.h"
#include "test_util.h"

#include <decoder/text_exception.h>

#include <testkit/lib_encoders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

using decoder::Limits;
using decoder::Picture;
using decoder::PngRoute;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- writing PNGs byte by byte, with the filters and chunks a case asks for ----

void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

void putChunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, static_cast<uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(data.size() + 4))));
}

int channelsOf(int colorType) {
    static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    return kChannels[colorType];
}

uint8_t paethOf(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<uint8_t>(a);
    }
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

struct Layout {
    uint32_t width = 1;
    uint32_t height = 1;
    int colorType = 2;
    int depth = 8;

    size_t pixelBytes() const {
        return std::max<size_t>(1, static_cast<size_t>(channelsOf(colorType) * depth / 8));
    }
    size_t rowBytes() const {
        return (size_t{width} * static_cast<size_t>(channelsOf(colorType) * depth) + 7) / 8;
    }
};

// Stored rows (rowBytes each) filtered row by row with filters[y % size], each after its
// filter byte: the bytes a zlib stream of the image data holds.
Bytes filterRows(const Layout& layout, const Bytes& rows, const std::vector<int>& filters) {
    const size_t n = layout.rowBytes();
    const size_t bpp = layout.pixelBytes();
    Bytes out;
    const Bytes zero(n, 0);
    for (size_t y = 0; y < layout.height; ++y) {
        const uint8_t* row = rows.data() + y * n;
        const uint8_t* prev = y > 0 ? row - n : zero.data();
        const int filter = filters[y % filters.size()];
        out.push_back(static_cast<uint8_t>(filter));
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = prev[i];
            const int c = i >= bpp ? prev[i - bpp] : 0;
            const int predictor = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? paethOf(a, b, c)
                                                : 0;
            out.push_back(static_cast<uint8_t>(row[i] - predictor));
        }
    }
    return out;
}

Bytes zlibOf(const Bytes& raw, int windowBits = 15, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<uint8_t*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Chunk {
    const char* type;
    Bytes data;
};

// A whole PNG without interlacing: the header, the chunks given, the stream in idatPieces
// IDAT chunks, the end.
Bytes pngFile(const Layout& layout, const std::vector<Chunk>& before, const Bytes& stream,
              size_t idatPieces = 1) {
    Bytes out = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    Bytes header;
    put32(header, layout.width);
    put32(header, layout.height);
    header.push_back(static_cast<uint8_t>(layout.depth));
    header.push_back(static_cast<uint8_t>(layout.colorType));
    header.push_back(0);
    header.push_back(0);
    header.push_back(0); // no interlacing
    putChunk(out, "IHDR", header);
    for (const Chunk& c : before) {
        putChunk(out, c.type, c.data);
    }
    const size_t piece = (stream.size() + idatPieces - 1) / idatPieces;
    for (size_t at = 0; at < stream.size(); at += piece) {
        putChunk(out, "IDAT",
                 Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece))));
    }
    putChunk(out, "IEND", {});
    return out;
}

// Samples that make every filter and every Paeth choice happen: noise in some rows, a few
// repeated values (ties) in others, whole bytes for packed depths.
Bytes sampleRows(const Layout& layout, uint32_t seed) {
    Bytes rows(layout.rowBytes() * layout.height);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < rows.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const size_t y = i / layout.rowBytes();
        const auto noise = static_cast<uint8_t>(state >> 24);
        rows[i] = y % 3 == 1 ? static_cast<uint8_t>((noise & 3) * 85) : noise;
    }
    if (layout.colorType == 3 && layout.depth == 8) {
        for (uint8_t& index : rows) {
            index = static_cast<uint8_t>(index % 6); // mostly inside a palette of 4, some past it
        }
    }
    return rows;
}

Bytes palette(size_t entries) {
    Bytes out;
    for (size_t i = 0; i < entries; ++i) {
        out.push_back(static_cast<uint8_t>(37 * i + 5));
        out.push_back(static_cast<uint8_t>(255 - 11 * i));
        out.push_back(static_cast<uint8_t>(90 + 7 * i));
    }
    return out;
}

// ---- both routes, compared ----

using pngroutes::Outcome;

Outcome wholePicture(const Bytes& bytes, PngRoute route, const Limits& limits = {}) {
    return pngroutes::whole(decoder::Bytes(bytes), limits, route);
}

// Streamed, with each band checked to follow the ones before.
Outcome streamedRows(const Bytes& bytes, PngRoute route, const Limits& limits = {}) {
    return pngroutes::streamed(decoder::Bytes(bytes), limits, route,
                               [](size_t expected, size_t had) { EXPECT_EQ(expected, had); });
}

bool fastPathTakes(const Bytes& bytes, const Limits& limits = {}) {
    return decoder::pngfast::inflatePng(decoder::Bytes(bytes), limits).has_value();
}

// Both entry points give on the fast route exactly what libpng's route gives.
void expectSameAsLibpng(const Bytes& bytes, const Limits& limits = {}) {
    const Outcome whole = wholePicture(bytes, PngRoute::Fast, limits);
    EXPECT_EQ(whole, wholePicture(bytes, PngRoute::LibpngOnly, limits)) << "whole picture";
    EXPECT_EQ(streamedRows(bytes, PngRoute::Fast, limits), streamedRows(bytes, PngRoute::LibpngOnly, limits))
        << "streamed rows";
}

// ---- files the fast path takes ----

struct LayoutCase {
    const char* name;
    Layout layout;
    std::vector<Chunk> before;
};

std::vector<LayoutCase> layoutCases() {
    std::vector<LayoutCase> cases;
    const uint32_t widths[] = {1, 7, 13, 64};
    const struct {
        int colorType;
        int depth;
    } kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                 {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    static std::vector<std::string> names; // the cases keep pointers to their names
    names.reserve(std::size(kinds) * std::size(widths) * 2);
    for (const auto& kind : kinds) {
        for (uint32_t width : widths) {
            for (int transparency = 0; transparency < 2; ++transparency) {
                LayoutCase c{nullptr, {width, 11, kind.colorType, kind.depth}, {}};
                if (kind.colorType == 3) {
                    // A full table for small depths; 4 entries for 8 bits, so that indices
                    // past the table (black) and past the alpha table (opaque) occur.
                    c.before.push_back({"PLTE", palette(kind.depth == 8 ? 4 : size_t{1} << kind.depth)});
                    if (transparency != 0) {
                        c.before.push_back({"tRNS", kind.depth == 1 ? Bytes{0, 128} : Bytes{0, 128, 255}});
                    }
                } else if (transparency != 0) {
                    // A key colour on grey or RGB: libpng's path keeps alpha 255.
                    if (kind.colorType == 0) {
                        c.before.push_back({"tRNS", {0, 1}});
                    } else if (kind.colorType == 2) {
                        c.before.push_back({"tRNS", {0, 1, 0, 2, 0, 3}});
                    } else {
                        continue; // types with alpha have no tRNS
                    }
                }
                names.push_back("type" + std::to_string(kind.colorType) + "_depth" +
                                std::to_string(kind.depth) + "_width" + std::to_string(width) +
                                (transparency != 0 ? "_trns" : ""));
                c.name = names.back().c_str();
                cases.push_back(c);
            }
        }
    }
    return cases;
}

TEST(PngFastPath, EveryLayoutAndFilterGivesLibpngsPixels) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        const Bytes rows = sampleRows(c.layout, c.layout.width);
        // Each filter once on the first row (where the row above is zeros) and on later rows.
        for (int shift = 0; shift < 5; ++shift) {
            SCOPED_TRACE("filters from " + std::to_string(shift));
            const std::vector<int> filters = {shift, (shift + 1) % 5, (shift + 2) % 5, (shift + 3) % 5,
                                              (shift + 4) % 5};
            const Bytes bytes = pngFile(c.layout, c.before, zlibOf(filterRows(c.layout, rows, filters)));
            ASSERT_TRUE(fastPathTakes(bytes));
            expectSameAsLibpng(bytes);
        }
    }
}

TEST(PngFastPath, PicturesOfManyBandsAndOtherStreamsGiveLibpngsPixels) {
    struct Row {
        const char* name;
        Layout layout;
        std::vector<Chunk> before;
        size_t idatPieces;
        int windowBits;
    };
    const std::vector<Row> rows = {
        // About 1 MiB a band: 4 bytes a pixel out makes three bands, grey bytes two.
        {"rgb over bands", {700, 800, 2, 8}, {}, 1, 15},
        {"rgba over bands", {600, 900, 6, 8}, {}, 1, 15},
        {"grey over bands", {1100, 1500, 0, 8}, {}, 1, 15},
        {"many image data chunks", {50, 40, 2, 8}, {}, 9, 15},
        {"ancillary chunks before the data",
         {30, 20, 6, 8},
         {{"gAMA", {0, 0, 0xb1, 0x8f}}, {"tEXt", {'a', 0, 'b'}}, {"sRGB", {0}}, {"prIv", {1, 2, 3}}},
         1,
         15},
        // A stream declaring a 512-byte window that the rows fit in.
        {"small window, rows inside it", {10, 10, 2, 8}, {}, 1, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes stored = sampleRows(row.layout, 7);
        const Bytes bytes = pngFile(
            row.layout, row.before,
            zlibOf(filterRows(row.layout, stored, {4, 1, 2, 3, 0, 4, 4}), row.windowBits), row.idatPieces);
        ASSERT_TRUE(fastPathTakes(bytes));
        expectSameAsLibpng(bytes);
    }
}

// ---- files left to libpng ----

Layout smallLayout() {
    return {12, 9, 2, 8};
}

Bytes smallStored() {
    return sampleRows(smallLayout(), 3);
}

Bytes smallStream() {
    return zlibOf(filterRows(smallLayout(), smallStored(), {0, 1, 2, 3, 4}));
}

Bytes smallFile() {
    return pngFile(smallLayout(), {}, smallStream());
}

TEST(PngFastPath, DamagedOrUnusualFilesAreLeftToLibpngAndEndAsBefore) {
    const Layout layout = smallLayout();
    const Bytes raw = filterRows(layout, smallStored(), {0, 1, 2, 3, 4});
    const Bytes stream = smallStream();
    struct Row {
        const char* name;
        Bytes bytes;
    };
    Bytes badIdatCrc = smallFile();
    badIdatCrc[fixtures::findPngChunk(badIdatCrc, "IDAT") + 10] ^= 0x40;
    Bytes badAncillaryCrc = pngFile(layout, {{"tEXt", {'k', 0, 'v'}}}, stream);
    badAncillaryCrc[fixtures::findPngChunk(badAncillaryCrc, "tEXt") + 11] ^= 1;
    Bytes badAdler = stream;
    badAdler.back() ^= 0x01;
    Bytes extraInStream = stream;
    extraInStream.push_back(0);
    Bytes badFilter = raw;
    badFilter[(layout.rowBytes() + 1) * 4] = 5;
    Bytes unfinished = zlibOf(raw);
    unfinished.resize(unfinished.size() - 6); // no final block end, no checksum
    Bytes cutFile = smallFile();
    cutFile.resize(fixtures::findPngChunk(cutFile, "IDAT") + 8 + stream.size() / 2);
    Bytes extraIdat = smallFile();
    {
        Bytes chunk;
        putChunk(chunk, "IDAT", {1, 2, 3});
        const size_t end = fixtures::findPngChunk(extraIdat, "IEND");
        extraIdat.insert(extraIdat.begin() + static_cast<std::ptrdiff_t>(end), chunk.begin(), chunk.end());
    }
    const Bytes shortRows(raw.begin(), raw.end() - static_cast<std::ptrdiff_t>(layout.rowBytes() + 1));
    Bytes longRows = raw;
    longRows.insert(longRows.end(), raw.begin(),
                    raw.begin() + static_cast<std::ptrdiff_t>(layout.rowBytes() + 1));
    const Layout palette2{12, 9, 3, 2};
    const Bytes paletteStream = zlibOf(filterRows(palette2, sampleRows(palette2, 5), {0}));
    const Layout grey{12, 9, 0, 8};
    const Bytes greyStream = zlibOf(filterRows(grey, sampleRows(grey, 4), {2}));
    const Layout rgba{12, 9, 6, 8};
    const Bytes rgbaStream = zlibOf(filterRows(rgba, sampleRows(rgba, 4), {3}));
    const Layout wide{200, 100, 2, 8};
    testkit::PngFixture adam7{9, 9, 2, 8, {}, {}, {}, true};
    adam7.samples.resize(9 * 9 * 3, 200);
    const Bytes interlaced = testkit::pngBytes(adam7);
    const Bytes wideRaw = filterRows(wide, sampleRows(wide, 9), {1, 4});

    const std::vector<Row> rows = {
        {"sound, as a check on the fixtures below", smallFile()},
        {"image data crc", badIdatCrc},
        {"ancillary chunk crc (libpng skips the chunk)", badAncillaryCrc},
        {"wrong adler32 (libpng does not check it)", pngFile(layout, {}, badAdler)},
        {"data after the stream's end", pngFile(layout, {}, extraInStream)},
        {"an image data chunk after the stream's end", extraIdat},
        {"unknown filter", pngFile(layout, {}, zlibOf(badFilter))},
        {"stream without its end", pngFile(layout, {}, unfinished)},
        {"file cut inside the image data", cutFile},
        {"stream one row short", pngFile(layout, {}, zlibOf(shortRows))},
        {"stream one row long", pngFile(layout, {}, zlibOf(longRows))},
        {"empty stream", pngFile(layout, {}, zlibOf({}))},
        {"interlaced", interlaced},
        {"unknown critical chunk", pngFile(layout, {{"QQQQ", {1}}}, stream)},
        {"palette in a grey picture", pngFile(grey, {{"PLTE", palette(2)}}, greyStream)},
        {"palette picture without palette", pngFile(palette2, {}, paletteStream)},
        {"palette longer than the depth allows", pngFile(palette2, {{"PLTE", palette(5)}}, paletteStream)},
        {"transparency longer than the palette",
         pngFile(palette2, {{"PLTE", palette(2)}, {"tRNS", {1, 2, 3}}}, paletteStream)},
        {"transparency before the palette",
         pngFile(palette2, {{"tRNS", {1}}, {"PLTE", palette(4)}}, paletteStream)},
        {"transparency in an RGBA picture", pngFile(rgba, {{"tRNS", {0, 1, 0, 2, 0, 3}}}, rgbaStream)},
        {"small window the rows do not fit in", pngFile(wide, {}, zlibOf(wideRaw, 9))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fastPathTakes(row.bytes), &row == &rows.front());
        expectSameAsLibpng(row.bytes);
    }
    // A few of them, by what libpng's route makes of them: still decoded, or refused.
    EXPECT_TRUE(wholePicture(pngFile(layout, {}, badAdler), PngRoute::Fast).ok);
    EXPECT_TRUE(wholePicture(interlaced, PngRoute::Fast).ok);
    EXPECT_FALSE(wholePicture(badIdatCrc, PngRoute::Fast).ok);
    EXPECT_FALSE(wholePicture(pngFile(layout, {}, zlibOf(shortRows)), PngRoute::Fast).ok);
    EXPECT_FALSE(wholePicture(pngFile(layout, {}, zlibOf(badFilter)), PngRoute::Fast).ok);
}

TEST(PngFastPath, MemoryBudgetCountsTheInflatedRowsAndOtherwiseLeavesTheFileToLibpng) {
    const Layout layout{64, 64, 2, 8};
    const Bytes bytes = pngFile(layout, {}, zlibOf(filterRows(layout, sampleRows(layout, 1), {4})));
    const uint64_t picture = 64 * 64 * 4;
    const uint64_t inflated = (layout.rowBytes() + 1) * 64;
    Limits roomy;
    roomy.memoryBudget = picture + inflated;
    EXPECT_TRUE(fastPathTakes(bytes, roomy));
    Limits tight;
    tight.memoryBudget = picture + inflated - 1;
    EXPECT_FALSE(fastPathTakes(bytes, tight));
    const Outcome decoded = wholePicture(bytes, PngRoute::Fast, tight);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded, wholePicture(bytes, PngRoute::LibpngOnly, roomy));
    // Over the limits, both routes refuse alike.
    Limits narrow;
    narrow.maxWidth = 63;
    EXPECT_FALSE(fastPathTakes(bytes, narrow));
    expectSameAsLibpng(bytes, narrow);
}

TEST(PngFastPath, AStreamTooShortForItsRowsAllocatesNothing) {
    // A tiny file declaring 16384 x 16384 RGB (768 MiB of rows, over the fast path's cap)
    // and 8192 x 8192 grey (64 MiB, under it, but more than 1032 times its stream).
    const Bytes stream = zlibOf(Bytes(100, 0));
    EXPECT_FALSE(fastPathTakes(pngFile({16384, 16384, 2, 8}, {}, stream)));
    EXPECT_FALSE(fastPathTakes(pngFile({8192, 8192, 0, 8}, {}, stream)));
}

} // namespace
