// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A picture's counted pixels as one bit each, filled by a pixel rule from pixel rows or
// straight from the decoder.

#include <measure/pixel_rules.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace decoder {
struct Picture;
struct Limits;
} // namespace decoder

namespace measure {

/// width x height bits, row 0 at the top, each row padded to whole 64-bit words; a volume
/// is depth such slices of width x height, one after another (slice z's row y is row
/// z * height + y of the whole).
class BitMask {
  public:
    BitMask() = default;
    /// All bits clear. Throws std::bad_alloc.
    BitMask(int32_t width, int32_t height);
    /// A volume of depth slices (at least 1), all bits clear: counted as voxels (column,
    /// row, slice), even with one slice. Throws std::bad_alloc and std::length_error (more
    /// rows in all than an int32_t holds).
    BitMask(int32_t width, int32_t height, int32_t depth);
    BitMask(const BitMask& other);
    BitMask& operator=(const BitMask& other);
    BitMask(BitMask&&) noexcept = default;
    BitMask& operator=(BitMask&&) noexcept = default;
    ~BitMask() = default;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    /// Slices: 1 for a picture.
    int32_t depth() const { return m_depth; }
    /// Whether the bits are voxels of a volume (made with a depth).
    bool volume() const { return m_volume; }
    size_t wordsPerRow() const { return m_wordsPerRow; }
    /// Row y of the whole: of a volume, slice y / height's row y % height.
    uint64_t* row(int32_t y) { return m_words.get() + static_cast<size_t>(y) * m_wordsPerRow; }
    const uint64_t* row(int32_t y) const { return m_words.get() + static_cast<size_t>(y) * m_wordsPerRow; }
    /// Row y of slice z.
    uint64_t* row(int32_t y, int32_t z) { return row(z * m_height + y); }
    const uint64_t* row(int32_t y, int32_t z) const { return row(z * m_height + y); }
    void set(int32_t x, int32_t y) { row(y)[x >> 6] |= uint64_t{1} << (x & 63); }
    bool at(int32_t x, int32_t y) const { return (row(y)[x >> 6] >> (x & 63)) & 1u; }
    void set(int32_t x, int32_t y, int32_t z) { row(y, z)[x >> 6] |= uint64_t{1} << (x & 63); }
    bool at(int32_t x, int32_t y, int32_t z) const { return (row(y, z)[x >> 6] >> (x & 63)) & 1u; }

  private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_depth = 1;
    bool m_volume = false;
    size_t m_wordsPerRow = 0;
    struct Free {
        void operator()(uint64_t* words) const noexcept { std::free(words); }
    };
    std::unique_ptr<uint64_t[], Free> m_words;
};

/// Sets in mask the bits of rows [firstRow, endRow) of picture that the rule counts
/// (an Otsu choice must already carry its threshold, with rule Threshold). The mask has
/// the picture's size.
void fillMask(BitMask& mask, const decoder::Picture& picture, const PixelChoice& choice, int32_t firstRow,
              int32_t endRow);
/// The same from pixel rows held elsewhere: row y starts at pixels + y * rowBytes, and the
/// mask's width is the rows' width.
void fillMaskRows(BitMask& mask, const uint8_t* pixels, size_t rowBytes, const PixelChoice& choice,
                  int32_t firstRow, int32_t endRow);

/// Decodes a picture straight into a mask: the decoder's rows are packed as they come, so
/// that a picture the decoder hands over in bands (PNG, JPEG) is never whole in memory.
/// An Otsu choice decodes the whole picture for its histogram first, and comes back with
/// its threshold set. threads pack a picture that arrives whole. Throws what the decoder
/// throws (CTextException) and std::bad_alloc.
BitMask decodeMaskFile(const std::string& path, const decoder::Limits& limits, PixelChoice& choice,
                       unsigned threads = 1);
BitMask decodeMaskBytes(std::span<const uint8_t> bytes, const decoder::Limits& limits, PixelChoice& choice,
                        unsigned threads = 1);

/// The same from a band of grey rows, one byte a pixel (the grey value), as the decoder
/// hands over grey pictures: mask row firstRow + i from grey + i * rowBytes.
void fillMaskGreyBand(BitMask& mask, const uint8_t* grey, size_t rowBytes, const PixelChoice& choice,
                      int32_t firstRow, int32_t count);

/// The same from a band of rows: mask row firstRow + i from band + i * rowBytes, for i in
/// [0, count).
void fillMaskBand(BitMask& mask, const uint8_t* band, size_t rowBytes, const PixelChoice& choice,
                  int32_t firstRow, int32_t count);

} // namespace measure
