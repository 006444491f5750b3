// SPDX-License-Identifier: GPL-2.0-or-later
#include <boxdim/mask.h>

#include <decoder/decoder.h>
#include <decoder/picture.h>
#include <engine/box_count.h>
#include <platform/huge_pages.h>
#include <platform/interruption.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace boxdim {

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

BitMask::BitMask(const BitMask& other) : BitMask(other.m_width, other.m_height) {
    std::memcpy(m_words.get(), other.m_words.get(),
                m_wordsPerRow * static_cast<size_t>(std::max(m_height, 0)) * sizeof(uint64_t));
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

// The two colour-only rules, four pixels at a time: a pixel (blue, green, red, alpha,
// read as one little-endian word) is white when its colour bytes are all 255, black when
// they are all 0; alpha plays no part.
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
            packRow(out + (x0 >> 6), p, rest, [](const uint8_t* q) { return (q[0] & q[1] & q[2]) != 255; });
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
    // The converter's rule is "below 255" (not white), or with invert "at least 1" (not black).
    const int limit = choice.rule != PixelRule::NotWhite ? choice.threshold : choice.invert ? 1 : 255;
    for (int32_t i = 0; i < count; ++i) {
        packGreyRow(mask.row(firstRow + i), grey + static_cast<size_t>(i) * rowBytes, mask.width(), limit,
                    choice.invert);
    }
}

MaskCounter::MaskCounter(const BitMask& mask) : m_mask(mask) {
    int32_t minX = std::numeric_limits<int32_t>::max();
    int32_t maxX = -1;
    for (int32_t y = 0; y < mask.height(); ++y) {
        const uint64_t* row = mask.row(y);
        int64_t inRow = 0;
        for (size_t w = 0; w < mask.wordsPerRow(); ++w) {
            inRow += std::popcount(row[w]);
        }
        if (inRow == 0) {
            continue;
        }
        if (m_points == 0) {
            m_minY = y;
        }
        m_maxY = y;
        m_points += inRow;
        for (size_t w = 0; w < mask.wordsPerRow(); ++w) {
            if (row[w] != 0) {
                minX = std::min(minX, static_cast<int32_t>(w * 64) + std::countr_zero(row[w]));
                break;
            }
        }
        for (size_t w = mask.wordsPerRow(); w-- > 0;) {
            if (row[w] != 0) {
                maxX = std::max(maxX, static_cast<int32_t>(w * 64) + 63 - std::countl_zero(row[w]));
                break;
            }
        }
    }
    if (m_points > 0) {
        m_minX = minX;
        m_maxX = maxX;
    }
}

namespace {

// The engine's snapped floor of q (engine::snappedFloor(q, 10)) as a double, which holds it
// exactly for every finite q: a double of 2^53 or more is already a whole number, so at the
// tiniest sides every coordinate keeps a box of its own, as in the engine; only infinite
// quotients share one. In plain arithmetic for the loops over every coordinate: q times
// 1024 is exact, adding and taking away 1.5 * 2^52 rounds it to the nearest whole number
// (halfway to even) as the engine rounds, and the floor of that over 1024 is an arithmetic
// shift.
inline double snapped(double q) {
    constexpr double kRound = 6755399441055744.0; // 1.5 * 2^52
    if (!(std::fabs(q) < 1099511627776.0)) {      // 2^40
        // From 2^52 on a double is whole and its own index, as in the engine's keys;
        // snapping it could only overflow (q * 1024 is infinite from about 1.8e305 on,
        // which would put every such pixel in the box of the infinite quotients).
        return std::fabs(q) < 4503599627370496.0
                   ? std::floor(std::ldexp(std::nearbyint(std::ldexp(q, 10)), -10))
                   : q;
    }
    const double scaled = q * 1024.0 + kRound;
    return static_cast<double>(static_cast<int64_t>(scaled - kRound) >> 10);
}

// For the coordinates first..last, each one's box index on the grid whose box 0 starts at
// origin (at most first), and the first coordinate of the next box (as an offset from
// first). The index never decreases along the axis, so each box is one run of coordinates
// and two runs never share an index.
void boxRuns(int32_t first, int32_t last, double origin, double side, std::vector<double>& index,
             std::vector<int32_t>& runEnd) {
    const size_t n = static_cast<size_t>(last - first) + 1;
    index.resize(n);
    runEnd.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // The same expression as the engine's: (value - origin) / side on doubles.
        const double q = (static_cast<double>(first + static_cast<int32_t>(i)) - origin) / side;
        index[i] = snapped(q);
    }
    for (size_t i = n; i-- > 0;) {
        runEnd[i] = (i + 1 < n && index[i + 1] == index[i]) ? runEnd[i + 1] : static_cast<int32_t>(i + 1);
    }
}

// Whether every box along the axis is one coordinate wide.
bool oneCoordinateEach(const std::vector<int32_t>& runEnd) {
    for (size_t i = 0; i < runEnd.size(); ++i) {
        if (runEnd[i] != static_cast<int32_t>(i + 1)) {
            return false;
        }
    }
    return true;
}

// When every box along the axis but the first is the same power-of-two number of
// coordinates wide, the first no wider (a moved grid cuts it short) and the last maybe cut
// short by the end of the axis, that width's exponent, with the first box's width in head;
// else -1. At sides 1, 2, 4, ... 1024 the quotients are exact and the boxes line up so.
int alignedRunExponent(const std::vector<int32_t>& runEnd, int64_t& head) {
    const auto n = static_cast<int64_t>(runEnd.size());
    if (n == 0) {
        return -1;
    }
    head = runEnd[0];
    const int64_t second = head < n ? runEnd[static_cast<size_t>(head)] - head : 0;
    const int64_t width = static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(std::max(head, second))));
    // A second box cut short by the end says nothing of the width: any width that holds it will do.
    if (head < n && runEnd[static_cast<size_t>(head)] != n && second != width) {
        return -1;
    }
    for (int64_t i = 0; i < n; ++i) {
        const int64_t want = i < head ? head : std::min(n, head + ((i - head) / width + 1) * width);
        if (runEnd[static_cast<size_t>(i)] != want) {
            return -1;
        }
    }
    return std::countr_zero(static_cast<uint64_t>(width));
}

// 64 bits of a row from bit pos on; bits before 0 or past the row read as 0.
uint64_t bitsFrom(const uint64_t* bits, size_t words, int64_t pos) {
    if (pos <= -64 || pos >= static_cast<int64_t>(words * 64)) {
        return 0;
    }
    if (pos < 0) {
        return bits[0] << static_cast<unsigned>(-pos);
    }
    const auto w = static_cast<size_t>(pos >> 6);
    const auto offset = static_cast<unsigned>(pos & 63);
    const uint64_t low = bits[w] >> offset;
    const uint64_t high = offset != 0 && w + 1 < words ? bits[w + 1] << (64 - offset) : 0;
    return low | high;
}

// The occupied boxes of one box row whose boxes are 2^exponent columns wide, the first
// starting at column first (which may lie before the row's start): the row's bits are
// read from column first on, 64 at a time, and each box's bits are folded onto its first
// bit (within a word) or its words OR-ed together.
// Built twice, with and without the processor's popcount instruction, and chosen when the
// program starts: the build targets every x86-64, where popcount is otherwise a call.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target_clones("popcnt", "default")]]
#endif
int64_t
countAlignedBoxes(const uint64_t* bits, size_t wordsPerRow, int64_t first, int64_t last, int exponent) {
    const size_t words = static_cast<size_t>(last - first) / 64 + 1;
    int64_t boxes = 0;
    if (exponent <= 6) {
        const unsigned width = 1u << exponent;
        uint64_t boxStarts = 0;
        for (unsigned bit = 0; bit < 64; bit += width) {
            boxStarts |= uint64_t{1} << bit;
        }
        for (size_t j = 0; j < words; ++j) {
            uint64_t t = bitsFrom(bits, wordsPerRow, first + static_cast<int64_t>(j * 64));
            for (int i = 0; i < exponent; ++i) {
                t |= t >> (1u << i);
            }
            boxes += std::popcount(t & boxStarts);
        }
        return boxes;
    }
    const size_t wordsPerBox = size_t{1} << (exponent - 6);
    for (size_t j = 0; j < words; j += wordsPerBox) {
        uint64_t any = 0;
        for (size_t q = j; q < std::min(words, j + wordsPerBox); ++q) {
            any |= bitsFrom(bits, wordsPerRow, first + static_cast<int64_t>(q * 64));
        }
        boxes += any != 0 ? 1 : 0;
    }
    return boxes;
}

// A row's bits folded for boxes of 2^Exponent columns (2 to 64): bit b of folded[j + 1]
// says whether the box that starts at bit 64 j + b of row (words long) holds a set bit, and
// folded[0] does the same for boxes that start at bits -64..-1, before the row. A box
// reaches at most into the next word, whose first bits come in through a prefix OR moved
// into place. Every origin whose boxes line up at that side then reads its own box starts
// from the same folded row, so the fold is made once for all of them.
template <int Exponent> void foldBoxes(const uint64_t* row, size_t words, uint64_t* folded) {
    constexpr unsigned kCarry = 65 - (1u << Exponent);
    const auto right = [](uint64_t t) { // bit b: any of bits b..b + 2^Exponent - 1
        for (int i = 0; i < Exponent; ++i) {
            t |= t >> (1u << i);
        }
        return t;
    };
    const auto left = [](uint64_t t) { // bit b: any of bits b - 2^Exponent + 1..b
        for (int i = 0; i < Exponent; ++i) {
            t |= t << (1u << i);
        }
        return t;
    };
    folded[0] = left(row[0]) << kCarry;
    for (size_t j = 1; j < words; ++j) {
        folded[j] = right(row[j - 1]) | (left(row[j]) << kCarry);
    }
    folded[words] = right(row[words - 1]);
}

void foldBoxes(const uint64_t* row, size_t words, int exponent, uint64_t* folded) {
    switch (exponent) {
    case 1:
        return foldBoxes<1>(row, words, folded);
    case 2:
        return foldBoxes<2>(row, words, folded);
    case 3:
        return foldBoxes<3>(row, words, folded);
    case 4:
        return foldBoxes<4>(row, words, folded);
    case 5:
        return foldBoxes<5>(row, words, folded);
    default:
        return foldBoxes<6>(row, words, folded);
    }
}

// The set bits of words under starts, each word: one origin's boxes on a folded row.
// Built twice, with and without the popcount instruction, as countAlignedBoxes is.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
[[gnu::target_clones("popcnt", "default")]]
#endif
int64_t
countStarts(const uint64_t* words, size_t n, uint64_t starts) {
    int64_t boxes = 0;
    for (size_t j = 0; j < n; ++j) {
        boxes += std::popcount(words[j] & starts);
    }
    return boxes;
}

// The first set bit at or after bit `from` within words [.., endWord), or -1.
int64_t nextSetBit(const uint64_t* words, size_t endWord, int64_t from) {
    size_t w = static_cast<size_t>(from >> 6);
    if (w >= endWord) {
        return -1;
    }
    uint64_t bits = words[w] & (~uint64_t{0} << (from & 63));
    while (bits == 0) {
        if (++w >= endWord) {
            return -1;
        }
        bits = words[w];
    }
    return static_cast<int64_t>(w * 64) + std::countr_zero(bits);
}

// The occupied boxes along one box row, whose bits say which columns hold a point; the
// columns lie in [minX, maxX], counted from bit `base` of bits (words long). endOf(i) is
// the end (an offset from minX) of the box that holds the column minX + i; aligned >= 0
// says the boxes are aligned runs of 2^aligned columns after a head of `head`.
template <typename EndOf>
int64_t countRowBoxes(const uint64_t* bits, size_t words, int64_t base, int32_t minX, int32_t maxX,
                      int aligned, int64_t head, EndOf endOf) {
    if (aligned >= 0) {
        const int64_t first = minX - base - ((int64_t{1} << aligned) - head);
        return countAlignedBoxes(bits, words, first, maxX - base, aligned);
    }
    int64_t boxes = 0;
    for (int64_t x = nextSetBit(bits, words, minX - base); x >= 0;) {
        ++boxes;
        // Skip the rest of this box: its other points add nothing.
        const int64_t boxEnd = minX + endOf(x + base - minX);
        x = boxEnd > maxX ? -1 : nextSetBit(bits, words, boxEnd - base);
    }
    return boxes;
}

// countRowBoxes for boxes given as each column's run end.
int64_t countRow(const uint64_t* bits, size_t words, int64_t base, int32_t minX, int32_t maxX,
                 const std::vector<int32_t>& columnRunEnd, int aligned, int64_t head) {
    return countRowBoxes(bits, words, base, minX, maxX, aligned, head,
                         [&](int64_t i) { return int64_t{columnRunEnd[static_cast<size_t>(i)]}; });
}

// The boxes along the coordinates first..last, as the offset from first at which each
// ends (ascending; the last is the number of coordinates): the same boxes as boxRuns, found
// a box at a time. The unsnapped grid says where the next box should start; the snapped
// index, checked on either side of that place, says where it does.
void boxEnds(int32_t first, int32_t last, double origin, double side, std::vector<int32_t>& ends) {
    const int64_t n = static_cast<int64_t>(last) - first + 1;
    const auto index = [&](int64_t i) { return snapped((static_cast<double>(first + i) - origin) / side); };
    ends.clear();
    for (int64_t i = 0; i < n;) {
        const double v = index(i);
        const double guess = std::ceil((v + 1.0) * side + origin) - first;
        int64_t j =
            std::isfinite(guess)
                ? static_cast<int64_t>(std::clamp(guess, static_cast<double>(i + 1), static_cast<double>(n)))
                : i + 1;
        while (j > i + 1 && index(j - 1) > v) {
            --j;
        }
        while (j < n && index(j) <= v) {
            ++j;
        }
        ends.push_back(static_cast<int32_t>(j));
        i = j;
    }
}

// boxEnds where the boxes are `side` coordinates wide, as they are on every grid at whole
// sides: the first box's end comes from the unsnapped grid, the rest are guessed a side
// apart, and the guess is kept only when the snapped index is the same at both ends of each
// box and grows across each edge (the index never decreases, so that is the whole
// partition). Two index looks a box with no chain between boxes, where boxEnds makes three
// that wait on each other; at small sides and 16 origins that was a third of the time.
// False, with ends unchanged in meaning, when the guess fails: then boxEnds must decide.
bool evenBoxEnds(int32_t first, int32_t last, double origin, double side, std::vector<int32_t>& ends) {
    if (!(side >= 2.0 && side <= 1073741824.0) || side != std::floor(side)) {
        return false;
    }
    const int64_t n = static_cast<int64_t>(last) - first + 1;
    const auto width = static_cast<int64_t>(side);
    const auto index = [&](int64_t i) { return snapped((static_cast<double>(first + i) - origin) / side); };
    const double v0 = index(0);
    const double guess = std::ceil((v0 + 1.0) * side + origin) - first;
    if (!std::isfinite(guess)) {
        return false;
    }
    const auto head = static_cast<int64_t>(std::clamp(guess, 1.0, static_cast<double>(n)));
    double before = -std::numeric_limits<double>::infinity(); // the index at the last box's end
    for (int64_t start = 0, end = head; start < n; start = end, end = std::min(n, end + width)) {
        const double a = start == 0 ? v0 : index(start);
        const double b = index(end - 1);
        if (a != b || !(before < a)) {
            return false;
        }
        before = b;
    }
    ends.clear();
    for (int64_t end = head;; end = std::min(n, end + width)) {
        ends.push_back(static_cast<int32_t>(end));
        if (end == n) {
            return true;
        }
    }
}

// alignedRunExponent for boxes given by their ends.
int alignedEndsExponent(const std::vector<int32_t>& ends, int64_t& head) {
    if (ends.empty()) {
        return -1;
    }
    const int64_t n = ends.back();
    head = ends[0];
    const int64_t second = ends.size() > 1 ? ends[1] - head : 0;
    const auto width = static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(std::max(head, second))));
    if (ends.size() > 1 && ends[1] != n && second != width) {
        return -1;
    }
    for (size_t k = 1; k < ends.size(); ++k) {
        if (ends[k] != std::min(n, head + static_cast<int64_t>(k) * width)) {
            return -1;
        }
    }
    return std::countr_zero(static_cast<uint64_t>(width));
}

// countRowBoxes for boxes given by their ends (ascending).
int64_t countRowEnds(const uint64_t* bits, size_t words, int64_t base, int32_t minX, int32_t maxX,
                     const std::vector<int32_t>& columnEnds, int aligned, int64_t head) {
    return countRowBoxes(bits, words, base, minX, maxX, aligned, head, [&](int64_t i) {
        return int64_t{*std::upper_bound(columnEnds.begin(), columnEnds.end(), i)};
    });
}

// Boxes at most this many columns wide, with edges anywhere, are counted a word at a time
// (countNarrowBoxes) rather than a box at a time.
constexpr int32_t kNarrowBoxes = 8;

// The widest box along the axis, in coordinates.
int32_t widestRun(const std::vector<int32_t>& runEnd) {
    int32_t widest = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(runEnd.size()); i = runEnd[static_cast<size_t>(i)]) {
        widest = std::max(widest, runEnd[static_cast<size_t>(i)] - i);
    }
    return widest;
}

// The occupied boxes of one box row when no box is wider than `widest` columns: x holds the
// row's columns (words of 64, one spare zero word at the end), starts a bit at each box's
// first column, and joins at each column whose right neighbour starts no box. Each pass
// folds a column into the one on its left within a box, so after widest - 1 passes a box's
// first column says whether any of its columns is set. reach is scratch of x's length.
int64_t countNarrowBoxes(const std::vector<uint64_t>& x, const std::vector<uint64_t>& starts,
                         const std::vector<uint64_t>& joins, int32_t widest, std::vector<uint64_t>& reach) {
    const size_t n = joins.size();
    std::copy(x.begin(), x.end(), reach.begin());
    for (int32_t pass = 1; pass < widest; ++pass) {
        for (size_t w = 0; w < n; ++w) {
            reach[w] = x[w] | (((reach[w] >> 1) | (reach[w + 1] << 63)) & joins[w]);
        }
    }
    int64_t boxes = 0;
    for (size_t w = 0; w < n; ++w) {
        boxes += std::popcount(reach[w] & starts[w]);
    }
    return boxes;
}

} // namespace

int64_t MaskCounter::count(double side) const {
    return count(side, GridShift{});
}

int64_t MaskCounter::count(double side, GridShift shift) const {
    platform::interruptionPoint();
    if (m_points == 0) {
        return 0;
    }
    std::vector<double> columnIndex, rowIndex;
    std::vector<int32_t> columnRunEnd, rowRunEnd;
    boxRuns(m_minX, m_maxX, static_cast<double>(m_minX) - shift.x, side, columnIndex, columnRunEnd);
    boxRuns(m_minY, m_maxY, static_cast<double>(m_minY) - shift.y, side, rowIndex, rowRunEnd);
    // Boxes of one pixel (a side of 1 or less) hold one point each: no need to look.
    if (oneCoordinateEach(columnRunEnd) && oneCoordinateEach(rowRunEnd)) {
        return m_points;
    }

    int64_t head = 0;
    const int aligned = alignedRunExponent(columnRunEnd, head);
    const size_t firstWord = static_cast<size_t>(m_minX) >> 6;
    const size_t endWord = (static_cast<size_t>(m_maxX) >> 6) + 1;
    if (const int32_t widest = widestRun(columnRunEnd); aligned < 0 && widest <= kNarrowBoxes) {
        const size_t n = endWord - firstWord;
        std::vector<uint64_t> x(n + 1, 0), reach(n + 1, 0), starts(n + 1, 0), joins(n, 0);
        const int64_t offset = static_cast<int64_t>(m_minX) - static_cast<int64_t>(firstWord * 64);
        for (int32_t i = 0; i < static_cast<int32_t>(columnRunEnd.size());
             i = columnRunEnd[static_cast<size_t>(i)]) {
            const int64_t bit = offset + i;
            starts[static_cast<size_t>(bit >> 6)] |= uint64_t{1} << (bit & 63);
        }
        for (size_t w = 0; w < n; ++w) {
            joins[w] = ~((starts[w] >> 1) | (starts[w + 1] << 63));
        }
        int64_t boxes = 0;
        for (int32_t y = m_minY; y <= m_maxY;) {
            const int32_t bandEnd = m_minY + rowRunEnd[static_cast<size_t>(y - m_minY)];
            const uint64_t* bits = m_mask.row(y);
            std::copy(bits + firstWord, bits + endWord, x.begin());
            for (int32_t r = y + 1; r < bandEnd; ++r) {
                const uint64_t* next = m_mask.row(r) + firstWord;
                for (size_t w = 0; w < n; ++w) {
                    x[w] |= next[w];
                }
            }
            boxes += countNarrowBoxes(x, starts, joins, widest, reach);
            y = bandEnd;
        }
        return boxes;
    }
    std::vector<uint64_t> band(m_mask.wordsPerRow(), 0);
    int64_t boxes = 0;
    for (int32_t y = m_minY; y <= m_maxY;) {
        const int32_t bandEnd = m_minY + rowRunEnd[static_cast<size_t>(y - m_minY)];
        // One box row: the OR of its pixel rows says which columns hold a point.
        const uint64_t* bits = m_mask.row(y);
        if (bandEnd - y > 1) {
            std::copy(bits + firstWord, bits + endWord, band.begin() + static_cast<ptrdiff_t>(firstWord));
            for (int32_t r = y + 1; r < bandEnd; ++r) {
                const uint64_t* next = m_mask.row(r);
                for (size_t w = firstWord; w < endWord; ++w) {
                    band[w] |= next[w];
                }
            }
            bits = band.data();
        }
        boxes += countRow(bits, endWord, 0, m_minX, m_maxX, columnRunEnd, aligned, head);
        y = bandEnd;
    }
    return boxes;
}

std::vector<int64_t> MaskCounter::masses(double side, GridShift shift) const {
    platform::interruptionPoint();
    std::vector<int64_t> result;
    if (m_points == 0) {
        return result;
    }
    std::vector<double> columnIndex, rowIndex;
    std::vector<int32_t> columnRunEnd, rowRunEnd;
    boxRuns(m_minX, m_maxX, static_cast<double>(m_minX) - shift.x, side, columnIndex, columnRunEnd);
    boxRuns(m_minY, m_maxY, static_cast<double>(m_minY) - shift.y, side, rowIndex, rowRunEnd);
    // Each column's box along the row, numbered from 0.
    std::vector<int32_t> boxOf(columnRunEnd.size());
    int32_t boxes = 0;
    for (size_t i = 0; i < boxOf.size(); ++i) {
        boxOf[i] = boxes;
        if (columnRunEnd[i] == static_cast<int32_t>(i + 1)) {
            ++boxes;
        }
    }
    std::vector<int64_t> tally(static_cast<size_t>(boxes), 0);
    const size_t endWord = (static_cast<size_t>(m_maxX) >> 6) + 1;
    for (int32_t y = m_minY; y <= m_maxY;) {
        const int32_t bandEnd = m_minY + rowRunEnd[static_cast<size_t>(y - m_minY)];
        for (; y < bandEnd; ++y) {
            const uint64_t* bits = m_mask.row(y);
            for (size_t w = static_cast<size_t>(m_minX) >> 6; w < endWord; ++w) {
                for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
                    const auto x = static_cast<int32_t>(w * 64) + std::countr_zero(word);
                    ++tally[static_cast<size_t>(boxOf[static_cast<size_t>(x - m_minX)])];
                }
            }
        }
        for (int64_t& t : tally) {
            if (t != 0) {
                result.push_back(t);
                t = 0;
            }
        }
    }
    return result;
}

OffsetCounter::OffsetCounter(const MaskCounter& counter) : m_counter(counter) {
    if (counter.points() == 0) {
        return;
    }
    const BitMask& mask = counter.mask();
    m_rows = counter.maxY() - counter.minY() + 1;
    m_firstWord = static_cast<size_t>(counter.minX()) >> 6;
    m_words = (static_cast<size_t>(counter.maxX()) >> 6) + 1 - m_firstWord;
    const size_t total = static_cast<size_t>(m_rows) * m_words;
    // Fresh pages are dear on some machines: one large block, on huge pages, faulted in ahead.
    m_copies = std::unique_ptr<uint64_t[], void (*)(void*)>(
        static_cast<uint64_t*>(platform::allocateLarge(total * sizeof(uint64_t), true)),
        [](void* p) { std::free(p); });
    m_windows = m_copies.get();
    m_scratch.resize(m_words);
    m_folded.resize(m_words + 1);
    for (int32_t r = 0; r < m_rows; ++r) {
        const uint64_t* row = mask.row(counter.minY() + r) + m_firstWord;
        std::copy(row, row + m_words, m_windows + static_cast<size_t>(r) * m_words);
    }
}

namespace {
// The most rows a row window of OffsetCounter takes in (see window()).
constexpr int32_t kMaxWindowRows = 64;
} // namespace

// The OR of the bounding rows first..end - 1 (counted from minY): windows of 2^k rows that
// cover them, overlapping where they must (OR takes no harm from counting a row twice). The
// last box row, cut short by the end of the set, is one window when it is shorter: windows
// past the last row hold only the rows there are. A box row shorter than the windows (the
// first, cut short by the moved origin, or any after a larger side) ORs its rows.
// Windows stop doubling at kMaxWindowRows: each doubling is a pass over every row, while a
// box row of more rows takes one window in kMaxWindowRows of its rows, and at large sides
// the box rows of all origins together hold a few times the set's rows, not a pass each.
const uint64_t* OffsetCounter::window(int32_t first, int32_t end) {
    const int32_t length = end - first;
    if (end == m_rows && length <= m_windowRows) {
        return m_windows + static_cast<size_t>(first) * m_words;
    }
    if (length < m_windowRows) {
        // Shorter than the windows made for larger sides: OR the mask's rows.
        std::fill(m_scratch.begin(), m_scratch.end(), 0);
        for (int32_t r = first; r < end; ++r) {
            const uint64_t* row = m_counter.mask().row(m_counter.minY() + r) + m_firstWord;
            for (size_t w = 0; w < m_words; ++w) {
                m_scratch[w] |= row[w];
            }
        }
        return m_scratch.data();
    }
    const size_t total = static_cast<size_t>(m_rows) * m_words;
    while (int64_t{m_windowRows} * 2 <= length && m_windowRows < kMaxWindowRows) {
        // Windows of c rows become windows of 2c rows; a window that runs past the last row
        // keeps the rows it has.
        const size_t c = static_cast<size_t>(m_windowRows) * m_words;
        for (size_t i = 0; i + c < total; ++i) {
            m_windows[i] |= m_windows[i + c];
        }
        m_windowRows *= 2;
    }
    if (length == m_windowRows) {
        return m_windows + static_cast<size_t>(first) * m_words;
    }
    const uint64_t* a = m_windows + static_cast<size_t>(first) * m_words;
    const uint64_t* b = m_windows + static_cast<size_t>(end - m_windowRows) * m_words;
    for (size_t w = 0; w < m_words; ++w) {
        m_scratch[w] = a[w] | b[w];
    }
    for (int32_t r = first + m_windowRows; r < end - m_windowRows; r += m_windowRows) {
        const uint64_t* c = m_windows + static_cast<size_t>(r) * m_words;
        for (size_t w = 0; w < m_words; ++w) {
            m_scratch[w] |= c[w];
        }
    }
    return m_scratch.data();
}

std::vector<int64_t> OffsetCounter::count(double side, std::span<const GridShift> shifts) {
    std::vector<int64_t> counts(shifts.size(), 0);
    if (m_rows == 0) {
        return counts;
    }
    const int32_t minX = m_counter.minX(), maxX = m_counter.maxX(), minY = m_counter.minY();
    if (m_grids.size() < shifts.size()) {
        m_grids.resize(shifts.size());
    }
    // At a side of 1 or less neighbouring pixels are at least one box apart on every grid:
    // each holds one point. Not where the quotients overflow: the farthest pixels share
    // the box of the infinite quotients there, and the runs below count them so.
    const double span = static_cast<double>(std::max(maxX - minX, m_counter.maxY() - minY)) + 1.0;
    if (side <= 1 && std::isfinite(span / side)) {
        std::fill(counts.begin(), counts.end(), m_counter.points());
        return counts;
    }
    std::vector<Grid>& grids = m_grids;
    for (size_t i = 0; i < shifts.size(); ++i) {
        Grid& g = grids[i];
        const double columnOrigin = static_cast<double>(minX) - shifts[i].x;
        const double rowOrigin = static_cast<double>(minY) - shifts[i].y;
        if (!evenBoxEnds(minX, maxX, columnOrigin, side, g.columnRunEnd)) {
            boxEnds(minX, maxX, columnOrigin, side, g.columnRunEnd);
        }
        if (!evenBoxEnds(minY, m_counter.maxY(), rowOrigin, side, g.rowRunEnd)) {
            boxEnds(minY, m_counter.maxY(), rowOrigin, side, g.rowRunEnd);
        }
        g.aligned = alignedEndsExponent(g.columnRunEnd, g.head);
        // Boxes of one pixel hold one point each.
        if (g.columnRunEnd.size() == static_cast<size_t>(maxX - minX + 1) &&
            g.rowRunEnd.size() == static_cast<size_t>(m_rows)) {
            counts[i] = m_counter.points();
            g.rowRunEnd.clear(); // done
        }
    }
    // Sides of 2 to 64 that are powers of two: boxes that line up are counted on a folded row.
    int foldExponent = 0;
    if (side >= 2.0 && side <= 64.0 && std::has_single_bit(static_cast<unsigned>(side)) &&
        side == std::floor(side)) {
        foldExponent = std::countr_zero(static_cast<unsigned>(side));
    }
    // Grids with the same box rows share each row's OR.
    std::vector<bool> done(shifts.size(), false);
    const auto base = static_cast<int64_t>(m_firstWord * 64);
    for (size_t i = 0; i < shifts.size(); ++i) {
        if (done[i] || grids[i].rowRunEnd.empty()) {
            continue;
        }
        platform::interruptionPoint();
        // Each different column grid once; same[j] is the grid whose count j takes.
        std::vector<size_t> group;
        std::vector<std::pair<size_t, size_t>> same;
        for (size_t j = i; j < shifts.size(); ++j) {
            if (done[j] || grids[j].rowRunEnd != grids[i].rowRunEnd) {
                continue;
            }
            done[j] = true;
            const auto twin = std::find_if(group.begin(), group.end(), [&](size_t g) {
                return grids[g].columnRunEnd == grids[j].columnRunEnd;
            });
            if (twin == group.end()) {
                group.push_back(j);
            } else {
                same.emplace_back(j, *twin);
            }
        }
        // Column grids of boxes 2 to 64 columns wide, lined up at the side, read a folded row
        // at their phase: the bits of the box starts, from the first box's start (which
        // may lie up to a box before the copies' bit 0) on.
        std::vector<std::pair<size_t, uint64_t>> folded;
        std::vector<size_t> rest;
        for (const size_t j : group) {
            const Grid& g = grids[j];
            if (foldExponent > 0 && g.aligned == foldExponent) {
                const int64_t width = int64_t{1} << foldExponent;
                const int64_t first = minX - base - (width - g.head);
                const auto phase = static_cast<unsigned>(((first % width) + width) % width);
                uint64_t starts = 0;
                for (unsigned bit = 0; bit < 64; bit += static_cast<unsigned>(width)) {
                    starts |= uint64_t{1} << bit;
                }
                folded.emplace_back(j, starts << phase);
            } else {
                rest.push_back(j);
            }
        }
        int32_t r = 0;
        for (const int32_t end : grids[i].rowRunEnd) {
            const uint64_t* bits = window(r, end);
            if (!folded.empty()) {
                foldBoxes(bits, m_words, foldExponent, m_folded.data());
                for (const auto& [j, starts] : folded) {
                    counts[j] += countStarts(m_folded.data(), m_words + 1, starts);
                }
            }
            for (const size_t j : rest) {
                const Grid& g = grids[j];
                counts[j] += countRowEnds(bits, m_words, base, minX, maxX, g.columnRunEnd, g.aligned, g.head);
            }
            r = end;
        }
        for (const auto& [j, g] : same) {
            counts[j] = counts[g];
        }
    }
    return counts;
}

} // namespace boxdim
