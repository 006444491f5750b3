// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Gliding-box lacunarity of a bit mask.

#include <measure/bit_mask.h>

#include <cstdint>
#include <vector>

namespace measure {

/// Gliding-box lacunarity at one box size.
struct LacunarityPoint {
    int32_t size = 0;
    double lambda = 0.0;
};

/// Gliding-box lacunarity of a mask at box sizes 1, 2, 4, ... up to the smaller side of the
/// mask: for every position of an r x r box inside the picture, M = the set pixels in it,
/// and Lambda(r) = E[M^2] / E[M]^2 (NaN when no box holds a pixel). One summed-area table,
/// then one pass over the positions per size. A volume's boxes are cubes r x r x r at every
/// position inside it, up to its smallest side (a pass over the voxels per size and slice),
/// the sizes shared by up to `threads` threads, each summed as on one (the same digits).
std::vector<LacunarityPoint> lacunarity(const BitMask& mask, unsigned threads = 1);

} // namespace measure
