// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Picture files made by the libraries' own encoders (libjpeg, libpng, libtiff,
// giflib), all in memory. A builder that the library refuses throws
// std::runtime_error, so a broken fixture fails the test that made it.

#include <testkit/bytes.h>

#include <array>
#include <cstdint>
#include <vector>

namespace testkit {

using RgbColour = std::array<uint8_t, 3>;

// ---- JPEG ----

enum class JpegStore { Default, YCbCr, Rgb, Cmyk, Ycck };

struct JpegFixture {
    int width = 1;
    int height = 1;
    int components = 3;           // 1 grey, 3 RGB, 4 CMYK
    std::vector<uint8_t> samples; // rows top to bottom, components interleaved
    int quality = 100;
    JpegStore store = JpegStore::Default; // colour space inside the file
    bool adobeMarker = true;              // libjpeg writes it for CMYK and YCCK unless told not to
    bool progressive = false;
    bool subsample = false; // 2x2 chroma subsampling instead of none
};

Bytes jpegBytes(const JpegFixture& fixture);

// ---- PNG ----

struct PngFixture {
    uint32_t width = 1;
    uint32_t height = 1;
    int colorType = 2; // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 8;
    std::vector<uint16_t> samples; // one value per sample, rows top to bottom
    std::vector<RgbColour> palette;
    std::vector<uint8_t> paletteAlpha; // a tRNS chunk for palette pictures when not empty
    bool interlace = false;
};

Bytes pngBytes(const PngFixture& fixture);

// ---- TIFF ----

struct TiffFixture {
    uint32_t width = 1;
    uint32_t height = 1;
    uint16_t photometric = 2; // TIFF PhotometricInterpretation
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 3;
    uint16_t compression = 1;       // TIFF Compression
    uint16_t predictor = 0;         // 0: no Predictor tag
    uint16_t orientation = 0;       // 0: no Orientation tag (rows top-down)
    bool alpha = false;             // the last sample is unassociated alpha
    uint32_t rowsPerStrip = 0;      // 0: one strip for the whole picture
    uint32_t tileSize = 0;          // tiles of this size instead of strips when not 0
    std::vector<uint8_t> rows;      // packed rows as stored, each ceil(w*spp*bps/8) bytes
    std::vector<uint16_t> colormap; // 3 x 2^bps values (red, green, blue) for palette pictures
    bool bigEndian = false;
    bool bigTiff = false; // BigTIFF (64-bit offsets, version 43) instead of classic TIFF
};

Bytes tiffBytes(const TiffFixture& fixture);
/// A TIFF of several pages, one image each, in order.
Bytes tiffPagesBytes(const std::vector<TiffFixture>& pages);

// ---- GIF ----

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    bool interlace = false;
    std::vector<RgbColour> local; // a local colour table when not empty (power of 2 entries)
    std::vector<uint8_t> indices; // rows top to bottom
    int transparentIndex = -1;    // a graphic control extension naming it when >= 0
};

struct GifFixture {
    int width = 1;
    int height = 1;
    int background = 0;
    std::vector<RgbColour> global; // the global colour table when not empty (power of 2 entries)
    std::vector<GifFrame> frames;
};

Bytes gifBytes(const GifFixture& fixture);

/// Cuts the global colour table of a GIF made by gifBytes down to keep entries
/// (0: no global table at all), leaving the image data as it was, so the images
/// hold indices beyond the table.
Bytes gifShrinkGlobalTable(const Bytes& gif, int keep);

} // namespace testkit
