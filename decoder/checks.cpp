#include "checks.h"

#include <limits>
#include <string>

namespace decoder {

void fail(std::string_view format, std::string_view reason, int code) {
    std::string message;
    message.reserve(format.size() + 2 + reason.size());
    message.append(format).append(": ").append(reason);
    throw CTextException(code, std::move(message));
}

void checkInputSize(const char* format, uint64_t size, const Limits& limits) {
    if (size > limits.maxInputBytes) {
        fail(format, "input over the limit", kErrorTooLarge);
    }
}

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
    if (width > limits.maxWidth || height > limits.maxHeight || width > std::numeric_limits<int32_t>::max() ||
        height > std::numeric_limits<int32_t>::max()) {
        fail("picture", "width or height over the limit", kErrorTooLarge);
    }
    const size_t pixelCount = checkedMul(static_cast<size_t>(width), static_cast<size_t>(height), "picture");
    if (pixelCount > limits.maxPixels) {
        fail("picture", "too many pixels", kErrorTooLarge);
    }
}

} // namespace decoder
