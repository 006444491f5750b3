// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Builders of small picture files, byte by byte, for the decoders we write
// ourselves (BMP, TGA, PCX, PGM, PICT). Each returns the whole file in memory.

#include <testkit/bytes.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// ---- BMP ----
struct BmpOptions {
    bool topDown = false;
    bool core = false;             // OS/2 12-byte header, 3-byte colour entries
    uint32_t headerSize = 40;      // ignored when core
    uint32_t compression = 0;      // 0 rgb, 1 rle8, 2 rle4, 3 bit fields
    std::vector<uint32_t> palette; // 0xRRGGBB entries
    std::vector<uint32_t> masks;   // red, green, blue[, alpha]; after a 40-byte header
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;
    int64_t dataOffset = -1; // -1: right after the table
    int32_t heightField = 0; // when not 0, written instead of the height
    uint16_t planes = 1;

    // Chainable setters: BmpOptions().withPalette({...}).withCompression(1).
    BmpOptions& withTopDown() {
        topDown = true;
        return *this;
    }
    BmpOptions& withCore() {
        core = true;
        return *this;
    }
    BmpOptions& withHeaderSize(uint32_t v) {
        headerSize = v;
        return *this;
    }
    BmpOptions& withCompression(uint32_t v) {
        compression = v;
        return *this;
    }
    BmpOptions& withPalette(std::vector<uint32_t> v) {
        palette = std::move(v);
        return *this;
    }
    BmpOptions& withMasks(std::vector<uint32_t> v) {
        masks = std::move(v);
        return *this;
    }
    BmpOptions& withColoursUsed(uint32_t v) {
        coloursUsed = v;
        return *this;
    }
    BmpOptions& withColoursImportant(uint32_t v) {
        coloursImportant = v;
        return *this;
    }
    BmpOptions& withDataOffset(int64_t v) {
        dataOffset = v;
        return *this;
    }
    BmpOptions& withHeightField(int32_t v) {
        heightField = v;
        return *this;
    }
    BmpOptions& withPlanes(uint16_t v) {
        planes = v;
        return *this;
    }
};
/// pixels are row-major from the top: indices up to 8 bits, 16-bit words, 0xRRGGBB
/// for 24 bits, 32-bit words for 32 bits.
Bytes bmpBytes(int32_t width, int32_t height, uint16_t bitCount, const std::vector<uint32_t>& pixels,
               const BmpOptions& options = {});
/// A bitmap whose pixel data is given as stored (for RLE).
Bytes bmpRawData(int32_t width, int32_t height, uint16_t bitCount, const Bytes& data,
                 const BmpOptions& options);

// ---- TGA ----
struct TgaOptions {
    bool topToBottom = false;
    bool rightToLeft = false;
    std::vector<uint32_t> colourMap; // 0xAARRGGBB values written at mapEntryBits
    uint16_t mapFirst = 0;
    uint8_t mapEntryBits = 24;
    bool includeMap = false; // write the map even for true-colour types
    uint8_t idLength = 0;

    TgaOptions& withTopToBottom() {
        topToBottom = true;
        return *this;
    }
    TgaOptions& withRightToLeft() {
        rightToLeft = true;
        return *this;
    }
    TgaOptions& withMap(std::vector<uint32_t> v, uint8_t bits = 24, uint16_t first = 0) {
        colourMap = std::move(v);
        mapEntryBits = bits;
        mapFirst = first;
        return *this;
    }
    TgaOptions& withIncludedMap() {
        includeMap = true;
        return *this;
    }
    TgaOptions& withIdLength(uint8_t v) {
        idLength = v;
        return *this;
    }
};
/// pixels in file order (first stored row first): indices or grey for 8 bits,
/// 16-bit words for 15/16, 0xRRGGBB for 24, 0xAARRGGBB for 32. Types 9-11 are
/// run-length encoded here (runs may cross rows).
Bytes tgaBytes(uint8_t imageType, uint16_t width, uint16_t height, uint8_t bits,
               const std::vector<uint32_t>& pixels, const TgaOptions& options = {});
/// A header plus the given data, for hand-made packets.
Bytes tgaRaw(uint8_t imageType, uint16_t width, uint16_t height, uint8_t bits, const Bytes& data,
             const TgaOptions& options = {});

// ---- PCX ----
/// lines holds the decoded scan lines, planes * bytesPerLine bytes per row.
/// palette16: header colours (0xRRGGBB); palette256: appended table when not empty.
Bytes pcxBytes(uint16_t width, uint16_t height, uint8_t bits, uint8_t planes, uint16_t bytesPerLine,
               const Bytes& lines, const std::vector<uint32_t>& palette16 = {},
               const std::vector<uint32_t>& palette256 = {}, bool rle = true);
Bytes pcxRle(const Bytes& plain);

// ---- PGM ----
Bytes pgmBytes(char kind, uint32_t width, uint32_t height, uint32_t maxval,
               const std::vector<uint32_t>& samples, const std::string& comment = "");

// ---- PICT ----
struct PictRect {
    int16_t top, left, bottom, right;
};
void putRect(Bytes& b, PictRect r);
Bytes packBits(const Bytes& row, size_t unit = 1);

/// A version 2 picture: header, frame, version, header opcode, then each opcode
/// (2-byte code plus data, padded to even length), then the end opcode.
struct PictOp {
    uint16_t code;
    Bytes data;
};
Bytes pictV2(PictRect frame, const std::vector<PictOp>& ops);
/// A version 1 picture: 1-byte opcodes, no padding, a clip region first.
Bytes pictV1(PictRect frame, const std::vector<PictOp>& ops);

/// Data of an indexed bits opcode (0x90, 0x91, 0x98, 0x99): a PixMap with a colour
/// table (palette 0xRRGGBB), or a one-bit BitMap when pixelSize is 0. rows hold the
/// unpacked row bytes (rowBytes each); packed rows are PackBits-encoded.
Bytes pictBitsData(PictRect bounds, uint16_t rowBytes, uint16_t pixelSize,
                   const std::vector<uint32_t>& palette, PictRect src, PictRect dst, const Bytes& rows,
                   bool packed, bool region = false);
/// Data of a DirectBitsRect/Rgn: pixelSize 16 or 32, packType as stored; rows are
/// the unpacked rows as that pack type lays them out.
Bytes pictDirectData(PictRect bounds, uint16_t rowBytes, uint16_t pixelSize, uint16_t packType,
                     uint16_t cmpCount, PictRect src, PictRect dst, const Bytes& rows, bool region = false);

} // namespace testkit

namespace testkit {

/// A valid picture file of one of our own formats, with the size it declares.
struct Fixture {
    std::string name;
    Bytes bytes;
    int32_t width;
    int32_t height;
};
/// One or more fixtures per format and variant; the truncation sweep and the
/// fuzz seed corpus both come from here.
std::vector<Fixture> validFixtures();

} // namespace testkit
