// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Memory for large arrays. On some virtual machines each fresh 4 KiB page costs tens of
// microseconds to fault in, more than the work done on it; 2 MiB pages cut the faults
// 512-fold, and faulting pages in ahead lets two threads share the kernel's clearing.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace platform {

/// The size of a transparent huge page.
inline constexpr size_t kHugePage = size_t{2} << 20;

/// Asks the kernel to back the whole 4 KiB pages of [start, start + bytes) with huge
/// pages. Only a hint, to be given before the first touch; ranges under two huge pages
/// are left alone, and so is every range where the kernel has no such advice.
void adviseHugePages(const void* start, size_t bytes);

/// Faults in the whole 4 KiB pages of [start, start + bytes) for writing ahead of the
/// first write, so that a thread can take the kernel's page clearing off another. Only a
/// hint: where the kernel does not know the request, pages fault in on first touch.
void prefaultForWriting(void* start, size_t bytes);

/// Uninitialised memory for bytes (at least 1). From one huge page up it is aligned to a
/// huge page, rounded up to whole huge pages and advised for them; smaller requests come
/// from malloc. With prefault set, memory from 64 KiB up is also faulted in for writing
/// (see prefaultForWriting): for memory that will be written through at once.
/// Free it with std::free. Throws std::bad_alloc when memory runs out.
void* allocateLarge(size_t bytes, bool prefault = false);

struct FreeLarge {
    void operator()(void* p) const { std::free(p); }
};

/// A buffer of T that only grows, on allocateLarge with prefaulting. Growing keeps no
/// contents: it is meant for scratch arrays written through on every use. T must be
/// trivially copyable.
template <typename T> class LargeBuffer {
  public:
    /// Room for count values, uninitialised; returns the first. Throws std::bad_alloc.
    T* reserve(size_t count) {
        if (count > m_capacity) {
            if (count > static_cast<size_t>(-1) / sizeof(T)) {
                throw std::bad_alloc();
            }
            m_data.reset(static_cast<T*>(allocateLarge(count * sizeof(T), true)));
            m_capacity = count;
        }
        return m_data.get();
    }
    T* data() const { return m_data.get(); }

  private:
    std::unique_ptr<T[], FreeLarge> m_data;
    size_t m_capacity = 0;
};

} // namespace platform
