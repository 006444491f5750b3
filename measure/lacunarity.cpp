// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/lacunarity.h>

#include <algorithm>
#include <limits>

namespace measure {

std::vector<LacunarityPoint> lacunarity(const BitMask& mask) {
    const int32_t w = mask.width(), h = mask.height();
    std::vector<LacunarityPoint> result;
    if (w <= 0 || h <= 0) {
        return result;
    }
    // sat[(y)(w+1) + x] = set pixels in rows < y and columns < x.
    const auto stride = static_cast<size_t>(w) + 1;
    std::vector<int64_t> sat(stride * (static_cast<size_t>(h) + 1), 0);
    for (int32_t y = 0; y < h; ++y) {
        int64_t inRow = 0;
        for (int32_t x = 0; x < w; ++x) {
            inRow += mask.at(x, y) ? 1 : 0;
            sat[(static_cast<size_t>(y) + 1) * stride + static_cast<size_t>(x) + 1] =
                sat[static_cast<size_t>(y) * stride + static_cast<size_t>(x) + 1] + inRow;
        }
    }
    for (int32_t r = 1; r <= std::min(w, h); r *= 2) {
        double sum = 0, sumSquares = 0;
        for (int32_t y = 0; y + r <= h; ++y) {
            const int64_t* top = sat.data() + static_cast<size_t>(y) * stride;
            const int64_t* bottom = sat.data() + (static_cast<size_t>(y) + static_cast<size_t>(r)) * stride;
            for (int32_t x = 0; x + r <= w; ++x) {
                const auto m = static_cast<double>(bottom[x + r] - bottom[x] - top[x + r] + top[x]);
                sum += m;
                sumSquares += m * m;
            }
        }
        const double positions = static_cast<double>(w - r + 1) * static_cast<double>(h - r + 1);
        const double mean = sum / positions;
        result.push_back({r, sum > 0 ? (sumSquares / positions) / (mean * mean)
                                     : std::numeric_limits<double>::quiet_NaN()});
        if (r > std::numeric_limits<int32_t>::max() / 2) {
            break;
        }
    }
    return result;
}

} // namespace measure
