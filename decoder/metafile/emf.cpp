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

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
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

/// A fixed part's bytes and the record types that have it.
struct FixedPart {
    uint32_t bytes;
    std::initializer_list<uint32_t> types;
};

// The fixed part of each record type that the player reads, in bytes with the type and
// size: a shorter record would have it read the fields past the record's end. Types not
// listed need only the 8 bytes of type and size, or are not drawn.
const FixedPart kFixedParts[] = {
    {28, {2, 3, 4, 5, 6}},                      // POLYBEZIER, POLYGON, POLYLINE, ...TO
    {28, {85, 86, 87, 88, 89}},                 // the same with 16-bit points
    {28, {56, 92}},                             // POLYDRAW, POLYDRAW16
    {32, {7, 8, 90, 91}},                       // POLYPOLYLINE, POLYPOLYGON and their 16-bit forms
    {16, {9, 10, 11, 12, 13}},                  // window and viewport extents and origins
    {16, {26, 27, 54}},                         // OFFSETCLIPRGN, MOVETOEX, LINETO
    {20, {14, 15}},                             // EOF, SETPIXELV
    {12, {16, 17, 18, 19, 20, 21, 22, 24, 25}}, // mode setters
    {12, {34, 37, 40, 48, 58, 67, 70}},         // RESTOREDC ... COMMENT
    {24, {29, 30, 31, 32}},                     // clip rectangles, extent scaling
    {24, {39, 42, 43, 53}},                     // CREATEBRUSHINDIRECT, ELLIPSE, RECTANGLE, EXTFLOODFILL
    {24, {62, 63, 64}},                         // FILLPATH, STROKEANDFILLPATH, STROKEPATH
    {32, {35, 44}},                             // SETWORLDTRANSFORM, ROUNDRECT
    {36, {36}},                                 // MODIFYWORLDTRANSFORM
    {28, {38, 41, 73, 74}},                     // CREATEPEN, ANGLEARC, INVERTRGN, PAINTRGN
    {40, {45, 46, 47, 55}},                     // ARC, CHORD, PIE, ARCTO
    {16, {49}},                                 // CREATEPALETTE
    {20, {50}},                                 // SETPALETTEENTRIES
    {32, {71}},                                 // FILLRGN
    {40, {72}},                                 // FRAMERGN
    {16, {75}},                                 // EXTSELECTCLIPRGN
    {100, {76}},                                // BITBLT
    {108, {77, 114, 116}},                      // STRETCHBLT, ALPHABLEND, TRANSPARENTBLT
    {128, {78}},                                // MASKBLT
    {140, {79}},                                // PLGBLT
    {76, {80}},                                 // SETDIBITSTODEVICE
    {80, {81}},                                 // STRETCHDIBITS
    {104, {82}},                                // EXTCREATEFONTINDIRECTW: the handle and a whole LOGFONTW
    {60, {83, 84}}, // EXTTEXTOUTA, EXTTEXTOUTW (the clipping rectangle may be left out)
    {32, {93, 94}}, // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
    {52, {95}},     // EXTCREATEPEN
    {40, {96, 97}}, // POLYTEXTOUTA, POLYTEXTOUTW
    {36, {108}},    // SMALLTEXTOUT
    {36, {118}},    // GRADIENTFILL
};

uint32_t fixedBytes(uint32_t type) {
    for (const FixedPart& part : kFixedParts) {
        if (std::find(part.types.begin(), part.types.end(), type) != part.types.end()) {
            return part.bytes;
        }
    }
    return 8;
}

// True when the part [offset, offset + count) of a record of size bytes lies inside it.
bool insideRecord(uint64_t offset, uint64_t count, uint64_t size) {
    return offset <= size && count <= size - offset;
}

/// The fields of a bitmap's header that say how much it needs.
struct BitmapHeader {
    uint64_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
};

constexpr uint64_t kCoreHeader = 12, kInfoHeader = 40;

// The header of the BITMAPINFO at offBmi of the record at at, cbBmi bytes long (not 0): a
// core header (12 bytes) or an info header (40 bytes or more) no larger than its part.
std::optional<BitmapHeader> readBitmapHeader(ByteReader& in, size_t at, uint64_t offBmi, uint64_t cbBmi) {
    BitmapHeader h;
    if (cbBmi >= 4) {
        in.seek(at + offBmi);
        h.headerSize = in.u32le();
    }
    if (h.headerSize != kCoreHeader && (h.headerSize < kInfoHeader || h.headerSize > cbBmi)) {
        return std::nullopt;
    }
    if (cbBmi < h.headerSize) {
        return std::nullopt;
    }
    in.seek(at + offBmi + 4);
    if (h.headerSize == kCoreHeader) {
        h.width = in.u16le();
        h.height = in.u16le();
        in.skip(2); // planes
        h.bitCount = in.u16le();
    } else {
        h.width = static_cast<int32_t>(in.u32le());
        h.height = static_cast<int32_t>(in.u32le());
        in.skip(2);
        h.bitCount = in.u16le();
        h.compression = in.u32le();
        in.skip(12); // image size, resolution
        h.coloursUsed = in.u32le();
    }
    return h;
}

// True when a bitmap of header h has what the player reads of it: a size it takes, a
// known depth, its colour table inside the cbBmi bytes of its BITMAPINFO, and for
// uncompressed bits as many of the cbBits bytes as the rows need.
bool bitmapFits(const BitmapHeader& h, uint64_t cbBmi, uint64_t cbBits) {
    constexpr uint32_t kRgb = 0, kBitFields = 3, kJpeg = 4, kPng = 5;
    if (h.compression == kJpeg || h.compression == kPng) {
        return h.bitCount == 0 || h.bitCount == 24 || h.bitCount == 32;
    }
    if (h.width <= 0 || h.height == 0 || h.width > (int64_t{1} << 24) ||
        std::abs(h.height) > (int64_t{1} << 24)) {
        return false;
    }
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 &&
        h.bitCount != 32) {
        return false;
    }
    if (h.bitCount <= 8) {
        const uint64_t entries = h.coloursUsed != 0 ? h.coloursUsed : uint64_t{1} << h.bitCount;
        const uint64_t entryBytes = h.headerSize == kCoreHeader ? 3 : 4;
        if (entries > 256 || h.headerSize + entries * entryBytes > cbBmi) {
            return false;
        }
    }
    if (h.compression == kRgb || h.compression == kBitFields) {
        const uint64_t rowBytes = (static_cast<uint64_t>(h.width) * h.bitCount + 31) / 32 * 4;
        return cbBits >= rowBytes * static_cast<uint64_t>(std::abs(h.height));
    }
    return true; // run-length bits: the player walks them within cbBits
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
    const std::optional<BitmapHeader> header = readBitmapHeader(in, at, offBmi, cbBmi);
    return header && bitmapFits(*header, cbBmi, cbBits);
}

// True when the points, polygon counts or bitmaps of the record at at (type, size bytes,
// fixed bytes of fixed fields) lie inside it: the player trusts the counts and offsets.
bool partsInside(ByteReader& in, size_t at, uint32_t type, uint32_t size, uint32_t fixed) {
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
    return inside;
}

// Refuses a record whose fixed part, points or bitmaps reach past its end.
void checkRecord(ByteReader& in, size_t at, uint32_t type, uint32_t size) {
    const uint32_t fixed = fixedBytes(type);
    if (size < fixed) {
        fail(kFormat, "record " + std::to_string(type) + " shorter than its fields");
    }
    if (!partsInside(in, at, type, size, fixed)) {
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
