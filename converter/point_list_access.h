// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The scan's own access to a PointList: sizing it without setting the new points.

#include <converter/picture_points.h>

#include <cstddef>

namespace converter {

struct PointListAccess {
    /// Sets the size of list to n, growing its storage to exactly n when it has less room.
    /// Points past the old size are left unset for the caller to write: zeroing 16 million
    /// points first would cost a whole extra pass over 128 MB. Throws std::bad_alloc,
    /// leaving the list as it was.
    static void resizeForOverwrite(PointList& list, size_t n);
};

} // namespace converter
