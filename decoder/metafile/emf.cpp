// SPDX-License-Identifier: GPL-2.0-or-later
// Enhanced metafiles (EMF): libemf2svg turns the records into SVG, which the Qt-based
// rasteriser draws onto the white canvas.
//
// libemf2svg is handed only files whose record chain we have walked ourselves: every
// record is at least 8 bytes, a multiple of 4, inside the data, and the chain ends with
// an EOF record. The header's byte and record counts are replaced by the walked values.

#include "byte_reader.h"
#include "canvas.h"
#include "checks.h"
#include "formats.h"
#include "players.h"
#include <metafile_player/svg_raster.h>

#include <emf2svg.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace decoder {
namespace {

constexpr const char* kFormat = "emf";

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrEof = 14;
constexpr uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr size_t kMinHeaderBytes = 88;
constexpr size_t kMinRecordBytes = 8;
/// The frame rectangle counts hundredths of a millimetre: 2540 to the inch.
constexpr int64_t kFrameUnitsPerInch = 2540;

// Offsets inside the header record.
constexpr size_t kBoundsAt = 8;
constexpr size_t kFrameAt = 24;
constexpr size_t kSignatureAt = 40;
constexpr size_t kBytesAt = 48;
constexpr size_t kRecordsAt = 52;
constexpr size_t kDescriptionLengthAt = 60;
constexpr size_t kDescriptionOffsetAt = 64;
constexpr size_t kDevicePixelsAt = 72;
constexpr size_t kDeviceMillimetresAt = 80;

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

Rect readRect(ByteReader& in, size_t at) {
    in.seek(at);
    Rect r;
    r.left = in.i32le();
    r.top = in.i32le();
    r.right = in.i32le();
    r.bottom = in.i32le();
    return r;
}

struct EmfLayout {
    Rect bounds; // what is drawn, in reference-device pixels
    Rect frame;  // the picture, in hundredths of a millimetre
    int32_t devicePixelsX = 0, devicePixelsY = 0;
    int32_t deviceMillimetresX = 0, deviceMillimetresY = 0;
    size_t end = 0; // just past the EOF record
    uint32_t records = 0;
};

// The header record's fields that the player needs.
EmfLayout readHeader(ByteReader& in) {
    const auto u32At = [&](size_t at) {
        in.seek(at);
        return in.u32le();
    };
    const auto i32At = [&](size_t at) { return static_cast<int32_t>(u32At(at)); };
    if (in.remaining() < kMinHeaderBytes || u32At(0) != kEmrHeader || u32At(kSignatureAt) != kEmfSignature) {
        fail(kFormat, "not an enhanced metafile", kErrorUnknownFormat);
    }
    EmfLayout layout;
    layout.bounds = readRect(in, kBoundsAt);
    layout.frame = readRect(in, kFrameAt);
    layout.devicePixelsX = i32At(kDevicePixelsAt);
    layout.devicePixelsY = i32At(kDevicePixelsAt + 4);
    layout.deviceMillimetresX = i32At(kDeviceMillimetresAt);
    layout.deviceMillimetresY = i32At(kDeviceMillimetresAt + 4);
    // The reference device's size turns the frame into the player's coordinates; a zero
    // here would divide by zero inside the player.
    if (layout.devicePixelsX <= 0 || layout.devicePixelsY <= 0 || layout.deviceMillimetresX <= 0 ||
        layout.deviceMillimetresY <= 0) {
        fail(kFormat, "reference device size not positive");
    }
    if (u32At(4) < kMinHeaderBytes) {
        fail(kFormat, "header record too short");
    }
    return layout;
}

// The fixed part of each record type that the player reads, in bytes with the type and
// size: a shorter record would have it read the fields past the record's end. Types not
// listed need only the 8 bytes of type and size, or are not drawn.
uint32_t fixedBytes(uint32_t type) {
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: // POLYBEZIER, POLYGON, POLYLINE, ...TO
    case 85:
    case 86:
    case 87:
    case 88:
    case 89: // the same with 16-bit points
    case 56:
    case 92: // POLYDRAW, POLYDRAW16
        return 28;
    case 7:
    case 8:
    case 90:
    case 91: // POLYPOLYLINE, POLYPOLYGON and their 16-bit forms
        return 32;
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: // window and viewport extents and origins
    case 26:
    case 27:
    case 54: // OFFSETCLIPRGN, MOVETOEX, LINETO
        return 16;
    case 14:
    case 15: // EOF, SETPIXELV
        return 20;
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 24:
    case 25: // mode setters
    case 34:
    case 37:
    case 40:
    case 48:
    case 58:
    case 67:
    case 70: // RESTOREDC ... COMMENT
        return 12;
    case 29:
    case 30:
    case 31:
    case 32: // clip rectangles, extent scaling
    case 39:
    case 42:
    case 43:
    case 53: // CREATEBRUSHINDIRECT, ELLIPSE, RECTANGLE, EXTFLOODFILL
    case 62:
    case 63:
    case 64: // FILLPATH, STROKEANDFILLPATH, STROKEPATH
        return 24;
    case 35:
    case 44: // SETWORLDTRANSFORM, ROUNDRECT
        return 32;
    case 36: // MODIFYWORLDTRANSFORM
        return 36;
    case 38:
    case 41:
    case 73:
    case 74: // CREATEPEN, ANGLEARC, INVERTRGN, PAINTRGN
        return 28;
    case 45:
    case 46:
    case 47:
    case 55: // ARC, CHORD, PIE, ARCTO
        return 40;
    case 49: // CREATEPALETTE
        return 16;
    case 50: // SETPALETTEENTRIES
        return 20;
    case 71: // FILLRGN
        return 32;
    case 72: // FRAMERGN
        return 40;
    case 75: // EXTSELECTCLIPRGN
        return 16;
    case 76: // BITBLT
        return 100;
    case 77:
    case 114:
    case 116: // STRETCHBLT, ALPHABLEND, TRANSPARENTBLT
        return 108;
    case 78: // MASKBLT
        return 128;
    case 79: // PLGBLT
        return 140;
    case 80: // SETDIBITSTODEVICE
        return 76;
    case 81: // STRETCHDIBITS
        return 80;
    case 82: // EXTCREATEFONTINDIRECTW: the handle and a whole LOGFONTW
        return 104;
    case 83:
    case 84: // EXTTEXTOUTA, EXTTEXTOUTW (their clipping rectangle may be left out)
        return 60;
    case 93:
    case 94: // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
        return 32;
    case 95: // EXTCREATEPEN
        return 52;
    case 96:
    case 97: // POLYTEXTOUTA, POLYTEXTOUTW
        return 40;
    case 108: // SMALLTEXTOUT
        return 36;
    case 118: // GRADIENTFILL
        return 36;
    default:
        return 8;
    }
}

// True when the part [offset, offset + count) of a record of size bytes lies inside it.
bool insideRecord(uint64_t offset, uint64_t count, uint64_t size) {
    return offset <= size && count <= size - offset;
}

// True when the bitmap a record carries at fields (offset and size of its BITMAPINFO, then
// of its bits) is whole: both parts inside the record and after its fixed fields, the
// header no larger than its part, its colour table inside it, and for uncompressed bits as
// many bytes as the rows need. The player reads a bitmap by its header alone (a brush
// whose header was the record's own first bytes once had it read past its buffers).
bool bitmapWhole(ByteReader& in, size_t at, uint32_t size, uint32_t fixed, size_t fields) {
    const auto u32At = [&](size_t offset) {
        in.seek(at + offset);
        return uint64_t{in.u32le()};
    };
    const uint64_t offBmi = u32At(fields), cbBmi = u32At(fields + 4);
    const uint64_t offBits = u32At(fields + 8), cbBits = u32At(fields + 12);
    if (!insideRecord(offBmi, cbBmi, size) || !insideRecord(offBits, cbBits, size)) {
        return false;
    }
    if (cbBmi == 0) {
        return cbBits == 0; // bits without a header say nothing the player could read
    }
    if (offBmi < fixed || (cbBits > 0 && offBits < fixed)) {
        return false;
    }
    constexpr uint64_t kCoreHeader = 12, kInfoHeader = 40;
    const uint64_t headerSize = cbBmi >= 4 ? u32At(offBmi) : 0;
    if (headerSize != kCoreHeader && (headerSize < kInfoHeader || headerSize > cbBmi)) {
        return false;
    }
    if (cbBmi < headerSize) {
        return false;
    }
    in.seek(at + offBmi + 4);
    int64_t width = 0, height = 0;
    uint32_t bitCount = 0, compression = 0, coloursUsed = 0;
    if (headerSize == kCoreHeader) {
        width = in.u16le();
        height = in.u16le();
        in.skip(2); // planes
        bitCount = in.u16le();
    } else {
        width = static_cast<int32_t>(in.u32le());
        height = static_cast<int32_t>(in.u32le());
        in.skip(2);
        bitCount = in.u16le();
        compression = in.u32le();
        in.skip(12); // image size, resolution
        coloursUsed = in.u32le();
    }
    constexpr uint32_t kRgb = 0, kBitFields = 3, kJpeg = 4, kPng = 5;
    if (compression == kJpeg || compression == kPng) {
        return bitCount == 0 || bitCount == 24 || bitCount == 32;
    }
    if (width <= 0 || height == 0 || width > (int64_t{1} << 24) || std::abs(height) > (int64_t{1} << 24)) {
        return false;
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32) {
        return false;
    }
    if (bitCount <= 8) {
        const uint64_t entries = coloursUsed != 0 ? coloursUsed : uint64_t{1} << bitCount;
        const uint64_t entryBytes = headerSize == kCoreHeader ? 3 : 4;
        if (entries > 256 || headerSize + entries * entryBytes > cbBmi) {
            return false;
        }
    }
    if (compression == kRgb || compression == kBitFields) {
        const uint64_t rowBytes = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
        return cbBits >= rowBytes * static_cast<uint64_t>(std::abs(height));
    }
    return true; // run-length bits: the player walks them within cbBits
}

// Refuses a record whose fixed part, points or bitmaps reach past its end: the player
// trusts the counts and offsets a record gives.
void checkRecord(ByteReader& in, size_t at, uint32_t type, uint32_t size) {
    const uint32_t fixed = fixedBytes(type);
    if (size < fixed) {
        fail(kFormat, "record " + std::to_string(type) + " shorter than its fields");
    }
    const auto u32At = [&](size_t offset) {
        in.seek(at + offset);
        return uint64_t{in.u32le()};
    };
    const auto bitmapAt = [&](size_t fields) { return bitmapWhole(in, at, size, fixed, fields); };
    bool inside = true;
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: // 8-byte points after a count at 24
        inside = insideRecord(28, u32At(24) * 8, size);
        break;
    case 85:
    case 86:
    case 87:
    case 88:
    case 89: // 4-byte points
        inside = insideRecord(28, u32At(24) * 4, size);
        break;
    case 7:
    case 8:
    case 90:
    case 91: { // polygon counts, then the points
        const uint64_t polys = u32At(24);
        const uint64_t points = u32At(28);
        const uint64_t pointBytes = type < 90 ? 8 : 4;
        inside = insideRecord(32, polys * 4, size) && insideRecord(32 + polys * 4, points * pointBytes, size);
        break;
    }
    case 76:
    case 77:
    case 114:
    case 116: // the source bitmap
        inside = bitmapAt(84);
        break;
    case 78: // MASKBLT: the source bitmap, then the mask's
        inside = bitmapAt(84) && bitmapAt(112);
        break;
    case 79: // PLGBLT
        inside = bitmapAt(96) && bitmapAt(124);
        break;
    case 80:
    case 81: // SETDIBITSTODEVICE, STRETCHDIBITS
        inside = bitmapAt(48);
        break;
    case 93:
    case 94: // a brush's bitmap
        inside = bitmapAt(16);
        break;
    case 95: // a pen's bitmap
        inside = bitmapAt(12);
        break;
    default:
        break;
    }
    if (!inside) {
        fail(kFormat, "record " + std::to_string(type) + " points past its end or holds a broken bitmap");
    }
}

EmfLayout walkEmf(Bytes bytes) {
    ByteReader in(bytes, kFormat);
    EmfLayout layout = readHeader(in);
    in.seek(0);
    for (;;) {
        const size_t at = in.position();
        if (in.remaining() < kMinRecordBytes) {
            fail(kFormat, "records end without an eof record", kErrorTruncated);
        }
        const uint32_t type = in.u32le();
        const uint32_t size = in.u32le();
        if (size < kMinRecordBytes || size % 4 != 0) {
            fail(kFormat, "bad record size");
        }
        if (size > bytes.size() - at) {
            fail(kFormat, "record runs past the end of the file", kErrorTruncated);
        }
        if (at > 0 && type == kEmrHeader) {
            fail(kFormat, "second header record");
        }
        checkRecord(in, at, type, size);
        in.seek(at + size);
        ++layout.records;
        if (type == kEmrEof) {
            break;
        }
    }
    layout.end = in.position();
    return layout;
}

// libemf2svg maps the header's bounds onto the SVG's origin at a scale of one; bounds of
// (0, 0, 1, 1) make its SVG coordinates the reference device's pixels, so that the frame
// can be cut out of them (see shownPart). Zero-sized bounds would make it divide by zero.
// The copy ends at the EOF record, and its byte and record counts are the walked ones.
std::vector<uint8_t> checkedCopy(Bytes bytes, const EmfLayout& layout) {
    std::vector<uint8_t> data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.end));
    metafile::putU32le(data, kBoundsAt, 0);
    metafile::putU32le(data, kBoundsAt + 4, 0);
    metafile::putU32le(data, kBoundsAt + 8, 1);
    metafile::putU32le(data, kBoundsAt + 12, 1);
    // The description draws nothing, and the converter reads it without bounds checks
    // (it even scans past its stated length for a terminating zero): drop it.
    metafile::putU32le(data, kDescriptionLengthAt, 0);
    metafile::putU32le(data, kDescriptionOffsetAt, 0);
    metafile::putU32le(data, kBytesAt, static_cast<uint32_t>(layout.end));
    metafile::putU32le(data, kRecordsAt, layout.records);
    return data;
}

/// The SVG text that libemf2svg allocates, freed with free().
struct SvgText {
    std::unique_ptr<char, decltype(&std::free)> text{nullptr, &std::free};
    size_t length = 0;
};

SvgText toSvg(std::vector<uint8_t> data) {
    generatorOptions options{};
    options.nameSpace = const_cast<char*>("");
    options.verbose = false;
    options.emfplus = false; // like the system player: the EMF records, not the EMF+ comments
    options.svgDelimiter = true;
    char* out = nullptr;
    SvgText svg;
    const int converted =
        emf2svg(reinterpret_cast<char*>(data.data()), data.size(), &out, &svg.length, &options);
    svg.text.reset(out);
    if (converted == 0 || svg.text == nullptr) {
        fail(kFormat, "damaged records");
    }
    return svg;
}

// The frame in reference-device pixels. Along an axis whose frame is empty the picture
// shows what the header says is drawn, or else a screen's worth of pixels from the origin.
player::SvgView shownPart(const EmfLayout& layout, int64_t width, int64_t height) {
    const Rect& frame = layout.frame;
    const Rect& b = layout.bounds;
    const double pixelsPerUnitX = layout.devicePixelsX / (layout.deviceMillimetresX * 100.0);
    const double pixelsPerUnitY = layout.devicePixelsY / (layout.deviceMillimetresY * 100.0);
    player::SvgView view;
    if (frame.right > frame.left) {
        view.x = frame.left * pixelsPerUnitX;
        view.width = (static_cast<double>(frame.right) - frame.left) * pixelsPerUnitX;
    } else {
        view.x = b.right > b.left ? b.left : 0;
        view.width = b.right > b.left ? static_cast<double>(b.right) - b.left : static_cast<double>(width);
    }
    if (frame.bottom > frame.top) {
        view.y = frame.top * pixelsPerUnitY;
        view.height = (static_cast<double>(frame.bottom) - frame.top) * pixelsPerUnitY;
    } else {
        view.y = b.bottom > b.top ? b.top : 0;
        view.height = b.bottom > b.top ? static_cast<double>(b.bottom) - b.top : static_cast<double>(height);
    }
    return view;
}

} // namespace

Picture metafile::playEmf(Bytes bytes, const Limits& limits) {
    if (!player::svgRasteriserBuilt()) {
        fail(kFormat, player::svgModuleProblem(), kErrorUnsupported);
    }
    const EmfLayout layout = walkEmf(bytes);
    const Rect& frame = layout.frame;
    const int64_t width = metafile::screenPixels(int64_t{frame.right} - frame.left, kFrameUnitsPerInch,
                                                 metafile::kFallbackWidth);
    const int64_t height = metafile::screenPixels(int64_t{frame.bottom} - frame.top, kFrameUnitsPerInch,
                                                  metafile::kFallbackHeight);
    Picture picture = metafile::allocateCanvas(kFormat, width, height, layout.end, limits);
    const SvgText svg = toSvg(checkedCopy(bytes, layout));
    const std::string error =
        player::rasteriseSvg(std::string_view(svg.text.get(), svg.length), shownPart(layout, width, height),
                             picture.pixels.data(), picture.width, picture.height);
    if (!error.empty()) {
        fail(kFormat, error);
    }
    return picture;
}

} // namespace decoder
