// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Tiny picture files that declare huge pictures: a few dozen bytes whose header asks for
// gigabytes. A decoder must refuse each one (or decode it) without allocating anything of
// the declared size. Every builder gives the same bytes every time.

#include <testkit/bytes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

/// A 68-byte grey PNG of side x side pixels whose image data is an empty zlib stream.
Bytes pngDeclaring(uint32_t side, bool interlaced);

/// A 20-byte GIF: a side x side screen with a two-colour table and no image at all.
Bytes gifScreenWithoutImage(uint16_t side);

/// A 35-byte GIF: a side x side screen and an image as large, its LZW data cut after 4 bytes.
Bytes gifImageCut(uint16_t side);

/// A PICT whose frame is side x side (side even, at most 65534) with one 1 x 1 raster drawn
/// at its top-left corner.
Bytes pictFrameOneRaster(int32_t side);

/// A 126-byte placeable WMF whose bounding box is side x side pixels at 96 dpi, filling a
/// small rectangle black.
Bytes wmfCanvas(int16_t side);

/// A 180-byte EMF whose frame is side x side pixels at 96 dpi, filling a small rectangle.
Bytes emfCanvas(int32_t side);

/// A grey 8-bit TIFF of side x side pixels compressed with `compression` whose strips
/// (or tiles of 4096 x 4096 when tiled) each hold one byte.
Bytes tiffOneByteStrips(uint32_t side, uint16_t compression, uint32_t strips, bool tiled = false);

/// A run-length (RLE8) BMP of width x height pixels whose rows are only ends of line: the
/// two bytes a row that writers give, and nothing drawn.
Bytes bmpRleUndrawn(int32_t width, int32_t height);

struct Bomb {
    std::string name; // a file name, with the format's extension
    Bytes bytes;
};

/// The bombs above at the sizes that cost gigabytes before decoders bounded them by their
/// data: the PNG of 46340^2 plain and interlaced, the GIF screen of 32768^2, the GIF image
/// of 16384^2, the PICT frame of 46340^2, the WMF and EMF canvas of 16384^2, the run-length
/// BMP of 16600000 x 10.
std::vector<Bomb> tinyBombs();

} // namespace testkit
