// SPDX-License-Identifier: GPL-2.0-or-later
#include "checks.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>

namespace decoder {

// Refuses input, picture sizes and memory needs that break the caller's limits, and words the
// messages for it. A failed check ends in fail, which throws, so the code after a check can rely
// on it having passed. The size checks compare plain numbers and keep no state, which lets
// decoders run them before a picture is allocated. reserveShared does keep state: it charges the
// shared budget and notes the sum in the thread's current SharedScope, whose destructor gives it
// back. A scope for the same budget must therefore be alive on the thread, and the size must have
// passed checkLimits, before a reservation counts.
void fail(std::string_view format, std::string_view reason, int code) {
    std::string message;
    message.reserve(format.size() + 2 + reason.size());
    if (!format.empty()) {
        message.append(format).append(": ");
    }
    message.append(reason);
    throw CTextException(code, std::move(message));
}

namespace {

// A limit as people read it: 2^31 rather than 2147483648.
std::string limitText(uint64_t limit) {
    // A power of two shares no bit with the number below it: 8 & 7 is 0, so 8 reads "2^3", while
    // 10 & 9 is 8 and stays "10". Zero would pass that test too, so it is excluded first.
    if (limit != 0 && (limit & (limit - 1)) == 0) {
        return "2^" + std::to_string(std::countr_zero(limit));
    }
    return std::to_string(limit);
}

// Bytes in the unit that suits them: "12.0 GiB", "512.0 MiB", "900 bytes".
std::string bytesText(uint64_t bytes) {
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // The first division has already made KiB, so unit 0 is right for values below 1024.
    // 12884901888 bytes start as 12582912 KiB and take two more rounds to become "12.0 GiB". The
    // second condition keeps unit inside the array.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string sizeText(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

} // namespace

void checkInputSize(const char* format, uint64_t size, const Limits& limits) {
    if (size > limits.maxInputBytes) {
        fail(format, "input over the limit", kErrorTooLarge);
    }
}

size_t checkedMul(size_t a, size_t b, const char* format) {
    size_t result = 0;
    // The builtin returns true on overflow and leaves the wrapped product in result; fail throws,
    // so that value never reaches a caller.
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
    // Comes first because the casts to size_t below would turn a negative side into a huge one.
    if (width <= 0 || height <= 0) {
        fail("picture", "width or height not positive", kErrorBadData);
    }
    // Capped at the int32_t maximum however high the caller's limit is, so a side that passes can
    // be held in an int32_t.
    const int64_t widthLimit = std::min<int64_t>(limits.maxWidth, std::numeric_limits<int32_t>::max());
    const int64_t heightLimit = std::min<int64_t>(limits.maxHeight, std::numeric_limits<int32_t>::max());
    if (width > widthLimit) {
        fail("",
             "a width of " + std::to_string(width) + " pixels is over the limit of " +
                 limitText(static_cast<uint64_t>(widthLimit)),
             kErrorTooLarge);
    }
    if (height > heightLimit) {
        fail("",
             "a height of " + std::to_string(height) + " pixels is over the limit of " +
                 limitText(static_cast<uint64_t>(heightLimit)),
             kErrorTooLarge);
    }
    const size_t pixelCount = checkedMul(static_cast<size_t>(width), static_cast<size_t>(height), "picture");
    if (pixelCount > limits.maxPixels) {
        fail("", sizeText(width, height) + " is over the limit of " + limitText(limits.maxPixels),
             kErrorTooLarge);
    }
    // A budget of 0 switches this check off.
    if (limits.memoryBudget != 0) {
        // pixelCount < 2^48 here (both sides below 2^31 and the product checked), so the
        // need cannot overflow for any per-pixel cost below 2^15.
        const uint64_t perPixel = 4 + std::min<uint64_t>(limits.bytesPerPixelBeside, uint64_t{1} << 15);
        uint64_t need = 0;
        // Overflow counts as over the budget. With nothing beside the 4 bytes of a pixel, 16384 x
        // 16384 needs 1 GiB; a need equal to the budget passes.
        if (__builtin_mul_overflow(static_cast<uint64_t>(pixelCount), perPixel, &need) ||
            need > limits.memoryBudget) {
            fail("",
                 sizeText(width, height) + " would need " + bytesText(need) + " of memory, more than the " +
                     bytesText(limits.memoryBudget) + " this machine has",
                 kErrorTooLarge);
        }
    }
}

void checkDataFor(const char* format, int64_t width, int64_t height, uint64_t available, uint64_t needed) {
    if (available < needed) {
        fail(format,
             "the file holds " + std::to_string(available) + " bytes of picture data where " +
                 sizeText(width, height) + " need at least " + std::to_string(needed),
             kErrorTruncated);
    }
}

void checkFillable(const char* format, int64_t width, int64_t height, uint64_t fillable,
                   std::string_view source) {
    if (width <= 0 || height <= 0) {
        return; // checkLimits reports it
    }
    uint64_t pixels = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height), &pixels)) {
        // A product too big for 64 bits becomes the largest value, so it compares as huge instead
        // of wrapping to something small.
        pixels = UINT64_MAX;
    }
    // Both must hold. For 80 bytes of run-length data decodeBmp passes 10240 as fillable: 4096 x
    // 4096 is exactly kUnfilledPixels and still passes, 4097 x 4096 is refused.
    if (pixels > kUnfilledPixels && pixels > fillable) {
        fail(format,
             sizeText(width, height) + ", but " + std::string(source) + " can fill at most " +
                 std::to_string(fillable) + " of them",
             kErrorTruncated);
    }
}

namespace {

// The scope of the decode in progress on this thread. A module that compiles this file in
// (the metafile players) has its own, always null: its canvas is bounded apart.
thread_local SharedScope* tCurrentScope = nullptr;

} // namespace

SharedScope::SharedScope(SharedBudget* budget) noexcept {
    // A nested scope, or one without a budget, keeps m_budget null and so owns nothing;
    // reservations made inside it are charged to the outer scope.
    if (budget != nullptr && tCurrentScope == nullptr) {
        m_budget = budget;
        tCurrentScope = this;
    }
}

SharedScope::~SharedScope() {
    // A non-null m_budget marks the scope that registered itself. A nested one must not clear the
    // pointer, or later reservations of the outer decode would go uncounted.
    if (m_budget != nullptr) {
        tCurrentScope = nullptr;
        if (m_held != 0) {
            m_budget->give(m_held);
        }
    }
}

void reserveShared(int64_t width, int64_t height, const Limits& limits) {
    SharedScope* scope = tCurrentScope;
    // The scope gives back to its own budget, so a reservation against a different one is not
    // taken here.
    if (limits.sharedBudget == nullptr || scope == nullptr || scope->m_budget != limits.sharedBudget) {
        return;
    }
    // The sizes passed checkLimits: below 2^31 each, so the product and the need fit.
    const uint64_t perPixel = 4 + std::min<uint64_t>(limits.bytesPerPixelBeside, uint64_t{1} << 15);
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * perPixel;
    SharedBudget& budget = *limits.sharedBudget;
    // The second argument tells the budget whether this decode holds nothing yet, which is true
    // only until its first non-zero reservation.
    if (!budget.take(need, scope->m_held == 0)) {
        fail("",
             sizeText(width, height) + " would need " + bytesText(need) + " of memory, more than the " +
                 bytesText(budget.total() - std::min(budget.total(), budget.inUse())) + " left of the " +
                 bytesText(budget.total()) + " this machine has while other pictures are decoded",
             kErrorTooLarge);
    }
    // Added only once take has succeeded, so the destructor never gives back a refused amount.
    // Several reservations in one decode add up and are returned together.
    scope->m_held += need;
}

} // namespace decoder
