#pragma once
// Shared by the WMF and EMF players: the size rule and the canvas they draw on.

#include "picture.h"

#include <cstdint>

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

/// A white, opaque width x height picture. Throws CTextException (kErrorTooLarge) above
/// 2^28 pixels or the caller's limits.
Picture allocateCanvas(const char* format, int64_t width, int64_t height, const Limits& limits);

} // namespace decoder::metafile
