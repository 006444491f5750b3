// SPDX-License-Identifier: GPL-2.0-or-later
#include <engine/point_set.h>

#include "point_reader.h"
#include <measure/series_fit.h>

namespace engine {

// Loads rows through a PointReader and counts occupied boxes over them with one BoxCounter per
// set. Both constructors fill rows and columnCount before computeMinimum, which builds the counter
// and minimum that boxCountAt needs. countBoxes passes its count on to takeCount, while dimension
// fits whatever the two series hold.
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
    m_counter = std::make_unique<BoxCounter>(PointTable(rows));
    minimum = m_counter->minimum();
    // Leaves exactly columnCount entries, cutting extra ones or padding with 0.0.
    minimum.resize(columnCount, 0.0);
}

void PointSet::countBoxes() {
    CountScratch scratch;
    takeCount(boxCountAt(epsilon, scratch));
}

void PointSet::takeCount(int64_t count) {
    boxCount = count;
    logBoxCount = measure::extendedLog(static_cast<double>(count));
    // Uses the current epsilon, so it must not change between the count and this call.
    negLogEpsilon = -measure::extendedLog(epsilon);
}

int64_t PointSet::boxCountAt(double eps, CountScratch& scratch) const {
    if (rows.size() == 0) {
        return 0;
    }
    return m_counter->count(eps, minimum, scratch).boxes;
}

double PointSet::dimension() const {
    return measure::fitLine(negLogEpsilonSeries, logBoxCountSeries, measure::FitSums::Plain).slope;
}

} // namespace engine
