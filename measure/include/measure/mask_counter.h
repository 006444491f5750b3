// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Box counting on a bit mask with the engine's grid and snapping, without a list of points,
// at the engine's origin or at any number of moved ones.

#include <measure/bit_mask.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace measure {

/// A grid origin moved back from the engine's: box (0, 0) starts at (minX - x, minY - y)
/// (and, in a volume, box (0, 0, 0) at (minX - x, minY - y, minZ - z)). Shifts lie in
/// [0, side), so every pixel keeps a box index of 0 or more. {0, 0} is the engine's own
/// origin. A picture's count ignores z.
struct GridShift {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

/// The boxes of one grid along one axis of the set, coordinates first..last: ends[k] is
/// where box k ends, as an offset from first (ascending; the last is last - first + 1).
/// A box's coordinates are those whose snappedFloor((v - origin) / side, 10) is the same
/// (exactSnappedFloor past that range); the index never decreases along the axis, so each
/// box is one run of coordinates. aligned >= 0 says every box after the first (which is
/// head wide, at most as wide as the rest) is 2^aligned wide, the last maybe cut short.
struct AxisBoxes {
    std::vector<int32_t> ends;
    int aligned = -1;
    int64_t head = 0;
    int32_t widest = 0;

    /// Finds the boxes of side `side` on the grid whose box 0 starts at origin (at most first).
    void find(int32_t first, int32_t last, double origin, double side);
    /// Whether every box is one coordinate wide.
    bool single() const { return static_cast<int64_t>(ends.size()) == (ends.empty() ? 0 : ends.back()); }
};

/// Working memory of MaskCounter::count over several grid origins: copies of the set's
/// rows and their row windows, kept from one side to the next (increasing sides reuse the
/// windows of the sides before). One per thread. It serves the counter it was first used
/// with for as long as that counter lives; a different counter gets its rows copied afresh.
class MaskScratch {
  public:
    MaskScratch();
    ~MaskScratch();
    MaskScratch(MaskScratch&&) noexcept;
    MaskScratch& operator=(MaskScratch&&) noexcept;

  private:
    friend class MaskCounter;
    struct Windows;
    std::unique_ptr<Windows> m_windows;
};

/// Counts occupied boxes on a mask exactly as the engine counts the same pixels as points
/// (column, row), and a volume's voxels as points (column, row, slice): the origin is the
/// least column, row (and slice) of the set bits, moved back by a GridShift, and a pixel's
/// box along each axis is snappedFloor((v - origin) / side, 10). Counting does not change
/// the counter.
class MaskCounter {
  public:
    /// Scans the mask for its set bits' bounds; the mask must outlive the counter. threads:
    /// how many threads a volume's counts over several origins share.
    explicit MaskCounter(const BitMask& mask, unsigned threads = 1);

    /// Set bits: the number of points the converter would write.
    int64_t points() const { return m_points; }
    int32_t minX() const { return m_minX; }
    int32_t minY() const { return m_minY; }
    int32_t maxX() const { return m_maxX; }
    int32_t maxY() const { return m_maxY; }
    /// The least and greatest slice with a set bit (0 for a picture).
    int32_t minZ() const { return m_minZ; }
    int32_t maxZ() const { return m_maxZ; }
    /// The coordinates of a point: 3 for a volume's voxels, else 2.
    size_t dimensions() const { return m_mask.volume() ? 3 : 2; }
    const BitMask& mask() const { return m_mask; }

    /// The occupied boxes at one side (finite and positive) on the grid moved by shift
    /// ({0, 0}: the engine's origin). Threads may count at once. Throws std::bad_alloc.
    int64_t count(double side, GridShift shift = {}) const;

    /// The occupied boxes at one side for each shift, in order, each equal to
    /// count(side, shift). Several origins share the work: origins with the same box rows
    /// share each box row's OR, the same grid is counted once, box rows come from row
    /// windows (the OR of 2^k rows, doubled as the sides grow, up to 64 rows), and at sides
    /// of 2 to 64 that are powers of two a box row is folded once, bit b saying whether the
    /// box starting at column b holds a point, and each origin reads the bits of its own
    /// box starts: 16 origins cost about 3 x one count on 4096² pictures (4.4-4.8 ms against
    /// 1.5 ms, bench/offsets_bench.cpp). One origin is count(side, shift). In a volume the
    /// origins with the same slabs of slices share each slab's OR, and the slabs are shared
    /// out among the counter's threads. Throws std::bad_alloc.
    std::vector<int64_t> count(double side, std::span<const GridShift> shifts, MaskScratch& scratch) const;

    /// Set pixels per occupied box at one side on the grid moved by shift, in no
    /// particular order (the masses for generalized dimensions). Throws std::bad_alloc.
    std::vector<int64_t> masses(double side, GridShift shift = {}) const;

  private:
    int64_t countVolume(double side, GridShift shift) const;
    std::vector<int64_t> countVolume(double side, std::span<const GridShift> shifts) const;
    std::vector<int64_t> volumeMasses(double side, GridShift shift) const;

    const BitMask& m_mask;
    unsigned m_threads = 1;
    int64_t m_points = 0;
    int32_t m_minX = 0;
    int32_t m_minY = 0;
    int32_t m_minZ = 0;
    int32_t m_maxX = -1;
    int32_t m_maxY = -1;
    int32_t m_maxZ = -1;
};

} // namespace measure
