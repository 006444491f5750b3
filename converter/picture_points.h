#pragma once
// The points of a picture: every pixel that is not pure white.

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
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

/// An allocator whose value-initialisation (as in resize) leaves trivial elements
/// uninitialised. The scan sizes the list once and then writes every new point; zeroing
/// 16 million points first would cost a whole extra pass over 128 MB.
template <class T> struct DefaultInitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = DefaultInitAllocator<U>; };
    DefaultInitAllocator() noexcept = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// The points of the last picture loaded, in the order they were appended.
using PointList = std::vector<PixelPoint, DefaultInitAllocator<PixelPoint>>;

/// Appends the non-white pixels of picture to points in row-major order: row 0 first,
/// each row left to right. A pixel is white when its blue, green and red bytes are all
/// 255; alpha is never read.
void appendPicturePoints(const decoder::Picture& picture, PointList& points);

/// Decodes the picture at path and replaces the contents of points with its non-white
/// pixels. Throws CTextException when the picture cannot be decoded, and std::bad_alloc
/// when memory runs out while collecting; in both cases points is left as it was.
void LoadPicturePoints(const std::string& path, PointList& points);
