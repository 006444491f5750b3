#include "picture_points.h"

#include "decoder.h"

#include <bit>
#include <cstring>

namespace {

// Blue, green and red are bytes 0-2 of a pixel: read as one 32-bit word, they are
// the low three bytes on a little-endian host and the high three on a big-endian one.
// Alpha (the remaining byte) is masked out, never tested.
constexpr uint32_t kColourMask = std::endian::native == std::endian::little ? 0x00ffffffu : 0xffffff00u;

inline uint32_t pixelWord(const uint8_t* pixel) {
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    return word;
}

inline bool isWhite(const uint8_t* pixel) { return (pixelWord(pixel) & kColourMask) == kColourMask; }

} // namespace

void appendPicturePoints(const decoder::Picture& picture, PointList& points) {
    // Count first, so the list grows once to its final size: growing by doubling
    // would copy the points of a large picture several times over.
    size_t count = 0;
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            count += isWhite(row + 4 * static_cast<size_t>(x)) ? 0 : 1;
        }
    }
    points.reserve(points.size() + count);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            if (!isWhite(row + 4 * static_cast<size_t>(x))) {
                points.push_back(PixelPoint{x, y});
            }
        }
    }
}

void LoadPicturePoints(const std::string& path, PointList& points) {
    const decoder::Picture picture = decoder::decodeFile(path);
    // Collect aside and swap in only when complete, so a failure half-way
    // (memory running out) leaves the earlier points untouched.
    PointList fresh;
    appendPicturePoints(picture, fresh);
    points.swap(fresh);
}
