// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Under the log-log plot: the local slope of every step between neighbouring passes, with
// the scaling range marked and the estimate's interval as a band, so that a plateau (or
// its absence) shows at a glance instead of one number.

#include <QChartView>

#include <span>

#include <measure/scaling_estimate.h>
#include <measure/series_fit.h>

class QLineSeries;
class QScatterSeries;
class QValueAxis;

class LocalSlopesView : public QChartView {
    Q_OBJECT

  public:
    explicit LocalSlopesView(QWidget* parent = nullptr);

    /// Shows the steps of passes: a step lies in the range when both its passes do. The
    /// estimate's slope and interval are drawn across the range's steps; a NaN draws nothing.
    void setSeries(std::span<const measure::SideCount> passes, const measure::ScalingEstimate& estimate);

    const QScatterSeries* inRangeSteps() const { return m_inRange; }
    const QScatterSeries* outsideSteps() const { return m_outside; }

  private:
    QScatterSeries* m_inRange;
    QScatterSeries* m_outside;
    QLineSeries* m_slope;
    QLineSeries* m_low;
    QLineSeries* m_high;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
};
