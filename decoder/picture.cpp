#include "picture.h"

#include "text_exception.h"

#include <algorithm>
#include <limits>

namespace decoder {

size_t checkedMul(size_t a, size_t b, const char* format) {
    size_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        fail(format, "size overflows", kErrorTooLarge);
    }
    return result;
}

size_t checkedAdd(size_t a, size_t b, const char* format) {
    size_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        fail(format, "size overflows", kErrorTooLarge);
    }
    return result;
}

void checkLimits(int64_t width, int64_t height, const Limits& limits) {
    if (width <= 0 || height <= 0) {
        fail("picture", "width or height not positive", kErrorBadData);
    }
    if (width > limits.maxWidth || height > limits.maxHeight ||
        width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max()) {
        fail("picture", "width or height over the limit", kErrorTooLarge);
    }
    const size_t pixelCount = checkedMul(static_cast<size_t>(width), static_cast<size_t>(height), "picture");
    if (pixelCount > limits.maxPixels) {
        fail("picture", "too many pixels", kErrorTooLarge);
    }
}

Picture Picture::allocate(int64_t width, int64_t height, const Limits& limits, uint8_t blue,
                          uint8_t green, uint8_t red, uint8_t alpha) {
    checkLimits(width, height, limits);
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t byteCount = checkedMul(pixelCount, 4, "picture");
    Picture picture;
    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    picture.pixels.resize(byteCount);
    uint8_t* p = picture.pixels.data();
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

} // namespace decoder
