// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/mask_counter.h>

#include <measure/snap.h>
#include <platform/huge_pages.h>
#include <platform/interruption.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace measure {

MaskCounter::MaskCounter(const BitMask& mask, unsigned threads)
    : m_mask(mask), m_threads(std::max(1u, threads)) {
    int32_t minX = std::numeric_limits<int32_t>::max();
    int32_t maxX = -1;
    int32_t minY = std::numeric_limits<int32_t>::max();
    for (int32_t z = 0; z < mask.depth(); ++z) {
        for (int32_t y = 0; y < mask.height(); ++y) {
            const uint64_t* row = mask.row(y, z);
            int64_t inRow = 0;
            for (size_t w = 0; w < mask.wordsPerRow(); ++w) {
                inRow += std::popcount(row[w]);
            }
            if (inRow == 0) {
                continue;
            }
            if (m_points == 0) {
                m_minZ = z;
            }
            m_maxZ = z;
            minY = std::min(minY, y);
            m_maxY = std::max(m_maxY, y);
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
    }
    if (m_points > 0) {
        m_minX = minX;
        m_maxX = maxX;
        m_minY = minY;
    } else {
        m_maxZ = -1;
    }
}

namespace {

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

// The boxes along the coordinates first..last, as the offset from first at which each
// ends (ascending; the last is the number of coordinates), found a box at a time. The unsnapped grid says
// where the next box should start; the snapped index, checked on either side of that place, says where it
// does.
void boxEnds(int32_t first, int32_t last, double origin, double side, std::vector<int32_t>& ends) {
    const int64_t n = static_cast<int64_t>(last) - first + 1;
    const auto index = [&](int64_t i) {
        return exactSnappedFloor((static_cast<double>(first + i) - origin) / side);
    };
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
    const auto index = [&](int64_t i) {
        return exactSnappedFloor((static_cast<double>(first + i) - origin) / side);
    };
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

// Boxes at most this many columns wide, with edges anywhere, are counted a word at a time
// (countNarrowBoxes) rather than a box at a time.
constexpr int32_t kNarrowBoxes = 8;

// The occupied boxes of one box row when no box is wider than `widest` columns: x holds the
// row's columns (n words of 64), starts a bit at each box's first column, and joins at each
// column whose right neighbour starts no box. Each pass folds a column into the one on its
// left within a box, so after widest - 1 passes a box's first column says whether any of
// its columns is set. reach is scratch of n + 1 words.
int64_t countNarrowBoxes(const uint64_t* x, size_t n, const std::vector<uint64_t>& starts,
                         const std::vector<uint64_t>& joins, int32_t widest, std::vector<uint64_t>& reach) {
    std::copy(x, x + n, reach.begin());
    reach[n] = 0;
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

// How one column grid counts a box row: boxes lined up in runs of 2^aligned columns a word
// at a time (countAlignedBoxes), narrow boxes with edges anywhere a word at a time
// (countNarrowBoxes), or else a box at a time, skipping from a box's first point to its end.
struct RowPlan {
    int aligned = -1;
    int64_t head = 0;
    int32_t widest = 0;
    bool narrow = false;
    std::vector<int32_t> runEnd;         // a box at a time: each column's box end, from minX
    std::vector<uint64_t> starts, joins; // narrow boxes: box starts, columns joined to the next

    // For rows whose columns minX.. are counted from bit base of words words.
    void prepare(const AxisBoxes& columns, int32_t minX, int64_t base, size_t words) {
        aligned = columns.aligned;
        head = columns.head;
        widest = columns.widest;
        narrow = aligned < 0 && widest <= kNarrowBoxes;
        if (narrow) {
            starts.assign(words + 1, 0);
            joins.assign(words, 0);
            const int64_t offset = int64_t{minX} - base;
            for (size_t k = 0; k < columns.ends.size(); ++k) {
                const int64_t bit = offset + (k == 0 ? 0 : columns.ends[k - 1]);
                starts[static_cast<size_t>(bit >> 6)] |= uint64_t{1} << (bit & 63);
            }
            for (size_t w = 0; w < words; ++w) {
                joins[w] = ~((starts[w] >> 1) | (starts[w + 1] << 63));
            }
        } else if (aligned < 0) {
            runEnd.resize(columns.ends.empty() ? 0 : static_cast<size_t>(columns.ends.back()));
            int32_t start = 0;
            for (const int32_t end : columns.ends) {
                std::fill(runEnd.begin() + start, runEnd.begin() + end, end);
                start = end;
            }
        }
    }

    // The occupied boxes of one box row whose bits (words long, from bit base) say which
    // columns hold a point. reach is scratch of words + 1 words.
    int64_t count(const uint64_t* bits, size_t words, int64_t base, int32_t minX, int32_t maxX,
                  std::vector<uint64_t>& reach) const {
        if (narrow) {
            return countNarrowBoxes(bits, words, starts, joins, widest, reach);
        }
        return countRowBoxes(bits, words, base, minX, maxX, aligned, head,
                             [&](int64_t i) { return int64_t{runEnd[static_cast<size_t>(i)]}; });
    }
};

} // namespace

void AxisBoxes::find(int32_t first, int32_t last, double origin, double side) {
    if (!evenBoxEnds(first, last, origin, side, ends)) {
        boxEnds(first, last, origin, side, ends);
    }
    aligned = alignedEndsExponent(ends, head);
    widest = 0;
    int32_t start = 0;
    for (const int32_t end : ends) {
        widest = std::max(widest, end - start);
        start = end;
    }
}

int64_t MaskCounter::count(double side, GridShift shift) const {
    platform::interruptionPoint();
    if (m_points == 0) {
        return 0;
    }
    if (m_mask.volume()) {
        return countVolume(side, shift);
    }
    AxisBoxes columns, rows;
    columns.find(m_minX, m_maxX, static_cast<double>(m_minX) - shift.x, side);
    rows.find(m_minY, m_maxY, static_cast<double>(m_minY) - shift.y, side);
    // Boxes of one pixel (a side of 1 or less) hold one point each: no need to look.
    if (columns.single() && rows.single()) {
        return m_points;
    }
    const size_t firstWord = static_cast<size_t>(m_minX) >> 6;
    const size_t words = (static_cast<size_t>(m_maxX) >> 6) + 1 - firstWord;
    const auto base = static_cast<int64_t>(firstWord * 64);
    RowPlan plan;
    plan.prepare(columns, m_minX, base, words);
    std::vector<uint64_t> band(words, 0), reach(words + 1, 0);
    int64_t boxes = 0;
    int32_t y = m_minY;
    for (const int32_t end : rows.ends) {
        const int32_t bandEnd = m_minY + end;
        // One box row: the OR of its pixel rows says which columns hold a point.
        const uint64_t* bits = m_mask.row(y) + firstWord;
        if (bandEnd - y > 1) {
            std::copy(bits, bits + words, band.begin());
            for (int32_t r = y + 1; r < bandEnd; ++r) {
                const uint64_t* next = m_mask.row(r) + firstWord;
                for (size_t w = 0; w < words; ++w) {
                    band[w] |= next[w];
                }
            }
            bits = band.data();
        }
        boxes += plan.count(bits, words, base, m_minX, m_maxX, reach);
        y = bandEnd;
    }
    return boxes;
}

namespace {

// The pixels of one box row, tallied per box along the row: each column's box numbered from
// 0, the set bits of each row added to their box, and the row's nonzero tallies handed out.
class BoxRowTally {
  public:
    BoxRowTally(const AxisBoxes& columns, int32_t minX, int32_t maxX)
        : m_boxOf(static_cast<size_t>(maxX - minX) + 1), m_tally(columns.ends.size(), 0), m_minX(minX),
          m_firstWord(static_cast<size_t>(minX) >> 6), m_endWord((static_cast<size_t>(maxX) >> 6) + 1) {
        int32_t start = 0;
        for (size_t k = 0; k < columns.ends.size(); ++k) {
            std::fill(m_boxOf.begin() + start, m_boxOf.begin() + columns.ends[k], static_cast<int32_t>(k));
            start = columns.ends[k];
        }
    }

    void add(const uint64_t* bits) {
        for (size_t w = m_firstWord; w < m_endWord; ++w) {
            for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
                const auto x = static_cast<int32_t>(w * 64) + std::countr_zero(word);
                ++m_tally[static_cast<size_t>(m_boxOf[static_cast<size_t>(x - m_minX)])];
            }
        }
    }

    // The boxes that hold a pixel, left to right, appended to masses; the tallies start again.
    void flush(std::vector<int64_t>& masses) {
        for (int64_t& t : m_tally) {
            if (t != 0) {
                masses.push_back(t);
                t = 0;
            }
        }
    }

  private:
    std::vector<int32_t> m_boxOf;
    std::vector<int64_t> m_tally;
    int32_t m_minX;
    size_t m_firstWord;
    size_t m_endWord;
};

} // namespace

std::vector<int64_t> MaskCounter::masses(double side, GridShift shift) const {
    platform::interruptionPoint();
    std::vector<int64_t> result;
    if (m_points == 0) {
        return result;
    }
    if (m_mask.volume()) {
        return volumeMasses(side, shift);
    }
    AxisBoxes columns, rows;
    columns.find(m_minX, m_maxX, static_cast<double>(m_minX) - shift.x, side);
    rows.find(m_minY, m_maxY, static_cast<double>(m_minY) - shift.y, side);
    BoxRowTally tally(columns, m_minX, m_maxX);
    int32_t y = m_minY;
    for (const int32_t end : rows.ends) {
        for (const int32_t bandEnd = m_minY + end; y < bandEnd; ++y) {
            tally.add(m_mask.row(y));
        }
        tally.flush(result);
    }
    return result;
}

// ---- several grid origins -----------------------------------------------------

namespace {
// The most rows a row window takes in (see MaskScratch::Windows::window).
constexpr int32_t kMaxWindowRows = 64;
} // namespace

// A counter's bounding rows, copied once and ORed into windows of windowRows rows as the
// sides grow, with what each grid origin keeps from one side to the next.
struct MaskScratch::Windows {
    const MaskCounter* counter = nullptr;
    int32_t rows = 0;     // bounding rows minY..maxY
    size_t words = 0;     // words per copied row: those holding columns minX..maxX
    size_t firstWord = 0; // the mask word of the copies' word 0
    std::unique_ptr<uint64_t[], void (*)(void*)> copies{nullptr, nullptr};
    uint64_t* windows = nullptr; // row r: the OR of rows r..r + windowRows - 1
    std::vector<uint64_t> scratch;
    std::vector<uint64_t> folded; // a box row folded at a side of 2 to 64: words + 1
    std::vector<uint64_t> reach;  // narrow boxes: words + 1
    int32_t windowRows = 1;
    struct Grid {
        AxisBoxes rows, columns;
        RowPlan plan;
        bool done = false; // every box one pixel: counted without a look
    };
    std::vector<Grid> grids; // kept between sides: no fresh memory per count

    explicit Windows(const MaskCounter& owner) : counter(&owner) {
        const BitMask& mask = owner.mask();
        rows = owner.maxY() - owner.minY() + 1;
        firstWord = static_cast<size_t>(owner.minX()) >> 6;
        words = (static_cast<size_t>(owner.maxX()) >> 6) + 1 - firstWord;
        const size_t total = static_cast<size_t>(rows) * words;
        // Fresh pages are dear on some machines: one large block, on huge pages, faulted in ahead.
        copies = std::unique_ptr<uint64_t[], void (*)(void*)>(
            static_cast<uint64_t*>(platform::allocateLarge(total * sizeof(uint64_t), true)),
            [](void* p) { std::free(p); });
        windows = copies.get();
        scratch.resize(words);
        folded.resize(words + 1);
        reach.resize(words + 1);
        for (int32_t r = 0; r < rows; ++r) {
            const uint64_t* row = mask.row(owner.minY() + r) + firstWord;
            std::copy(row, row + words, windows + static_cast<size_t>(r) * words);
        }
    }

    const uint64_t* window(int32_t first, int32_t end);
    void findGrids(double side, std::span<const GridShift> shifts, std::vector<int64_t>& counts);
    void countRowGroup(size_t i, size_t n, int foldExponent, std::vector<bool>& done,
                       std::vector<int64_t>& counts);
};

MaskScratch::MaskScratch() = default;
MaskScratch::~MaskScratch() = default;
MaskScratch::MaskScratch(MaskScratch&&) noexcept = default;
MaskScratch& MaskScratch::operator=(MaskScratch&&) noexcept = default;

// The OR of the bounding rows first..end - 1 (counted from minY): windows of 2^k rows that
// cover them, overlapping where they must (OR takes no harm from counting a row twice). The
// last box row, cut short by the end of the set, is one window when it is shorter: windows
// past the last row hold only the rows there are. A box row shorter than the windows (the
// first, cut short by the moved origin, or any after a larger side) ORs its rows.
// Windows stop doubling at kMaxWindowRows: each doubling is a pass over every row, while a
// box row of more rows takes one window in kMaxWindowRows of its rows, and at large sides
// the box rows of all origins together hold a few times the set's rows, not a pass each.
const uint64_t* MaskScratch::Windows::window(int32_t first, int32_t end) {
    const int32_t length = end - first;
    if (end == rows && length <= windowRows) {
        return windows + static_cast<size_t>(first) * words;
    }
    if (length < windowRows) {
        // Shorter than the windows made for larger sides: OR the mask's rows.
        std::fill(scratch.begin(), scratch.end(), 0);
        for (int32_t r = first; r < end; ++r) {
            const uint64_t* row = counter->mask().row(counter->minY() + r) + firstWord;
            for (size_t w = 0; w < words; ++w) {
                scratch[w] |= row[w];
            }
        }
        return scratch.data();
    }
    const size_t total = static_cast<size_t>(rows) * words;
    while (int64_t{windowRows} * 2 <= length && windowRows < kMaxWindowRows) {
        // Windows of c rows become windows of 2c rows; a window that runs past the last row
        // keeps the rows it has.
        const size_t c = static_cast<size_t>(windowRows) * words;
        for (size_t i = 0; i + c < total; ++i) {
            windows[i] |= windows[i + c];
        }
        windowRows *= 2;
    }
    if (length == windowRows) {
        return windows + static_cast<size_t>(first) * words;
    }
    const uint64_t* a = windows + static_cast<size_t>(first) * words;
    const uint64_t* b = windows + static_cast<size_t>(end - windowRows) * words;
    for (size_t w = 0; w < words; ++w) {
        scratch[w] = a[w] | b[w];
    }
    for (int32_t r = first + windowRows; r < end - windowRows; r += windowRows) {
        const uint64_t* c = windows + static_cast<size_t>(r) * words;
        for (size_t w = 0; w < words; ++w) {
            scratch[w] |= c[w];
        }
    }
    return scratch.data();
}

// Finds every origin's boxes at side along both axes; counts[i] of an origin whose boxes
// are all one pixel wide and high is the points, and that grid is done.
void MaskScratch::Windows::findGrids(double side, std::span<const GridShift> shifts,
                                     std::vector<int64_t>& counts) {
    const MaskCounter& c = *counter;
    if (grids.size() < shifts.size()) {
        grids.resize(shifts.size());
    }
    for (size_t i = 0; i < shifts.size(); ++i) {
        Grid& g = grids[i];
        g.columns.find(c.minX(), c.maxX(), static_cast<double>(c.minX()) - shifts[i].x, side);
        g.rows.find(c.minY(), c.maxY(), static_cast<double>(c.minY()) - shifts[i].y, side);
        // Boxes of one pixel hold one point each.
        g.done = g.columns.single() && g.rows.single();
        if (g.done) {
            counts[i] = c.points();
        }
    }
}

// Counts grid i and every later one with the same box rows (marked in done), sharing each
// box row's OR: each different column grid once, on the folded row when foldExponent > 0
// and its boxes line up at that side, else by its RowPlan; twins take the count made.
void MaskScratch::Windows::countRowGroup(size_t i, size_t n, int foldExponent, std::vector<bool>& done,
                                         std::vector<int64_t>& counts) {
    const int32_t minX = counter->minX(), maxX = counter->maxX();
    const auto base = static_cast<int64_t>(firstWord * 64);
    // Each different column grid once; same[j] is the grid whose count j takes.
    std::vector<size_t> group;
    std::vector<std::pair<size_t, size_t>> same;
    for (size_t j = i; j < n; ++j) {
        if (done[j] || grids[j].done || grids[j].rows.ends != grids[i].rows.ends) {
            continue;
        }
        done[j] = true;
        const auto twin = std::find_if(group.begin(), group.end(), [&](size_t g) {
            return grids[g].columns.ends == grids[j].columns.ends;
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
    std::vector<std::pair<size_t, uint64_t>> foldedStarts;
    std::vector<size_t> rest;
    for (const size_t j : group) {
        Grid& g = grids[j];
        if (foldExponent > 0 && g.columns.aligned == foldExponent) {
            const int64_t width = int64_t{1} << foldExponent;
            const int64_t first = minX - base - (width - g.columns.head);
            const auto phase = static_cast<unsigned>(((first % width) + width) % width);
            uint64_t starts = 0;
            for (unsigned bit = 0; bit < 64; bit += static_cast<unsigned>(width)) {
                starts |= uint64_t{1} << bit;
            }
            foldedStarts.emplace_back(j, starts << phase);
        } else {
            g.plan.prepare(g.columns, minX, base, words);
            rest.push_back(j);
        }
    }
    int32_t r = 0;
    for (const int32_t end : grids[i].rows.ends) {
        const uint64_t* bits = window(r, end);
        if (!foldedStarts.empty()) {
            foldBoxes(bits, words, foldExponent, folded.data());
            for (const auto& [j, starts] : foldedStarts) {
                counts[j] += countStarts(folded.data(), words + 1, starts);
            }
        }
        for (const size_t j : rest) {
            counts[j] += grids[j].plan.count(bits, words, base, minX, maxX, reach);
        }
        r = end;
    }
    for (const auto& [j, g] : same) {
        counts[j] = counts[g];
    }
}

std::vector<int64_t> MaskCounter::count(double side, std::span<const GridShift> shifts,
                                        MaskScratch& scratch) const {
    if (shifts.size() == 1) {
        return {count(side, shifts[0])};
    }
    std::vector<int64_t> counts(shifts.size(), 0);
    if (m_points == 0) {
        return counts;
    }
    if (m_mask.volume()) {
        return countVolume(side, shifts);
    }
    if (!scratch.m_windows || scratch.m_windows->counter != this) {
        scratch.m_windows = std::make_unique<MaskScratch::Windows>(*this);
    }
    MaskScratch::Windows& state = *scratch.m_windows;
    // At a side of 1 or less neighbouring pixels are at least one box apart on every grid:
    // each holds one point. Not where the quotients overflow: the farthest pixels share
    // the box of the infinite quotients there, and the runs below count them so.
    const double span = static_cast<double>(std::max(m_maxX - m_minX, m_maxY - m_minY)) + 1.0;
    if (side <= 1 && std::isfinite(span / side)) {
        std::fill(counts.begin(), counts.end(), m_points);
        return counts;
    }
    state.findGrids(side, shifts, counts);
    // Sides of 2 to 64 that are powers of two: boxes that line up are counted on a folded row.
    int foldExponent = 0;
    if (side >= 2.0 && side <= 64.0 && std::has_single_bit(static_cast<unsigned>(side)) &&
        side == std::floor(side)) {
        foldExponent = std::countr_zero(static_cast<unsigned>(side));
    }
    // Grids with the same box rows share each row's OR.
    std::vector<bool> done(shifts.size(), false);
    for (size_t i = 0; i < shifts.size(); ++i) {
        if (!done[i] && !state.grids[i].done) {
            platform::interruptionPoint();
            state.countRowGroup(i, shifts.size(), foldExponent, done, counts);
        }
    }
    return counts;
}

// ---- volumes ------------------------------------------------------------------
//
// A volume is counted a slab of slices at a time: the slab's slices ORed into one plane of
// the bounding rows say which (column, row) cells of the slab hold a voxel, and the plane's
// boxes are counted as a picture's box rows are. Origins with the same slabs share each
// plane; the slabs are shared out among the counter's threads.

namespace {

// Where a volume's bounding columns lie in its rows.
struct VolumeSpan {
    size_t firstWord = 0; // the mask word of a plane's word 0
    size_t words = 0;     // words per plane row: those holding columns minX..maxX
    int64_t base = 0;     // the column of a plane row's bit 0
    int32_t rows = 0;     // bounding rows minY..maxY

    VolumeSpan(int32_t minX, int32_t maxX, int32_t minY, int32_t maxY)
        : firstWord(static_cast<size_t>(minX) >> 6), words((static_cast<size_t>(maxX) >> 6) + 1 - firstWord),
          base(static_cast<int64_t>(firstWord * 64)), rows(maxY - minY + 1) {}
};

// The bounding rows of slices [first, end) ORed into plane (rows x words).
void orSlab(const BitMask& mask, const VolumeSpan& span, int32_t minY, int32_t first, int32_t end,
            uint64_t* plane) {
    const size_t total = static_cast<size_t>(span.rows) * span.words;
    // Rows whole and next to each other: one run of words per slice.
    const bool flat = span.firstWord == 0 && span.words == mask.wordsPerRow();
    for (int32_t z = first; z < end; ++z) {
        if (flat) {
            const uint64_t* from = mask.row(minY, z);
            if (z == first) {
                std::copy(from, from + total, plane);
            } else {
                for (size_t i = 0; i < total; ++i) {
                    plane[i] |= from[i];
                }
            }
            continue;
        }
        for (int32_t r = 0; r < span.rows; ++r) {
            const uint64_t* from = mask.row(minY + r, z) + span.firstWord;
            uint64_t* to = plane + static_cast<size_t>(r) * span.words;
            if (z == first) {
                std::copy(from, from + span.words, to);
            } else {
                for (size_t w = 0; w < span.words; ++w) {
                    to[w] |= from[w];
                }
            }
        }
    }
}

// The occupied boxes of a plane (rows of span.words words, from minY) on one grid's rows.
int64_t countPlane(const uint64_t* plane, const VolumeSpan& span, const AxisBoxes& rows, const RowPlan& plan,
                   int32_t minX, int32_t maxX, std::vector<uint64_t>& band, std::vector<uint64_t>& reach) {
    int64_t boxes = 0;
    int32_t r = 0;
    for (const int32_t end : rows.ends) {
        const uint64_t* bits = plane + static_cast<size_t>(r) * span.words;
        if (end - r > 1) {
            std::copy(bits, bits + span.words, band.begin());
            for (int32_t q = r + 1; q < end; ++q) {
                const uint64_t* next = plane + static_cast<size_t>(q) * span.words;
                for (size_t w = 0; w < span.words; ++w) {
                    band[w] |= next[w];
                }
            }
            bits = band.data();
        }
        boxes += plan.count(bits, span.words, span.base, minX, maxX, reach);
        r = end;
    }
    return boxes;
}

// One origin's boxes along the three axes and how its columns count a box row.
struct VolumeGrid {
    AxisBoxes columns, rows, slices;
    RowPlan plan;
};

// The grids of a volume's origins and the origins in groups with the same slabs.
struct VolumeGrids {
    std::vector<VolumeGrid> grids;
    std::vector<std::vector<size_t>> groups;
};

// One slab: slices [first, end), of the slabs of group (an index into the groups).
struct VolumeSlab {
    size_t group;
    int32_t first, end;
};

// Each origin's grid at side. An origin whose boxes are single voxels has its count at once
// (each box holds one point); the others are put in groups, the origins with the same slabs
// in one, each group counted slab by slab.
VolumeGrids findVolumeGrids(const MaskCounter& counter, const VolumeSpan& span, double side,
                            std::span<const GridShift> shifts, std::vector<int64_t>& counts) {
    VolumeGrids found;
    found.grids.resize(shifts.size());
    for (size_t i = 0; i < shifts.size(); ++i) {
        VolumeGrid& g = found.grids[i];
        g.columns.find(counter.minX(), counter.maxX(), static_cast<double>(counter.minX()) - shifts[i].x,
                       side);
        g.rows.find(counter.minY(), counter.maxY(), static_cast<double>(counter.minY()) - shifts[i].y, side);
        g.slices.find(counter.minZ(), counter.maxZ(), static_cast<double>(counter.minZ()) - shifts[i].z,
                      side);
        if (g.columns.single() && g.rows.single() && g.slices.single()) {
            counts[i] = counter.points();
            continue;
        }
        g.plan.prepare(g.columns, counter.minX(), span.base, span.words);
        const auto same =
            std::find_if(found.groups.begin(), found.groups.end(), [&](const std::vector<size_t>& group) {
                return found.grids[group.front()].slices.ends == g.slices.ends;
            });
        if (same == found.groups.end()) {
            found.groups.push_back({i});
        } else {
            same->push_back(i);
        }
    }
    return found;
}

// Every group's slabs, in the order of their slices: the threads then OR slabs that overlap
// at about the same time, and the slices that several origins' slabs share are read from the
// cache.
std::vector<VolumeSlab> orderedSlabs(const VolumeGrids& found, int32_t minZ) {
    std::vector<VolumeSlab> slabs;
    for (size_t k = 0; k < found.groups.size(); ++k) {
        int32_t z = minZ;
        for (const int32_t end : found.grids[found.groups[k].front()].slices.ends) {
            slabs.push_back({k, z, minZ + end});
            z = minZ + end;
        }
    }
    std::stable_sort(slabs.begin(), slabs.end(),
                     [](const VolumeSlab& a, const VolumeSlab& b) { return a.first < b.first; });
    return slabs;
}

// Adds each origin's boxes over all slabs to counts, on up to threads threads: each thread
// takes the next slab, ORs its slices and counts every origin of its group into its own
// counts, added up at the end. The first failure of any thread stops them all and is thrown.
void countSlabs(const MaskCounter& counter, const VolumeSpan& span, const VolumeGrids& found,
                const std::vector<VolumeSlab>& slabs, unsigned threads, std::vector<int64_t>& counts) {
    const size_t n = counts.size();
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failed;
    const auto work = [&](std::vector<int64_t>& own) {
        try {
            std::vector<uint64_t> plane(static_cast<size_t>(span.rows) * span.words);
            std::vector<uint64_t> band(span.words), reach(span.words + 1);
            for (size_t k = next++; k < slabs.size(); k = next++) {
                const VolumeSlab& slab = slabs[k];
                orSlab(counter.mask(), span, counter.minY(), slab.first, slab.end, plane.data());
                for (const size_t i : found.groups[slab.group]) {
                    const VolumeGrid& g = found.grids[i];
                    own[i] += countPlane(plane.data(), span, g.rows, g.plan, counter.minX(), counter.maxX(),
                                         band, reach);
                }
            }
        } catch (...) {
            const std::lock_guard lock(failed);
            failure = failure ? failure : std::current_exception();
            next = slabs.size();
        }
    };
    const size_t helpers = std::min<size_t>(threads, slabs.size()) - 1;
    std::vector<std::vector<int64_t>> partial(helpers, std::vector<int64_t>(n, 0));
    {
        std::vector<std::jthread> running;
        for (size_t t = 0; t < helpers; ++t) {
            running.emplace_back([&, t] { work(partial[t]); });
        }
        work(counts);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    for (const std::vector<int64_t>& own : partial) {
        for (size_t i = 0; i < n; ++i) {
            counts[i] += own[i];
        }
    }
}

} // namespace

int64_t MaskCounter::countVolume(double side, GridShift shift) const {
    return countVolume(side, std::span<const GridShift>(&shift, 1))[0];
}

std::vector<int64_t> MaskCounter::countVolume(double side, std::span<const GridShift> shifts) const {
    std::vector<int64_t> counts(shifts.size(), 0);
    const VolumeSpan span(m_minX, m_maxX, m_minY, m_maxY);
    const VolumeGrids found = findVolumeGrids(*this, span, side, shifts, counts);
    const std::vector<VolumeSlab> slabs = orderedSlabs(found, m_minZ);
    if (slabs.empty()) {
        return counts;
    }
    countSlabs(*this, span, found, slabs, m_threads, counts);
    return counts;
}

std::vector<int64_t> MaskCounter::volumeMasses(double side, GridShift shift) const {
    std::vector<int64_t> result;
    AxisBoxes columns, rows, slices;
    columns.find(m_minX, m_maxX, static_cast<double>(m_minX) - shift.x, side);
    rows.find(m_minY, m_maxY, static_cast<double>(m_minY) - shift.y, side);
    slices.find(m_minZ, m_maxZ, static_cast<double>(m_minZ) - shift.z, side);
    BoxRowTally tally(columns, m_minX, m_maxX);
    int32_t z = m_minZ;
    for (const int32_t slabEnd : slices.ends) {
        int32_t y = m_minY;
        for (const int32_t rowEnd : rows.ends) {
            for (int32_t zz = z; zz < m_minZ + slabEnd; ++zz) {
                for (int32_t yy = y; yy < m_minY + rowEnd; ++yy) {
                    tally.add(m_mask.row(yy, zz));
                }
            }
            tally.flush(result);
            y = m_minY + rowEnd;
        }
        z = m_minZ + slabEnd;
    }
    return result;
}

} // namespace measure
