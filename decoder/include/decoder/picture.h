// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The decoded picture, the limits a caller puts on a decode, and the listener that
// hears of rows as they are finished.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace decoder {

/// Memory that the decodes running at once in one process draw from, such as the files
/// boxdim measures on several threads: every picture a decode allocates whole (4 bytes a
/// pixel plus Limits::bytesPerPixelBeside) is taken from it, and given back when that
/// decode's entry point returns. A decode whose first picture does not fit while others
/// hold the memory waits for them; one that can never fit, or that already holds a picture
/// and needs more than is left, is refused (kErrorTooLarge). Pictures handed to a RowSink
/// a band at a time take nothing.
class SharedBudget {
  public:
    explicit SharedBudget(uint64_t bytes) : m_total(bytes) {}
    SharedBudget(const SharedBudget&) = delete;
    SharedBudget& operator=(const SharedBudget&) = delete;

    uint64_t total() const { return m_total; }
    uint64_t inUse() const {
        const std::lock_guard lock(m_mutex);
        return m_used;
    }
    /// Takes bytes; with wait, first waits until they fit beside what others hold. False
    /// when they are over the total, or (without wait) over what is left now.
    bool take(uint64_t bytes, bool wait) {
        std::unique_lock lock(m_mutex);
        if (bytes > m_total) {
            return false;
        }
        if (wait) {
            m_freed.wait(lock, [&] { return bytes <= m_total - m_used; });
        } else if (bytes > m_total - m_used) {
            return false;
        }
        m_used += bytes;
        return true;
    }
    void give(uint64_t bytes) {
        {
            const std::lock_guard lock(m_mutex);
            m_used -= bytes;
        }
        m_freed.notify_all();
    }

  private:
    const uint64_t m_total;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    uint64_t m_used = 0;
};

/// Bounds the caller puts on a decode; checked before anything large is allocated.
/// maxInputBytes bounds the file (or the bytes) handed to the decoder.
/// memoryBudget, when not 0, bounds the memory the caller's whole load may take: the
/// picture's 4 bytes a pixel plus bytesPerPixelBeside (the caller's own per-pixel cost,
/// such as its points) for every pixel. A picture over it is refused (kErrorTooLarge)
/// with a message naming its size and the memory it would need.
struct Limits {
    int64_t maxWidth = int64_t{1} << 24;
    int64_t maxHeight = int64_t{1} << 24;
    uint64_t maxPixels = uint64_t{1} << 31;
    uint64_t maxInputBytes = uint64_t{1} << 32;
    uint64_t memoryBudget = 0;
    uint64_t bytesPerPixelBeside = 0;
    /// When not null, the process-wide memory this decode's whole pictures are taken from.
    SharedBudget* sharedBudget = nullptr;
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
    static Picture allocate(int64_t width, int64_t height, const Limits& limits, uint8_t blue = 255,
                            uint8_t green = 255, uint8_t red = 255, uint8_t alpha = 255);

    /// As allocate, but the pixels are left zero rather than filled with a colour: for
    /// code that writes every pixel of the picture it returns. Saves one pass over the
    /// pixels of a large picture.
    static Picture allocateUnfilled(int64_t width, int64_t height, const Limits& limits);
};

/// Hears how far a decode has got, so that a caller can work on the top rows of a
/// picture while the rest is still being decoded. A decoder that writes its rows from
/// the top calls started() once its picture is allocated, and then rowsDone(n) each
/// time rows [0, n) are final: never written again, and kept where they are in the
/// picture that the decode returns. If the decode then fails, abandoned() comes while
/// the rows still exist: the listener must have stopped reading them when it returns.
/// A decoder that cannot promise final rows for some file calls none of these, and the
/// caller has the rows when the decode returns. The calls come on the decoding thread,
/// possibly from inside a library's callbacks: they must not throw, and must return
/// promptly.
class RowListener {
  public:
    virtual void started(const Picture& picture) noexcept = 0;
    virtual void rowsDone(int32_t rows) noexcept = 0;
    virtual void abandoned() noexcept = 0;

  protected:
    ~RowListener() = default;
};

/// Takes a picture's rows as they are decoded, for a caller that has no use for the whole
/// picture at 4 bytes a pixel (a mask of one bit a pixel, a count). begin() comes once,
/// before any row, with the picture's size (already held to the limits); then rows()
/// hands over every row exactly once, from the top, in bands: rows [first, first + count),
/// 4 bytes a pixel (blue, green, red, alpha), row first + i at pixels + i * rowBytes. The
/// band is the decoder's and is valid only during the call. Either may throw: the decode
/// stops and the exception comes out of the entry point (std::bad_alloc and
/// std::length_error as CTextException, kErrorNoMemory, as always). When the decode fails
/// after some rows were handed over, the entry point throws: the caller drops what it made.
class RowSink {
  public:
    virtual void begin(int32_t width, int32_t height) = 0;
    virtual void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) = 0;
    /// Rows of a grey picture (PNG grey, JPEG grey), one byte a pixel, back to back
    /// (rowBytes is the width): the value that blue, green and red all have in rows(),
    /// with alpha 255. By default they are widened to 4
    /// bytes a pixel and handed to rows(); a sink that can take grey bytes saves that work.
    virtual void greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes);

  protected:
    ~RowSink() = default;
};

} // namespace decoder
