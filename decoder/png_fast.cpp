// SPDX-License-Identifier: GPL-2.0-or-later
// The fast path for common PNGs. libpng inflates through zlib, and that inflate was 63% of
// boxdim's run on a 4096 x 4096 RGB PNG; on such a stream zlib's uncompress took 110 ms and
// libdeflate 5.4 ms (measured here). libpng cannot take another inflater, so this file walks
// the chunks itself, inflates the image data whole with libdeflate and undoes the row
// filters. It takes a file only when it can give exactly libpng's pixels and everything it
// reads is sound; anything else goes to libpng unchanged, so that damage is reported as it
// always was. The cost of that caution is one wasted inflate on a damaged file.

#include "png_fast.h"

#include <platform/huge_pages.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace decoder::pngfast {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are stored as little-endian words");

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7fffffff;
// The inflated rows are held whole: larger pictures keep libpng's path, which holds a band.
constexpr size_t kMaxInflatedBytes = size_t{256} << 20;
// Deflate gives at most 258 bytes for 2 bits; a stream shorter than its rows need at that
// rate cannot fill them, and is left to libpng without allocating the rows.
constexpr uint64_t kMaxDeflateRatio = 1032;

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool isLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct Chunk {
    uint32_t length = 0;
    const uint8_t* type = nullptr;
    const uint8_t* data = nullptr;

    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
    bool critical() const { return type[0] >= 'A' && type[0] <= 'Z'; }
};

// The chunk at offset at (at most the input's size): whole inside the input, a name of
// letters and a good CRC; else nullopt.
std::optional<Chunk> chunkAt(Bytes bytes, size_t at) {
    if (bytes.size() - at < 12) {
        return std::nullopt;
    }
    const uint8_t* p = bytes.data() + at;
    Chunk chunk{bigEndian32(p), p + 4, p + 8};
    if (chunk.length > kMaxChunkLength || bytes.size() - at - 12 < chunk.length ||
        !std::all_of(chunk.type, chunk.type + 4, isLetter)) {
        return std::nullopt;
    }
    const uint32_t crc = libdeflate_crc32(0, chunk.type, size_t{chunk.length} + 4);
    if (crc != bigEndian32(chunk.data + chunk.length)) {
        return std::nullopt;
    }
    return chunk;
}

bool validDepth(int colorType, int depth) {
    switch (colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

int channelsOf(int colorType) {
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    return kChannels[colorType];
}

uint32_t bgra(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    return uint32_t{blue} | (uint32_t{green} << 8) | (uint32_t{red} << 16) | (uint32_t{alpha} << 24);
}

uint32_t greyPixel(uint8_t v) {
    return uint32_t{v} * 0x010101u | 0xff000000u;
}

void putWord(uint8_t* out, uint32_t word) {
    std::memcpy(out, &word, 4);
}

// ---- the row filters ----

// Paeth's predictor without branches: left a, above b, above-left c.
inline uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bOrC = pb <= pc ? b : c;
    return static_cast<uint8_t>(pa <= std::min(pb, pc) ? a : bOrC);
}

void unfilterScalar(int filter, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
    switch (filter) {
    case 1:
        for (size_t i = bpp; i < n; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        }
        break;
    case 3:
        for (size_t i = 0; i < bpp; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
        }
        for (size_t i = bpp; i < n; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
        }
        break;
    case 4:
        for (size_t i = 0; i < bpp; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        }
        for (size_t i = bpp; i < n; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
        }
        break;
    default:
        break;
    }
}

#if defined(__SSE2__)
// Sub, Average and Paeth for 3 and 4 bytes a pixel, a pixel at a time in 16-bit lanes
// (each pixel needs the one before it, so the lanes are the pixel's bytes).
// The pixel's bytes are gathered in a register: a 3-byte memcpy goes through the stack,
// and the 4-byte read of what was written there as pieces stalls every pixel.
template <size_t Bpp> __m128i loadPixel(const uint8_t* p) {
    uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    if constexpr (Bpp == 4) {
        v |= uint32_t{p[3]} << 24;
    }
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template <size_t Bpp> void storePixel(uint8_t* p, __m128i v) {
    const auto w = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    if constexpr (Bpp == 4) {
        p[3] = static_cast<uint8_t>(w >> 24);
    }
}

inline __m128i abs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

inline __m128i widen(uint32_t v) {
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

// The lanes hold 0-255; adding bytewise keeps each lane's high byte 0, so the sum is the
// filter's sum modulo 256 as a lane again. With 3 bytes a pixel the fourth lane carries
// the next pixel's first byte along, unused: lanes never mix.
template <size_t Bpp> void unfilterPixels(int filter, uint8_t* row, const uint8_t* prev, size_t n) {
    __m128i a = _mm_setzero_si128(); // the pixel to the left, done
    __m128i c = _mm_setzero_si128(); // the pixel above that
    const __m128i one = _mm_set1_epi16(1);
    const auto step = [&](__m128i x, __m128i b) {
        if (filter == 1) {
            a = _mm_add_epi8(x, a);
        } else if (filter == 3) {
            // (a + b) >> 1 from the rounding-up average.
            const __m128i mean = _mm_sub_epi16(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            a = _mm_add_epi8(x, mean);
        } else {
            const __m128i pa = abs16(_mm_sub_epi16(b, c));
            const __m128i pb = abs16(_mm_sub_epi16(a, c));
            const __m128i pc = abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
            const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            const __m128i nearest =
                select(_mm_cmpeq_epi16(least, pa), a, select(_mm_cmpeq_epi16(least, pb), b, c));
            a = _mm_add_epi8(x, nearest);
            c = b;
        }
        return a;
    };
    const size_t pixels = n / Bpp;
    // Every pixel but a 3-byte row's last is read and written 4 bytes at a time. With 3
    // bytes a pixel the fourth byte is the next pixel's first, still filtered: it is read
    // (with the next pixel) before this pixel is stored, and stored back as it was; a read
    // after the store would wait for it, as a read of a store in part does.
    const size_t wide = Bpp == 4 ? pixels : (pixels > 0 ? pixels - 1 : 0);
    uint32_t raw = wide > 0 ? load32(row) : 0;
    for (size_t k = 0; k < wide; ++k) {
        const size_t i = k * Bpp;
        const uint32_t next = k + 1 < wide ? load32(row + i + Bpp) : 0;
        uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(
            _mm_packus_epi16(step(widen(raw), widen(load32(prev + i))), _mm_setzero_si128())));
        if constexpr (Bpp == 3) {
            out = (out & 0x00ffffffu) | (raw & 0xff000000u);
        }
        std::memcpy(row + i, &out, 4);
        raw = next;
    }
    if (wide < pixels) {
        const size_t i = wide * Bpp; // the last pixel of a 3-byte row, by its bytes
        storePixel<Bpp>(row + i, step(loadPixel<Bpp>(row + i), loadPixel<Bpp>(prev + i)));
    }
}
#endif

// Undoes one row's filter in place; prev is the row above, already undone (zeros for the
// first row).
void unfilter(int filter, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
    if (filter == 0) {
        return;
    }
    if (filter == 2) {
        for (size_t i = 0; i < n; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        }
        return;
    }
#if defined(__SSE2__)
    if (bpp == 3 && n % 3 == 0) {
        unfilterPixels<3>(filter, row, prev, n);
        return;
    }
    if (bpp == 4 && n % 4 == 0) {
        unfilterPixels<4>(filter, row, prev, n);
        return;
    }
#endif
    unfilterScalar(filter, row, prev, n, bpp);
}

// Calls put(x, value) for each of width samples of depth 1, 2 or 4 bits, packed from the
// high bits of each byte.
template <typename Put> void forEachSmallSample(const uint8_t* src, int32_t width, int depth, Put put) {
    const unsigned mask = (1u << depth) - 1;
    const int perByte = 8 / depth;
    for (int32_t x = 0; x < width; ++x) {
        const int shift = 8 - depth * (x % perByte + 1);
        put(static_cast<size_t>(x), (src[x / perByte] >> shift) & mask);
    }
}

// RGB samples to the decoder's pixels: red, green, blue -> blue, green, red, 255.
void rgbToBgraScalar(const uint8_t* samples, uint8_t* out, size_t width, size_t from) {
    // Four bytes read at once, for all but the last pixel (its fourth byte may lie past the
    // row's buffer).
    size_t x = from;
    for (; x + 1 < width; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, samples + 3 * x, 4);
        putWord(out + 4 * x, (__builtin_bswap32(v) >> 8) | 0xff000000u);
    }
    for (; x < width; ++x) {
        const uint8_t* s = samples + 3 * x;
        putWord(out + 4 * x, bgra(s[0], s[1], s[2], 255));
    }
}

#if defined(__SSE2__)
// Four pixels a shuffle where the processor has SSSE3 (checked at run time; the package
// targets every x86-64): a third of the scalar loop's time on a 4096 px row.
[[gnu::target("ssse3")]] void rgbToBgraSsse3(const uint8_t* samples, uint8_t* out, size_t width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    size_t x = 0;
    // Each step reads 16 bytes from pixel x: they lie inside the row while x + 6 <= width.
    for (; x + 6 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
    }
    rgbToBgraScalar(samples, out, width, x);
}
#endif

void rgbToBgra(const uint8_t* samples, uint8_t* out, size_t width) {
#if defined(__SSE2__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        rgbToBgraSsse3(samples, out, width);
        return;
    }
#endif
    rgbToBgraScalar(samples, out, width, 0);
}

} // namespace

void InflatedPng::convertRow(const uint8_t* samples, uint8_t* out, bool grey) {
    const auto width = static_cast<size_t>(m_width);
    int depth = m_bitDepth;
    if (depth == 16) {
        // libpng's path keeps each sample's high byte.
        for (size_t i = 0; i < m_narrow.size(); ++i) {
            m_narrow[i] = samples[2 * i];
        }
        samples = m_narrow.data();
        depth = 8;
    }
    switch (m_colorType) {
    case 0:
        if (depth < 8) {
            // Small grey samples widen to the full byte range: 1 -> 255, 3 of 2 bits -> 255.
            const auto scale = static_cast<unsigned>(255 / ((1 << depth) - 1));
            if (grey) {
                forEachSmallSample(samples, m_width, depth,
                                   [&](size_t x, unsigned v) { out[x] = static_cast<uint8_t>(v * scale); });
            } else {
                forEachSmallSample(samples, m_width, depth, [&](size_t x, unsigned v) {
                    putWord(out + 4 * x, greyPixel(static_cast<uint8_t>(v * scale)));
                });
            }
        } else if (grey) {
            std::memcpy(out, samples, width);
        } else {
            for (size_t x = 0; x < width; ++x) {
                putWord(out + 4 * x, greyPixel(samples[x]));
            }
        }
        break;
    case 2:
        rgbToBgra(samples, out, width);
        break;
    case 3:
        if (depth < 8) {
            forEachSmallSample(samples, m_width, depth,
                               [&](size_t x, unsigned v) { putWord(out + 4 * x, m_palette[v]); });
        } else {
            for (size_t x = 0; x < width; ++x) {
                putWord(out + 4 * x, m_palette[samples[x]]);
            }
        }
        break;
    case 4:
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* s = samples + 2 * x;
            putWord(out + 4 * x, bgra(s[0], s[0], s[0], s[1]));
        }
        break;
    default: // 6: red, green, blue, alpha -> blue, green, red, alpha
        for (size_t x = 0; x < width; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, samples + 4 * x, 4);
            putWord(out + 4 * x, (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16));
        }
        break;
    }
}

void InflatedPng::nextRows(int32_t count, uint8_t* out, size_t outRowBytes, bool grey) {
    const size_t stride = m_rowBytes + 1;
    for (int32_t i = 0; i < count; ++i) {
        const auto y = static_cast<size_t>(m_nextRow++);
        uint8_t* row = m_rows.get() + y * stride;
        const uint8_t* prev = y > 0 ? row - stride + 1 : m_zeroRow.data();
        unfilter(row[0], row + 1, prev, m_rowBytes, m_pixelBytes);
        convertRow(row + 1, out + static_cast<size_t>(i) * outRowBytes, grey);
    }
}

namespace {

/// The header chunk's layout, when the fast path may take it.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colorType = 0;
    uint64_t pixelBits = 0;
    uint64_t rowBytes = 0;    // stored bytes a row, without the filter byte
    size_t inflatedBytes = 0; // every row with its filter byte
};

// The signature and the header chunk: a size within the limits, a depth libpng takes, no
// interlacing, rows that inflate to at most 256 MiB and fit the memory budget beside the
// picture. nullopt leaves the file to libpng (which reports what is wrong, if anything).
std::optional<Layout> readLayout(Bytes bytes, const Limits& limits) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        return std::nullopt;
    }
    const std::optional<Chunk> header = chunkAt(bytes, 8);
    if (!header || !header->is("IHDR") || header->length != 13) {
        return std::nullopt;
    }
    const uint8_t* h = header->data;
    Layout layout;
    layout.width = bigEndian32(h);
    layout.height = bigEndian32(h + 4);
    layout.depth = h[8];
    layout.colorType = h[9];
    const uint32_t width = layout.width;
    const uint32_t height = layout.height;
    if (width == 0 || height == 0 || width > kMaxChunkLength || height > kMaxChunkLength ||
        width > limits.maxWidth || height > limits.maxHeight || uint64_t{width} * height > limits.maxPixels ||
        !validDepth(layout.colorType, layout.depth) || h[10] != 0 || h[11] != 0 || h[12] != 0) {
        return std::nullopt; // interlaced, or libpng's to report
    }
    layout.pixelBits =
        static_cast<uint64_t>(channelsOf(layout.colorType)) * static_cast<uint64_t>(layout.depth);
    layout.rowBytes = (uint64_t{width} * layout.pixelBits + 7) / 8;
    if (layout.rowBytes + 1 > kMaxInflatedBytes || (layout.rowBytes + 1) * height > kMaxInflatedBytes) {
        return std::nullopt;
    }
    layout.inflatedBytes = static_cast<size_t>((layout.rowBytes + 1) * height);
    if (limits.memoryBudget != 0) {
        // The picture as Picture::allocate counts it, and the inflated rows beside it.
        const uint64_t perPixel = 4 + std::min<uint64_t>(limits.bytesPerPixelBeside, uint64_t{1} << 15);
        if (uint64_t{width} * height * perPixel + layout.inflatedBytes > limits.memoryBudget) {
            return std::nullopt;
        }
    }
    return layout;
}

/// The palette (PLTE) and transparency (tRNS) chunks as they change the pixels read.
struct Colours {
    std::array<uint32_t, 256>& palette;
    int paletteEntries = 0;
    bool transparency = false;
};

// A palette chunk: for a palette picture only, once, before any tRNS, whole entries, no
// more than the depth can index.
bool takePalette(const Chunk& chunk, const Layout& layout, Colours& colours) {
    const uint32_t entries = chunk.length / 3;
    if (layout.colorType != 3 || colours.paletteEntries != 0 || colours.transparency ||
        chunk.length % 3 != 0 || entries == 0 || entries > (1u << layout.depth)) {
        return false;
    }
    colours.paletteEntries = static_cast<int>(entries);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* c = chunk.data + 3 * i;
        colours.palette[i] = bgra(c[0], c[1], c[2], 255);
    }
    return true;
}

// A transparency chunk: palette alpha is kept; grey and RGB pictures keep their filler
// alpha on libpng's path, so their key colour changes nothing.
bool takeTransparency(const Chunk& chunk, const Layout& layout, Colours& colours) {
    if (colours.transparency) {
        return false;
    }
    colours.transparency = true;
    if (layout.colorType == 3) {
        if (colours.paletteEntries == 0 || chunk.length == 0 ||
            chunk.length > static_cast<uint32_t>(colours.paletteEntries)) {
            return false;
        }
        for (uint32_t i = 0; i < chunk.length; ++i) {
            colours.palette[i] = (colours.palette[i] & 0x00ffffffu) | (uint32_t{chunk.data[i]} << 24);
        }
        return true;
    }
    return (layout.colorType == 0 && chunk.length == 2) || (layout.colorType == 2 && chunk.length == 6);
}

/// Where a walk over the chunks stands: the chunk at offset at.
struct ChunkPlace {
    size_t at = 0;
    Chunk chunk;
};

// The chunks before the image data: those that change the pixels read, the rest skipped.
// Returns the first image data chunk; nullopt for anything libpng would complain of.
std::optional<ChunkPlace> readChunksBeforeImage(Bytes bytes, const Layout& layout,
                                                std::array<uint32_t, 256>& palette) {
    Colours colours{palette};
    size_t at = 8 + 12 + 13;
    for (;;) {
        const std::optional<Chunk> chunk = chunkAt(bytes, at);
        if (!chunk) {
            return std::nullopt;
        }
        if (chunk->is("IDAT")) {
            if (layout.colorType == 3 && colours.paletteEntries == 0) {
                return std::nullopt;
            }
            return ChunkPlace{at, *chunk};
        }
        if (chunk->length > kMaxPngChunkBytes) {
            return std::nullopt;
        }
        if (chunk->is("PLTE")) {
            if (!takePalette(*chunk, layout, colours)) {
                return std::nullopt;
            }
        } else if (chunk->is("tRNS")) {
            if (!takeTransparency(*chunk, layout, colours)) {
                return std::nullopt;
            }
        } else if (chunk->critical()) {
            return std::nullopt; // a second header, an early end, or one libpng does not know
        }
        at += size_t{12} + chunk->length;
    }
}

/// The zlib stream of the image data, joined when it spans several chunks.
struct ImageData {
    const uint8_t* compressed = nullptr;
    size_t bytes = 0;
    std::vector<uint8_t> joined;
};

// The image data: consecutive IDAT chunks from first on, each whole with a good CRC.
// libpng reads no further once the stream has ended, so neither does this. nullopt for a
// chunk libpng would refuse or a stream too short to fill the rows.
std::optional<ImageData> gatherImageData(Bytes bytes, ChunkPlace first, size_t inflatedBytes) {
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    size_t compressedBytes = 0;
    size_t at = first.at;
    Chunk chunk = first.chunk;
    for (;;) {
        if (chunk.length > kMaxPngChunkBytes && chunk.length > inflatedBytes) {
            return std::nullopt; // over libpng's limit for an IDAT chunk
        }
        parts.emplace_back(chunk.data, chunk.length);
        compressedBytes += chunk.length;
        at += size_t{12} + chunk.length;
        if (bytes.size() - at < 8 || std::memcmp(bytes.data() + at + 4, "IDAT", 4) != 0) {
            break;
        }
        const std::optional<Chunk> next = chunkAt(bytes, at);
        if (!next) {
            return std::nullopt;
        }
        chunk = *next;
    }
    if (compressedBytes < 2 || inflatedBytes / kMaxDeflateRatio > compressedBytes) {
        return std::nullopt;
    }
    ImageData data;
    data.bytes = compressedBytes;
    data.compressed = parts.front().first;
    if (parts.size() > 1) {
        data.joined.reserve(compressedBytes);
        for (const auto& [part, length] : parts) {
            data.joined.insert(data.joined.end(), part, part + length);
        }
        data.compressed = data.joined.data();
    }
    return data;
}

// libpng's zlib takes the window the stream declares and refuses a distance beyond it;
// libdeflate allows 32 KiB whatever it says. A smaller window is taken only where the
// rows fit inside it, so that no distance can reach beyond it.
bool windowHoldsTheRows(const uint8_t* compressed, size_t inflatedBytes) {
    const int method = compressed[0] & 0x0f;
    const int window = compressed[0] >> 4;
    return method == 8 && window <= 7 && (window == 7 || inflatedBytes <= (size_t{1} << (window + 8)));
}

// Memory for the inflated rows. Rows of up to 8 MiB are lent the thread's own buffer: with
// many small pictures, fresh memory for each one cost more than its inflate. Null when
// there is none: libpng's path needs only a band of the rows.
std::unique_ptr<uint8_t[], FreeRows> rowMemory(size_t inflatedBytes) {
    constexpr size_t kLentUpTo = size_t{8} << 20;
    struct Lender {
        platform::LargeBuffer<uint8_t> buffer;
        bool lent = false;
    };
    thread_local Lender lender;
    try {
        if (inflatedBytes <= kLentUpTo && !lender.lent) {
            std::unique_ptr<uint8_t[], FreeRows> rows(lender.buffer.reserve(inflatedBytes),
                                                      FreeRows{&lender.lent});
            lender.lent = true;
            return rows;
        }
        return std::unique_ptr<uint8_t[], FreeRows>(
            static_cast<uint8_t*>(platform::allocateLarge(inflatedBytes, true)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Inflates the image data into rows, exactly the rows' bytes: the zlib wrapper's end and
// its Adler-32 are checked, and every row's filter must be one PNG knows. A stream that is
// short, long, damaged or followed by more data in the chunks is libpng's to judge (false).
bool inflateRows(const ImageData& data, uint8_t* rows, const Layout& layout) {
    using Inflater = std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>;
    thread_local Inflater inflater(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) {
        throw std::bad_alloc();
    }
    size_t inBytes = 0;
    size_t outBytes = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        inflater.get(), data.compressed, data.bytes, rows, layout.inflatedBytes, &inBytes, &outBytes);
    if (result != LIBDEFLATE_SUCCESS || inBytes != data.bytes || outBytes != layout.inflatedBytes) {
        return false;
    }
    const size_t stride = static_cast<size_t>(layout.rowBytes) + 1;
    for (size_t y = 0; y < layout.height; ++y) {
        if (rows[y * stride] > 4) {
            return false; // an unknown filter: libpng's error
        }
    }
    return true;
}

} // namespace

std::optional<InflatedPng> inflatePng(Bytes bytes, const Limits& limits) {
    const std::optional<Layout> layout = readLayout(bytes, limits);
    if (!layout) {
        return std::nullopt;
    }
    InflatedPng image;
    image.m_palette.fill(bgra(0, 0, 0, 255)); // libpng's palette is zeros past the file's entries
    const std::optional<ChunkPlace> firstData = readChunksBeforeImage(bytes, *layout, image.m_palette);
    if (!firstData) {
        return std::nullopt;
    }
    const std::optional<ImageData> data = gatherImageData(bytes, *firstData, layout->inflatedBytes);
    if (!data || !windowHoldsTheRows(data->compressed, layout->inflatedBytes)) {
        return std::nullopt;
    }
    image.m_rows = rowMemory(layout->inflatedBytes);
    if (!image.m_rows || !inflateRows(*data, image.m_rows.get(), *layout)) {
        return std::nullopt;
    }
    image.m_width = static_cast<int32_t>(layout->width);
    image.m_height = static_cast<int32_t>(layout->height);
    image.m_colorType = layout->colorType;
    image.m_bitDepth = layout->depth;
    image.m_rowBytes = static_cast<size_t>(layout->rowBytes);
    image.m_pixelBytes = std::max<size_t>(1, static_cast<size_t>(layout->pixelBits / 8));
    image.m_zeroRow.assign(image.m_rowBytes, 0);
    if (layout->depth == 16) {
        image.m_narrow.resize(image.m_rowBytes / 2);
    }
    return image;
}

} // namespace decoder::pngfast
