// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/bit_mask.h>

#include <decoder/decoder.h>
#include <decoder/picture.h>
#include <platform/huge_pages.h>
#include <platform/interruption.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace measure {

std::array<uint64_t, 256> greyHistogram(const decoder::Picture& picture) {
    std::array<uint64_t, 256> histogram{};
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* p = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x, p += 4) {
            ++histogram[static_cast<size_t>(greyValue(p[2], p[1], p[0]))];
        }
    }
    return histogram;
}

int otsuThreshold(const std::array<uint64_t, 256>& histogram) {
    double total = 0.0;
    double sum = 0.0;
    int highest = 0;
    for (int g = 0; g < 256; ++g) {
        total += static_cast<double>(histogram[static_cast<size_t>(g)]);
        sum += static_cast<double>(g) * static_cast<double>(histogram[static_cast<size_t>(g)]);
        if (histogram[static_cast<size_t>(g)] != 0) {
            highest = g;
        }
    }
    double below = 0.0;
    double sumBelow = 0.0;
    double best = -1.0;
    int bestT = highest + 1;
    for (int t = 0; t < 255; ++t) {
        below += static_cast<double>(histogram[static_cast<size_t>(t)]);
        sumBelow += static_cast<double>(t) * static_cast<double>(histogram[static_cast<size_t>(t)]);
        const double above = total - below;
        if (below == 0.0 || above == 0.0) {
            continue;
        }
        const double meanBelow = sumBelow / below;
        const double meanAbove = (sum - sumBelow) / above;
        const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            bestT = t + 1;
        }
    }
    return bestT;
}

std::string describeRule(const PixelChoice& choice) {
    if (choice.rule == PixelRule::NotWhite) {
        return choice.invert ? "not black" : "not white";
    }
    std::string text = (choice.invert ? "grey >= " : "grey < ") + std::to_string(choice.threshold);
    if (choice.rule == PixelRule::Otsu) {
        text += " (otsu)";
    }
    return text;
}

BitMask::BitMask(int32_t width, int32_t height)
    : m_width(width), m_height(height), m_wordsPerRow((static_cast<size_t>(width) + 63) / 64) {
    // Faulted in ahead of the clearing: a 4096 x 4096 mask is 512 fresh pages, and on some
    // virtual machines a page fault costs more than clearing its page.
    const size_t words = m_wordsPerRow * static_cast<size_t>(std::max(height, 0));
    m_words.reset(
        static_cast<uint64_t*>(platform::allocateLarge(std::max<size_t>(words, 1) * sizeof(uint64_t), true)));
    std::memset(m_words.get(), 0, words * sizeof(uint64_t));
}

namespace {

// The rows of a volume in all, which row() numbers with an int32_t.
int32_t volumeRows(int32_t height, int32_t depth) {
    const int64_t rows = int64_t{std::max(height, 0)} * std::max(depth, 1);
    if (rows > std::numeric_limits<int32_t>::max()) {
        throw std::length_error("volume of more than 2^31 rows in all");
    }
    return static_cast<int32_t>(rows);
}

} // namespace

BitMask::BitMask(int32_t width, int32_t height, int32_t depth) : BitMask(width, volumeRows(height, depth)) {
    m_height = height;
    m_depth = std::max(depth, 1);
    m_volume = true;
}

BitMask::BitMask(const BitMask& other) : BitMask(other.m_width, other.m_height * other.m_depth) {
    m_height = other.m_height;
    m_depth = other.m_depth;
    m_volume = other.m_volume;
    std::memcpy(m_words.get(), other.m_words.get(),
                m_wordsPerRow * static_cast<size_t>(std::max(m_height, 0)) * static_cast<size_t>(m_depth) *
                    sizeof(uint64_t));
}

BitMask& BitMask::operator=(const BitMask& other) {
    if (this != &other) {
        *this = BitMask(other);
    }
    return *this;
}

namespace {

// Packs one row into mask bits, 64 pixels a word; the test is a template parameter so
// that the inner loop has no branch on the rule.
template <typename Counts> void packRow(uint64_t* out, const uint8_t* p, int32_t width, Counts counts) {
    for (int32_t x0 = 0; x0 < width; x0 += 64) {
        const int32_t n = std::min(64, width - x0);
        uint64_t word = 0;
        for (int32_t i = 0; i < n; ++i, p += 4) {
            word |= static_cast<uint64_t>(counts(p)) << i;
        }
        out[x0 >> 6] = word;
    }
}

// The two colour-only rules, four pixels at a time: a pixel (blue, green, red, alpha, read
// as one little-endian word) is white when its colour bytes are all 255 (isWhite), black
// when they are all 0; alpha plays no part.
template <bool kNotBlack> void packColourRow(uint64_t* out, const uint8_t* p, int32_t width) {
    int32_t x0 = 0;
#ifdef __SSE2__
    const __m128i colour = _mm_set1_epi32(0x00ffffff);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i target = kNotBlack ? _mm_setzero_si128() : _mm_set1_epi32(-1);
    for (; x0 + 64 <= width; x0 += 64) {
        uint64_t same = 0; // a bit for each pixel that is white (black with kNotBlack)
        for (int i = 0; i < 64; i += 4, p += 16) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i masked = kNotBlack ? _mm_and_si128(pixels, colour) : _mm_or_si128(pixels, alpha);
            const int bits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(masked, target)));
            same |= static_cast<uint64_t>(bits) << i;
        }
        out[x0 >> 6] = ~same;
    }
#endif
    const int32_t rest = width - x0;
    if (rest > 0) {
        if constexpr (kNotBlack) {
            packRow(out + (x0 >> 6), p, rest, [](const uint8_t* q) { return (q[0] | q[1] | q[2]) != 0; });
        } else {
            packRow(out + (x0 >> 6), p, rest, [](const uint8_t* q) { return !isWhite(q); });
        }
    }
}

// One grey row: with one byte a pixel, every rule is "grey below t" or its inverse, since
// the grey value of (g, g, g) is g. Sixteen pixels at a time: g < t is min(g, t - 1) == g.
void packGreyRow(uint64_t* out, const uint8_t* g, int32_t width, int limit, bool invert) {
    int32_t x0 = 0;
#ifdef __SSE2__
    if (limit >= 1 && limit <= 256) {
        const __m128i top = _mm_set1_epi8(static_cast<char>(limit - 1));
        for (; x0 + 64 <= width; x0 += 64) {
            uint64_t below = 0;
            for (int i = 0; i < 64; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x0 + i));
                const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
                below |= static_cast<uint64_t>(static_cast<uint16_t>(bits)) << i;
            }
            out[x0 >> 6] = invert ? ~below : below;
        }
    }
#endif
    for (; x0 < width; x0 += 64) {
        const int32_t n = std::min(64, width - x0);
        uint64_t word = 0;
        for (int32_t i = 0; i < n; ++i) {
            word |= static_cast<uint64_t>((g[x0 + i] < limit) != invert) << i;
        }
        out[x0 >> 6] = word;
    }
}

} // namespace

void fillMask(BitMask& mask, const decoder::Picture& picture, const PixelChoice& choice, int32_t firstRow,
              int32_t endRow) {
    fillMaskRows(mask, picture.pixels.data(), picture.rowBytes(), choice, firstRow, endRow);
}

void fillMaskRows(BitMask& mask, const uint8_t* pixels, size_t rowBytes, const PixelChoice& choice,
                  int32_t firstRow, int32_t endRow) {
    if (endRow > firstRow) {
        fillMaskBand(mask, pixels + static_cast<size_t>(firstRow) * rowBytes, rowBytes, choice, firstRow,
                     endRow - firstRow);
    }
}

void fillMaskBand(BitMask& mask, const uint8_t* band, size_t rowBytes, const PixelChoice& choice,
                  int32_t firstRow, int32_t count) {
    const int32_t width = mask.width();
    const bool invert = choice.invert;
    const int threshold = choice.threshold;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = band + static_cast<size_t>(i) * rowBytes;
        uint64_t* out = mask.row(firstRow + i);
        if (choice.rule == PixelRule::NotWhite && !invert) {
            packColourRow<false>(out, p, width);
        } else if (choice.rule == PixelRule::NotWhite) {
            packColourRow<true>(out, p, width);
        } else if (!invert) {
            packRow(out, p, width,
                    [threshold](const uint8_t* q) { return greyValue(q[2], q[1], q[0]) < threshold; });
        } else {
            packRow(out, p, width,
                    [threshold](const uint8_t* q) { return greyValue(q[2], q[1], q[0]) >= threshold; });
        }
    }
}

namespace {

// Packs the decoder's rows into the mask as they come, so that a picture the decoder can
// hand over a band at a time (PNG, JPEG) never exists whole at 4 bytes a pixel. A large
// block of rows (a picture that was decoded whole) is packed on several threads.
class MaskSink final : public decoder::RowSink {
  public:
    MaskSink(const PixelChoice& choice, unsigned threads)
        : m_choice(choice), m_threads(std::max(1u, threads)) {}

    void begin(int32_t width, int32_t height) override { m_mask = BitMask(width, height); }

    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        platform::interruptionPoint();
        constexpr int32_t kRowsForThreads = 256;
        if (m_threads == 1 || count < kRowsForThreads) {
            fillMaskBand(m_mask, pixels, rowBytes, m_choice, first, count);
            return;
        }
        const int32_t share = (count + static_cast<int32_t>(m_threads) - 1) / static_cast<int32_t>(m_threads);
        std::vector<std::jthread> helpers;
        for (int32_t from = share; from < count; from += share) {
            const int32_t n = std::min(share, count - from);
            helpers.emplace_back([this, from, n, pixels, rowBytes, first] {
                fillMaskBand(m_mask, pixels + static_cast<size_t>(from) * rowBytes, rowBytes, m_choice,
                             first + from, n);
            });
        }
        fillMaskBand(m_mask, pixels, rowBytes, m_choice, first, std::min(share, count));
    }

    void greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes) override {
        platform::interruptionPoint();
        fillMaskGreyBand(m_mask, grey, rowBytes, m_choice, first, count);
    }

    BitMask take() { return std::move(m_mask); }

  private:
    const PixelChoice m_choice;
    const unsigned m_threads;
    BitMask m_mask;
};

template <typename Decode> BitMask decodeMask(PixelChoice& choice, unsigned threads, Decode decode) {
    if (choice.rule == PixelRule::Otsu) {
        // Otsu's threshold needs the whole picture's histogram before any pixel is judged.
        decoder::Picture picture = decode.whole();
        choice.threshold = otsuThreshold(greyHistogram(picture));
        MaskSink sink(choice, threads);
        sink.begin(picture.width, picture.height);
        sink.rows(0, picture.height, picture.pixels.data(), picture.rowBytes());
        return sink.take();
    }
    MaskSink sink(choice, threads);
    decode.rows(sink);
    return sink.take();
}

} // namespace

BitMask decodeMaskFile(const std::string& path, const decoder::Limits& limits, PixelChoice& choice,
                       unsigned threads) {
    struct {
        const std::string& path;
        const decoder::Limits& limits;
        decoder::Picture whole() const { return decoder::decodeFile(path, limits); }
        void rows(decoder::RowSink& sink) const { decoder::decodeFileRows(path, limits, sink); }
    } decode{path, limits};
    return decodeMask(choice, threads, decode);
}

BitMask decodeMaskBytes(std::span<const uint8_t> bytes, const decoder::Limits& limits, PixelChoice& choice,
                        unsigned threads) {
    struct {
        std::span<const uint8_t> bytes;
        const decoder::Limits& limits;
        decoder::Picture whole() const { return decoder::decodeBytes(bytes, limits); }
        void rows(decoder::RowSink& sink) const { decoder::decodeBytesRows(bytes, limits, sink); }
    } decode{bytes, limits};
    return decodeMask(choice, threads, decode);
}

void fillMaskGreyBand(BitMask& mask, const uint8_t* grey, size_t rowBytes, const PixelChoice& choice,
                      int32_t firstRow, int32_t count) {
    // The converter's rule is "below 255" (not white, isWhiteGrey), or with invert "at least 1"
    // (not black).
    const int limit = choice.rule != PixelRule::NotWhite ? choice.threshold : choice.invert ? 1 : 255;
    for (int32_t i = 0; i < count; ++i) {
        packGreyRow(mask.row(firstRow + i), grey + static_cast<size_t>(i) * rowBytes, mask.width(), limit,
                    choice.invert);
    }
}

} // namespace measure
