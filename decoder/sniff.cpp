// SPDX-License-Identifier: GPL-2.0-or-later
// Recognition of a picture's format: by its path (metafiles), then by its first bytes.

#include <decoder/decoder.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace decoder {

namespace {

using namespace std::string_view_literals;

using Bytes = std::span<const uint8_t>;

uint32_t u32leAt(Bytes bytes, size_t at) {
    return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
           (uint32_t{bytes[at + 3]} << 24);
}

bool oneOf(uint8_t value, std::initializer_list<uint8_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// TGA has no magic number: the header fields must all hold allowed values (colour map
// type, image type, colour map entry size, pixel depth).
bool tgaFieldsAllowed(Bytes b) {
    return b.size() > 16 && b[1] <= 1 && oneOf(b[2], {0, 1, 2, 3, 9, 10, 11}) &&
           oneOf(b[7], {0, 8, 15, 16, 24, 32}) && oneOf(b[16], {8, 15, 16, 24, 32});
}

// PICT has a free 512-byte header; its version opcode follows the size and the frame,
// and a picture is never shorter than its header, frame and one raster opcode.
bool pictLongEnough(Bytes b) {
    return b.size() > 540;
}

// An EPS file with a preview names the preview's offset and length at 20 and 24;
// without one it is PostScript alone, which we cannot draw.
bool epsHasPreview(Bytes b) {
    return b.size() >= 28 && u32leAt(b, 20) != 0 && u32leAt(b, 24) != 0;
}

// The PCX manufacturer byte alone is weak; byte 2 is the encoding, 1 for run-length.
bool pcxRunLength(Bytes b) {
    return b.size() >= 3 && b[2] == 0x01;
}

/// One line of the table: the bytes at offset, and for formats whose signature is weak
/// or absent, a rule over the header fields that must hold as well.
struct Signature {
    Format format;
    size_t offset;
    std::string_view bytes; // may be empty: the rule alone decides
    bool (*rule)(Bytes);    // null: the bytes alone decide
};

// The order is part of the contract: the first line that matches wins. TGA and PICT
// have no magic number and are tested by their fields, in the place they always had.
constexpr Signature kSignatures[] = {
    {Format::Bmp, 0, "BM"sv, nullptr},
    {Format::Tga, 0, ""sv, tgaFieldsAllowed},
    {Format::Gif, 0, "GIF8"sv, nullptr},
    {Format::Tiff, 0, "II\x2A\x00"sv, nullptr},
    {Format::Tiff, 0, "MM\x00\x2A"sv, nullptr},
    {Format::Pict, 522, "\x00\x11\x02\xFF"sv, pictLongEnough}, // version 2
    {Format::Pict, 522, "\x00\x11\x01"sv, pictLongEnough},     // version 1 written as a word
    {Format::Pict, 522, "\x11\x01\x01\x00"sv, pictLongEnough}, // version 1
    {Format::Jpeg, 0, "\xFF\xD8\xFF"sv, nullptr},
    {Format::Png, 0, "\x89PNG"sv, nullptr},
    {Format::Eps, 0, "\xC5\xD0\xD3\xC6"sv, epsHasPreview},
    {Format::Eps, 0, "\xC6\xD3\xD0\xC5"sv, epsHasPreview},
    {Format::Pcx, 0, "\x0A"sv, pcxRunLength},
    {Format::Pgm, 0, "P2"sv, nullptr},
    {Format::Pgm, 0, "P5"sv, nullptr},
};

bool matches(const Signature& s, Bytes b) {
    if (b.size() < s.offset || b.size() - s.offset < s.bytes.size()) {
        return false;
    }
    const bool bytesMatch =
        std::equal(s.bytes.begin(), s.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(s.offset),
                   [](char want, uint8_t have) { return static_cast<uint8_t>(want) == have; });
    return bytesMatch && (s.rule == nullptr || s.rule(b));
}

} // namespace

Format formatFromPath(std::string_view path) {
    std::string upper(path);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find(".WMF") != std::string::npos) {
        return Format::Wmf;
    }
    if (upper.find(".EMF") != std::string::npos) {
        return Format::Emf;
    }
    return Format::Unknown;
}

Format sniff(std::span<const uint8_t> bytes) {
    for (const Signature& s : kSignatures) {
        if (matches(s, bytes)) {
            return s.format;
        }
    }
    return Format::Unknown;
}

} // namespace decoder
