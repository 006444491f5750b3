// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A small picture of which pixels of a picture count: the picture in grey, the counted
// pixels marked in red, scaled down so that a picture of any size costs a few megabytes.

#include <QImage>

#include <cstdint>
#include <string>

#include <measure/pixel_rules.h>

namespace decoder {
struct Limits;
} // namespace decoder

namespace plot_detail {

struct MaskPreview {
    /// At most maxSide pixels a side: each of its pixels stands for a square cell of the
    /// picture's, in the cell's mean grey, marked red as far as the cell's pixels count.
    QImage image;
    int32_t width = 0; ///< the picture's
    int32_t height = 0;
    uint64_t counted = 0; ///< the picture's pixels that count, at full size
    uint64_t pixels = 0;  ///< width x height

    double share() const {
        return pixels > 0 ? static_cast<double>(counted) / static_cast<double>(pixels) : 0.0;
    }
};

/// The colour a fully counted cell is marked with.
inline constexpr QRgb kCountedMark = qRgb(0xe0, 0x20, 0x20);

/// Decodes the picture at path a band of rows at a time (decoder::decodeFileRows, under
/// limits) and judges every pixel by choice as the measurement's mask does
/// (measure::fillMaskBand; an Otsu choice must carry its threshold). Neither the picture
/// nor its mask is ever held whole here. Throws what the decoder throws (CTextException),
/// std::bad_alloc, and platform::Interrupted at a band when a stop check asks.
MaskPreview previewPicture(const std::string& path, const measure::PixelChoice& choice,
                           const decoder::Limits& limits, int maxSide = 480);

} // namespace plot_detail
