// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The point file reader: text in, rows out.

#include <measure/row_store.h>
#include <platform/huge_pages.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <string_view>

namespace measure::detail {

// Rows in one growing array, for the half of a text parsed beside the store; its memory
// is kept from one text to the next, and fresh memory is faulted in at once.
class SideRows {
  public:
    void reset(size_t columns) {
        m_columns = columns;
        m_used = 0;
    }
    double* nextRow() {
        if (m_capacity < m_used + m_columns) {
            grow();
        }
        return m_values.get() + m_used;
    }
    void commitRow() { m_used += m_columns; }
    size_t rows() const { return m_used / m_columns; }
    const double* data() const { return m_values.get(); }

  private:
    void grow();

    size_t m_columns = 1;
    size_t m_used = 0;
    size_t m_capacity = 0; // doubles
    std::unique_ptr<double[], platform::FreeLarge> m_values;
};

/// Reads point file text into rows. Bytes are taken as they come: LF ends a line (text
/// after the last LF is a line only when not empty), TAB separates fields, each field is
/// read by the value rule, and a line whose field count differs from the first line's
/// is dropped. Throws std::bad_alloc when memory runs out.
class PointReader {
  public:
    /// Reads in to its end.
    void read(std::istream& in);
    /// Reads text, in place.
    void read(std::string_view text);

    size_t columns() const { return m_columns; }
    RowStore takeRows() { return std::move(m_rows); }

  private:
    const char* readFirstLine(const char* begin, const char* limit);
    const char* parseWholeLines(const char* begin, const char* limit);
    void parseLastLine(const char* begin, const char* limit);

    bool m_first = true;
    size_t m_columns = 0;
    RowStore m_rows;
    SideRows m_side;
};

} // namespace measure::detail
