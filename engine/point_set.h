#pragma once
// The engine's point set: the rows of a point file and the box counts over them.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

namespace engine {

/// Rows of equal length stored in blocks of doubles: contiguous enough for fast scans,
/// and growing never copies what is already stored. Blocks start small and grow to
/// about 1 MiB, so small sets stay small.
class RowStore {
  public:
    explicit RowStore(size_t columns = 1);

    void append(const double* values);
    /// Room for the next row, to be filled and then kept by commitRow (or left unused).
    double* nextRow() {
        if (!m_blocks.empty() && m_blocks.back().rows < m_blocks.back().capacity) {
            return m_blocks.back().data.get() + m_blocks.back().rows * m_columns;
        }
        return addBlock();
    }
    void commitRow() {
        ++m_blocks.back().rows;
        ++m_size;
    }
    size_t size() const { return m_size; }
    size_t columns() const { return m_columns; }
    /// Row by number; a binary search over the blocks.
    const double* row(size_t index) const;

    size_t blockCount() const { return m_blocks.size(); }
    /// Rows in block b and a pointer to the first of them.
    size_t blockRows(size_t b) const { return m_blocks[b].rows; }
    const double* blockData(size_t b) const { return m_blocks[b].data.get(); }

  private:
    double* addBlock();

    struct FreeDeleter {
        void operator()(double* p) const;
    };
    struct Block {
        std::unique_ptr<double[], FreeDeleter> data;
        size_t capacity = 0; // rows
        size_t rows = 0;
        size_t first = 0; // number of the block's first row
    };
    size_t m_columns;
    size_t m_size = 0;
    std::vector<Block> m_blocks;
};

/// Box index of a scaled coordinate: x rounded to the nearest multiple of 2^-bits
/// (halfway to even), then floored. So a quotient that rounding left just below a whole
/// number still gets that number's index. Infinite or NaN x, or a floor outside the
/// signed 64-bit range, gives the smallest 64-bit value.
int64_t snappedFloor(double x, int bits);

/// Reusable buffers for counting; one per thread.
struct CountScratch {
    std::vector<uint64_t> bits;
    std::vector<uint64_t> keys;
    std::vector<uint64_t> keysAux;
    std::vector<int64_t> wideKeys;
    std::vector<uint32_t> order;
};

class PointSet {
  public:
    /// Reads a point file from in to its end. Bytes are taken as they come: LF ends a
    /// line (text after the last LF is a line only when not empty), TAB separates fields,
    /// each field is read by the value rule, and a line whose field count differs from
    /// the first line's is dropped. An input of no lines gives an empty set.
    /// Throws std::bad_alloc when memory runs out.
    explicit PointSet(std::istream& in);

    void setEpsilon(double value) { epsilon = value; }

    /// Counts the occupied boxes at epsilon and sets boxCount, logBoxCount, negLogEpsilon.
    void countBoxes();

    /// The number of occupied boxes of side eps, anchored at minimum. Does not change
    /// the set; safe to call from several threads with separate scratch buffers.
    int64_t boxCountAt(double eps, CountScratch& scratch) const;

    /// Sets boxCount and the two logarithms from a count made at epsilon.
    void takeCount(int64_t count);

    /// The least-squares slope of logBoxCountSeries against negLogEpsilonSeries
    /// (NaN for fewer than two pairs).
    double dimension() const;

    bool empty() const { return rows.size() == 0; }

    RowStore rows;
    size_t columnCount = 0;
    double epsilon = 0.1;
    std::vector<double> minimum;
    int64_t boxCount = 0;
    double logBoxCount = 0.0;
    double negLogEpsilon = 0.0;
    std::vector<double> logBoxCountSeries;
    std::vector<double> negLogEpsilonSeries;

  private:
    // Per coordinate: the finite extremes and whether any value is infinite.
    struct ColumnExtent {
        double finiteMin = 0.0;
        double finiteMax = 0.0;
        bool anyFinite = false;
        bool anyInfinite = false;
    };

    void read(std::istream& in);
    void computeMinimum();
    int64_t countPacked(double eps, CountScratch& scratch, const std::vector<int64_t>& lower,
                        const std::vector<uint64_t>& slots, const std::vector<bool>& sentinelSlot) const;
    template <size_t Columns, bool Multiply>
    void packKeys(double scale, const int64_t* lower, const uint64_t* slots, const uint64_t* sentinelIndex,
                  uint64_t* bitmap, uint64_t* keys) const;
    int64_t countWide(double eps, CountScratch& scratch) const;

    std::vector<ColumnExtent> m_extents;
};

/// ln x computed as log2(x) * ln 2 in extended precision, rounded to double.
double extendedLog(double x);

} // namespace engine
