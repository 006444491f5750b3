// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include <analysis/report_passes.h>
#include <measure/line_fit.h>
#include <measure/series_fit.h>

class LocalSlopesView;
class QChart;
class QChartView;
class QHBoxLayout;
class QLabel;
class QLineSeries;
class QPainter;
class QPushButton;
class QScatterSeries;
class QSpinBox;
class QValueAxis;

/// The "Wykres log-log" window: the passes of the engine's last report as points
/// (x = -ln eps, y = ln N), the engine's line over all passes, and a line over the scaling range,
/// which starts at the automatic choice and which the user can move with two spin boxes.
/// The window's title and the chart name the file and the starting epsilon.
class PlotWindow : public QWidget {
    Q_OBJECT

  public:
    explicit PlotWindow(QWidget* parent = nullptr);

    /// Shows the passes of a report (the lines the engine wrote) of the file `source` (empty:
    /// the file the report's first line names). A report with fewer than two pass lines
    /// clears the window as clearReport() does and returns false.
    bool setReport(const QStringList& reportLines, const QString& source = {});
    /// Empties the chart, says so on it, and disables the exports.
    void clearReport();
    /// Moves the scaling range to passes first..last (indices into the series); clamped to the
    /// series, at least two passes.
    void setRange(int first, int last);

    const std::vector<analysis::Pass>& passes() const { return m_passes; }
    measure::PassRange range() const { return m_range; }
    measure::LineFit rangeFit() const { return m_rangeFit; }
    /// The plotted points: the chart owns its series, so they are not children of the window.
    const QScatterSeries* inRangeSeries() const { return m_inRange; }
    const QScatterSeries* outsideSeries() const { return m_outside; }

    /// The file and epsilon of the plotted report, for titles (empty when there is none).
    QString source() const { return m_source; }
    /// The lines written on the exported pictures under the chart: the file, epsilon, both
    /// slopes, R², the interval and the range. Empty when nothing is plotted.
    QStringList provenanceLines() const;

    /// Write the plot with its provenance lines, or the series; false when the file cannot be
    /// written or nothing is plotted. size: the picture in pixels; empty means the size
    /// chosen in the window, else twice the chart's size on screen. SVG takes it in points.
    bool savePng(const QString& path, QSize size = {});
    bool saveSvg(const QString& path, QSize size = {});
    /// The series as CSV, after lines starting with "# " that carry the provenance.
    bool saveCsv(const QString& path) const;

  private:
    QChart* createChart();
    QHBoxLayout* createRangeControls();
    QHBoxLayout* createSaveButtons();
    void rangeEdited();
    void useAutomaticRange();
    void refresh();
    QSize exportSize(QSize requested) const;
    void paintExport(QPainter& painter, QSize logicalSize);
    void askAndSave(const QString& filter, const QString& suffix,
                    const std::function<bool(const QString&)>& save);

    std::vector<analysis::Pass> m_passes;
    std::vector<measure::SideCount> m_counts; // m_passes' (eps, N), for the fits
    measure::PassRange m_range;
    measure::LineFit m_engineFit;
    measure::LineFit m_rangeFit;
    QString m_source; // the file as given

    QChartView* m_view;
    QScatterSeries* m_inRange;
    QScatterSeries* m_outside;
    QLineSeries* m_engineLine;
    QLineSeries* m_rangeLine;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QSpinBox* m_first;
    QSpinBox* m_last;
    QLabel* m_engineLabel;
    QLabel* m_rangeLabel;
    QSpinBox* m_exportWidth;
    QSpinBox* m_exportHeight;
    QList<QWidget*> m_reportControls; // enabled only while something is plotted
    LocalSlopesView* m_slopes;
};
