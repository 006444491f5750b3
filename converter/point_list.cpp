// SPDX-License-Identifier: GPL-2.0-or-later
#include <converter/picture_points.h>

#include "point_list_access.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace converter {

namespace {

// Storage for n points, left unset: every caller copies or writes the points it keeps.
std::unique_ptr<PixelPoint[]> allocatePoints(size_t n) {
    // Zero points need no storage, so an empty list holds a null pointer with capacity 0.
    return n == 0 ? nullptr : std::make_unique_for_overwrite<PixelPoint[]>(n);
}

} // namespace

PointList::PointList(std::initializer_list<PixelPoint> points)
    : m_points(allocatePoints(points.size())), m_size(points.size()), m_capacity(points.size()) {
    std::copy(points.begin(), points.end(), m_points.get());
}

PointList::PointList(size_t count, const PixelPoint& point)
    : m_points(allocatePoints(count)), m_size(count), m_capacity(count) {
    std::fill_n(m_points.get(), count, point);
}

// Capacity becomes the other list's size, so its spare room is not copied.
PointList::PointList(const PointList& other)
    : m_points(allocatePoints(other.m_size)), m_size(other.m_size), m_capacity(other.m_size) {
    std::copy(other.begin(), other.end(), m_points.get());
}

// Zeroing both counts keeps them in step with the pointer, now null, so the source can be filled
// again.
PointList::PointList(PointList&& other) noexcept
    : m_points(std::move(other.m_points)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

PointList& PointList::operator=(const PointList& other) {
    if (this != &other) {
        // Allocation can throw only here, before this list changes; the old storage is freed with
        // copy.
        PointList copy(other);
        swap(copy);
    }
    return *this;
}

PointList& PointList::operator=(PointList&& other) noexcept {
    // Moving through a temporary keeps the points even on self-move: they go out and are swapped
    // back.
    PointList taken(std::move(other));
    swap(taken);
    return *this;
}

void PointList::reserve(size_t n) {
    if (n <= m_capacity) {
        return;
    }
    // Allocate before touching any member, so std::bad_alloc leaves the list intact.
    std::unique_ptr<PixelPoint[]> grown = allocatePoints(n);
    std::copy(begin(), end(), grown.get());
    m_points = std::move(grown);
    m_capacity = n;
}

void PointList::push_back(const PixelPoint& point) {
    if (m_size == m_capacity) {
        // Capacity runs 0, 16, 32, 64, so repeated appends copy few points; the minimum gets an
        // empty list started.
        reserve(std::max<size_t>(16, m_capacity * 2));
    }
    m_points[m_size++] = point;
}

void PointList::swap(PointList& other) noexcept {
    std::swap(m_points, other.m_points);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
}

bool operator==(const PointList& a, const PointList& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void PointListAccess::resizeForOverwrite(PointList& list, size_t n) {
    // Reserve first: it may throw, and it copies m_size points, which must still be the old count.
    list.reserve(n);
    list.m_size = n;
}

} // namespace converter
