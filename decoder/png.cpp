// SPDX-License-Identifier: GPL-2.0-or-later
// PNG through libpng, read from memory. The transforms give 8-bit blue, green, red
// and alpha samples: palette and grey expanded to RGB, 16 bits cut to the high byte,
// small samples unpacked, filler 255 where the file has no alpha, no gamma.
//
// A file whose layout is common and simple takes the fast path first (png_fast.cpp:
// libdeflate inflates the image data many times faster than libpng's zlib); whatever it
// leaves, libpng reads here as before.
//
// libpng reports errors through the error callback, which longjmps back into one of
// the small guarded steps below; they hold only trivial locals. The owner destroys
// the read structures and decodePng throws.

#include "checks.h"
#include "deep_grey_formats.h"
#include "formats.h"
#include "memory_source.h"
#include "png_fast.h"
#include "row_output.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <png.h>

namespace decoder {
namespace {

// Ancillary chunks (iCCP, zTXt, iTXt) are inflated into memory: keep a small file
// from expanding into a huge one through them. Image data is bounded by the size.
constexpr png_alloc_size_t kMaxChunkBytes = kMaxPngChunkBytes;
constexpr png_uint_32 kMaxCachedChunks = 256;

/// libpng's last error text, kept for the exception.
struct Message {
    char text[128] = "error";
};

[[noreturn]] void onError(png_structp png, png_const_charp text) {
    auto* message = static_cast<Message*>(png_get_error_ptr(png));
    std::snprintf(message->text, sizeof message->text, "%s", text != nullptr ? text : "error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (length > source->remaining()) {
        png_error(png, "truncated");
    }
    source->read(out, length);
}

/// Owns the read and info structures.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;

    ~Reader() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }
};

// The limits and the source set and the header read. May jump to the caller's setjmp.
void readInfo(Reader* r, MemorySource* source, const Limits* limits) {
    png_set_user_limits(r->png, static_cast<png_uint_32>(std::min<int64_t>(limits->maxWidth, 0x7fffffff)),
                        static_cast<png_uint_32>(std::min<int64_t>(limits->maxHeight, 0x7fffffff)));
    png_set_chunk_malloc_max(r->png, kMaxChunkBytes);
    png_set_chunk_cache_max(r->png, kMaxCachedChunks);
    png_set_read_fn(r->png, source, readData);
    // Each chunk's CRC already guards the image data against damage; zlib's second
    // checksum over the inflated rows costs a tenth of a decode and adds nothing to it.
    png_set_option(r->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_info(r->png, r->info);
}

// Reads the header and sets up the transforms; afterwards the rows are 4 bytes a pixel,
// or, with *grey set on entry and a grey picture (colour type 0), 1 byte a pixel: the
// value the 4-byte rows would repeat in blue, green and red. *grey says which on return.
bool readHeader(Reader* r, MemorySource* source, const Limits* limits, bool* grey) {
    if (setjmp(png_jmpbuf(r->png))) {
        return false;
    }
    readInfo(r, source, limits);
    const int colorType = png_get_color_type(r->png, r->info);
    *grey = *grey && colorType == PNG_COLOR_TYPE_GRAY;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(r->png);
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_expand_gray_1_2_4_to_8(r->png);
        if (!*grey) {
            png_set_gray_to_rgb(r->png);
        }
    }
    png_set_strip_16(r->png);
    png_set_packing(r->png);
    if (!*grey) {
        png_set_bgr(r->png);
        // Only takes effect on rows that have no alpha after the steps above.
        png_set_filler(r->png, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    return true;
}

bool readImage(Reader* r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r->png))) {
        return false;
    }
    png_read_image(r->png, rows);
    return true;
}

// A picture stored without interlacing comes row by row from the top, each row final
// as it arrives, and handed on at once.
bool readRows(Reader* r, RowOutput* out, int32_t height) {
    if (setjmp(png_jmpbuf(r->png))) {
        return false;
    }
    for (int32_t y = 0; y < height; ++y) {
        png_read_row(r->png, out->row(y), nullptr);
        out->rowsDone(y + 1);
    }
    return true;
}

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The interlace method in the header chunk (0 none, 1 Adam7), or -1 when there is no
// header chunk where it belongs (libpng then reports the damage).
int pngInterlace(Bytes bytes) {
    if (bytes.size() < 29 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return -1;
    }
    return bytes[28];
}

// Deflate gives at most 258 bytes for 2 bits: the image data's bytes bound the rows.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The filtered rows' bytes (a filter byte and the packed samples each) that a picture of
// this size needs, over the seven passes when interlaced; 0 when the header is not one
// libpng takes (libpng then reports it).
uint64_t filteredBytes(uint64_t width, uint64_t height, int depth, int colorType, int interlace) {
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    if (colorType < 0 || colorType > 6 || kChannels[colorType] == 0 || depth < 1 || depth > 16 ||
        interlace > 1) {
        return 0;
    }
    const uint64_t bits = static_cast<uint64_t>(kChannels[colorType]) * static_cast<uint64_t>(depth);
    const auto pass = [&](uint64_t x0, uint64_t y0, uint64_t dx, uint64_t dy) -> uint64_t {
        if (width <= x0 || height <= y0) {
            return 0;
        }
        const uint64_t columns = (width - x0 + dx - 1) / dx;
        const uint64_t rows = (height - y0 + dy - 1) / dy;
        return rows * (1 + (columns * bits + 7) / 8);
    };
    if (interlace == 0) {
        return pass(0, 0, 1, 1);
    }
    return pass(0, 0, 8, 8) + pass(4, 0, 8, 8) + pass(0, 4, 4, 8) + pass(2, 0, 4, 4) + pass(0, 2, 2, 4) +
           pass(1, 0, 2, 2) + pass(0, 1, 1, 2);
}

// Refuses, before anything of the picture's size exists, a file whose image data is too
// short to inflate into the rows it declares, interlaced or not: 68 bytes must not buy a
// 46340 x 46340 picture only for libpng to find the data missing. Only the part of each
// image data chunk inside the file counts.
void checkImageData(Bytes bytes) {
    if (bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return; // libpng reports the damage
    }
    const uint32_t width = bigEndian32(bytes.data() + 16);
    const uint32_t height = bigEndian32(bytes.data() + 20);
    const uint64_t raw = filteredBytes(width, height, bytes[24], bytes[25], bytes[28]);
    uint64_t available = 0;
    for (size_t at = 8; bytes.size() - at >= 8;) {
        const uint64_t length = bigEndian32(bytes.data() + at);
        const uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            available += std::min<uint64_t>(length, bytes.size() - at - 8);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (length + 12 > bytes.size() - at) {
            break;
        }
        at += static_cast<size_t>(length) + 12;
    }
    const uint64_t needed = raw / kMaxDeflateRatio + (raw % kMaxDeflateRatio != 0 ? 1 : 0);
    checkDataFor("png", width, height, available, needed);
}

// The size in the header chunk (signature, length, "IHDR", width, height) is checked
// against the caller's limits before libpng starts, so that an oversize picture is
// reported as such; libpng's own user limits stay on as a second guard.
void checkHeaderSize(Bytes bytes, const Limits& limits) {
    if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return; // libpng reports the damage
    }
    const uint32_t width = bigEndian32(bytes.data() + 16);
    const uint32_t height = bigEndian32(bytes.data() + 20);
    if (width > limits.maxWidth || height > limits.maxHeight || uint64_t{width} * height > limits.maxPixels) {
        fail("png", "picture over the limits", kErrorTooLarge);
    }
    checkImageData(bytes);
}

// Rows the fast path writes at once: about 1 MiB, at least one.
constexpr size_t kBandBytes = size_t{1} << 20;

// The reading set up to the first row: the header read, the transforms set, the layout
// checked. Throws on failure; r owns the structures either way.
void startReading(Reader& r, MemorySource& source, Message& message, Bytes bytes, const Limits& limits,
                  bool* grey) {
    checkHeaderSize(bytes, limits);
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, onError, onWarning);
    if (r.png == nullptr) {
        fail("png", "cannot create the reader", kErrorNoMemory);
    }
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) {
        fail("png", "cannot create the reader", kErrorNoMemory);
    }
    if (!readHeader(&r, &source, &limits, grey)) {
        fail("png", message.text);
    }
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_byte channels = *grey ? 1 : 4;
    if (png_get_channels(r.png, r.info) != channels || png_get_bit_depth(r.png, r.info) != 8 ||
        png_get_rowbytes(r.png, r.info) != static_cast<size_t>(width) * channels) {
        fail("png", "unexpected row layout", kErrorUnsupported);
    }
}

// Reads the rest of a started reading into a whole picture: an interlaced picture fills
// every row in each of its passes, so only the whole is final.
Picture readInterlaced(Reader& r, Message& message, const Limits& limits) {
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    // The reading writes every pixel of every row over its seven passes or fails; a failed
    // picture is discarded, so no fill is needed.
    Picture picture = Picture::allocateUnfilled(width, height, limits);
    std::vector<png_bytep> rows(static_cast<size_t>(picture.height));
    for (int32_t y = 0; y < picture.height; ++y) {
        rows[static_cast<size_t>(y)] = picture.row(y);
    }
    if (!readImage(&r, rows.data())) {
        fail("png", message.text);
    }
    return picture;
}

// Rows the fast path writes at once, out at outRowBytes a row: about 1 MiB, at least one.
int32_t bandRowsFor(size_t outRowBytes, int32_t height) {
    return static_cast<int32_t>(std::clamp<size_t>(kBandBytes / outRowBytes, 1, static_cast<size_t>(height)));
}

// The fast path's rows into out, a band at a time.
void writeInflated(pngfast::InflatedPng& image, RowOutput& out) {
    const bool grey = out.streams() && image.isGrey();
    const int32_t height = image.height();
    out.begin(image.width(), height, grey);
    const int32_t step = bandRowsFor(out.rowBytes(), height);
    for (int32_t first = 0; first < height;) {
        const int32_t count = std::min(step, out.roomFrom(first));
        image.nextRows(count, out.row(first), out.rowBytes(), grey);
        first += count;
        out.rowsDone(first);
    }
}

// libpng's rows into out: row by row from the top, or whole when interlaced.
void readWithLibpng(Bytes bytes, const Limits& limits, RowOutput& out) {
    MemorySource source(bytes);
    Message message;
    Reader r;
    // An interlaced picture is read whole: only as 4-byte pixels, the picture's own form.
    bool grey = out.streams() && pngInterlace(bytes) == 0;
    startReading(r, source, message, bytes, limits, &grey);
    if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE) {
        out.whole(readInterlaced(r, message, limits));
        return;
    }
    const auto height = static_cast<int32_t>(png_get_image_height(r.png, r.info));
    out.begin(static_cast<int32_t>(png_get_image_width(r.png, r.info)), height, grey);
    if (!readRows(&r, &out, height)) {
        fail("png", message.text);
    }
    // The end chunk is not read: a file cut after its last image row still shows
    // every pixel, and nothing after the image data changes them.
}

} // namespace

void decodePng(Bytes bytes, const Limits& limits, RowOutput& out) {
    decodePng(bytes, limits, out, PngRoute::Fast);
}

void decodePng(Bytes bytes, const Limits& limits, RowOutput& out, PngRoute route) {
    checkHeaderSize(bytes, limits);
    if (route == PngRoute::Fast) {
        if (std::optional<pngfast::InflatedPng> image = pngfast::inflatePng(bytes, limits)) {
            writeInflated(*image, out);
            return;
        }
    }
    readWithLibpng(bytes, limits, out);
}

Picture decodePng(Bytes bytes, const Limits& limits, RowListener* listener, PngRoute route) {
    PictureFill fill(limits, listener);
    decodePng(bytes, limits, fill, route);
    return fill.take();
}

void decodePngRows(Bytes bytes, const Limits& limits, RowSink& sink, PngRoute route) {
    SinkOutput out(sink);
    decodePng(bytes, limits, out, route);
}

// ---- grey samples of 16 bits at their own depth (deep_grey.h) ----

namespace {

// The header read and the transforms set for 16-bit grey rows in the host's byte order,
// alpha stripped.
bool readDeepHeader(Reader* r, MemorySource* source, const Limits* limits) {
    if (setjmp(png_jmpbuf(r->png))) {
        return false;
    }
    readInfo(r, source, limits);
    if ((png_get_color_type(r->png, r->info) & PNG_COLOR_MASK_ALPHA) != 0) {
        png_set_strip_alpha(r->png);
    }
    if constexpr (std::endian::native == std::endian::little) {
        png_set_swap(r->png);
    }
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    return true;
}

bool readDeepRows(Reader* r, uint16_t* band, size_t width, int32_t count) {
    if (setjmp(png_jmpbuf(r->png))) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        png_read_row(r->png, reinterpret_cast<png_bytep>(band + static_cast<size_t>(i) * width), nullptr);
    }
    return true;
}

} // namespace

bool pngDeepGrey(Bytes bytes, const Limits& limits, DeepGreySink& sink) {
    // The header chunk's depth and colour type: grey (0) or grey with alpha (4) at 16 bits.
    if (bytes.size() < 29 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0 || bytes[24] != 16 ||
        (bytes[25] != 0 && bytes[25] != 4)) {
        return false;
    }
    checkHeaderSize(bytes, limits);
    MemorySource source(bytes);
    Message message;
    Reader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, onError, onWarning);
    if (r.png == nullptr) {
        fail("png", "cannot create the reader", kErrorNoMemory);
    }
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) {
        fail("png", "cannot create the reader", kErrorNoMemory);
    }
    if (!readDeepHeader(&r, &source, &limits)) {
        fail("png", message.text);
    }
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    if (png_get_channels(r.png, r.info) != 1 || png_get_bit_depth(r.png, r.info) != 16 ||
        png_get_rowbytes(r.png, r.info) != static_cast<size_t>(width) * 2) {
        fail("png", "unexpected row layout", kErrorUnsupported);
    }
    checkLimits(width, height, limits);
    const auto rows = static_cast<int32_t>(height);
    std::vector<uint16_t> samples;
    if (png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE) {
        // Every pass fills rows all over the picture: only the whole is final.
        samples.resize(checkedMul(width, height, "png"));
        std::vector<png_bytep> rowPointers(height);
        for (png_uint_32 y = 0; y < height; ++y) {
            rowPointers[y] = reinterpret_cast<png_bytep>(samples.data() + static_cast<size_t>(y) * width);
        }
        if (!readImage(&r, rowPointers.data())) {
            fail("png", message.text);
        }
        sink.begin(static_cast<int32_t>(width), rows, 65536);
        sink.rows(0, rows, samples.data());
        return true;
    }
    const int32_t step = deepBandRows(width, height);
    samples.resize(static_cast<size_t>(step) * width);
    sink.begin(static_cast<int32_t>(width), rows, 65536);
    for (int32_t first = 0; first < rows; first += step) {
        const int32_t count = std::min(step, rows - first);
        if (!readDeepRows(&r, samples.data(), width, count)) {
            fail("png", message.text);
        }
        sink.rows(first, count, samples.data());
    }
    return true;
}

} // namespace decoder
