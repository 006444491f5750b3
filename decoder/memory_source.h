// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The bytes of a file in memory, read through a cursor: the source behind the read
// callbacks that giflib, libpng and libtiff call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

namespace decoder {

class MemorySource {
  public:
    explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    size_t remaining() const { return m_position < size() ? size() - m_position : 0; }

    /// Copies up to count bytes to out and moves past them; returns how many there were.
    size_t read(void* out, size_t count) {
        count = std::min(count, remaining());
        if (count > 0) { // an empty input may have no data pointer at all
            std::memcpy(out, m_bytes.data() + m_position, count);
            m_position += count;
        }
        return count;
    }

    /// Moves as lseek does: to offset (SEEK_SET), or by offset read as a signed value
    /// from the position (SEEK_CUR) or the end (SEEK_END). A target past the end is
    /// allowed (reads there give nothing); one before 0 or beyond 64 bits is refused.
    std::optional<uint64_t> seek(uint64_t offset, int whence) {
        if (whence == SEEK_SET) {
            m_position = offset;
            return offset;
        }
        if (whence != SEEK_CUR && whence != SEEK_END) {
            return std::nullopt;
        }
        const uint64_t base = whence == SEEK_CUR ? m_position : size();
        const auto delta = static_cast<int64_t>(offset);
        uint64_t target = 0;
        if (delta < 0) {
            const uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;
            if (back > base) {
                return std::nullopt;
            }
            target = base - back;
        } else if (__builtin_add_overflow(base, static_cast<uint64_t>(delta), &target)) {
            return std::nullopt;
        }
        m_position = target;
        return target;
    }

  private:
    std::span<const uint8_t> m_bytes;
    uint64_t m_position = 0;
};

} // namespace decoder
