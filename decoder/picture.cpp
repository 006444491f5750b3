// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks.h"
#include "row_reporter.h"

#include <decoder/picture.h>
#include <platform/huge_pages.h>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace decoder {

RowReporter::RowReporter(RowListener* listener, const Picture& picture) noexcept
    : m_listener(listener), m_exceptions(std::uncaught_exceptions()) {
    if (m_listener != nullptr) {
        m_listener->started(picture);
    }
}

RowReporter::~RowReporter() {
    // The count saved at construction tells an exception thrown during this decode from one
    // already unwinding when it began; a normal return reports nothing.
    if (m_listener != nullptr && std::uncaught_exceptions() > m_exceptions) {
        m_listener->abandoned();
    }
}

Picture Picture::allocateUnfilled(int64_t width, int64_t height, const Limits& limits) {
    checkLimits(width, height, limits);
    reserveShared(width, height, limits);
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t byteCount = checkedMul(pixelCount, 4, "picture");
    Picture picture;
    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    picture.pixels.reserve(byteCount);
    // A 4096 x 4096 picture is 64 MB of fresh memory; huge pages, advised before the
    // first touch, cut its page faults 512-fold.
    platform::adviseHugePages(picture.pixels.data(), byteCount);
    picture.pixels.resize(byteCount);
    return picture;
}

Picture Picture::allocate(int64_t width, int64_t height, const Limits& limits, uint8_t blue, uint8_t green,
                          uint8_t red, uint8_t alpha) {
    Picture picture = allocateUnfilled(width, height, limits);
    const size_t byteCount = picture.pixels.size();
    uint8_t* p = picture.pixels.data();
    // Four equal bytes, as in the default opaque white, need no per-channel loop.
    if (blue == green && green == red && red == alpha) {
        std::fill(p, p + byteCount, blue);
    } else {
        for (size_t i = 0; i < byteCount; i += 4) {
            p[i] = blue;
            p[i + 1] = green;
            p[i + 2] = red;
            p[i + 3] = alpha;
        }
    }
    return picture;
}

// One byte is one pixel here, so rowBytes doubles as the width and rows carry no padding.
void RowSink::greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes) {
    if (count <= 0) {
        return;
    }
    // Widened a few rows at a time, so that the copy stays small beside the band.
    const size_t width = rowBytes;
    constexpr int32_t kRows = 16;
    std::vector<uint8_t> wide(width * 4 * static_cast<size_t>(std::min(count, kRows)));
    for (int32_t done = 0; done < count; done += kRows) {
        // For 40 rows the passes take 16, 16 and 8.
        const int32_t n = std::min(kRows, count - done);
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* in = grey + static_cast<size_t>(done + i) * rowBytes;
            uint8_t* out = wide.data() + static_cast<size_t>(i) * width * 4;
            for (size_t x = 0; x < width; ++x, out += 4) {
                out[0] = out[1] = out[2] = in[x];
                out[3] = 255;
            }
        }
        // The next pass overwrites this buffer, so the sink must use or copy the rows before
        // returning.
        rows(first + done, n, wide.data(), width * 4);
    }
}

} // namespace decoder
