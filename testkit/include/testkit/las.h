// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A LAS point file in memory, for the reader's tests and fuzz seeds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testkit {

struct LasFixture {
    int versionMinor = 2;
    int format = 0;
    /// Bytes past the format's own in every record.
    size_t extraBytes = 0;
    /// Bytes of variable-length records between the header and the points.
    size_t vlrBytes = 0;
    std::array<double, 3> scale{0.01, 0.01, 0.01};
    std::array<double, 3> offset{0.0, 0.0, 0.0};
    std::vector<std::array<int32_t, 3>> points;
};

/// The record length of each point record format 0-10 without extra bytes.
inline constexpr size_t kLasRecordBytes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

inline std::vector<uint8_t> lasBytes(const LasFixture& f) {
    const size_t header = f.versionMinor >= 4 ? 375 : f.versionMinor == 3 ? 235 : 227;
    const size_t record = kLasRecordBytes[f.format] + f.extraBytes;
    std::vector<uint8_t> out(header + f.vlrBytes + record * f.points.size(), 0);
    const auto put = [&out](size_t at, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            out[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    const auto putDouble = [&put](size_t at, double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        put(at, bits, 8);
    };
    std::memcpy(out.data(), "LASF", 4);
    out[24] = 1;
    out[25] = static_cast<uint8_t>(f.versionMinor);
    put(94, header, 2);
    put(96, header + f.vlrBytes, 4);
    out[104] = static_cast<uint8_t>(f.format);
    put(105, record, 2);
    put(107, f.format >= 6 ? 0 : f.points.size(), 4);
    for (size_t c = 0; c < 3; ++c) {
        putDouble(131 + 8 * c, f.scale[c]);
        putDouble(155 + 8 * c, f.offset[c]);
    }
    if (f.versionMinor >= 4) {
        put(247, f.points.size(), 8);
    }
    for (size_t i = 0; i < f.points.size(); ++i) {
        const size_t at = header + f.vlrBytes + i * record;
        for (size_t c = 0; c < 3; ++c) {
            put(at + 4 * c, static_cast<uint32_t>(f.points[i][c]), 4);
        }
        // Something in the rest of the record, which the reader must not take for a point.
        for (size_t b = 12; b < record; ++b) {
            out[at + b] = static_cast<uint8_t>(0xA5 ^ b);
        }
    }
    return out;
}

} // namespace testkit
