#pragma once
// The decoded picture: 32 bits per pixel, rows from top to bottom.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace decoder {

/// Bounds the caller puts on a decode; checked before anything large is allocated.
struct Limits {
    int64_t maxWidth = int64_t{1} << 24;
    int64_t maxHeight = int64_t{1} << 24;
    uint64_t maxPixels = uint64_t{1} << 31;
    uint64_t maxInputBytes = uint64_t{1} << 32;
};

/// width x height pixels of 4 bytes each (blue, green, red, alpha), row 0 at the top.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * rowBytes(); }
    const uint8_t* row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * rowBytes(); }
    size_t rowBytes() const { return static_cast<size_t>(width) * 4; }

    /// A picture of the given size filled with one colour (white, opaque by default).
    /// Throws CTextException (kErrorTooLarge) when the size is not positive or breaks
    /// the limits; the size checks use overflow-checked arithmetic.
    static Picture allocate(int64_t width, int64_t height, const Limits& limits,
                            uint8_t blue = 255, uint8_t green = 255, uint8_t red = 255,
                            uint8_t alpha = 255);

    /// As allocate, but the pixels are left zero rather than filled with a colour: for
    /// decoders that write every pixel of a picture they return. Saves one pass over
    /// the pixels of a large picture.
    static Picture allocateUnfilled(int64_t width, int64_t height, const Limits& limits);
};

/// Asks the kernel to back [start, start + bytes) with huge pages, for a large buffer
/// about to be touched for the first time. Only a hint: where the kernel declines,
/// nothing changes; buffers under 4 MB are left alone.
void adviseHugePages(const void* start, size_t bytes);

/// Throws CTextException when a picture of width x height pixels would be empty
/// (kErrorBadData) or break the limits (kErrorTooLarge). Picture::allocate makes
/// the same checks; decoders call this first to refuse before looking at the data.
void checkLimits(int64_t width, int64_t height, const Limits& limits);

/// a * b, throwing CTextException (kErrorTooLarge, with format in the message) on overflow.
size_t checkedMul(size_t a, size_t b, const char* format = "size");
/// a + b, throwing CTextException (kErrorTooLarge) on overflow.
size_t checkedAdd(size_t a, size_t b, const char* format = "size");

} // namespace decoder
