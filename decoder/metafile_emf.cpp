// Enhanced metafiles (EMF): libemf2svg turns the records into SVG, which the Qt-based
// rasteriser draws onto the white canvas.
//
// libemf2svg is handed only files whose record chain we have walked ourselves: every
// record is at least 8 bytes, a multiple of 4, inside the data, and the chain ends with
// an EOF record. The header's byte and record counts are replaced by the walked values.

#include "formats.h"
#include "metafile.h"
#include "text_exception.h"

#include "svg_raster.h"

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

uint32_t readU32(Bytes bytes, size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) {
        fail(kFormat, "truncated", kErrorTruncated);
    }
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

int32_t readS32(Bytes bytes, size_t at) {
    return static_cast<int32_t>(readU32(bytes, at));
}

void writeU32(std::vector<uint8_t>& data, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        data[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

Rect readRect(Bytes bytes, size_t at) {
    return {readS32(bytes, at), readS32(bytes, at + 4), readS32(bytes, at + 8), readS32(bytes, at + 12)};
}

struct EmfLayout {
    Rect bounds; // what is drawn, in reference-device pixels
    Rect frame;  // the picture, in hundredths of a millimetre
    int32_t devicePixelsX = 0, devicePixelsY = 0;
    int32_t deviceMillimetresX = 0, deviceMillimetresY = 0;
    size_t end = 0; // just past the EOF record
    uint32_t records = 0;
};

EmfLayout walkEmf(Bytes bytes) {
    if (bytes.size() < kMinHeaderBytes || readU32(bytes, 0) != kEmrHeader ||
        readU32(bytes, kSignatureAt) != kEmfSignature) {
        fail(kFormat, "not an enhanced metafile", kErrorUnknownFormat);
    }
    EmfLayout layout;
    layout.bounds = readRect(bytes, kBoundsAt);
    layout.frame = readRect(bytes, kFrameAt);
    layout.devicePixelsX = readS32(bytes, kDevicePixelsAt);
    layout.devicePixelsY = readS32(bytes, kDevicePixelsAt + 4);
    layout.deviceMillimetresX = readS32(bytes, kDeviceMillimetresAt);
    layout.deviceMillimetresY = readS32(bytes, kDeviceMillimetresAt + 4);
    // The reference device's size turns the frame into the player's coordinates; a zero
    // here would divide by zero inside the player.
    if (layout.devicePixelsX <= 0 || layout.devicePixelsY <= 0 || layout.deviceMillimetresX <= 0 ||
        layout.deviceMillimetresY <= 0) {
        fail(kFormat, "reference device size not positive");
    }
    if (readU32(bytes, 4) < kMinHeaderBytes) {
        fail(kFormat, "header record too short");
    }

    size_t at = 0;
    for (;;) {
        if (bytes.size() - at < kMinRecordBytes) {
            fail(kFormat, "records end without an eof record", kErrorTruncated);
        }
        const uint32_t type = readU32(bytes, at);
        const uint32_t size = readU32(bytes, at + 4);
        if (size < kMinRecordBytes || size % 4 != 0) {
            fail(kFormat, "bad record size");
        }
        if (size > bytes.size() - at) {
            fail(kFormat, "record runs past the end of the file", kErrorTruncated);
        }
        if (at > 0 && type == kEmrHeader) {
            fail(kFormat, "second header record");
        }
        at += size;
        ++layout.records;
        if (type == kEmrEof) {
            break;
        }
    }
    layout.end = at;
    return layout;
}

using SvgText = std::unique_ptr<char, decltype(&std::free)>;

} // namespace

Picture decodeEmf(Bytes bytes, const Limits& limits) {
    if (bytes.size() > limits.maxInputBytes) {
        fail(kFormat, "input over the limit", kErrorTooLarge);
    }
    const EmfLayout layout = walkEmf(bytes);
    const Rect& frame = layout.frame;
    const int64_t width = metafile::screenPixels(int64_t{frame.right} - frame.left, kFrameUnitsPerInch,
                                                 metafile::kFallbackWidth);
    const int64_t height = metafile::screenPixels(int64_t{frame.bottom} - frame.top, kFrameUnitsPerInch,
                                                  metafile::kFallbackHeight);
    Picture picture = metafile::allocateCanvas(kFormat, width, height, limits);

    // libemf2svg maps the header's bounds onto the SVG's origin at a scale of one; bounds of
    // (0, 0, 1, 1) make its SVG coordinates the reference device's pixels, so that the frame
    // can be cut out of them below. Zero-sized bounds would make it divide by zero.
    std::vector<uint8_t> data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.end));
    writeU32(data, kBoundsAt, 0);
    writeU32(data, kBoundsAt + 4, 0);
    writeU32(data, kBoundsAt + 8, 1);
    writeU32(data, kBoundsAt + 12, 1);
    // The description draws nothing, and the converter reads it without bounds checks
    // (it even scans past its stated length for a terminating zero): drop it.
    writeU32(data, kDescriptionLengthAt, 0);
    writeU32(data, kDescriptionOffsetAt, 0);
    writeU32(data, kBytesAt, static_cast<uint32_t>(layout.end));
    writeU32(data, kRecordsAt, layout.records);

    generatorOptions options{};
    options.nameSpace = const_cast<char*>("");
    options.verbose = false;
    options.emfplus = false; // like the system player: the EMF records, not the EMF+ comments
    options.svgDelimiter = true;
    char* out = nullptr;
    size_t outLength = 0;
    const int converted =
        emf2svg(reinterpret_cast<char*>(data.data()), data.size(), &out, &outLength, &options);
    SvgText svg(out, &std::free);
    if (converted == 0 || svg == nullptr) {
        fail(kFormat, "damaged records");
    }

    // The frame in reference-device pixels. Along an axis whose frame is empty the picture
    // shows what the header says is drawn, or else a screen's worth of pixels from the origin.
    const double pixelsPerUnitX = layout.devicePixelsX / (layout.deviceMillimetresX * 100.0);
    const double pixelsPerUnitY = layout.devicePixelsY / (layout.deviceMillimetresY * 100.0);
    player::SvgView view;
    if (frame.right > frame.left) {
        view.x = frame.left * pixelsPerUnitX;
        view.width = (static_cast<double>(frame.right) - frame.left) * pixelsPerUnitX;
    } else {
        const Rect& b = layout.bounds;
        view.x = b.right > b.left ? b.left : 0;
        view.width = b.right > b.left ? static_cast<double>(b.right) - b.left : static_cast<double>(width);
    }
    if (frame.bottom > frame.top) {
        view.y = frame.top * pixelsPerUnitY;
        view.height = (static_cast<double>(frame.bottom) - frame.top) * pixelsPerUnitY;
    } else {
        const Rect& b = layout.bounds;
        view.y = b.bottom > b.top ? b.top : 0;
        view.height = b.bottom > b.top ? static_cast<double>(b.bottom) - b.top : static_cast<double>(height);
    }

    const std::string error = player::rasteriseSvg(std::string_view(svg.get(), outLength), view,
                                                   picture.pixels.data(), picture.width, picture.height);
    if (!error.empty()) {
        fail(kFormat, error);
    }
    return picture;
}

} // namespace decoder
