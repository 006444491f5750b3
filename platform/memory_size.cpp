// SPDX-License-Identifier: GPL-2.0-or-later
#include <platform/memory_size.h>

#include <cstdio>
#include <unistd.h>

namespace platform {

// Sysconf returns -1 for a value it cannot give, so both must be positive before use; each is
// widened first, so the product cannot overflow a 32-bit long.
uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    }
    uint64_t bytes = 0;
    if (FILE* info = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, info) != nullptr) {
            unsigned long long kib = 0;
            if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) {
                // The line counts in KiB: 2048 kB becomes 2097152 bytes. Without a match bytes
                // stays 0.
                bytes = static_cast<uint64_t>(kib) * 1024;
                break;
            }
        }
        std::fclose(info);
    }
    return bytes;
}

} // namespace platform
