// SPDX-License-Identifier: GPL-2.0-or-later
// TIFF through libtiff's RGBA image reader, so every compression and photometric
// interpretation that reader supports is accepted. The file is read from memory
// through client callbacks; libtiff's errors and warnings go into a buffer of our
// own instead of stderr. Only the first image of the file is read.

#include "checks.h"
#include "deep_grey_formats.h"
#include "formats.h"
#include "memory_source.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <tiffio.h>

namespace decoder {
namespace {

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
    if (size <= 0) {
        return 0;
    }
    return static_cast<tmsize_t>(static_cast<MemorySource*>(handle)->read(buffer, static_cast<size_t>(size)));
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    return static_cast<MemorySource*>(handle)->seek(offset, whence).value_or(static_cast<toff_t>(-1));
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t handle) {
    return static_cast<MemorySource*>(handle)->size();
}

// The bytes are already in memory: hand libtiff a read-only view instead of copies.
int mapProc(thandle_t handle, void** base, toff_t* size) {
    auto* source = static_cast<MemorySource*>(handle);
    *base = const_cast<uint8_t*>(source->data());
    *size = source->size();
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

/// The first error libtiff reports, kept for the exception text.
struct Messages {
    char first[256] = "";
};

// The format comes from libtiff itself, never from the file.
__attribute__((format(printf, 4, 0))) int onError(TIFF*, void* user, const char* module, const char* format,
                                                  va_list args) {
    auto* messages = static_cast<Messages*>(user);
    if (messages->first[0] == '\0') {
        char text[200];
        std::vsnprintf(text, sizeof text, format, args);
        std::snprintf(messages->first, sizeof messages->first, "%s%s%s", module != nullptr ? module : "",
                      module != nullptr ? ": " : "", text);
    }
    return 1; // handled: libtiff's global handler (stderr) is not called
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// A few old code paths in libtiff still report through the process-wide handlers.
// Nothing else in this program uses libtiff, so silence them once.
void silenceGlobalHandlers() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffDeleter {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

[[noreturn]] void failWith(const Messages& messages, const char* fallback, int code = kErrorBadData) {
    fail("tiff", messages.first[0] != '\0' ? messages.first : fallback, code);
}

// Turns count words of libtiff's raster, red in the lowest byte up to alpha in the
// highest, into blue, green, red, alpha in memory order whatever the host's byte order.
void rasterToBgra(uint8_t* p, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        // Swapping red and blue in place turns the word into blue, green, red, alpha.
        for (size_t i = 0; i < count; ++i, p += 4) {
            uint32_t word;
            std::memcpy(&word, p, 4);
            word = (word & 0xff00ff00u) | ((word >> 16) & 0xffu) | ((word & 0xffu) << 16);
            std::memcpy(p, &word, 4);
        }
    } else {
        for (size_t i = 0; i < count; ++i, p += 4) {
            uint32_t word;
            std::memcpy(&word, p, 4);
            p[0] = static_cast<uint8_t>(TIFFGetB(word));
            p[1] = static_cast<uint8_t>(TIFFGetG(word));
            p[2] = static_cast<uint8_t>(TIFFGetR(word));
            p[3] = static_cast<uint8_t>(TIFFGetA(word));
        }
    }
}

// The rows a band of the RGBA reader covers: whole strips (or tiles), at least 16 rows,
// so that no strip is decoded twice and the per-band set-up stays small.
uint32_t bandRows(TIFF* tif, uint32_t height) {
    uint32_t unit = 0;
    if (TIFFIsTiled(tif) != 0) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    if (unit == 0 || unit >= height) {
        return height;
    }
    const uint32_t units = (16 + unit - 1) / unit;
    return units > height / unit ? height : units * unit;
}

/// The open file and the options it was opened with, closed in that order.
struct OpenFile {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options;
    std::unique_ptr<TIFF, TiffDeleter> tif;
};

// Opens file with libtiff's reports going into messages and its allocations bounded
// by what the limits allow.
OpenFile openFile(MemorySource& file, Messages& messages, const Limits& limits) {
    OpenFile open;
    open.options.reset(TIFFOpenOptionsAlloc());
    if (!open.options) {
        fail("tiff", "cannot create the reader", kErrorNoMemory);
    }
    TIFFOpenOptionsSetErrorHandlerExtR(open.options.get(), onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(open.options.get(), onWarning, nullptr);
    // Strip and tile buffers are allocated at sizes the file declares: bound any one
    // of them by what a picture within the limits can need (up to 8 samples of 32
    // bits a pixel) plus room for the tables.
    const uint64_t pixelBound = std::min<uint64_t>(limits.maxPixels, uint64_t{1} << 36);
    TIFFOpenOptionsSetMaxSingleMemAlloc(open.options.get(),
                                        static_cast<tmsize_t>(pixelBound * 32 + (64 << 20)));
    open.tif.reset(TIFFClientOpenExt("tiff", "r", &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                                     mapProc, unmapProc, open.options.get()));
    if (!open.tif) {
        failWith(messages, "cannot read the header");
    }
    return open;
}

// Whether the RGBA reader hands the rows over from the top, strip by strip: a file stored
// bottom-up is flipped by the reader, and only the whole is final.
bool storedTopDown(const TIFFRGBAImage& image) {
    return image.orientation == ORIENTATION_TOPLEFT || image.orientation == ORIENTATION_TOPRIGHT;
}

// Reads rows [y, y + rows) into out (rows x width BGRA pixels).
void readBand(TIFFRGBAImage& image, uint8_t* out, uint32_t width, uint32_t y, uint32_t rows,
              const Messages& messages) {
    image.row_offset = static_cast<int>(y);
    if (TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t*>(out), width, rows) != 1) {
        failWith(messages, "cannot read the image");
    }
    rasterToBgra(out, static_cast<size_t>(width) * rows);
}

// How many bytes of raw samples one byte of the codec's data can give at most, so
// that the strips' byte counts bound the picture they can fill: PackBits makes 128 bytes
// of 2, deflate at most 1032 of 1, an LZW code of 9 or more bits at most 4096 bytes. Codecs
// without a known bound get one generous enough for any of them in practice.
uint64_t rawBytesPerByte(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_LZW:
        return 4096;
    default:
        return uint64_t{1} << 16;
    }
}

// Refuses, before the picture is allocated, a file whose strips or tiles hold too few
// bytes for the picture they declare: a few thousand one-byte strips must not buy a
// 46000 x 46000 picture. Only the part of each strip that lies inside the file counts,
// so a file cut short fails here too.
void checkStripData(TIFF* tif, uint32_t width, uint32_t height, uint64_t fileSize) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t available = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        if (offset < fileSize) {
            available += std::min<uint64_t>(TIFFGetStrileByteCount(tif, i), fileSize - offset);
        }
    }
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    uint64_t needed = 0;
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        // Two-dimensional fax coding can give a whole white row in one bit.
        needed = (uint64_t{height} * planes + 7) / 8;
        break;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
        // At least a bit for each 8 x 8 block of one component.
        needed = (uint64_t{width} * height / 64 + 7) / 8;
        break;
    default: {
        const uint64_t raw = tiled ? static_cast<uint64_t>(TIFFTileSize64(tif)) * count
                                   : static_cast<uint64_t>(TIFFVStripSize64(tif, height)) * planes;
        const uint64_t ratio = rawBytesPerByte(compression);
        needed = raw / ratio + (raw % ratio != 0 ? 1 : 0);
        break;
    }
    }
    checkDataFor("tiff", width, height, available, needed);
}

/// A file open for the RGBA reader, its size checked against the limits.
struct Reading {
    MemorySource file;
    Messages messages;
    OpenFile open;
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFRGBAImage image{};
    bool begun = false;
    explicit Reading(Bytes bytes) : file(bytes) {}
    ~Reading() {
        if (begun) {
            TIFFRGBAImageEnd(&image);
        }
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
};

// Checks the current image's size against the limits before anything of its size exists;
// then starts the RGBA reader. Throws on failure.
void beginImage(Reading& r, const Limits& limits);

// Opens the file and starts the reader on its first image. Throws on failure.
void startReading(Reading& r, const Limits& limits) {
    silenceGlobalHandlers();
    r.open = openFile(r.file, r.messages, limits);
    beginImage(r, limits);
}

void beginImage(Reading& r, const Limits& limits) {
    TIFF* tif = r.open.tif.get();
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height) != 1) {
        failWith(r.messages, "no image width or length");
    }
    char reason[1024] = "";
    if (TIFFRGBAImageOK(tif, reason) != 1) {
        fail("tiff", reason[0] != '\0' ? reason : "image not readable as RGBA", kErrorUnsupported);
    }
    checkLimits(r.width, r.height, limits);
    checkStripData(tif, r.width, r.height, r.file.size());
    if (TIFFRGBAImageBegin(&r.image, tif, 1, reason) != 1) {
        fail("tiff", reason[0] != '\0' ? reason : "image not readable as RGBA", kErrorUnsupported);
    }
    r.begun = true;
    r.image.req_orientation = ORIENTATION_TOPLEFT;
}

// ---- rows read as scanlines ----
//
// The RGBA reader reads a strip whole: a picture stored in one strip, or bottom-up, costs
// its whole size at 4 bytes a pixel however it streams. For the plain layouts (grey of 1,
// 2, 4 or 8 bits, RGB of 8 bits, no extra samples) stored in strips from the top or from
// the bottom, the rows are read here as scanlines instead and turned into the very pixels
// the RGBA reader gives: from the top a band at a time, from the bottom all the file's
// samples first (what the data fills, never more) and the bands from them.

enum class PlainLayout { None, Grey, Rgb };

struct PlainRows {
    PlainLayout layout = PlainLayout::None;
    uint16_t bits = 8;
    bool bottomUp = false;
    std::array<uint8_t, 256> grey{}; // the RGBA reader's grey value of each sample
};

PlainRows plainRows(TIFF* tif) {
    PlainRows plain;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0, orientation = ORIENTATION_TOPLEFT, extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFIsTiled(tif) != 0 || TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        return plain;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (extraCount != 0 || format != SAMPLEFORMAT_UINT ||
        (orientation != ORIENTATION_TOPLEFT && orientation != ORIENTATION_BOTLEFT)) {
        return plain;
    }
    // Only codecs that give a row the same bytes whether it is read alone or with its strip,
    // damaged data included: a fax codec fills a bad row in its own way per read.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS &&
        compression != COMPRESSION_LZW && compression != COMPRESSION_DEFLATE &&
        compression != COMPRESSION_ADOBE_DEFLATE) {
        return plain;
    }
    plain.bits = bits;
    plain.bottomUp = orientation == ORIENTATION_BOTLEFT;
    if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples == 1 &&
        (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        plain.layout = PlainLayout::Grey;
        // As libtiff's setupMap: the sample's share of its range, inverted for white-is-zero.
        const int range = (1 << bits) - 1;
        for (int x = 0; x <= range; ++x) {
            const int v = photometric == PHOTOMETRIC_MINISWHITE ? range - x : x;
            plain.grey[static_cast<size_t>(x)] = static_cast<uint8_t>(v * 255 / range);
        }
    } else if (photometric == PHOTOMETRIC_RGB && samples == 3 && bits == 8 && planar == PLANARCONFIG_CONTIG) {
        plain.layout = PlainLayout::Rgb;
    }
    return plain;
}

// One stored row of samples into grey bytes (Grey) or blue, green, red, alpha (Rgb).
void convertPlainRow(const PlainRows& plain, const uint8_t* in, uint32_t width, uint8_t* out) {
    if (plain.layout == PlainLayout::Rgb) {
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
        return;
    }
    const unsigned bits = plain.bits;
    const unsigned mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < width; ++x) {
        const size_t bit = static_cast<size_t>(x) * bits;
        const unsigned sample = (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
        out[x] = plain.grey[sample];
    }
}

void readScanline(TIFF* tif, uint8_t* row, uint32_t y, const Messages& messages) {
    if (TIFFReadScanline(tif, row, y, 0) != 1) {
        failWith(messages, "cannot read the image");
    }
}

// Hands the rows to a streaming out, read as scanlines: see above. exactRows: the rows of a
// band (0: about 1 MiB).
void handPlainRows(TIFF* tif, const PlainRows& plain, uint32_t width, uint32_t height,
                   const Messages& messages, RowOutput& out, int32_t exactRows = 0) {
    const bool grey = plain.layout == PlainLayout::Grey;
    const size_t stored = static_cast<size_t>(TIFFScanlineSize64(tif));
    if (stored == 0 || stored < (static_cast<uint64_t>(width) * plain.bits * (grey ? 1 : 3) + 7) / 8) {
        failWith(messages, "cannot read the image");
    }
    // From the bottom: every stored row first, in file order (the last is the top row).
    std::vector<uint8_t> all;
    std::vector<uint8_t> line;
    if (plain.bottomUp) {
        all.resize(checkedMul(stored, height, "tiff"));
        for (uint32_t y = 0; y < height; ++y) {
            readScanline(tif, all.data() + static_cast<size_t>(y) * stored, y, messages);
        }
    } else {
        line.resize(stored);
    }
    out.begin(static_cast<int32_t>(width), static_cast<int32_t>(height), grey, 1, exactRows);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = nullptr;
        if (plain.bottomUp) {
            in = all.data() + static_cast<size_t>(height - 1 - y) * stored;
        } else {
            readScanline(tif, line.data(), y, messages);
            in = line.data();
        }
        convertPlainRow(plain, in, width, out.row(static_cast<int32_t>(y)));
        out.rowsDone(static_cast<int32_t>(y + 1));
    }
}

// The RGBA reader's rows into out. A file stored top-down is read in bands of whole
// strips, each final when read; one stored bottom-up is read whole.
void readRgba(Reading& r, const Limits& limits, RowOutput& out) {
    if (!storedTopDown(r.image)) {
        // On success the RGBA reader writes every pixel of the full-size raster; on
        // failure the picture is discarded, so no fill is needed.
        Picture picture = Picture::allocateUnfilled(r.width, r.height, limits);
        readBand(r.image, picture.row(0), r.width, 0, r.height, r.messages);
        out.whole(std::move(picture));
        return;
    }
    const uint32_t band = bandRows(r.open.tif.get(), r.height);
    out.begin(static_cast<int32_t>(r.width), static_cast<int32_t>(r.height), false, 1,
              static_cast<int32_t>(band), band < r.height);
    for (uint32_t y = 0; y < r.height; y += band) {
        const uint32_t rows = std::min(band, r.height - y);
        readBand(r.image, out.row(static_cast<int32_t>(y)), r.width, y, rows, r.messages);
        out.rowsDone(static_cast<int32_t>(y + rows));
    }
}

} // namespace

void decodeTiff(Bytes bytes, const Limits& limits, RowOutput& out) {
    Reading r(bytes);
    startReading(r, limits);
    TIFF* tif = r.open.tif.get();
    // A plain picture that the RGBA reader would hold whole (one strip, or stored from the
    // bottom) is read as scanlines when its rows stream.
    if (out.streams()) {
        if (const PlainRows plain = plainRows(tif);
            plain.layout != PlainLayout::None && (plain.bottomUp || bandRows(tif, r.height) == r.height)) {
            handPlainRows(tif, plain, r.width, r.height, r.messages, out);
            return;
        }
    }
    readRgba(r, limits, out);
}

// ---- pages ----
//
// A file of several images (a stack of slices) read page by page: a first walk along the
// directories finds every page's place and size, then the pages are shared out among
// threads, each with its own open file over the same bytes, jumping to its pages. Each page
// is checked and read as a first image is, a plain page always as scanlines, so that each
// thread holds one band of rows at a time whatever the strips.

namespace {

// The rows of a band of a plain page.
constexpr int32_t kPageBandRows = 16;

// Every directory's offset and the size of its image. Throws on a directory without a size.
struct PageTable {
    std::vector<uint64_t> offsets;
    std::vector<PageSize> sizes;
};

PageTable walkPages(Reading& r) {
    TIFF* tif = r.open.tif.get();
    PageTable table;
    for (;;) {
        uint32_t width = 0, height = 0;
        if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
            failWith(r.messages, "a page without an image width or length");
        }
        if (width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
            height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            fail("tiff", "page too large", kErrorTooLarge);
        }
        table.offsets.push_back(TIFFCurrentDirOffset(tif));
        table.sizes.push_back({static_cast<int32_t>(width), static_cast<int32_t>(height)});
        if (TIFFLastDirectory(tif) != 0) {
            return table;
        }
        // A next page that cannot be read (cut off, damaged, a loop back in the chain of
        // pages) fails: the pages before it are not the whole volume.
        if (TIFFReadDirectory(tif) != 1) {
            char text[320];
            std::snprintf(text, sizeof text, "cannot read page %zu%s%s", table.offsets.size() + 1,
                          r.messages.first[0] != '\0' ? ": " : "", r.messages.first);
            fail("tiff", text, kErrorBadData);
        }
    }
}

// Decodes the page whose directory is at offset into out, through r's open file.
void decodePage(Reading& r, uint64_t offset, const Limits& limits, RowOutput& out) {
    if (r.begun) {
        TIFFRGBAImageEnd(&r.image);
        r.begun = false;
    }
    TIFF* tif = r.open.tif.get();
    if (TIFFSetSubDirectory(tif, offset) != 1) {
        failWith(r.messages, "cannot read the page");
    }
    beginImage(r, limits);
    if (const PlainRows plain = plainRows(tif); plain.layout != PlainLayout::None) {
        // Bands of a few rows: every thread holds one, far less than a page.
        handPlainRows(tif, plain, r.width, r.height, r.messages, out,
                      std::min<int32_t>(kPageBandRows, static_cast<int32_t>(r.height)));
    } else {
        readRgba(r, limits, out);
    }
}

} // namespace

uint32_t tiffPages(Bytes bytes, const Limits& limits) {
    Reading r(bytes);
    silenceGlobalHandlers();
    r.open = openFile(r.file, r.messages, limits);
    // A chain of pages that breaks off counts the page it names: reading the pages then fails.
    uint32_t pages = 1;
    while (TIFFLastDirectory(r.open.tif.get()) == 0 && pages < std::numeric_limits<uint32_t>::max()) {
        ++pages;
        if (TIFFReadDirectory(r.open.tif.get()) != 1) {
            break;
        }
    }
    return pages;
}

void decodeTiffPages(Bytes bytes, const Limits& limits, PageSink& sink, unsigned threads) {
    PageTable table;
    {
        Reading r(bytes);
        silenceGlobalHandlers();
        r.open = openFile(r.file, r.messages, limits);
        table = walkPages(r);
    }
    sink.sizes(table.sizes);
    const size_t pages = table.offsets.size();
    // Each thread takes the next page; the failure of the first page that fails is the one
    // that comes out, whatever the threads' order.
    std::atomic<size_t> next{0};
    std::mutex failed;
    size_t failedPage = pages;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            Reading r(bytes);
            r.open = openFile(r.file, r.messages, limits);
            for (size_t page = next++; page < pages; page = next++) {
                try {
                    SinkOutput out(sink.page(static_cast<uint32_t>(page)));
                    decodePage(r, table.offsets[page], limits, out);
                } catch (...) {
                    const std::lock_guard lock(failed);
                    if (page < failedPage) {
                        failedPage = page;
                        failure = std::current_exception();
                    }
                    next = pages;
                }
            }
        } catch (...) {
            const std::lock_guard lock(failed);
            if (!failure) {
                failure = std::current_exception();
            }
            next = pages;
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < threads && t < pages; ++t) {
            helpers.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// ---- grey samples of 16 bits at their own depth (deep_grey.h) ----

namespace {

// How the file's rows reach the picture: white is zero (flipped to black is zero) and
// bottom-up (row 0 of the file is the picture's last).
struct DeepLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    bool whiteIsZero = false;
    bool bottomUp = false;
};

// Hands count rows of the file, from its row first, to the sink as picture rows. The sink
// takes the picture's rows from the top: bottom-up, the file's bands come from its last.
void handDeepBand(const DeepLayout& layout, uint32_t first, uint32_t count, uint16_t* band,
                  DeepGreySink& sink) {
    const size_t samples = static_cast<size_t>(count) * layout.width;
    if (layout.whiteIsZero) {
        for (size_t i = 0; i < samples; ++i) {
            band[i] = static_cast<uint16_t>(65535 - band[i]);
        }
    }
    if (layout.bottomUp) {
        for (uint32_t top = 0, bottom = count - 1; top < bottom; ++top, --bottom) {
            std::swap_ranges(band + static_cast<size_t>(top) * layout.width,
                             band + static_cast<size_t>(top + 1) * layout.width,
                             band + static_cast<size_t>(bottom) * layout.width);
        }
        first = layout.height - first - count;
    }
    sink.rows(static_cast<int32_t>(first), static_cast<int32_t>(count), band);
}

// A tiled picture a row of tiles at a time: each tile decoded whole, its rows (cut at the
// picture's right and bottom edges) copied into the band.
void handDeepTiles(TIFF* tif, const DeepLayout& layout, const Messages& messages, DeepGreySink& sink) {
    const uint32_t width = layout.width;
    const uint32_t height = layout.height;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) != 1 || tileWidth == 0 || tileLength == 0 ||
        static_cast<uint64_t>(TIFFTileSize64(tif)) != uint64_t{tileWidth} * tileLength * 2) {
        failWith(messages, "cannot read the tiles");
    }
    std::vector<uint16_t> tile(checkedMul(tileWidth, tileLength, "tiff"));
    std::vector<uint16_t> band(checkedMul(std::min(tileLength, height), width, "tiff"));
    sink.begin(static_cast<int32_t>(width), static_cast<int32_t>(height), 65536);
    const uint32_t tileRows = (height - 1) / tileLength + 1;
    for (uint32_t i = 0; i < tileRows; ++i) {
        // Bottom-up, the file's last row of tiles holds the picture's top rows.
        const uint32_t y = (layout.bottomUp ? tileRows - 1 - i : i) * tileLength;
        const uint32_t rows = std::min(tileLength, height - y);
        for (uint32_t x = 0; x < width; x += tileWidth) {
            if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) {
                failWith(messages, "cannot read the image");
            }
            const uint32_t columns = std::min(tileWidth, width - x);
            for (uint32_t r = 0; r < rows; ++r) {
                std::copy_n(tile.data() + static_cast<size_t>(r) * tileWidth, columns,
                            band.data() + static_cast<size_t>(r) * width + x);
            }
        }
        handDeepBand(layout, y, rows, band.data(), sink);
    }
}

} // namespace

bool tiffDeepGrey(Bytes bytes, const Limits& limits, DeepGreySink& sink) {
    silenceGlobalHandlers();
    MemorySource file(bytes);
    Messages messages;
    const OpenFile open = openFile(file, messages, limits);
    TIFF* tif = open.tif.get();
    uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, photometric = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT, extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (bits != 16 || samples != 1 || extraCount != 0 || format != SAMPLEFORMAT_UINT ||
        (orientation != ORIENTATION_TOPLEFT && orientation != ORIENTATION_BOTLEFT) ||
        (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE)) {
        return false;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
        failWith(messages, "no image width or length");
    }
    checkLimits(width, height, limits);
    checkStripData(tif, width, height, file.size());
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != uint64_t{width} * 2) {
        failWith(messages, "cannot read the image");
    }
    const DeepLayout layout{width, height, photometric == PHOTOMETRIC_MINISWHITE,
                            orientation == ORIENTATION_BOTLEFT};
    if (TIFFIsTiled(tif) != 0) {
        handDeepTiles(tif, layout, messages, sink);
        return true;
    }
    // A strip at a time, each decoded whole by its codec into the band.
    uint32_t stripRows = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &stripRows);
    stripRows = std::clamp<uint32_t>(stripRows, 1, height);
    std::vector<uint16_t> band(checkedMul(stripRows, width, "tiff"));
    sink.begin(static_cast<int32_t>(width), static_cast<int32_t>(height), 65536);
    const uint32_t strips = (height - 1) / stripRows + 1;
    for (uint32_t i = 0; i < strips; ++i) {
        // Bottom-up, the file's last strip holds the picture's top rows.
        const uint32_t strip = layout.bottomUp ? strips - 1 - i : i;
        const uint32_t first = strip * stripRows;
        const uint32_t count = std::min(stripRows, height - first);
        const auto stripBytes = static_cast<tmsize_t>(static_cast<size_t>(count) * width * 2);
        if (TIFFReadEncodedStrip(tif, strip, band.data(), stripBytes) != stripBytes) {
            failWith(messages, "cannot read the image");
        }
        handDeepBand(layout, first, count, band.data(), sink);
    }
    return true;
}

} // namespace decoder
