#include "picture_points.h"

#include "decoder.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Blue, green and red are bytes 0-2 of a pixel: read as one 32-bit word, they are
// the low three bytes on a little-endian host and the high three on a big-endian one.
// Alpha (the remaining byte) is masked out, never tested.
constexpr uint32_t kColourMask = std::endian::native == std::endian::little ? 0x00ffffffu : 0xffffff00u;

// Below this many pixels a second thread costs more than it saves.
constexpr size_t kTwoThreadsFrom = size_t{1} << 18;

inline uint32_t pixelWord(const uint8_t* pixel) {
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    return word;
}

inline bool isWhite(const uint8_t* pixel) { return (pixelWord(pixel) & kColourMask) == kColourMask; }

size_t countPoints(const decoder::Picture& picture, int32_t firstRow, int32_t endRow) {
    size_t count = 0;
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* row = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            count += isWhite(row + 4 * static_cast<size_t>(x)) ? 0 : 1;
        }
    }
    return count;
}

// Writes the points of rows [firstRow, endRow) to out, which has room for exactly
// their number. Every pixel is stored at the next free slot and kept only when it is
// not white: no branch to mispredict on pictures with scattered points. That store
// lands one past the last point when the row ends in white, so a row is done that
// way only while a whole row's worth of slots is left; the last rows test each pixel.
void collectPoints(const decoder::Picture& picture, int32_t firstRow, int32_t endRow, PixelPoint* out,
                   const PixelPoint* end) {
    const auto width = static_cast<size_t>(picture.width);
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* row = picture.row(y);
        if (static_cast<size_t>(end - out) >= width) {
            for (int32_t x = 0; x < picture.width; ++x) {
                *out = PixelPoint{x, y};
                out += isWhite(row + 4 * static_cast<size_t>(x)) ? 0 : 1;
            }
        } else {
            for (int32_t x = 0; x < picture.width; ++x) {
                if (!isWhite(row + 4 * static_cast<size_t>(x))) {
                    *out++ = PixelPoint{x, y};
                }
            }
        }
    }
}

// Runs first and second and returns when both are done: at once, first on a thread
// of its own, when together is set and a thread can be started; otherwise here in
// turn. Neither may throw.
template <typename First, typename Second>
void runBoth(bool together, First first, Second second) {
    std::thread helper;
    if (together) {
        try {
            helper = std::thread(first);
        } catch (const std::exception&) {
            together = false;
        }
    }
    if (!together) {
        first();
    }
    second();
    if (helper.joinable()) {
        helper.join();
    }
}

// Faults in the pages of [start, start + bytes) ahead of their first write, so that
// two threads share the kernel's work of clearing fresh memory. Only a hint: where
// the kernel does not know the request, the pages fault in on first touch as usual.
void prefault([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kPage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#endif
}

} // namespace

void appendPicturePoints(const decoder::Picture& picture, PointList& points) {
    // Count first, so the list grows once to its final size: growing by doubling
    // would copy the points of a large picture several times over. A large picture
    // is done in two halves of rows at once: each half is counted, then written at
    // its own place in the list, so the order stays row by row.
    const size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    const bool together = pixels >= kTwoThreadsFrom && picture.height >= 2;
    const int32_t middle = together ? picture.height / 2 : picture.height;
    size_t topCount = 0;
    size_t bottomCount = 0;
    runBoth(together, [&] { bottomCount = countPoints(picture, middle, picture.height); },
            [&] { topCount = countPoints(picture, 0, middle); });

    // Growing happens before anything is written, so running out of memory leaves
    // the list as it was.
    const size_t before = points.size();
    const size_t count = topCount + bottomCount;
    if (points.capacity() < before + count) {
        points.reserve(before + count);
        decoder::adviseHugePages(points.data() + before, count * sizeof(PixelPoint));
        PixelPoint* fresh = points.data() + before;
        runBoth(together, [&] { prefault(fresh + topCount, bottomCount * sizeof(PixelPoint)); },
                [&] { prefault(fresh, topCount * sizeof(PixelPoint)); });
    }
    points.resize(before + count);
    PixelPoint* top = points.data() + before;
    PixelPoint* bottom = top + topCount;
    PixelPoint* end = bottom + bottomCount;
    runBoth(together, [&] { collectPoints(picture, middle, picture.height, bottom, end); },
            [&] { collectPoints(picture, 0, middle, top, bottom); });
}

void LoadPicturePoints(const std::string& path, PointList& points) {
    const decoder::Picture picture = decoder::decodeFile(path);
    // Collect aside and swap in only when complete, so a failure half-way
    // (memory running out) leaves the earlier points untouched.
    PointList fresh;
    appendPicturePoints(picture, fresh);
    points.swap(fresh);
}
