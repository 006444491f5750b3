// SPDX-License-Identifier: GPL-2.0-or-later
#include <plot/local_slopes.h>

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include <measure/series_fit.h>

#include "axis_ticks.h"

namespace {

QLineSeries* bandLine(const QString& objectName, const QPen& pen) {
    auto* line = new QLineSeries;
    line->setObjectName(objectName);
    line->setPen(pen);
    return line;
}

// Clears first, so a line from an earlier call disappears when the new value is NaN. The x checks
// matter too: with no step in the range, x0 and x1 arrive as infinities and the line stays empty.
void horizontal(QLineSeries* line, double y, double x0, double x1) {
    line->clear();
    if (std::isfinite(y) && std::isfinite(x0) && std::isfinite(x1)) {
        line->append(x0, y);
        line->append(x1, y);
    }
}

} // namespace

LocalSlopesView::LocalSlopesView(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("localSlopes"));
    setRenderHint(QPainter::Antialiasing);
    setMinimumHeight(220);
    auto* chart = new QChart;
    // No title: the y axis names the values, and the height goes to the plot.
    chart->setMargins(QMargins(4, 4, 4, 0));
    // Tick labels with the locale's decimal separator, as the plot's.
    chart->setLocalizeNumbers(true);
    m_inRange = new QScatterSeries;
    m_inRange->setObjectName(QStringLiteral("inRangeSteps"));
    m_inRange->setName(tr("Krok w zakresie"));
    m_inRange->setMarkerSize(8);
    m_inRange->setColor(QColor(0x1f, 0x5f, 0xbf));
    m_outside = new QScatterSeries;
    m_outside->setObjectName(QStringLiteral("outsideSteps"));
    m_outside->setName(tr("Krok poza zakresem"));
    m_outside->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    m_outside->setMarkerSize(7);
    m_outside->setColor(QColor(0xb0, 0xb0, 0xb0));
    // The estimate solid and red, its interval dashed and orange: told apart in the legend
    // too, where each line shows its own pen.
    m_slope = bandLine(QStringLiteral("estimateLine"), QPen(QColor(0xc0, 0x30, 0x20), 2));
    m_slope->setName(tr("Oszacowanie"));
    const QPen intervalPen(QColor(0xe0, 0x8a, 0x00), 1.5, Qt::DashLine);
    m_low = bandLine(QStringLiteral("intervalLow"), intervalPen);
    m_low->setName(tr("Przedział"));
    m_high = bandLine(QStringLiteral("intervalHigh"), intervalPen);
    m_axisX = plot_detail::createAxis(QStringLiteral("−ln eps"));
    m_axisY = plot_detail::createAxis(tr("nachylenie"));
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    for (QAbstractSeries* s :
         {static_cast<QAbstractSeries*>(m_low), static_cast<QAbstractSeries*>(m_high),
          static_cast<QAbstractSeries*>(m_slope), static_cast<QAbstractSeries*>(m_outside),
          static_cast<QAbstractSeries*>(m_inRange)}) {
        chart->addSeries(s);
        s->attachAxis(m_axisX);
        s->attachAxis(m_axisY);
    }
    // Under the panel, as under the plot, where its names have the whole width; the
    // interval's upper line repeats the lower one's name: keep it out of the legend.
    if (chart->legend() != nullptr) {
        chart->legend()->setAlignment(Qt::AlignBottom);
        chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
        for (QLegendMarker* marker : chart->legend()->markers(m_high)) {
            marker->setVisible(false);
        }
    }
    // The view made a chart of its own when it was built; setChart lets go of it without
    // deleting it.
    QChart* made = this->chart();
    setChart(chart);
    delete made;
}

void LocalSlopesView::setSeries(std::span<const measure::SideCount> passes,
                                const measure::ScalingEstimate& estimate) {
    m_inRange->clear();
    m_outside->clear();
    double xMin = INFINITY, xMax = -INFINITY, yMin = INFINITY, yMax = -INFINITY;
    double rangeX0 = INFINITY, rangeX1 = -INFINITY;
    for (std::size_t i = 0; i + 1 < passes.size(); ++i) {
        // Each step at the middle of its two passes' x.
        const double x = (passes[i].x() + passes[i + 1].x()) / 2;
        const double s = measure::localSlope(passes, i);
        if (!std::isfinite(x) || !std::isfinite(s)) {
            continue;
        }
        const bool inside = i >= estimate.range.first && i + 1 <= estimate.range.last;
        (inside ? m_inRange : m_outside)->append(x, s);
        xMin = std::min(xMin, x);
        xMax = std::max(xMax, x);
        yMin = std::min(yMin, s);
        yMax = std::max(yMax, s);
        if (inside) {
            rangeX0 = std::min(rangeX0, x);
            rangeX1 = std::max(rangeX1, x);
        }
    }
    horizontal(m_slope, estimate.slope, rangeX0, rangeX1);
    horizontal(m_low, estimate.low, rangeX0, rangeX1);
    horizontal(m_high, estimate.high, rangeX0, rangeX1);
    for (const double y : {estimate.low, estimate.high}) {
        if (std::isfinite(y) && rangeX0 <= rangeX1) {
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    }
    if (!(xMin <= xMax)) {
        xMin = yMin = 0;
        xMax = yMax = 1;
    }
    const double padX = std::max(0.05 * (xMax - xMin), 0.1), padY = std::max(0.1 * (yMax - yMin), 0.05);
    chart()->setLocale(QLocale());
    plot_detail::setAxisRange(m_axisX, xMin - padX, xMax + padX);
    plot_detail::setAxisRange(m_axisY, yMin - padY, yMax + padY);
    // Names with nothing beside them would read as results.
    chart()->legend()->setVisible(m_inRange->count() + m_outside->count() > 0);
}
