// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Shared by the WMF and EMF players: the size rule, the canvas they draw on, and the
// patching of the copy of the file each hands its library.

#include <decoder/picture.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace decoder::metafile {

/// Metafiles are played at the resolution of a 96 dpi screen.
constexpr int64_t kScreenDpi = 96;
/// A width or height that does not come out positive becomes 320 or 200.
constexpr int64_t kFallbackWidth = 320;
constexpr int64_t kFallbackHeight = 200;
/// The player refuses any canvas above 2^28 pixels (1 GiB at 4 bytes a pixel).
constexpr uint64_t kMaxCanvasPixels = uint64_t{1} << 28;

/// extent (in units of which unitsPerInch make an inch) in screen pixels, rounded to the
/// nearest; fallback when that is not positive. unitsPerInch must be positive.
int64_t screenPixels(int64_t extent, int64_t unitsPerInch, int64_t fallback);

/// A drawing's records may cover at most this many pixels a byte (a 256 x 256 square)
/// beyond the 2^24 pixels any canvas may have: a header is not a drawing.
constexpr uint64_t kCanvasPixelsPerRecordByte = uint64_t{1} << 16;

/// A white, opaque width x height picture for a drawing of recordBytes bytes. Throws
/// CTextException (kErrorTooLarge) above 2^28 pixels or the caller's limits, and
/// (kErrorTruncated) above 2^24 pixels when the records are too few for it: a 126-byte
/// file must not buy a 1 GiB canvas.
Picture allocateCanvas(const char* format, int64_t width, int64_t height, uint64_t recordBytes,
                       const Limits& limits);

/// Overwrites the 4 bytes at at (inside data) with value, little-endian: the players
/// correct header fields in their copy of the file before a library reads it.
void putU32le(std::vector<uint8_t>& data, size_t at, uint32_t value);

} // namespace decoder::metafile
