#include <boxdim/mask.h>

#include <decoder/decoder.h>
#include <decoder/picture.h>
#include <engine/box_count.h>

#include <algorithm>
#include <bit>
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
    : m_width(width), m_height(height), m_wordsPerRow((static_cast<size_t>(width) + 63) / 64),
      m_words(m_wordsPerRow * static_cast<size_t>(height), 0) {}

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

// For the coordinates origin..last, each one's box index and the first coordinate of the
// next box (as an offset from origin). The index never decreases along the axis, so each
// box is one run of coordinates and two runs never share an index.
void boxRuns(int32_t origin, int32_t last, double side, std::vector<int64_t>& index,
             std::vector<int32_t>& runEnd) {
    const size_t n = static_cast<size_t>(last - origin) + 1;
    index.resize(n);
    runEnd.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // The same expression as the engine's: (value - origin) / side on doubles.
        const double q =
            (static_cast<double>(origin + static_cast<int32_t>(i)) - static_cast<double>(origin)) / side;
        index[i] = engine::snappedFloor(q, 10);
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

// When every box along the axis is the same power-of-two number of coordinates wide
// (the last one may be cut short by the end of the axis), that width's exponent; else -1.
// At sides 1, 2, 4, ... 1024 the quotients are exact and the boxes line up like this.
int alignedRunExponent(const std::vector<int32_t>& runEnd) {
    const auto n = static_cast<int64_t>(runEnd.size());
    const int64_t width = runEnd.empty() ? 0 : runEnd[0];
    if (width <= 0 || (width & (width - 1)) != 0) {
        return -1;
    }
    for (int64_t i = 0; i < n; ++i) {
        if (runEnd[static_cast<size_t>(i)] != std::min(n, (i / width + 1) * width)) {
            return -1;
        }
    }
    return std::countr_zero(static_cast<uint64_t>(width));
}

// The occupied boxes of one box row whose boxes are 2^exponent columns wide, starting at
// column first: the row's bits are read from column first on, 64 at a time, and each
// box's bits are folded onto its first bit (within a word) or its words OR-ed together.
int64_t countAlignedBoxes(const uint64_t* bits, size_t wordsPerRow, int32_t first, int32_t last,
                          int exponent) {
    const size_t firstWord = static_cast<size_t>(first) >> 6;
    const unsigned offset = static_cast<unsigned>(first) & 63;
    const size_t words = static_cast<size_t>(last - first) / 64 + 1;
    const auto shifted = [&](size_t j) {
        const size_t w = firstWord + j;
        const uint64_t low = bits[w] >> offset;
        const uint64_t high = offset != 0 && w + 1 < wordsPerRow ? bits[w + 1] << (64 - offset) : 0;
        return low | high;
    };
    int64_t boxes = 0;
    if (exponent <= 6) {
        const unsigned width = 1u << exponent;
        uint64_t boxStarts = 0;
        for (unsigned bit = 0; bit < 64; bit += width) {
            boxStarts |= uint64_t{1} << bit;
        }
        for (size_t j = 0; j < words; ++j) {
            uint64_t t = shifted(j);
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
            any |= shifted(q);
        }
        boxes += any != 0 ? 1 : 0;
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

} // namespace

int64_t MaskCounter::count(double side) const {
    if (m_points == 0) {
        return 0;
    }
    std::vector<int64_t> columnIndex, rowIndex;
    std::vector<int32_t> columnRunEnd, rowRunEnd;
    boxRuns(m_minX, m_maxX, side, columnIndex, columnRunEnd);
    boxRuns(m_minY, m_maxY, side, rowIndex, rowRunEnd);
    // Boxes of one pixel (a side of 1 or less) hold one point each: no need to look.
    if (oneCoordinateEach(columnRunEnd) && oneCoordinateEach(rowRunEnd)) {
        return m_points;
    }

    const int aligned = alignedRunExponent(columnRunEnd);
    const size_t firstWord = static_cast<size_t>(m_minX) >> 6;
    const size_t endWord = (static_cast<size_t>(m_maxX) >> 6) + 1;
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
        if (aligned >= 0) {
            boxes += countAlignedBoxes(bits, m_mask.wordsPerRow(), m_minX, m_maxX, aligned);
            y = bandEnd;
            continue;
        }
        for (int64_t x = nextSetBit(bits, endWord, m_minX); x >= 0;) {
            ++boxes;
            // Skip the rest of this box: its other points add nothing.
            const int64_t boxEnd = m_minX + columnRunEnd[static_cast<size_t>(x - m_minX)];
            x = boxEnd > m_maxX ? -1 : nextSetBit(bits, endWord, boxEnd);
        }
        y = bandEnd;
    }
    return boxes;
}

} // namespace boxdim
