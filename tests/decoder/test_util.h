// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Helpers shared by the decoder tests: decoding a fixture through the public entry
// points, reading pixels back, and the checks every format gets (truncation, limits).

#include <decoder/decoder.h>
#include <testkit/bytes.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fixtures {

using testkit::Bytes;

/// Decodes bytes as the sniffer routes them.
inline decoder::Picture decode(const Bytes& bytes, const decoder::Limits& limits = {}) {
    return decoder::decodeBytes(std::span<const uint8_t>(bytes.data(), bytes.size()), limits);
}

/// Decodes bytes as the given format, without the sniffer.
inline decoder::Picture decodeAs(decoder::Format format, const Bytes& bytes,
                                 const decoder::Limits& limits = {}) {
    return decoder::decodeBytes(std::span<const uint8_t>(bytes.data(), bytes.size()), format, limits);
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

/// Blue, green, red and alpha of the pixel at (x, y).
std::array<uint8_t, 4> pixelAt(const decoder::Picture& picture, int x, int y);

/// The offset of the first PNG chunk of the given type (of its length field); throws
/// std::runtime_error when there is none.
size_t findPngChunk(const Bytes& png, const char* type);

/// A file that must decode, with its size and every pixel as 0xRRGGBB, row-major from the top.
struct GoodCase {
    const char* name;
    Bytes bytes;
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
inline int failureCode(const Bytes& bytes, const decoder::Limits& limits = {}) {
    try {
        (void)decode(bytes, limits);
    } catch (const CTextException& e) {
        return e.code();
    }
    return 0;
}

/// Like failureCode, for one format's decoder reached without the sniffer (for headers
/// that the signature table would already turn away).
inline int directFailureCode(decoder::Format format, const Bytes& bytes, const decoder::Limits& limits = {}) {
    try {
        (void)decodeAs(format, bytes, limits);
    } catch (const CTextException& e) {
        return e.code();
    }
    return 0;
}

/// Decodes every strict prefix of bytes as format: each must throw CTextException or
/// give a picture of the declared size. Returns a description of the first prefix that
/// does otherwise, or an empty text.
std::string truncationSweep(const Bytes& bytes, decoder::Format format, int32_t width, int32_t height);

/// bytes hold a 40 x 30 picture of format: decoding must refuse it with kErrorTooLarge
/// when any one of the limits (width, height, pixels, input bytes) is one short, before
/// decoding, and decode it when every limit is just met.
void expectLimitsOfA40x30Picture(const Bytes& bytes, decoder::Format format);

/// Runs body with file descriptor 2 redirected and returns what was written to it.
std::string captureStderr(const std::function<void()>& body);

} // namespace fixtures
