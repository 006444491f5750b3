// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/bombs.h>
#include <testkit/metafiles.h>
#include <testkit/raw_builders.h>

#include <array>
#include <cstring>
#include <initializer_list>

namespace testkit {
namespace {

// Builds small picture files byte by byte in seven formats, most with headers that declare far
// more pixels than their data supplies. The local helpers frame and checksum PNG chunks and size
// WMF records. The builders append fields in file order, so lengths, offsets and checksums depend
// on what the buffer already holds. PICT, EMF and BMP output is finished by pictV2, emfBytes and
// bmpRawData. tinyBombs collects the results at fixed sizes, all but the TIFF.
uint32_t crc32(const uint8_t* p, size_t n) {
    // Built once, on the first call. 0xEDB88320 is the CRC-32 polynomial with its bits reversed,
    // which is why the shifts go right.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes change the result; PNG also requires the
    // final inversion.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// The length field counts the data alone, while the CRC covers type and data but not the length,
// hence start is taken after the length is written. type must have at least four characters.
void pngChunk(Bytes& b, const char* type, const Bytes& data) {
    put32be(b, static_cast<uint32_t>(data.size()));
    const size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put32be(b, crc32(b.data() + start, b.size() - start));
}

// WMF parameters are 16-bit words, signed ones included.
void put16s(Bytes& b, int value) {
    put16le(b, static_cast<uint32_t>(value) & 0xFFFF);
}

// A record's size is in 16-bit words and includes its own header: two words of size and one of
// function. Four parameters thus give 7 words, or 14 bytes. Parameters are written in the order
// given, so callers pass them in file order.
void wmfRecord(Bytes& b, int function, std::initializer_list<int> params) {
    put32le(b, static_cast<uint32_t>(3 + params.size()));
    put16s(b, function);
    for (int p : params) {
        put16s(b, p);
    }
}

} // namespace

Bytes pngDeclaring(uint32_t side, bool interlaced) {
    Bytes b = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    Bytes header;
    put32be(header, side);
    put32be(header, side);
    // Bit depth 8, colour type 0 (grey), default compression and filter methods, then the
    // interlace method, 1 for Adam7.
    header.insert(header.end(), {8, 0, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    pngChunk(b, "IHDR", header);
    // A zlib stream of one empty stored block: its Adler-32 is 1.
    pngChunk(b, "IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01});
    pngChunk(b, "IEND", {});
    return b;
}

Bytes gifScreenWithoutImage(uint16_t side) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(b, side);
    put16le(b, side);
    b.insert(b.end(), {0x80, 0, 0});             // a global table of 2 entries, background 0
    b.insert(b.end(), {0, 0, 0, 255, 255, 255}); // black, white
    b.push_back(0x3B);                           // trailer
    return b;
}

Bytes gifImageCut(uint16_t side) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(b, side);
    put16le(b, side);
    // Flag 0x80 announces a global table of 2 entries; the background is index 1, white.
    b.insert(b.end(), {0x80, 1, 0});
    b.insert(b.end(), {0, 0, 0, 255, 255, 255});
    b.push_back(0x2C); // image descriptor
    put16le(b, 0);
    put16le(b, 0);
    put16le(b, side);
    put16le(b, side);
    b.push_back(0);
    // LZW code size 2, a sub-block that claims 5 bytes and has 4: clear, 0, 0, 0, ...
    b.insert(b.end(), {2, 5, 0x04, 0x00, 0x00, 0x00});
    return b;
}

// PICT coordinates are signed 16-bit, so the frame is centred on zero to reach sides above 32767:
// 46340 runs from -23170 to 23170. An odd side would come out one pixel short.
Bytes pictFrameOneRaster(int32_t side) {
    const auto half = static_cast<int16_t>(side / 2);
    const PictRect frame{static_cast<int16_t>(-half), static_cast<int16_t>(-half), half, half};
    const PictRect one{0, 0, 1, 1};
    const PictRect at{frame.top, frame.left, static_cast<int16_t>(frame.top + 1),
                      static_cast<int16_t>(frame.left + 1)};
    return pictV2(frame, {{0x0090, pictBitsData(one, 2, 8, {0xFFFFFF, 0}, one, at, {1, 0}, false)}});
}

Bytes wmfCanvas(int16_t side) {
    Bytes b;
    put32le(b, 0x9AC6CDD7);
    put16s(b, 0);
    put16s(b, 0);
    put16s(b, 0);
    put16s(b, side); // at 96 units to the inch, one unit a pixel
    put16s(b, side);
    put16s(b, 96);
    put32le(b, 0);
    // The checksum is the XOR of the ten words before it. The two equal sides cancel out, so it is
    // the same for any side.
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) {
        sum = static_cast<uint16_t>(sum ^ (b[i] | (b[i + 1] << 8)));
    }
    put16s(b, sum);
    // The placeable header ends here, after 22 bytes; sizes in the standard header count from this
    // point.
    const size_t header = b.size();
    put16s(b, 1);      // in memory
    put16s(b, 9);      // header words
    put16s(b, 0x0300); // version
    put32le(b, 0);     // file size in words, set below
    put16s(b, 2);      // objects
    // The pen record is the largest: 3 + 5 words. Raise this if a longer record is added.
    put32le(b, 8);     // largest record in words
    put16s(b, 0);
    wmfRecord(b, 0x020B, {0, 0});          // SetWindowOrg
    wmfRecord(b, 0x020C, {side, side});    // SetWindowExt
    wmfRecord(b, 0x02FC, {0, 0, 0, 0});    // CreateBrushIndirect: solid, black
    // Objects are numbered in order of creation: 0 is the brush, 1 the pen. The null pen leaves
    // the rectangle without an outline.
    wmfRecord(b, 0x012D, {0});             // SelectObject
    wmfRecord(b, 0x02FA, {5, 0, 0, 0, 0}); // CreatePenIndirect: PS_NULL
    wmfRecord(b, 0x012D, {1});
    wmfRecord(b, 0x041B, {16, 16, 0, 0}); // Rectangle (bottom, right, top, left)
    wmfRecord(b, 0x0000, {});             // EOF
    // The size field lies 6 bytes into the standard header and can be set only once all records
    // are in: (126 - 22) / 2 = 52 words.
    set32le(b, header + 6, static_cast<uint32_t>((b.size() - header) / 2));
    return b;
}

Bytes emfCanvas(int32_t side) {
    // The reference device is 960 pixels to 254 mm: a pixel is 2540 / 96 hundredths of a mm.
    const auto frame = static_cast<int32_t>(int64_t{side} * 2540 / 96);
    return emfBytes({0, 0, frame, frame}, {0, 0, 16, 16});
}

// Layout: 8-byte header, directory, offset array, byte-count array, then one zero byte per strip.
// Untiled files need strips of at least 1, since it divides the side; tiled ones ignore the
// argument and compute it, so side 10000 gives 3 x 3 = 9 tiles.
Bytes tiffOneByteStrips(uint32_t side, uint16_t compression, uint32_t strips, bool tiled) {
    constexpr uint16_t kShort = 3;
    constexpr uint16_t kLong = 4;
    constexpr uint32_t kTile = 4096;
    if (tiled) {
        strips = ((side + kTile - 1) / kTile) * ((side + kTile - 1) / kTile);
    }
    // Must match the number of entry calls below, as every later offset is derived from it.
    // Untiled, the arrays start at 8 + 2 + 108 + 4 = 122.
    const uint32_t entries = tiled ? 10 : 9;
    const uint32_t offsets = 8 + 2 + entries * 12 + 4;
    const uint32_t counts = offsets + 4 * strips;
    const uint32_t data = counts + 4 * strips;
    Bytes b = {'I', 'I', 42, 0};
    put32le(b, 8);
    put16le(b, entries);
    // TIFF wants entries in ascending tag order. A short value lands in the first two bytes of the
    // value field, as little-endian files require.
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16le(b, tag);
        put16le(b, type);
        put32le(b, count);
        put32le(b, value);
    };
    // A single 4-byte value is stored in the entry itself instead of an offset to an array, so one
    // strip puts its data offset or its count of 1 here.
    const auto many = [&](uint32_t at) { return strips == 1 ? (at == offsets ? data : 1) : at; };
    entry(256, kLong, 1, side);         // width
    entry(257, kLong, 1, side);         // length
    entry(258, kShort, 1, 8);           // bits per sample
    entry(259, kShort, 1, compression); // compression
    entry(262, kShort, 1, 1);           // black is zero
    if (tiled) {
        entry(277, kShort, 1, 1);                 // samples per pixel
        entry(322, kLong, 1, kTile);              // tile width
        entry(323, kLong, 1, kTile);              // tile length
        entry(324, kLong, strips, many(offsets)); // tile offsets
        entry(325, kLong, strips, many(counts));  // tile byte counts
    } else {
        entry(273, kLong, strips, many(offsets));           // strip offsets
        entry(277, kShort, 1, 1);                           // samples per pixel
        entry(278, kLong, 1, (side + strips - 1) / strips); // rows per strip
        entry(279, kLong, strips, many(counts));            // strip byte counts
    }
    put32le(b, 0);
    if (strips > 1) {
        for (uint32_t i = 0; i < strips; ++i) {
            put32le(b, data + i);
        }
        for (uint32_t i = 0; i < strips; ++i) {
            put32le(b, 1);
        }
    }
    // Adds the data bytes. With one strip the arrays were not written, and this also fills their
    // unused 8 bytes so that the data offset still holds.
    b.resize(data + strips, 0);
    return b;
}

// Ten rows take 10 x 2 + 2 = 22 bytes of data, whatever the width. Compression 1 is RLE8.
Bytes bmpRleUndrawn(int32_t width, int32_t height) {
    Bytes rows;
    for (int32_t y = 0; y < height; ++y) {
        rows.insert(rows.end(), {0, 0}); // end of line
    }
    rows.insert(rows.end(), {0, 1}); // end of bitmap
    return bmpRawData(width, height, 8, rows, BmpOptions().withCompression(1).withPalette({0, 0xFFFFFF}));
}

// Each name repeats its builder's size by hand, so change both together. 46340 is the largest side
// whose square fits a signed 32-bit integer.
std::vector<Bomb> tinyBombs() {
    return {
        {"png46340.png", pngDeclaring(46340, false)},
        {"png46340_interlaced.png", pngDeclaring(46340, true)},
        {"gif32768_screen.gif", gifScreenWithoutImage(32768)},
        {"gif16384_cut.gif", gifImageCut(16384)},
        {"pict46340.pict", pictFrameOneRaster(46340)},
        {"wmf16384.wmf", wmfCanvas(16384)},
        {"emf16384.emf", emfCanvas(16384)},
        {"bmp16600000x10_rle.bmp", bmpRleUndrawn(16600000, 10)},
    };
}

} // namespace testkit
