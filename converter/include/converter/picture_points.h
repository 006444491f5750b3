// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The points of a picture: every pixel that is not pure white.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace decoder {
struct Picture;
}

namespace converter {

/// One non-white pixel: its column (0 = left) and row (0 = top).
struct PixelPoint {
    int32_t x;
    int32_t y;

    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

/// The points of the last picture loaded, in the order they were appended: a growable
/// array of PixelPoint. Copies are deep; moves and swaps exchange the storage.
class PointList {
  public:
    using value_type = PixelPoint;
    using iterator = PixelPoint*;
    using const_iterator = const PixelPoint*;

    PointList() noexcept = default;
    PointList(std::initializer_list<PixelPoint> points);
    /// count copies of point.
    PointList(size_t count, const PixelPoint& point);
    PointList(const PointList& other);
    PointList(PointList&& other) noexcept;
    PointList& operator=(const PointList& other);
    PointList& operator=(PointList&& other) noexcept;
    ~PointList() = default;

    size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    size_t capacity() const noexcept { return m_capacity; }

    PixelPoint* data() noexcept { return m_points.get(); }
    const PixelPoint* data() const noexcept { return m_points.get(); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + m_size; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + m_size; }
    PixelPoint& operator[](size_t i) noexcept { return m_points[i]; }
    const PixelPoint& operator[](size_t i) const noexcept { return m_points[i]; }

    /// Makes room for n points in all; never shrinks. Throws std::bad_alloc, leaving the
    /// list as it was.
    void reserve(size_t n);
    /// Appends one point. Throws std::bad_alloc, leaving the list as it was.
    void push_back(const PixelPoint& point);
    void clear() noexcept { m_size = 0; }
    void swap(PointList& other) noexcept;

    friend bool operator==(const PointList& a, const PointList& b) noexcept;

  private:
    // The picture scan sizes the list and then writes every point itself.
    friend struct PointListAccess;

    std::unique_ptr<PixelPoint[]> m_points;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

/// Appends the non-white pixels of picture to points in row-major order: row 0 first,
/// each row left to right. A pixel is white when its blue, green and red bytes are all
/// 255; alpha is never read. Throws std::bad_alloc, leaving points as it was.
void appendPicturePoints(const decoder::Picture& picture, PointList& points);

/// Decodes the picture at path and replaces the contents of points with its non-white
/// pixels. Throws CTextException when the picture cannot be decoded, and std::bad_alloc
/// when memory runs out while collecting; in both cases points is left as it was.
/// A picture whose load could need more than the machine's physical memory (4 bytes a
/// pixel for the picture and 8 for a point per pixel) is refused before it is
/// allocated: CTextException (decoder::kErrorTooLarge) naming its size and that memory.
void LoadPicturePoints(const std::string& path, PointList& points);
/// As above with the memory budget given in bytes (0: none) instead of the machine's.
void LoadPicturePoints(const std::string& path, PointList& points, uint64_t memoryBudget);

/// What one point costs a load at most: a pixel's slot in the point list.
inline constexpr uint64_t kPointBytesPerPixel = sizeof(PixelPoint);

} // namespace converter
