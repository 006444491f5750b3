// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Grey pictures whose samples have more than 8 bits, read at their own depth. The other
// entry points cut such samples to 8 bits (the pixels' blue, green and red bytes); a
// measurement of the grey levels themselves takes them whole from here.

#include <decoder/picture.h>
#include <decoder/text_exception.h>

#include <cstdint>
#include <span>

namespace decoder {

/// Takes the samples of a deep grey picture: begin() once, with the size (held to the
/// limits already) and the number of grey levels the samples take (maxval + 1 for a PGM,
/// 65536 for 16 bits); then rows() hands over every row once, from the top, in bands:
/// rows [first, first + count), row first + i at samples + i * width, each sample below
/// levels, 0 black. The band is valid only during the call. Either may throw: the decode
/// stops and the exception comes out of the entry point (std::bad_alloc and
/// std::length_error as CTextException, kErrorNoMemory).
class DeepGreySink {
  public:
    virtual void begin(int32_t width, int32_t height, uint32_t levels) = 0;
    virtual void rows(int32_t first, int32_t count, const uint16_t* samples) = 0;

  protected:
    ~DeepGreySink() = default;
};

/// Reads bytes (by the byte rule, as decodeBytesRows) when they hold a grey picture of
/// more than 8 bits a sample in one of these layouts: PGM (P2 or P5) with maxval above
/// 255; PNG grey or grey with alpha at 16 bits (alpha plays no part, as everywhere); TIFF
/// grey (black or white is zero) of 16 bits, one unsigned sample a pixel, in strips or tiles
/// from the top or the bottom (orientation 1 or 4). Then it hands the samples to sink and
/// returns true. Any other input (8-bit or colour pictures, other formats, other TIFF
/// layouts, bytes no format takes) returns false with the sink untouched: decode it by the other entry
/// points. A picture that is one of these but damaged, or over the limits, throws CTextException, as the
/// other entry points do for it.
bool decodeDeepGreyRows(std::span<const uint8_t> bytes, const Limits& limits, DeepGreySink& sink);

} // namespace decoder
