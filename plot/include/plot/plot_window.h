// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <analysis/report_passes.h>
#include <measure/line_fit.h>
#include <measure/measurement.h>
#include <measure/series_fit.h>

class LocalSlopesView;
class QCheckBox;
class QComboBox;
class QChart;
class QGroupBox;
class QChartView;
class QHBoxLayout;
class QLabel;
class QLineSeries;
class QPainter;
class QPushButton;
class QScatterSeries;
class QSpinBox;
class QTimer;
class QValueAxis;

namespace plot_detail {
class BackgroundMeasure;
class PreviewView;
struct MaskPreview;
} // namespace plot_detail

/// The "Wykres log-log" window: the passes of a file as points (x = -ln eps, y = ln N), the
/// engine's line over all passes, and a line over the scaling range, which starts at the
/// automatic choice and which the user can move with two spin boxes. The window's title and
/// the chart name the file and the starting epsilon.
///
/// The passes come from the engine's report (setReport), and then from the window's own
/// measurement of the point file (measure, setMeasurement): boxdim's, so that the automatic
/// range, the estimate (with exact self-similarity) and its interval are boxdim's for that
/// file and epsilon to the last digit. A range moved by hand is fitted here
/// (::measure::estimateOver).
class PlotWindow : public QWidget {
    Q_OBJECT

  public:
    explicit PlotWindow(QWidget* parent = nullptr);
    ~PlotWindow() override;

    /// Shows the passes of a report (the lines the engine wrote) of the file `source` (empty:
    /// the file the report's first line names). A report with fewer than two pass lines
    /// clears the window as clearReport() does and returns false. Stops a measurement.
    bool setReport(const QStringList& reportLines, const QString& source = {});
    /// Measures pointFile at epsilon eps (the engine's, which boxdim takes as --eps) with
    /// measureOptions(eps), on a thread of its own; the window keeps what it shows until
    /// then and says that it measures. When the measurement ends, setMeasurement shows it;
    /// a failed one is told, and the report stays. A later measure, setReport, clearReport,
    /// closing the window or its destruction stops it (measurementEnded is not emitted).
    void measure(const QString& pointFile, double eps);
    /// For a picture: measures the picture itself (boxdim's options, --picture, at eps) by
    /// the pixel rule chosen in the window, which starts at the converter's "not white" (the
    /// rule of pointFile, the points the engine read), and shows beside the plot which pixels
    /// count (a preview scaled to fit) and their share, with a warning above kMostCountedShare.
    /// Choosing another rule measures again, on the measurement's thread. A metafile, which
    /// this process does not decode (its player may not share a process with Qt Charts), is
    /// measured from pointFile as measure() does, and the panel says why.
    void measurePicture(const QString& picture, const QString& pointFile, double eps);
    /// The pixel rule chosen in the window; setting it sets its controls, and measures the
    /// picture again at once when one is shown (an edit in the panel, a moment after the
    /// last edit).
    ::measure::PixelChoice pixelChoice() const;
    void setPixelChoice(const ::measure::PixelChoice& choice);
    /// The picture whose pixels are shown (empty: none, the panel is hidden).
    QString picture() const { return m_picture; }
    /// The preview shown (null while none) and the share of the picture's pixels that
    /// count (NaN while none).
    QImage maskPreview() const { return m_previewImage; }
    double countedShare() const { return m_countedShare; }
    /// Above this share of counted pixels the panel warns that nearly everything counts.
    static constexpr double kMostCountedShare = 0.9;

    /// The window's size when it was last closed or destroyed after being shown (QSettings,
    /// organisation "minkowski-tools", application "dimform"); invalid when none is kept.
    static QSize rememberedSize();

    /// Shows a measurement of the file `source` (empty: the measured file), its automatic
    /// range chosen. One that failed or has no range leaves the plot as it is, says why,
    /// and returns false.
    bool setMeasurement(const ::measure::Measurement& measurement, const QString& source = {});
    /// True while measure's measurement runs, or one of a rule edited in the panel waits.
    bool isMeasuring() const;
    /// Empties the chart (no points, no lines, no legend), says so on it with why (empty:
    /// the last run gave fewer than two passes), and disables the exports. Stops a
    /// measurement.
    void clearReport(const QString& why = {});
    /// A new run has started: the plot stays, titled as the previous result, and cannot be
    /// exported until the next setReport or clearReport. Stops a measurement.
    void markPrevious();
    /// True between markPrevious and the next setReport or clearReport.
    bool isPrevious() const { return m_previous; }
    /// Moves the scaling range to passes first..last (indices into the series); clamped to the
    /// series, at least two passes.
    void setRange(int first, int last);

    /// boxdim's options for one point file at epsilon eps: its defaults, as boxdim FILE
    /// --eps eps takes them (boxdim/app.cpp), the file read as points.
    static ::measure::MeasureOptions measureOptions(double eps);

    const std::vector<analysis::Pass>& passes() const { return m_passes; }
    ::measure::PassRange range() const { return m_range; }
    /// The least-squares line over the range (drawn, unless the estimate is another slope).
    ::measure::LineFit rangeFit() const { return m_rangeFit; }
    /// The estimate shown for the range: the measurement's own over its automatic range,
    /// else the window's fit (slope: the least-squares slope, median and interval of
    /// ::measure::estimateOver).
    ::measure::RangeFit estimate() const { return m_estimate; }
    /// The measurement shown, when the passes are one's.
    const std::optional<::measure::Measurement>& measurement() const { return m_measurement; }
    /// The plotted points: the chart owns its series, so they are not children of the window.
    const QScatterSeries* inRangeSeries() const { return m_inRange; }
    const QScatterSeries* outsideSeries() const { return m_outside; }

    /// The file and epsilon of the plotted report, for titles (empty when there is none).
    QString source() const { return m_source; }
    /// The lines written on the exported pictures under the chart: the file, epsilon, both
    /// slopes, R², the interval and the range. Empty when nothing is plotted.
    QStringList provenanceLines() const;

    /// Write the plot with its provenance lines, or the series; false when the file cannot be
    /// written (saveError() says why) or nothing is plotted. The file is written beside its
    /// target and renamed over it when whole (platform::AtomicFile): a failed export leaves
    /// no part of a file and an older one as it was. size: the picture in pixels; empty
    /// means the size chosen in the window, else twice the chart's size on screen. SVG takes
    /// it in points.
    bool savePng(const QString& path, QSize size = {});
    bool saveSvg(const QString& path, QSize size = {});
    /// The series as CSV, after lines starting with "# " that carry the provenance.
    bool saveCsv(const QString& path) const;
    /// The file an export dialog suggests: `<file>-loglog<suffix>` beside the plotted file
    /// (suffix ".png", ".svg" or ".csv"); in the working folder when the file has no folder.
    QString suggestedExportPath(const QString& suffix) const;
    /// Why the last export failed (the system's reason); empty after one that succeeded.
    QString saveError() const { return m_saveError; }

  signals:
    /// measure's measurement has ended and is shown, or its failure told.
    void measurementEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QChart* createChart();
    QHBoxLayout* createRangeControls();
    QHBoxLayout* createSaveButtons();
    QGroupBox* createPicturePanel();
    void measurePictureNow();
    void pictureMeasured(const ::measure::Measurement& measurement, const plot_detail::MaskPreview* preview,
                         const QString& previewError, const QString& source);
    void forgetPicture();
    void clearPlot(const QString& why);
    void pixelRuleEdited();
    void rememberSize() const;
    void showPasses(std::vector<analysis::Pass> passes, const QString& source);
    void measured(const ::measure::Measurement& measurement, const QString& source);
    void stopMeasuring(const QString& why);
    void rangeEdited();
    void useAutomaticRange();
    void refresh();
    std::pair<double, double> plotPoints();
    void updateFits(double x0, double x1);
    void showNumbers();
    const ::measure::SelfSimilarity* selfSimilarShown() const;
    ::measure::LineFit drawnRangeLine() const;
    bool writeExport(const QString& path, const QByteArray& bytes) const;
    QSize exportSize(QSize requested) const;
    QSize exportLayoutSize(QSize pixels) const;
    void paintExport(QPainter& painter, QSize logicalSize);
    void askAndSave(const QString& filter, const QString& suffix,
                    const std::function<bool(const QString&)>& save);

    std::vector<analysis::Pass> m_passes;
    std::vector<::measure::SideCount> m_counts; // m_passes' (eps, N), for the fits
    ::measure::PassRange m_range;
    ::measure::LineFit m_engineFit;
    ::measure::LineFit m_rangeFit;
    ::measure::RangeFit m_estimate;
    std::optional<::measure::Measurement> m_measurement; // when the passes are its
    QString m_source;                                    // the file as given
    mutable QString m_saveError;
    plot_detail::BackgroundMeasure* m_measure;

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
    QLabel* m_measureLabel; // what the numbers come from: the report, or the measurement
    QSpinBox* m_exportWidth;
    QSpinBox* m_exportHeight;
    QList<QWidget*> m_reportControls; // enabled only while something current is plotted
    bool m_previous = false;          // the plot is the result before the run going on
    bool m_shown = false;             // shown once: its size is worth keeping
    LocalSlopesView* m_slopes;

    // The picture measured, and the panel of its counted pixels.
    QString m_picture;
    double m_pictureEps = 0.0;
    QImage m_previewImage;
    double m_countedShare;
    QGroupBox* m_picturePanel;
    plot_detail::PreviewView* m_previewView;
    QComboBox* m_ruleBox;
    QSpinBox* m_thresholdBox;
    QCheckBox* m_invertBox;
    QLabel* m_shareLabel;
    QLabel* m_shareWarning;
    QTimer* m_ruleEdit; // a rule edited in the panel is measured when the edits pause
};
