// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How much memory the machine has, for callers that refuse work that cannot fit.

#include <cstdint>

namespace platform {

/// The machine's physical memory in bytes: sysconf's page count times the page size,
/// else MemTotal of /proc/meminfo; 0 when neither says.
uint64_t physicalMemoryBytes();

} // namespace platform
