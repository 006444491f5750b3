// SPDX-License-Identifier: GPL-2.0-or-later
#include "point_reader.h"

#include "field_reader.h"
#include <platform/huge_pages.h>
#include <platform/run_both.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace measure::detail {
namespace {

constexpr size_t kFirstBuffer = size_t{1} << 16;
constexpr size_t kReadChunk = size_t{1} << 22; // 4 MiB reads
// Below this, text is parsed on one thread: a thread start costs more than it saves.
constexpr ptrdiff_t kSplitAbove = ptrdiff_t{1} << 20;

// Parses the lines in [begin, limit), which ends with an LF, and keeps the rows with
// exactly `columns` fields in rows.
template <typename Rows> void parseRows(const char* begin, const char* limit, size_t columns, Rows& rows) {
    const char* p = begin;
    double* slot = rows.nextRow();
    size_t fieldCount = 0;
    while (p < limit) {
        double value = 0.0;
        const char* end = readField(p, limit, value);
        if (fieldCount < columns) {
            slot[fieldCount] = value;
        }
        ++fieldCount;
        p = end + 1;
        if (*end == '\n') {
            if (fieldCount == columns) {
                rows.commitRow();
                slot = rows.nextRow();
            }
            fieldCount = 0;
        }
    }
}

} // namespace

void SideRows::grow() {
    const size_t capacity = std::max(m_capacity * 2, m_used + m_columns * 1024);
    std::unique_ptr<double[], platform::FreeLarge> larger(
        static_cast<double*>(platform::allocateLarge(capacity * sizeof(double), true)));
    if (m_used != 0) {
        std::memcpy(larger.get(), m_values.get(), m_used * sizeof(double));
    }
    m_values = std::move(larger);
    m_capacity = capacity;
}

// The first line fixes the column count; returns where the next line starts, or begin
// when [begin, limit) holds no whole line.
const char* PointReader::readFirstLine(const char* begin, const char* limit) {
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(limit - begin)));
    if (lf == nullptr) {
        return begin;
    }
    // Windows editors start a UTF-8 file with a byte-order mark; it is no part of the
    // first number. begin is the start of the text here: nothing has been read before.
    const char* p = begin;
    if (lf - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
    }
    std::vector<double> values;
    for (;;) {
        double value = 0.0;
        const char* end = readField(p, lf + 1, value);
        values.push_back(value);
        if (end == lf) {
            break;
        }
        p = end + 1;
    }
    m_first = false;
    m_columns = values.size();
    m_rows = RowStore(m_columns);
    m_rows.append(values.data());
    return lf + 1;
}

// Parses the whole lines of [begin, limit) and returns where the unfinished last line
// starts. Large texts are parsed in two halves at once: the second half into the side
// rows, copied into the store after the first half.
const char* PointReader::parseWholeLines(const char* begin, const char* limit) {
    if (m_first) {
        begin = readFirstLine(begin, limit);
        if (m_first) {
            return begin;
        }
    }
    const auto* lastLf = static_cast<const char*>(memrchr(begin, '\n', static_cast<size_t>(limit - begin)));
    if (lastLf == nullptr) {
        return begin;
    }
    const char* const end = lastLf + 1;
    const char* middle = begin + (end - begin) / 2;
    const auto* lf = static_cast<const char*>(std::memchr(middle, '\n', static_cast<size_t>(end - middle)));
    if (end - begin <= kSplitAbove || lf + 1 == end) {
        parseRows(begin, end, m_columns, m_rows);
        return end;
    }
    m_side.reset(m_columns);
    platform::runBoth(
        true, [&] { parseRows(lf + 1, end, m_columns, m_side); },
        [&] { parseRows(begin, lf + 1, m_columns, m_rows); });
    m_rows.appendRows(m_side.data(), m_side.rows());
    return end;
}

// Text after the last LF, read as one more line (not empty).
void PointReader::parseLastLine(const char* begin, const char* limit) {
    if (begin == limit) {
        return;
    }
    std::string line(begin, limit);
    line += '\n';
    parseWholeLines(line.data(), line.data() + line.size());
}

void PointReader::read(std::string_view text) {
    // Chunk by chunk, as from a stream, so that the side rows stay small.
    const char* p = text.data();
    const char* const limit = p + text.size();
    while (p != limit) {
        const char* chunkEnd = limit - p > static_cast<ptrdiff_t>(kReadChunk) ? p + kReadChunk : limit;
        const char* rest = parseWholeLines(p, chunkEnd);
        if (rest == p && chunkEnd != limit) {
            // A line longer than a chunk: take it whole.
            const auto* lf =
                static_cast<const char*>(std::memchr(chunkEnd, '\n', static_cast<size_t>(limit - chunkEnd)));
            chunkEnd = lf != nullptr ? lf + 1 : limit;
            rest = parseWholeLines(p, chunkEnd);
        }
        if (rest == p) {
            break; // no LF left
        }
        p = rest;
    }
    parseLastLine(p, limit);
}

void PointReader::read(std::istream& in) {
    // The buffer holds whole lines from its front; an unfinished line moves to the front
    // before the next read. It starts small for small inputs and grows to kReadChunk as
    // data keeps coming, and further for a line longer than the buffer.
    size_t capacity = kFirstBuffer;
    std::unique_ptr<char[], platform::FreeLarge> buffer(
        static_cast<char*>(platform::allocateLarge(capacity)));
    size_t carry = 0; // bytes of an unfinished line at the front of buffer
    bool filledBefore = false;
    for (;;) {
        if (carry == capacity || (filledBefore && capacity < kReadChunk)) {
            std::unique_ptr<char[], platform::FreeLarge> larger(
                static_cast<char*>(platform::allocateLarge(capacity * 2, true)));
            std::memcpy(larger.get(), buffer.get(), carry);
            buffer = std::move(larger);
            capacity *= 2;
        }
        in.read(buffer.get() + carry, static_cast<std::streamsize>(capacity - carry));
        const auto got = static_cast<size_t>(in.gcount());
        const bool atEnd = got == 0 || !in;
        filledBefore = carry + got == capacity;
        const size_t filled = carry + got;
        const char* rest = parseWholeLines(buffer.get(), buffer.get() + filled);
        carry = static_cast<size_t>(buffer.get() + filled - rest);
        if (atEnd) {
            parseLastLine(rest, rest + carry);
            break;
        }
        if (carry != 0 && rest != buffer.get()) {
            std::memmove(buffer.get(), rest, carry);
        }
    }
}

} // namespace measure::detail
