// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Box counting over points: how many boxes of a grid hold at least one point, for any set
// of points held by the caller, without copying it.

#include <measure/row_store.h>
#include <measure/snap.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace measure {

/// Points as rows of doubles, in one or more contiguous blocks of whole rows: a caller's
/// array (one block, row after row) or the engine's row store. A view: the values must
/// outlive the table and every counter made from it.
class PointTable {
  public:
    struct Block {
        const double* values;
        size_t rows;
    };

    /// rows x columns doubles at values, row after row. columns must not be 0.
    PointTable(const double* values, size_t rows, size_t columns);
    explicit PointTable(const RowStore& store);

    size_t rows() const { return m_rows; }
    size_t columns() const { return m_columns; }
    const std::vector<Block>& blocks() const { return m_blocks; }

  private:
    std::vector<Block> m_blocks;
    size_t m_rows = 0;
    size_t m_columns = 0;
};

/// How boxes are told apart. Automatic chooses as the engine does: when every point's box
/// indices fit one 64-bit key, a bitmap over the possible keys if that is small enough,
/// else the keys radix-sorted; otherwise whole keys, one index per coordinate, sorted.
/// With masses the bitmap becomes a tally per possible key, chosen for fewer keys. The
/// others force a way where the keys allow it: Bitmap and SortedKeys fall back to
/// WideKeys when indices do not fit a 64-bit key, and Bitmap to SortedKeys above 2^24
/// possible keys. Every way gives the same counts.
enum class CountPath { Automatic, Bitmap, SortedKeys, WideKeys };

struct CountOptions {
    CountPath path = CountPath::Automatic;
    /// Also report how many points each occupied box holds.
    bool masses = false;
};

/// The count at one box side.
struct BoxCount {
    int64_t boxes = 0;
    /// Points per occupied box, in no particular order; empty unless asked for.
    std::vector<int64_t> masses;
};

/// Reusable working memory for counting; one per thread. Its contents are the counter's
/// business.
class CountScratch {
  public:
    CountScratch();
    ~CountScratch();
    CountScratch(CountScratch&&) noexcept;
    CountScratch& operator=(CountScratch&&) noexcept;

  private:
    friend class PointCounter;
    struct Buffers;
    std::unique_ptr<Buffers> m_buffers;
};

/// Counts occupied boxes of a grid over a fixed set of points (the engine's counter; the
/// mask's is MaskCounter). Each point's box along a coordinate is
/// snappedFloor((value - origin) / side, 10), past that function's range exactSnappedFloor. Made once per
/// set: it scans the points' bounds, which every later count reuses, so counting the same points at many
/// sides or over many grid origins costs no further scan. Counting does not change the counter; several
/// threads may count at once, each with its own scratch.
class PointCounter {
  public:
    explicit PointCounter(PointTable points);

    size_t rows() const;
    size_t columns() const { return m_columns; }
    /// Per column the least value, found by comparing each row's value with the least so
    /// far from the first row on (so a NaN in the first row stays); the engine's origin.
    /// Empty for no points.
    const std::vector<double>& minimum() const { return m_minimum; }

    /// The occupied boxes of side `side` on the grid whose box (0, ..., 0) starts at origin
    /// (one value per column); points below the origin get negative indices. A side of 0
    /// or NaN makes every quotient infinite or NaN, so all points share one box; a
    /// negative side mirrors the grid. Throws std::invalid_argument when origin has the
    /// wrong length, std::bad_alloc when memory runs out (also for WideKeys over more than
    /// 2^32 - 1 points).
    BoxCount count(double side, std::span<const double> origin, CountScratch& scratch,
                   const CountOptions& options = {}) const;

  private:
    /// Per coordinate: the finite extremes and whether any value is infinite or NaN.
    struct ColumnExtent {
        double finiteMin = 0.0;
        double finiteMax = 0.0;
        bool anyFinite = false;
        bool anyNonFinite = false;
    };

    template <typename Source> void scanExtents(const Source& source);
    template <typename Source>
    BoxCount countOver(const Source& source, double side, std::span<const double> origin,
                       CountScratch::Buffers& buffers, const CountOptions& options) const;

    PointTable m_table{nullptr, 0, 1};
    size_t m_columns = 0;
    std::vector<ColumnExtent> m_extents;
    std::vector<double> m_minimum;
};

/// The k-th grid shift of the fixed low-discrepancy sequence that grid offsets use, as
/// fractions of the box side in [0, 1), one per coordinate: k = 0 is the engine's own
/// origin (all 0), k >= 1 the Halton point k in the bases 2, 3, 5, 7, ... (the c-th prime
/// for coordinate c). The same on every run. Counting at origin minimum - fraction * side
/// keeps every point at a box index of 0 or more.
std::vector<double> offsetFractions(size_t k, size_t columns);

} // namespace measure
