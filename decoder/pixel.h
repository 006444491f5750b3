// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one colour type of the decoders: a pixel as the picture stores it.

#include <cstdint>

namespace decoder {

struct Bgra {
    uint8_t blue = 0, green = 0, red = 0, alpha = 255;
};

constexpr Bgra kWhite{255, 255, 255, 255};
constexpr Bgra kBlack{0, 0, 0, 255};

/// Writes c to the 4-byte pixel at p.
inline void putPixel(uint8_t* p, Bgra c) {
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
    p[3] = c.alpha;
}

} // namespace decoder
