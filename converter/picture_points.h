#pragma once
// The points of a picture: every pixel that is not pure white.

#include <cstdint>
#include <string>
#include <vector>

namespace decoder {
struct Picture;
}

/// One non-white pixel: its column (0 = left) and row (0 = top).
struct PixelPoint {
    int32_t x;
    int32_t y;

    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

/// The points of the last picture loaded, in the order they were appended.
using PointList = std::vector<PixelPoint>;

/// Appends the non-white pixels of picture to points in row-major order: row 0 first,
/// each row left to right. A pixel is white when its blue, green and red bytes are all
/// 255; alpha is never read.
void appendPicturePoints(const decoder::Picture& picture, PointList& points);

/// Decodes the picture at path and replaces the contents of points with its non-white
/// pixels. Throws CTextException when the picture cannot be decoded, and std::bad_alloc
/// when memory runs out while collecting; in both cases points is left as it was.
void LoadPicturePoints(const std::string& path, PointList& points);
