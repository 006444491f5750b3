// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A picture's counted pixels as one bit each, the rules that choose them, and box counting
// on the bits with the engine's grid and snapping, without a list of points.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace decoder {
struct Picture;
struct Limits;
} // namespace decoder

namespace boxdim {

/// Which pixels count. NotWhite is the converter's rule (blue, green or red below 255);
/// Threshold counts a pixel whose grey value round(0.299 R + 0.587 G + 0.114 B) is below
/// threshold (1-256); Otsu chooses that threshold from the picture's grey histogram.
/// invert counts the other side: not pure black, or grey at or above the threshold.
enum class PixelRule { NotWhite, Threshold, Otsu };

struct PixelChoice {
    PixelRule rule = PixelRule::NotWhite;
    int threshold = 128;
    bool invert = false;
};

/// The grey value of a pixel, rounded half up in exact integer arithmetic (so a value of
/// x.5 in the formula is never lost to the binary rounding of 0.299 and friends).
inline int greyValue(uint8_t red, uint8_t green, uint8_t blue) {
    return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

/// How many pixels have each grey value.
std::array<uint64_t, 256> greyHistogram(const decoder::Picture& picture);

/// Otsu's threshold for a histogram: the T (1-256) for which "grey below T" against the
/// rest has the largest between-class variance; the smallest such T on ties. A histogram
/// with a single grey value gives that value + 1 (everything counts).
int otsuThreshold(const std::array<uint64_t, 256>& histogram);

/// A short text naming the rule as applied, e.g. "not white", "grey < 97 (otsu)".
std::string describeRule(const PixelChoice& choice);

/// width x height bits, row 0 at the top, each row padded to whole 64-bit words.
class BitMask {
  public:
    BitMask() = default;
    /// All bits clear. Throws std::bad_alloc.
    BitMask(int32_t width, int32_t height);
    BitMask(const BitMask& other);
    BitMask& operator=(const BitMask& other);
    BitMask(BitMask&&) noexcept = default;
    BitMask& operator=(BitMask&&) noexcept = default;
    ~BitMask() = default;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    size_t wordsPerRow() const { return m_wordsPerRow; }
    uint64_t* row(int32_t y) { return m_words.get() + static_cast<size_t>(y) * m_wordsPerRow; }
    const uint64_t* row(int32_t y) const { return m_words.get() + static_cast<size_t>(y) * m_wordsPerRow; }
    void set(int32_t x, int32_t y) { row(y)[x >> 6] |= uint64_t{1} << (x & 63); }
    bool at(int32_t x, int32_t y) const { return (row(y)[x >> 6] >> (x & 63)) & 1u; }

  private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    size_t m_wordsPerRow = 0;
    struct Free {
        void operator()(uint64_t* words) const noexcept { std::free(words); }
    };
    std::unique_ptr<uint64_t[], Free> m_words;
};

/// Sets in mask the bits of rows [firstRow, endRow) of picture that the rule counts
/// (an Otsu choice must already carry its threshold, with rule Threshold). The mask has
/// the picture's size.
void fillMask(BitMask& mask, const decoder::Picture& picture, const PixelChoice& choice, int32_t firstRow,
              int32_t endRow);
/// The same from pixel rows held elsewhere: row y starts at pixels + y * rowBytes, and the
/// mask's width is the rows' width.
void fillMaskRows(BitMask& mask, const uint8_t* pixels, size_t rowBytes, const PixelChoice& choice,
                  int32_t firstRow, int32_t endRow);

/// Decodes a picture straight into a mask: the decoder's rows are packed as they come, so
/// that a picture the decoder hands over in bands (PNG, JPEG) is never whole in memory.
/// An Otsu choice decodes the whole picture for its histogram first, and comes back with
/// its threshold set. threads pack a picture that arrives whole. Throws what the decoder
/// throws (CTextException) and std::bad_alloc.
BitMask decodeMaskFile(const std::string& path, const decoder::Limits& limits, PixelChoice& choice,
                       unsigned threads = 1);
BitMask decodeMaskBytes(std::span<const uint8_t> bytes, const decoder::Limits& limits, PixelChoice& choice,
                        unsigned threads = 1);

/// The same from a band of grey rows, one byte a pixel (the grey value), as the decoder
/// hands over grey pictures: mask row firstRow + i from grey + i * rowBytes.
void fillMaskGreyBand(BitMask& mask, const uint8_t* grey, size_t rowBytes, const PixelChoice& choice,
                      int32_t firstRow, int32_t count);

/// The same from a band of rows: mask row firstRow + i from band + i * rowBytes, for i in
/// [0, count).
void fillMaskBand(BitMask& mask, const uint8_t* band, size_t rowBytes, const PixelChoice& choice,
                  int32_t firstRow, int32_t count);

/// A grid origin moved back from the engine's: box (0, 0) starts at (minX - x, minY - y).
/// Shifts lie in [0, side), so every pixel keeps a box index of 0 or more.
struct GridShift {
    double x = 0.0;
    double y = 0.0;
};

/// Counts occupied boxes on a mask exactly as the engine counts the same pixels as points
/// (column, row): the origin is the least column and the least row of the set bits, and a
/// pixel's box along each axis is engine::snappedFloor((v - origin) / side, 10).
class MaskCounter {
  public:
    /// Scans the mask for its set bits' bounds; the mask must outlive the counter.
    explicit MaskCounter(const BitMask& mask);

    /// Set bits: the number of points the converter would write.
    int64_t points() const { return m_points; }
    int32_t minX() const { return m_minX; }
    int32_t minY() const { return m_minY; }

    /// The occupied boxes at one side (finite and positive). Counting does not change the
    /// counter; threads may count at once. Throws std::bad_alloc.
    int64_t count(double side) const;
    /// The same on the grid moved by shift: what the engine counts at the origin
    /// (minX - shift.x, minY - shift.y). Shift {0, 0} is count(side).
    int64_t count(double side, GridShift shift) const;
    /// Set pixels per occupied box at one side on the grid moved by shift, in no
    /// particular order (the masses for generalized dimensions). Throws std::bad_alloc.
    std::vector<int64_t> masses(double side, GridShift shift = {}) const;

    const BitMask& mask() const { return m_mask; }
    int32_t maxX() const { return m_maxX; }
    int32_t maxY() const { return m_maxY; }

  private:
    const BitMask& m_mask;
    int64_t m_points = 0;
    int32_t m_minX = 0;
    int32_t m_minY = 0;
    int32_t m_maxX = -1;
    int32_t m_maxY = -1;
};

/// Counts a mask over several grid origins at each side, sharing the work between them, so
/// that 16 origins cost a few single counts rather than 16 (2.2-2.7 x on 4096 x 4096
/// pictures, bench/offsets_bench.cpp). It keeps two copies of the set's bounding rows: the
/// OR of every row with the rows above it, and of every window of 2^k rows (doubled as the
/// sides grow, up to 64 rows), so the OR of a box row is a few rows. Origins with the same
/// box rows share each box row's OR, and the same grid is counted once. At sides of 2 to 64
/// that are powers of two a box row is folded once, bit b saying whether the box starting
/// at column b holds a point, and each origin reads the bits of its own box starts.
/// Counts equal MaskCounter::count(side, shift) for every shift. Not for several threads.
class OffsetCounter {
  public:
    /// The counter must outlive this one. Throws std::bad_alloc.
    explicit OffsetCounter(const MaskCounter& counter);
    /// The occupied boxes at side (finite and positive) for each shift, in order.
    /// Increasing sides reuse the row windows of the sides before.
    std::vector<int64_t> count(double side, std::span<const GridShift> shifts);

  private:
    const uint64_t* window(int32_t first, int32_t end);

    struct Grid {
        std::vector<int32_t> rowRunEnd, columnRunEnd; // where each box ends, from minY / minX
        int aligned = -1;
        int64_t head = 0;
    };

    const MaskCounter& m_counter;
    int32_t m_rows = 0;     // bounding rows minY..maxY
    size_t m_words = 0;     // words per copied row: those holding columns minX..maxX
    size_t m_firstWord = 0; // the mask word of the copies' word 0
    std::unique_ptr<uint64_t[], void (*)(void*)> m_copies{nullptr, nullptr};
    uint64_t* m_windows = nullptr; // row r: the OR of rows r..r + m_windowRows - 1
    std::vector<uint64_t> m_scratch;
    std::vector<uint64_t> m_folded; // a box row folded at a side of 2 to 64: words + 1
    int32_t m_windowRows = 1;
    std::vector<Grid> m_grids; // kept between sides: no fresh memory per count
};

} // namespace boxdim
