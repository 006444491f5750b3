// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The fast way through a PNG whose layout is common and simple: the image data inflated
// whole with libdeflate, the row filters undone here. Every other PNG, and every one with
// anything wrong or unusual in it, is read by libpng as before (png.cpp).

#include "formats.h"

#include <decoder/picture.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace decoder {

/// libpng's limit on an ancillary chunk that it holds in memory (png.cpp sets it); a longer
/// one before the image data is its error, so the fast path leaves such a file to it.
inline constexpr uint32_t kMaxPngChunkBytes = uint32_t{16} << 20;

namespace pngfast {

/// Frees inflated rows, or hands back the thread's buffer they were lent (inflatePng).
struct FreeRows {
    bool* lent = nullptr;
    void operator()(uint8_t* p) const {
        if (lent != nullptr) {
            *lent = false;
        } else {
            std::free(p);
        }
    }
};

/// A PNG the fast path took: its layout and its image data inflated, each row after its
/// filter byte as stored. The rows are handed out from the top, filters undone.
class InflatedPng {
  public:
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    /// Colour type 0: the rows can be had as grey bytes.
    bool isGrey() const { return m_colorType == 0; }

    /// Undoes the filters of the next count rows and writes them to out, row i at
    /// out + i * outRowBytes: 4 bytes a pixel (blue, green, red, alpha) as libpng's path
    /// gives them, or with grey (only when isGrey()) one byte a pixel.
    void nextRows(int32_t count, uint8_t* out, size_t outRowBytes, bool grey);

  private:
    friend std::optional<InflatedPng> inflatePng(Bytes bytes, const Limits& limits);

    void convertRow(const uint8_t* samples, uint8_t* out, bool grey);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int m_colorType = 0;
    int m_bitDepth = 0;
    size_t m_rowBytes = 0;   // stored bytes a row, without the filter byte
    size_t m_pixelBytes = 1; // bytes a pixel for the filters: at least one
    int32_t m_nextRow = 0;   // the first row not yet handed out
    std::unique_ptr<uint8_t[], FreeRows> m_rows;
    std::vector<uint8_t> m_zeroRow;        // the row above the first, as the filters see it
    std::vector<uint8_t> m_narrow;         // a 16-bit row cut to its high bytes
    std::array<uint32_t, 256> m_palette{}; // blue, green, red, alpha from the low byte up
};

/// Reads the header, the chunks before the image data and the image data of bytes and
/// inflates it, when the file is one that the fast path gives exactly libpng's pixels for
/// and all of it is sound: every chunk used whole with a good CRC, the zlib stream ending
/// with its checksum exactly at the end of the image data, exactly the rows' bytes, known
/// filters. nullopt sends the file to libpng, which reads it (or reports its damage) as it
/// always did. Inflates nothing over 256 MiB, nor past limits.memoryBudget with the picture.
std::optional<InflatedPng> inflatePng(Bytes bytes, const Limits& limits);

} // namespace pngfast

/// Which way png.cpp reads a PNG: the fast path when it takes the file, else libpng; or
/// libpng alone, for the tests and the fuzz target that hold the two against each other.
enum class PngRoute { Fast, LibpngOnly };

/// The PNG decoder by the given route (decodePng in the format table takes Fast); the
/// other two put the picture into a Picture or a RowSink as the entry points do.
void decodePng(Bytes bytes, const Limits& limits, RowOutput& out, PngRoute route);
Picture decodePng(Bytes bytes, const Limits& limits, RowListener* listener, PngRoute route);
void decodePngRows(Bytes bytes, const Limits& limits, RowSink& sink, PngRoute route);

} // namespace decoder
