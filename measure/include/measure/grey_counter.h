// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Differential box counting (Sarkar and Chaudhuri, 1994) on a grey picture: the picture
// is a surface over its pixels, the grey value its height, covered by boxes of s x s
// pixels and s G / M grey levels.
//
// For an M x M picture of G grey levels, a box of side s has the height h = s G / M, so
// that the grey axis is scaled like the picture's sides. Over each s x s cell of the grid
// the least and greatest grey value fall in the k-th and l-th box of the column above it
// (k = floor(min / h) + 1, l = floor(max / h) + 1), and the cell needs n = l - k + 1
// boxes; N(s) is the sum of n over the cells. This is the method as published, with its
// boxes counted from grey 0 (floor, not ceiling: a cell whose values lie in one box counts
// 1, never 0). A picture that is not square takes M as its longer side, and the grid's
// cells at the right and bottom edges, cut short by the picture, count over the pixels
// they hold, as the box counts of binary pictures do. Every sum is exact: floor(v / h) is
// floor(v M / (s G)) in integers.

#include <measure/grey_image.h>
#include <measure/series.h>

#include <cstdint>
#include <vector>

namespace measure {

/// N(side) of the picture at one whole side (at least 1), counted straight from its
/// pixels. Throws std::invalid_argument for a side below 1.
int64_t greyBoxCount(const GreyImage& image, int64_t side);

/// The series at sides eps, 2 eps, 4 eps, ... (eps whole, at least 1) until one box
/// holds the picture: the cells' least and greatest values at each side from the four
/// cells of the side before, so the picture is read once. Each pass's count is
/// greyBoxCount's at its side (boxes, meanBoxes and engineBoxes alike). Throws
/// std::invalid_argument for an eps below 1, std::bad_alloc.
std::vector<PassCount> countGreySeries(const GreyImage& image, int64_t eps);

} // namespace measure
