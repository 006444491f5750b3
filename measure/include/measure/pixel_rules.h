// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which pixels of a picture count as points: the converter's "not white" rule, grey
// thresholds and Otsu's choice of one.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace decoder {
struct Picture;
} // namespace decoder

namespace measure {

/// Whether a pixel (blue, green, red, alpha bytes, as the decoder hands them over) is pure
/// white: blue, green and red all 255; alpha plays no part. Every pixel that is not white is
/// a point of the converter's point file, and a set bit of a NotWhite mask.
inline bool isWhite(const uint8_t* pixel) {
    // Blue, green and red are bytes 0-2: read as one 32-bit word, they are the low three
    // bytes on a little-endian host and the high three on a big-endian one.
    constexpr uint32_t kColourMask = std::endian::native == std::endian::little ? 0x00ffffffu : 0xffffff00u;
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    return (word & kColourMask) == kColourMask;
}

/// The same for a grey pixel (one byte, the value of blue, green and red alike).
inline bool isWhiteGrey(uint8_t grey) {
    return grey == 255;
}

/// Which pixels count. NotWhite is the converter's rule (blue, green or red below 255: not
/// isWhite); Threshold counts a pixel whose grey value round(0.299 R + 0.587 G + 0.114 B) is below
/// threshold (1-256); Otsu chooses that threshold from the picture's grey histogram.
/// invert counts the other side: not pure black, or grey at or above the threshold.
enum class PixelRule { NotWhite, Threshold, Otsu };

struct PixelChoice {
    PixelRule rule = PixelRule::NotWhite;
    int threshold = 128;
    bool invert = false;
};

/// The grey value of a pixel, rounded half up in exact integer arithmetic (so a value of
/// x.5 in the formula is never lost to the binary rounding of 0.299 and friends).
inline int greyValue(uint8_t red, uint8_t green, uint8_t blue) {
    return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

/// How many pixels have each grey value.
std::array<uint64_t, 256> greyHistogram(const decoder::Picture& picture);

/// Otsu's threshold for a histogram: the T (1-256) for which "grey below T" against the
/// rest has the largest between-class variance; the smallest such T on ties. A histogram
/// with a single grey value gives that value + 1 (everything counts).
int otsuThreshold(const std::array<uint64_t, 256>& histogram);

/// A short text naming the rule as applied, e.g. "not white", "grey < 97 (otsu)".
std::string describeRule(const PixelChoice& choice);

} // namespace measure
