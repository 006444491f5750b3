#pragma once
// The point file reader: text in, rows out.

#include "engine/row_store.h"

#include <cstddef>
#include <istream>
#include <string_view>

namespace engine::detail {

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
};

} // namespace engine::detail
