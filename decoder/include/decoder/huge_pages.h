#pragma once
// Page advice for large fresh buffers. Kept public only because the converter's point
// list asks for it too; it belongs with the rest of the platform code.

#include <cstddef>

namespace decoder {

/// Asks the kernel to back [start, start + bytes) with huge pages, for a large buffer
/// about to be touched for the first time. Only a hint: where the kernel declines,
/// nothing changes; buffers under 4 MB are left alone.
void adviseHugePages(const void* start, size_t bytes);

} // namespace decoder
