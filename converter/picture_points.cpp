#include "picture_points.h"

#include "decoder.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// A dense picture of 16 million pixels needs 128 MB of points, all of it fresh
// memory. Touching that in 4 KB pages costs more than the decode on some virtual
// machines (tens of microseconds a page fault); asking for huge pages turns 32768
// faults into 64. Only a hint: where the kernel declines, nothing changes.
void adviseHugePages([[maybe_unused]] const void* start, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t{2} << 20;
    constexpr uintptr_t kPage = 4096;
    if (bytes < 2 * kHugePage) {
        return;
    }
    const auto begin = (reinterpret_cast<uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kPage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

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
    // Every pixel is stored at the next free slot and kept only when it is not white:
    // no branch to mispredict on pictures with scattered points. One spare slot takes
    // the store after the last point. Growing happens before anything is written, so
    // running out of memory leaves the list as it was.
    const size_t before = points.size();
    const size_t total = before + count + 1;
    if (points.capacity() < total) {
        points.reserve(total);
        adviseHugePages(points.data() + before, (count + 1) * sizeof(PixelPoint));
    }
    points.resize(total);
    PixelPoint* out = points.data() + before;
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            *out = PixelPoint{x, y};
            out += isWhite(row + 4 * static_cast<size_t>(x)) ? 0 : 1;
        }
    }
    points.resize(before + count);
}

void LoadPicturePoints(const std::string& path, PointList& points) {
    const decoder::Picture picture = decoder::decodeFile(path);
    // Collect aside and swap in only when complete, so a failure half-way
    // (memory running out) leaves the earlier points untouched.
    PointList fresh;
    appendPicturePoints(picture, fresh);
    points.swap(fresh);
}
