#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include <analysis/line_fit.h>
#include <analysis/report_passes.h>
#include <analysis/scaling_range.h>

class LocalSlopesView;
class QChart;
class QChartView;
class QHBoxLayout;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QSpinBox;
class QValueAxis;

/// The "Wykres log-log" window: the passes of the engine's last report as points
/// (x = -ln eps, y = ln N), the engine's line over all passes, and a line over the scaling range,
/// which starts at the automatic choice and which the user can move with two spin boxes.
class PlotWindow : public QWidget {
    Q_OBJECT

  public:
    explicit PlotWindow(QWidget* parent = nullptr);

    /// Shows the passes of a report (the lines the engine wrote). Reports with fewer than two
    /// pass lines leave the window as it is and return false.
    bool setReport(const QStringList& reportLines);
    /// Moves the scaling range to passes first..last (indices into the series); clamped to the
    /// series, at least two passes.
    void setRange(int first, int last);

    const std::vector<analysis::Pass>& passes() const { return m_passes; }
    analysis::PassRange range() const { return m_range; }
    analysis::LineFit rangeFit() const { return m_rangeFit; }
    /// The plotted points: the chart owns its series, so they are not children of the window.
    const QScatterSeries* inRangeSeries() const { return m_inRange; }
    const QScatterSeries* outsideSeries() const { return m_outside; }

    /// Write the plot or the series; false when the file cannot be written.
    bool savePng(const QString& path);
    bool saveSvg(const QString& path);
    bool saveCsv(const QString& path) const;

  private:
    QChart* createChart();
    QHBoxLayout* createRangeControls();
    QHBoxLayout* createSaveButtons();
    void rangeEdited();
    void useAutomaticRange();
    void refresh();
    void askAndSave(const QString& filter, const QString& suffix,
                    const std::function<bool(const QString&)>& save);

    std::vector<analysis::Pass> m_passes;
    analysis::PassRange m_range;
    analysis::LineFit m_engineFit;
    analysis::LineFit m_rangeFit;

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
    LocalSlopesView* m_slopes;
};
