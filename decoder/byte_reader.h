// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A bounds-checked cursor over untrusted bytes. Every read checks the length
// first and throws "<format>: truncated" instead of returning made-up zeros.

#include "checks.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace decoder {

class ByteReader {
  public:
    ByteReader(std::span<const uint8_t> bytes, const char* format) : m_bytes(bytes), m_format(format) {}

    size_t position() const { return m_pos; }
    size_t remaining() const { return m_bytes.size() - m_pos; }
    bool atEnd() const { return m_pos == m_bytes.size(); }
    void seek(size_t pos) {
        if (pos > m_bytes.size()) {
            truncated();
        }
        m_pos = pos;
    }
    void skip(size_t n) {
        need(n);
        m_pos += n;
    }

    uint8_t u8() {
        need(1);
        return m_bytes[m_pos++];
    }
    int8_t i8() { return static_cast<int8_t>(u8()); }
    uint16_t u16le() {
        need(2);
        const uint16_t v = static_cast<uint16_t>(m_bytes[m_pos] | (m_bytes[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    int16_t i16le() { return static_cast<int16_t>(u16le()); }
    uint16_t u16be() {
        need(2);
        const uint16_t v = static_cast<uint16_t>((m_bytes[m_pos] << 8) | m_bytes[m_pos + 1]);
        m_pos += 2;
        return v;
    }
    int16_t i16be() { return static_cast<int16_t>(u16be()); }
    uint32_t u32le() {
        need(4);
        const uint32_t v = uint32_t{m_bytes[m_pos]} | (uint32_t{m_bytes[m_pos + 1]} << 8) |
                           (uint32_t{m_bytes[m_pos + 2]} << 16) | (uint32_t{m_bytes[m_pos + 3]} << 24);
        m_pos += 4;
        return v;
    }
    int32_t i32le() { return static_cast<int32_t>(u32le()); }
    uint32_t u32be() {
        need(4);
        const uint32_t v = (uint32_t{m_bytes[m_pos]} << 24) | (uint32_t{m_bytes[m_pos + 1]} << 16) |
                           (uint32_t{m_bytes[m_pos + 2]} << 8) | uint32_t{m_bytes[m_pos + 3]};
        m_pos += 4;
        return v;
    }
    int32_t i32be() { return static_cast<int32_t>(u32be()); }

    /// The next n bytes as a view; the cursor moves past them.
    std::span<const uint8_t> bytes(size_t n) {
        need(n);
        auto view = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return view;
    }
    /// A peek at the byte at pos without moving, or truncated.
    uint8_t at(size_t pos) const {
        if (pos >= m_bytes.size()) {
            truncated();
        }
        return m_bytes[pos];
    }

    [[noreturn]] void truncated() const { fail(m_format, "truncated", kErrorTruncated); }

  private:
    /// Throws truncated unless n more bytes are there.
    void need(size_t n) const {
        if (n > remaining()) {
            truncated();
        }
    }

    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
    const char* m_format;
};

} // namespace decoder
