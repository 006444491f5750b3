// SPDX-License-Identifier: GPL-2.0-or-later
#include "canvas.h"

#include "checks.h"

#include <algorithm>
#include <string>

namespace decoder::metafile {

int64_t screenPixels(int64_t extent, int64_t unitsPerInch, int64_t fallback) {
    if (extent <= 0) {
        return fallback;
    }
    // extent is at most 2^32 here (a difference of two 32-bit fields), so this cannot overflow.
    const int64_t pixels = (extent * kScreenDpi + unitsPerInch / 2) / unitsPerInch;
    // A small positive extent can still round to 0 and take the fallback: at 2540 units to the
    // inch, 13 gives (1248 + 1270) / 2540 = 0, while 14 gives 1.
    return pixels > 0 ? pixels : fallback;
}

Picture allocateCanvas(const char* format, int64_t width, int64_t height, uint64_t recordBytes,
                       const Limits& limits) {
    // Both sides are below 2^33 here, so the product fits in 64 bits.
    if (width > 0 && height > 0 &&
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxCanvasPixels) {
        fail(format, "picture larger than 2^28 pixels", kErrorTooLarge);
    }
    checkLimits(width, height, limits);
    // Dividing the cap first keeps the product from overflowing: above 2^28 / 2^16 = 4096 record
    // bytes the allowance stays at 2^28 pixels, while 126 bytes earn 126 x 65536 = 8257536.
    const uint64_t fillable = recordBytes > kMaxCanvasPixels / kCanvasPixelsPerRecordByte
                                  ? kMaxCanvasPixels
                                  : recordBytes * kCanvasPixelsPerRecordByte;
    checkFillable(format, width, height, fillable,
                  "its " + std::to_string(recordBytes) + " bytes of metafile");
    Limits canvasLimits = limits;
    // The tighter of the two pixel limits goes to the allocation; the caller's own limits stay
    // unchanged.
    canvasLimits.maxPixels = std::min<uint64_t>(limits.maxPixels, kMaxCanvasPixels);
    return Picture::allocate(width, height, canvasLimits);
}

void putU32le(std::vector<uint8_t>& data, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        // Shifting makes the result independent of the host's byte order: 0x01020304 is stored as
        // 04 03 02 01.
        data[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace decoder::metafile
