// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The checks every decoder makes on untrusted sizes, and the one way they fail.

#include <decoder/picture.h>
#include <decoder/text_exception.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace decoder {

/// Throws CTextException(code, "<format>: <reason>"), or just the reason when format is
/// empty (failures that concern the file or the picture as a whole, not one format).
[[noreturn]] void fail(std::string_view format, std::string_view reason, int code = kErrorBadData);

/// The input-size rule: throws CTextException (kErrorTooLarge, "<format>: input over the
/// limit") when size bytes break limits.maxInputBytes. Applied to every file before it
/// is read and to every input before its decoder sees it.
void checkInputSize(const char* format, uint64_t size, const Limits& limits);

/// Throws CTextException when a picture of width x height pixels would be empty
/// (kErrorBadData) or break the limits, the memory budget included (kErrorTooLarge);
/// the message names the size and the limit. Picture::allocate makes the same checks;
/// decoders call this first to refuse before looking at the data.
void checkLimits(int64_t width, int64_t height, const Limits& limits);

/// The least data a picture's pixels need: throws CTextException (kErrorTruncated,
/// "<format>: the file holds N bytes of picture data where W x H pixels need at least M")
/// when available < needed. For decoders whose pixels must come from the file, before
/// the picture is allocated: a few bytes that declare a huge picture cost no memory.
void checkDataFor(const char* format, int64_t width, int64_t height, uint64_t available, uint64_t needed);

/// Pictures up to this many pixels (64 MiB at 4 bytes a pixel) may be mostly background
/// that nothing in the file fills: a GIF's screen, a PICT's frame, a metafile's canvas.
inline constexpr uint64_t kUnfilledPixels = uint64_t{1} << 24;

/// For pictures whose size comes from a header field rather than from their data: throws
/// CTextException (kErrorTruncated, "<format>: W x H pixels, but <source> can fill at most
/// N of them") when the picture is over kUnfilledPixels and over fillable, the most pixels
/// the file's data could draw. Called before the picture is allocated, so that a few bytes
/// that declare a huge screen or frame and draw nothing into it cost no memory.
void checkFillable(const char* format, int64_t width, int64_t height, uint64_t fillable,
                   std::string_view source);

/// The shared budget's side of one decode: made at an entry point (the outermost one on
/// the thread counts), it gives back on destruction whatever reserveShared took since.
class SharedScope {
  public:
    explicit SharedScope(SharedBudget* budget) noexcept;
    ~SharedScope();
    SharedScope(const SharedScope&) = delete;
    SharedScope& operator=(const SharedScope&) = delete;

  private:
    friend void reserveShared(int64_t width, int64_t height, const Limits& limits);
    SharedBudget* m_budget = nullptr;
    SharedScope* m_outer = nullptr;
    uint64_t m_held = 0;
};

/// Takes a width x height picture (with limits.bytesPerPixelBeside) from limits.sharedBudget
/// for the decode in progress on this thread; waits or throws CTextException
/// (kErrorTooLarge) as SharedBudget::take says. Nothing without a budget or a scope.
void reserveShared(int64_t width, int64_t height, const Limits& limits);

/// a * b, throwing CTextException (kErrorTooLarge, with format in the message) on overflow.
size_t checkedMul(size_t a, size_t b, const char* format = "size");
/// a + b, throwing CTextException (kErrorTooLarge) on overflow.
size_t checkedAdd(size_t a, size_t b, const char* format = "size");

} // namespace decoder
