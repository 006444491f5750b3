// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/snap.h>

#include <stdexcept>

namespace measure {

// Turns coordinates, stored row by row with one column per axis, into indices of grid boxes of the
// given side, counted from each column's origin.
void snapIndices(std::span<const double> values, std::span<const double> origin, double side,
                 std::span<int64_t> out) {
    const size_t columns = origin.size();
    // The columns == 0 test must precede the remainder, which would divide by zero; whole rows
    // keep i + c inside both spans.
    if (out.size() != values.size() || columns == 0 || values.size() % columns != 0) {
        throw std::invalid_argument("snap: the values, their origins and the indices do not match");
    }
    if (columns == 1) {
        const double o = origin[0];
        for (size_t i = 0; i < values.size(); ++i) {
            out[i] = snappedFloor((values[i] - o) / side, 10);
        }
        return;
    }
    for (size_t i = 0; i < values.size(); i += columns) {
        for (size_t c = 0; c < columns; ++c) {
            out[i + c] = snappedFloor((values[i + c] - origin[c]) / side, 10);
        }
    }
}

} // namespace measure
