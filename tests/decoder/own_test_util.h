#pragma once
// Small helpers shared by the tests of our own decoders.

#include "decoder.h"
#include "formats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fixtures {

inline decoder::Picture decode(const std::vector<uint8_t>& bytes, const decoder::Limits& limits = {}) {
    return decoder::decodeBytes(std::span<const uint8_t>(bytes.data(), bytes.size()), limits);
}

/// The blue, green and red bytes of a pixel as 0xRRGGBB.
inline uint32_t rgbAt(const decoder::Picture& p, int32_t x, int32_t y) {
    const uint8_t* px = p.row(y) + 4 * x;
    return (uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0];
}

/// Every pixel as 0xRRGGBB, row-major from the top.
inline std::vector<uint32_t> rgbPixels(const decoder::Picture& p) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            out.push_back(rgbAt(p, x, y));
        }
    }
    return out;
}

/// A file that must decode, with its size and every pixel as 0xRRGGBB, row-major from the top.
struct GoodCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t width;
    int32_t height;
    std::vector<uint32_t> want;
};

/// Decodes every case and checks its size and pixels.
inline void expectDecodesTo(const std::vector<GoodCase>& cases) {
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        const decoder::Picture p = decode(c.bytes);
        ASSERT_EQ(p.width, c.width);
        ASSERT_EQ(p.height, c.height);
        EXPECT_EQ(rgbPixels(p), c.want);
    }
}

/// Decoding fails with CTextException; returns its code (0 when it did not fail).
inline int failureCode(const std::vector<uint8_t>& bytes, const decoder::Limits& limits = {}) {
    try {
        (void)decode(bytes, limits);
    } catch (const CTextException& e) {
        return e.code();
    }
    return 0;
}

/// Like failureCode, for one format's decoder called directly (for headers that
/// the recognition table would already turn away).
template <typename Decode>
int directFailureCode(Decode decodeFormat, const std::vector<uint8_t>& bytes,
                      const decoder::Limits& limits = {}) {
    try {
        (void)decodeFormat(std::span<const uint8_t>(bytes.data(), bytes.size()), limits);
    } catch (const CTextException& e) {
        return e.code();
    }
    return 0;
}

} // namespace fixtures
