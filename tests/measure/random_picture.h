// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A random mask for the measure tests, with its set pixels as a list of points.

#include <measure/bit_mask.h>
#include <testkit/point_counts.h>

#include <cstdint>
#include <random>
#include <vector>

struct RandomPicture {
    measure::BitMask mask;
    std::vector<testkit::PixelCoord> pixels;
};

/// width x height pixels, each set with probability density (seeded), none within margin of
/// the edge.
inline RandomPicture randomPicture(int32_t width, int32_t height, double density, unsigned seed,
                                   int32_t margin = 0) {
    RandomPicture p{measure::BitMask(width, height), {}};
    std::mt19937 random(seed);
    std::bernoulli_distribution on(density);
    for (int32_t y = margin; y < height - margin; ++y) {
        for (int32_t x = margin; x < width - margin; ++x) {
            if (on(random)) {
                p.mask.set(x, y);
                p.pixels.push_back({x, y});
            }
        }
    }
    return p;
}
