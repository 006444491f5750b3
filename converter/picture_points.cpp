// SPDX-License-Identifier: GPL-2.0-or-later
#include <converter/picture_points.h>

#include "point_list_access.h"

#include <decoder/decoder.h>
#include <measure/pixel_rules.h>
#include <platform/huge_pages.h>
#include <platform/memory_size.h>
#include <platform/run_both.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <thread>

namespace converter {

namespace {

// Below this many pixels a second thread costs more than it saves.
constexpr size_t kTwoThreadsFrom = size_t{1} << 18;

size_t countPoints(const decoder::Picture& picture, int32_t firstRow, int32_t endRow) {
    size_t count = 0;
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* row = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            count += measure::isWhite(row + 4 * static_cast<size_t>(x)) ? 0 : 1;
        }
    }
    return count;
}

// Writes the points of row y to out and returns the slot after them. Every pixel is
// stored at the next free slot and kept only when it is not white: no branch to
// mispredict on pictures with scattered points. That store lands one past the last
// point when the row ends in white, so out must have a slot for every pixel of the row.
inline PixelPoint* writeRowPoints(const uint8_t* row, int32_t width, int32_t y, PixelPoint* out) {
    for (int32_t x = 0; x < width; ++x) {
        *out = PixelPoint{x, y};
        out += measure::isWhite(row + 4 * static_cast<size_t>(x)) ? 0 : 1;
    }
    return out;
}

// Writes the points of rows [firstRow, endRow) to out, which has room for exactly
// their number. Rows go through writeRowPoints while a whole row's worth of slots is
// left; the last rows test each pixel.
void collectPoints(const decoder::Picture& picture, int32_t firstRow, int32_t endRow, PixelPoint* out,
                   const PixelPoint* end) {
    const auto width = static_cast<size_t>(picture.width);
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* row = picture.row(y);
        if (static_cast<size_t>(end - out) >= width) {
            out = writeRowPoints(row, picture.width, y, out);
        } else {
            for (int32_t x = 0; x < picture.width; ++x) {
                if (!measure::isWhite(row + 4 * static_cast<size_t>(x))) {
                    *out++ = PixelPoint{x, y};
                }
            }
        }
    }
}

// Rows [first, end) of a picture split in two halves, each with its number of points.
// Large runs of rows are counted on two threads at once.
struct RowSplit {
    int32_t first = 0;
    int32_t middle = 0;
    int32_t end = 0;
    size_t topCount = 0;
    size_t bottomCount = 0;
    bool together = false;

    size_t count() const { return topCount + bottomCount; }
};

RowSplit countRows(const decoder::Picture& picture, int32_t first, int32_t end) {
    RowSplit split;
    split.first = first;
    split.end = end;
    const size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(end - first);
    split.together = pixels >= kTwoThreadsFrom && end - first >= 2;
    split.middle = split.together ? first + (end - first) / 2 : end;
    platform::runBoth(
        split.together, [&] { split.bottomCount = countPoints(picture, split.middle, end); },
        [&] { split.topCount = countPoints(picture, first, split.middle); });
    return split;
}

// Writes the points of the split's rows to out, which has room for exactly their
// number, each half at its own place, so the order stays row by row. fresh says the
// memory there has never been touched: its pages are then faulted in by both threads
// ahead of the writing.
void writeRows(const decoder::Picture& picture, const RowSplit& split, PixelPoint* out, bool fresh) {
    PixelPoint* top = out;
    PixelPoint* bottom = top + split.topCount;
    PixelPoint* end = bottom + split.bottomCount;
    if (fresh) {
        platform::runBoth(
            split.together,
            [&] { platform::prefaultForWriting(bottom, split.bottomCount * sizeof(PixelPoint)); },
            [&] { platform::prefaultForWriting(top, split.topCount * sizeof(PixelPoint)); });
    }
    platform::runBoth(
        split.together, [&] { collectPoints(picture, split.middle, split.end, bottom, end); },
        [&] { collectPoints(picture, split.first, split.middle, top, bottom); });
}

// Scans a picture's rows on a thread of its own while the decoder is still writing
// the rows below them, so that on two cores the scan costs little more than the
// decode. The points go into a list sized for every pixel a point, so each row can be
// written without counting first; the pages past the last point are never touched.
// When the decode ends, whatever rows the scanner has not reached are shared out
// between two threads, as a whole picture is.
class RowScanner final : public decoder::RowListener {
  public:
    RowScanner() = default;
    RowScanner(const RowScanner&) = delete;
    RowScanner& operator=(const RowScanner&) = delete;
    ~RowScanner() { stop(); }

    void started(const decoder::Picture& picture) noexcept override {
        const size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
        if (m_thread.joinable() || m_abandoned || pixels < kTwoThreadsFrom) {
            // A decoder starts once; a small picture is not worth a thread. Either
            // way the rows are scanned when the decode returns.
            return;
        }
        try {
            m_points.reserve(pixels);
            platform::adviseHugePages(m_points.data(), pixels * sizeof(PixelPoint));
            PointListAccess::resizeForOverwrite(m_points, pixels);
            m_pixels = picture.pixels.data();
            m_width = picture.width;
            m_height = picture.height;
            m_thread = std::thread([this] { run(); });
        } catch (const std::exception&) {
            // No room for the list or no thread: nothing is scanned here, and the
            // caller scans the picture once it is decoded.
            m_points = PointList();
            m_pixels = nullptr;
        }
    }

    void rowsDone(int32_t rows) noexcept override {
        if (m_abandoned) {
            return;
        }
        m_ready.store(rows, std::memory_order_release);
        // Waking the scanner costs a system call, and it waits whenever it has caught
        // up with the decoder: wake it for a good batch of rows, not for each one.
        if (static_cast<int64_t>(rows - m_woken) * m_width >= kWakeEvery || rows == m_height) {
            m_woken = rows;
            m_ready.notify_one();
        }
    }

    void abandoned() noexcept override {
        m_abandoned = true;
        stop();
    }

    /// After a successful decode: when this scanner has followed picture from its start,
    /// scans the rest of it, moves the points into points and returns true; otherwise
    /// returns false and leaves points alone.
    bool finish(const decoder::Picture& picture, PointList& points) {
        const bool followed = !m_abandoned && m_thread.joinable() && picture.pixels.data() == m_pixels &&
                              picture.width == m_width && picture.height == m_height;
        stop();
        if (!followed) {
            return false;
        }
        // The scanner stopped after a whole row, with room left for every pixel below.
        const RowSplit rest = countRows(picture, m_scanned, picture.height);
        writeRows(picture, rest, m_points.data() + m_count, true);
        PointListAccess::resizeForOverwrite(m_points, m_count + rest.count());
        points.swap(m_points);
        return true;
    }

  private:
    static constexpr int32_t kStop = -1;
    static constexpr int64_t kWakeEvery = int64_t{1} << 18; // pixels

    // Has the scanner stop after the row in hand and waits for it; m_scanned and
    // m_count then tell how far it got.
    void stop() noexcept {
        if (m_thread.joinable()) {
            m_ready.store(kStop, std::memory_order_release);
            m_ready.notify_one();
            m_thread.join();
        }
    }

    void run() noexcept {
        const size_t rowBytes = static_cast<size_t>(m_width) * 4;
        PixelPoint* out = m_points.data();
        int32_t y = 0;
        for (;;) {
            int32_t ready = m_ready.load(std::memory_order_acquire);
            while (ready != kStop && ready <= y) {
                m_ready.wait(ready, std::memory_order_acquire);
                ready = m_ready.load(std::memory_order_acquire);
            }
            if (ready == kStop) {
                break;
            }
            // Rows before `ready` are final. The list has a slot for every pixel, so a
            // whole row always fits after the points so far. A stop is looked for
            // after every row.
            for (; y < ready && m_ready.load(std::memory_order_relaxed) != kStop; ++y) {
                out = writeRowPoints(m_pixels + static_cast<size_t>(y) * rowBytes, m_width, y, out);
            }
        }
        m_scanned = y;
        m_count = static_cast<size_t>(out - m_points.data());
    }

    PointList m_points;
    const uint8_t* m_pixels = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::atomic<int32_t> m_ready{0};
    int32_t m_woken = 0;      // the rows reported when the scanner was last woken; decoder's thread only
    bool m_abandoned = false; // the decode failed; decoder's thread only
    int32_t m_scanned = 0;    // rows [0, m_scanned) are in the list, m_count points; set as the scanner ends
    size_t m_count = 0;
    std::thread m_thread;
};

} // namespace

void appendPicturePoints(const decoder::Picture& picture, PointList& points) {
    // Count first, so the list grows once to its final size: growing by doubling
    // would copy the points of a large picture several times over. A large picture
    // is done in two halves of rows at once.
    const RowSplit all = countRows(picture, 0, picture.height);
    // Growing happens before anything is written, so running out of memory leaves
    // the list as it was.
    const size_t before = points.size();
    const bool fresh = points.capacity() < before + all.count();
    if (fresh) {
        points.reserve(before + all.count());
        platform::adviseHugePages(points.data() + before, all.count() * sizeof(PixelPoint));
    }
    PointListAccess::resizeForOverwrite(points, before + all.count());
    writeRows(picture, all, points.data() + before, fresh);
}

void LoadPicturePoints(const std::string& path, PointList& points) {
    LoadPicturePoints(path, points, platform::physicalMemoryBytes());
}

void LoadPicturePoints(const std::string& path, PointList& points, uint64_t memoryBudget) {
    // The scanner sizes its list for a point per pixel, so that is what the budget
    // counts beside the picture: a picture that cannot fit is refused before either
    // is allocated, rather than driving the machine into swap or the OOM killer.
    decoder::Limits limits;
    limits.memoryBudget = memoryBudget;
    limits.bytesPerPixelBeside = kPointBytesPerPixel;
    // Collect aside and swap in only when complete, so a failure half-way
    // (memory running out, a damaged file) leaves the earlier points untouched.
    PointList fresh;
    {
        RowScanner scanner;
        const decoder::Picture picture = decoder::decodeFile(path, limits, &scanner);
        if (!scanner.finish(picture, fresh)) {
            appendPicturePoints(picture, fresh);
        }
    }
    points.swap(fresh);
}

} // namespace converter
