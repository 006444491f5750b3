// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A point file read into rows, with the counter over them.

#include <measure/point_counter.h>
#include <measure/row_store.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string_view>
#include <vector>

namespace measure {

/// The points of a point file: its rows as read, their column count, their least values
/// (the engine's origin) and the counter over them.
class PointSet {
  public:
    /// Reads a point file from in to its end. Bytes are taken as they come: LF ends a
    /// line (text after the last LF is a line only when not empty), TAB separates fields,
    /// each field is read by the value rule, and a line whose field count differs from
    /// the first line's is dropped. An input of no lines gives an empty set.
    /// Throws std::bad_alloc when memory runs out.
    explicit PointSet(std::istream& in);
    /// The same from a point file's whole text, read in place.
    explicit PointSet(std::string_view text);

    /// The number of occupied boxes of side eps, anchored at minimum. Does not change
    /// the set; safe to call from several threads with separate scratch buffers.
    int64_t boxCountAt(double eps, CountScratch& scratch) const;

    bool empty() const { return rows.size() == 0; }

    /// The counter over the rows as read, with their bounds.
    const PointCounter& counter() const { return *m_counter; }

    RowStore rows;
    size_t columnCount = 0;
    /// Per column the least value (PointCounter::minimum); 0 for each column of an empty set.
    std::vector<double> minimum;

  private:
    void computeMinimum();

    std::unique_ptr<PointCounter> m_counter;
};

} // namespace measure
