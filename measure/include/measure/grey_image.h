// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A grey picture at its own depth: one sample a pixel, in one byte for up to 256 grey
// levels and in two beyond, filled from the decoder's rows as they come.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace decoder {
struct Limits;
} // namespace decoder

namespace measure {

/// width x height grey samples, row 0 at the top, each from 0 (black) to levels - 1
/// (white). levels is how many grey levels the picture's samples can take: 256 for 8 bits
/// and for colour pictures (their grey value), 65536 for 16 bits, maxval + 1 for a grey map.
class GreyImage {
  public:
    GreyImage() = default;
    /// Every sample 0. Throws std::invalid_argument for a size that is not positive or
    /// levels outside 2-65536, std::bad_alloc when memory runs out.
    GreyImage(int32_t width, int32_t height, uint32_t levels);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    uint32_t levels() const { return m_levels; }
    /// True when the samples take two bytes (levels above 256): wideRow, else narrowRow.
    bool wide() const { return m_levels > 256; }
    uint8_t* narrowRow(int32_t y) { return m_narrow.data() + static_cast<size_t>(y) * rowSamples(); }
    const uint8_t* narrowRow(int32_t y) const {
        return m_narrow.data() + static_cast<size_t>(y) * rowSamples();
    }
    uint16_t* wideRow(int32_t y) { return m_wide.data() + static_cast<size_t>(y) * rowSamples(); }
    const uint16_t* wideRow(int32_t y) const { return m_wide.data() + static_cast<size_t>(y) * rowSamples(); }
    uint32_t at(int32_t x, int32_t y) const { return wide() ? wideRow(y)[x] : narrowRow(y)[x]; }
    /// value must be below levels().
    void set(int32_t x, int32_t y, uint32_t value) {
        if (wide()) {
            wideRow(y)[x] = static_cast<uint16_t>(value);
        } else {
            narrowRow(y)[x] = static_cast<uint8_t>(value);
        }
    }

  private:
    size_t rowSamples() const { return static_cast<size_t>(m_width); }

    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_levels = 0;
    std::vector<uint8_t> m_narrow;
    std::vector<uint16_t> m_wide;
};

/// Decodes a picture into its grey samples. A grey picture of more than 8 bits a sample
/// (decoder/deep_grey.h: PGM with maxval above 255, PNG and TIFF grey of 16 bits) keeps
/// its depth; every other picture gives 256 levels: a grey picture its samples, a colour
/// one the grey value of the threshold rule (measure::greyValue; 16-bit colour samples
/// cut to 8 bits first, as the decoder gives them). The rows go into the image as they
/// are decoded, never as a whole picture of 4 bytes a pixel, except for the formats the
/// decoder reads whole. byName: a path's name rule (decoder::formatFromPath), for
/// metafiles; else the bytes decide. Throws CTextException as the decoder does, and
/// std::bad_alloc.
GreyImage decodeGreyBytes(std::span<const uint8_t> bytes, const decoder::Limits& limits,
                          const std::string& name = {});

} // namespace measure
