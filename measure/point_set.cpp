// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/point_set.h>

#include "point_reader.h"

namespace measure {

PointSet::PointSet(std::istream& in) {
    detail::PointReader reader;
    reader.read(in);
    columnCount = reader.columns();
    rows = reader.takeRows();
    computeMinimum();
}

PointSet::PointSet(std::string_view text) {
    detail::PointReader reader;
    reader.read(text);
    columnCount = reader.columns();
    rows = reader.takeRows();
    computeMinimum();
}

// Scans the rows once: the counter keeps each coordinate's bounds for every count, and
// its minimum is the set's.
void PointSet::computeMinimum() {
    m_counter = std::make_unique<PointCounter>(PointTable(rows));
    minimum = m_counter->minimum();
    minimum.resize(columnCount, 0.0);
}

int64_t PointSet::boxCountAt(double eps, CountScratch& scratch) const {
    if (rows.size() == 0) {
        return 0;
    }
    return m_counter->count(eps, minimum, scratch).boxes;
}

} // namespace measure
