// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A PNG's bytes with every chunk's CRC made right, so that a fuzzer's mutations reach the
// header checks, the inflate and the filters past the CRC checks.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace fuzzpng {

inline bool isPng(const uint8_t* data, size_t size) {
    return size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0;
}

inline uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

/// The bytes with the CRC of every whole chunk after the signature rewritten.
inline std::vector<uint8_t> withGoodCrcs(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    size_t at = 8;
    while (size - at >= 12) {
        const uint32_t length = bigEndian32(out.data() + at);
        if (length > size - at - 12) {
            break;
        }
        const auto crc = static_cast<uint32_t>(crc32(0, out.data() + at + 4, length + 4));
        for (int i = 0; i < 4; ++i) {
            out[at + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        }
        at += size_t{12} + length;
    }
    return out;
}

} // namespace fuzzpng
