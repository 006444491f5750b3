// SPDX-License-Identifier: GPL-2.0-or-later
#include <platform/huge_pages.h>

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform {
namespace {

// Cuts page faults on large memory blocks by asking the kernel for huge pages and, on request,
// faulting pages in before use. allocateLarge does both for a new block, while the other two
// functions take existing memory. The madvise results are ignored, so a refusal costs only speed.
constexpr uintptr_t kPage = 4096;

// The whole 4 KiB pages inside [start, start + bytes), or begin == end.
struct PageRange {
    uintptr_t begin;
    uintptr_t end;
};

// Rounds the start up and the end down: 8192 bytes at 4100 give [8192, 12288). For 100 bytes at
// 4100 the end, 4096, falls below the begin, 8192, hence the callers' test for end > begin.
PageRange wholePages(const void* start, size_t bytes) {
    const auto first = reinterpret_cast<uintptr_t>(start);
    return {(first + kPage - 1) & ~(kPage - 1), (first + bytes) & ~(kPage - 1)};
}

} // namespace

void adviseHugePages([[maybe_unused]] const void* start, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Twice the size holds an aligned huge page wherever start falls.
    if (bytes < 2 * kHugePage) {
        return;
    }
    const PageRange range = wholePages(start, bytes);
    if (range.end > range.begin) {
        ::madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_HUGEPAGE);
    }
#endif
}

void prefaultForWriting([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const PageRange range = wholePages(start, bytes);
    if (range.end > range.begin) {
        ::madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_POPULATE_WRITE);
    }
#endif
}

void* allocateLarge(size_t bytes, bool prefault) {
    void* p = nullptr;
    if (bytes >= kHugePage) {
        // Rounding up would wrap past the largest size_t.
        if (bytes > static_cast<size_t>(-1) - kHugePage) {
            throw std::bad_alloc();
        }
        // aligned_alloc wants a size that is a multiple of the alignment.
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (p != nullptr) {
            ::madvise(p, rounded, MADV_HUGEPAGE);
        }
#endif
        // Comes after the huge page advice, which affects only pages not yet faulted in.
        if (p != nullptr && prefault) {
            prefaultForWriting(p, rounded);
        }
    } else {
        // malloc(0) may return null, which would pass for failure below.
        p = std::malloc(bytes == 0 ? 1 : bytes);
        // Below a few pages one request saves nothing over the faults it replaces.
        constexpr size_t kPrefaultFrom = size_t{64} << 10;
        if (p != nullptr && prefault && bytes >= kPrefaultFrom) {
            prefaultForWriting(p, bytes);
        }
    }
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace platform
