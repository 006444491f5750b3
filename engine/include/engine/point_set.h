// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The engine's point set: the rows of a point file and the box counts over them.

#include <engine/box_count.h>
#include <engine/row_store.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string_view>
#include <vector>

namespace engine {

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

    /// The counter over the rows as read, with their bounds.
    const BoxCounter& counter() const { return *m_counter; }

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
    void computeMinimum();

    std::unique_ptr<BoxCounter> m_counter;
};

} // namespace engine
