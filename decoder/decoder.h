#pragma once
// Entry points of the picture decoder.

#include "picture.h"
#include "text_exception.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace decoder {

enum class Format { Unknown, Bmp, Tga, Gif, Tiff, Pict, Jpeg, Png, Eps, Pcx, Pgm, Wmf, Emf };

/// The first stage of recognition: Wmf when the upper-cased path holds ".WMF",
/// else Emf when it holds ".EMF", else Unknown. The content is not looked at.
Format formatFromPath(std::string_view path);

/// The second stage: the first test of the magic-byte table that matches, else Unknown.
/// Input too short for a test fails that test.
Format sniff(std::span<const uint8_t> bytes);

/// Decodes the picture file at path (path rule first, then the bytes).
/// Throws CTextException on every failure, std::bad_alloc included; never returns
/// a partial picture. Limits bound the input size and the picture size.
Picture decodeFile(const std::string& path, const Limits& limits = {});

/// As above, and tells listener of the rows as they become final (see RowListener).
/// The JPEG, PNG, TIFF and uncompressed BMP decoders report their rows as they go; the
/// others report nothing, and so does any decoder for a file it must finish first
/// (an interlaced PNG, a TIFF stored bottom-up). listener may be null.
Picture decodeFile(const std::string& path, const Limits& limits, RowListener* listener);

/// Decodes bytes already in memory by the byte rule alone (no path rule).
/// Throws CTextException on every failure.
Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits = {});
/// As above, telling listener of the rows as decodeFile does.
Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener);

} // namespace decoder
