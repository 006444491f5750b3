// SPDX-License-Identifier: GPL-2.0-or-later
#include <plot/plot_window.h>

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QSettings>
#include <QShowEvent>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <analysis/series_csv.h>
#include <decoder/decoder.h>
#include <measure/scaling_estimate.h>
#include <platform/atomic_file.h>
#include <plot/local_slopes.h>

#include "axis_ticks.h"
#include "background_measure.h"
#include "mask_preview.h"

namespace {

using plot_detail::createAxis;
using plot_detail::setAxisRange;

// The numbers the window shows, with the locale's decimal separator as the epsilon field
// takes it; no group separators, which would read as two numbers.
QLocale shownLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString number(double value, int decimals = 4) {
    return std::isfinite(value) ? shownLocale().toString(value, 'f', decimals) : QStringLiteral("—");
}

// The epsilon as the engine prints it (six significant digits).
QString epsText(double eps) {
    return shownLocale().toString(eps, 'g', 6);
}

// The same for the CSV and the command lines shown, which keep the full stop.
QString plainEps(double eps) {
    return QString::number(eps, 'g', 6);
}

void setLine(QLineSeries* series, const ::measure::LineFit& fit, double x0, double x1) {
    series->clear();
    if (std::isfinite(fit.slope) && std::isfinite(fit.intercept)) {
        series->append(x0, fit.intercept + fit.slope * x0);
        series->append(x1, fit.intercept + fit.slope * x1);
    }
}

QScatterSeries* createPoints(const QString& name, const QString& objectName,
                             QScatterSeries::MarkerShape shape, qreal size, const QColor& colour) {
    auto* series = new QScatterSeries;
    series->setObjectName(objectName);
    series->setName(name);
    series->setMarkerShape(shape);
    series->setMarkerSize(size);
    series->setColor(colour);
    return series;
}

QLineSeries* createLine(const QString& objectName, const QPen& pen) {
    auto* series = new QLineSeries;
    series->setObjectName(objectName);
    series->setPen(pen);
    return series;
}

// Numbers for the CSV's provenance lines: the shortest text that reads back the same.
QString exact(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The measure library's estimators, a line each ("name: value (low-high) notes"); empty
// when none gave anything.
QString estimatesText(const ::measure::Measurement& measurement) {
    QString text;
    for (const ::measure::Estimate& e : measurement.estimates) {
        text += QStringLiteral("\n%1: %2").arg(QString::fromStdString(e.name), number(e.value));
        if (!std::isnan(e.low) || !std::isnan(e.high)) {
            text += QStringLiteral(" (%1–%2)").arg(number(e.low), number(e.high));
        }
        if (!e.notes.empty()) {
            text += QLatin1Char(' ') + QString::fromStdString(e.notes);
        }
    }
    return text;
}

QPushButton* createButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    return button;
}

QLabel* createResultLabel(const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

QString decodedPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// A measurement's passes as the window plots them; pass K is the engine's pass K.
std::vector<analysis::Pass> passesOf(const ::measure::Measurement& measurement) {
    std::vector<analysis::Pass> passes;
    passes.reserve(measurement.passes.size());
    for (const ::measure::PassCount& count : measurement.passes) {
        analysis::Pass pass;
        pass.number = static_cast<int>(passes.size());
        pass.boxes = count.boxes;
        pass.eps = count.eps;
        passes.push_back(pass);
    }
    return passes;
}

// boxdim's options for the pixel rule a picture was measured by (none for "not white").
QString ruleOptions(const ::measure::Measurement& measurement) {
    if (!measurement.picture)
        return {};
    const QString rule = QString::fromStdString(measurement.rule);
    QString options;
    if (rule.endsWith(QStringLiteral("(otsu)")))
        options += QStringLiteral(" --otsu");
    else if (measurement.threshold > 0)
        options += QStringLiteral(" --threshold %1").arg(measurement.threshold);
    if (rule.startsWith(QStringLiteral("not black")) || rule.startsWith(QStringLiteral("grey >=")))
        options += QStringLiteral(" --invert");
    return options;
}

// The settings the window keeps its size in.
QSettings settings() {
    return QSettings(QStringLiteral("minkowski-tools"), QStringLiteral("dimform"));
}
const QString kSizeKey = QStringLiteral("plotWindow/size");

// The converter's rule, by which dotgrab made the engine's points.
bool isConverterRule(const ::measure::PixelChoice& choice) {
    return choice.rule == ::measure::PixelRule::NotWhite && !choice.invert;
}

} // namespace

namespace plot_detail {

// The preview, scaled to fit with its shape kept: a small picture with its pixels sharp.
class PreviewView : public QWidget {
  public:
    PreviewView() {
        setObjectName(QStringLiteral("maskPreview"));
        setMinimumSize(200, 150);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    void setImage(const QImage& image, const QString& note) {
        m_image = image;
        m_note = note;
        update();
    }
    QSize sizeHint() const override { return {260, 260}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        if (m_image.isNull()) {
            painter.drawText(rect().adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap, m_note);
            return;
        }
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, fitted.width() < m_image.width());
        painter.drawImage(target, m_image);
    }

  private:
    QImage m_image;
    QString m_note;
};

} // namespace plot_detail

PlotWindow::PlotWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Wykres log-log"));
    setObjectName(QStringLiteral("plotWindow"));
    m_view = new QChartView(createChart());
    m_view->setObjectName(QStringLiteral("chartView"));
    m_view->setRenderHint(QPainter::Antialiasing);
    // A new title or emptied axes repaint the whole chart: a partial update left glyphs of
    // the old title and tick labels behind.
    m_view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    m_view->setCacheMode(QGraphicsView::CacheNone);
    m_view->setMinimumSize(560, 300);
    m_engineLabel = createResultLabel(QStringLiteral("engineLabel"));
    m_rangeLabel = createResultLabel(QStringLiteral("rangeLabel"));
    m_rangeLabel->setWordWrap(true);
    m_measureLabel = createResultLabel(QStringLiteral("measureLabel"));
    m_measureLabel->setWordWrap(true);
    m_measure = new plot_detail::BackgroundMeasure(this);
    m_ruleEdit = new QTimer(this);
    m_ruleEdit->setSingleShot(true);
    m_ruleEdit->setInterval(250);
    connect(m_ruleEdit, &QTimer::timeout, this, &PlotWindow::measurePictureNow);
    m_countedShare = std::numeric_limits<double>::quiet_NaN();

    // The widgets join the window, and its focus chain, in the order of this layout.
    auto* layout = new QVBoxLayout(this);
    // The picture's counted pixels beside the plot, where the eye goes first; the local
    // slopes under the plot get half its height, never less than a third of it.
    auto* charts = new QVBoxLayout;
    charts->addWidget(m_view, 2);
    m_slopes = new LocalSlopesView;
    charts->addWidget(m_slopes, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(charts, 1);
    top->addWidget(createPicturePanel());
    layout->addLayout(top, 1);
    layout->addWidget(m_engineLabel);
    layout->addWidget(m_rangeLabel);
    layout->addWidget(m_measureLabel);
    layout->addLayout(createRangeControls());
    layout->addLayout(createSaveButtons());
    refresh();
}

// The measurement's thread is asked to stop and waited for before anything it reports to goes.
PlotWindow::~PlotWindow() {
    delete m_measure;
    if (m_shown && isVisible()) {
        rememberSize();
    }
}

QSize PlotWindow::rememberedSize() {
    const QSize size = settings().value(kSizeKey).toSize();
    return size.isValid() && !size.isEmpty() ? size : QSize();
}

void PlotWindow::rememberSize() const {
    settings().setValue(kSizeKey, size());
}

void PlotWindow::showEvent(QShowEvent* event) {
    m_shown = true;
    QWidget::showEvent(event);
}

::measure::MeasureOptions PlotWindow::measureOptions(double eps) {
    ::measure::MeasureOptions options;
    options.reading = ::measure::Reading::Points;
    options.eps = eps;
    // One file has every core of boxdim's --jobs, whose default is their number.
    options.passThreads = std::max(1u, std::thread::hardware_concurrency());
    return options;
}

QChart* PlotWindow::createChart() {
    auto* chart = new QChart;
    chart->setTitle(tr("Wykres log-log"));
    m_inRange = createPoints(tr("W zakresie"), QStringLiteral("inRangeSeries"),
                             QScatterSeries::MarkerShapeCircle, 9, QColor(0x1f, 0x5f, 0xbf));
    m_outside = createPoints(tr("Poza zakresem"), QStringLiteral("outsideSeries"),
                             QScatterSeries::MarkerShapeRectangle, 8, QColor(0xb0, 0xb0, 0xb0));
    // Where the two lines coincide both stay visible: the range line is broad and pale, the
    // engine's line narrow, dark and dashed on top of it.
    m_engineLine =
        createLine(QStringLiteral("engineLine"), QPen(QColor(0x30, 0x30, 0x30), 1.5, Qt::DashLine));
    m_rangeLine = createLine(QStringLiteral("rangeLine"), QPen(QColor(0xe8, 0x80, 0x70), 5));
    // Added back to front: the lines are drawn under the points.
    for (QAbstractSeries* s :
         {static_cast<QAbstractSeries*>(m_rangeLine), static_cast<QAbstractSeries*>(m_engineLine),
          static_cast<QAbstractSeries*>(m_outside), static_cast<QAbstractSeries*>(m_inRange)})
        chart->addSeries(s);
    m_axisX = createAxis(QStringLiteral("−ln eps"));
    m_axisY = createAxis(QStringLiteral("ln N"));
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(m_axisX);
        s->attachAxis(m_axisY);
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    // Tick labels with the locale's decimal separator, as every other number here.
    chart->setLocalizeNumbers(true);
    return chart;
}

QHBoxLayout* PlotWindow::createRangeControls() {
    m_first = new QSpinBox;
    m_first->setObjectName(QStringLiteral("firstPass"));
    m_last = new QSpinBox;
    m_last->setObjectName(QStringLiteral("lastPass"));
    QPushButton* automatic = createButton(tr("Zakres automatyczny"), QStringLiteral("automaticRange"));
    // Either box leads to rangeEdited, which asks sender() which one moved. Changes made by
    // setRange itself are kept from coming back here by signal blockers.
    connect(m_first, &QSpinBox::valueChanged, this, &PlotWindow::rangeEdited);
    connect(m_last, &QSpinBox::valueChanged, this, &PlotWindow::rangeEdited);
    connect(automatic, &QPushButton::clicked, this, &PlotWindow::useAutomaticRange);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Pierwszy przebieg:")));
    controls->addWidget(m_first);
    controls->addWidget(new QLabel(tr("Ostatni przebieg:")));
    controls->addWidget(m_last);
    controls->addWidget(automatic);
    controls->addStretch();
    // refresh enables and disables whatever is in this list, so a new control that needs a plotted
    // report has to be added to it.
    m_reportControls << m_first << m_last << automatic;
    return controls;
}

QHBoxLayout* PlotWindow::createSaveButtons() {
    QPushButton* savePngButton = createButton(tr("Zapisz PNG..."), QStringLiteral("savePng"));
    QPushButton* saveSvgButton = createButton(tr("Zapisz SVG..."), QStringLiteral("saveSvg"));
    QPushButton* saveCsvButton = createButton(tr("Zapisz CSV..."), QStringLiteral("saveCsv"));
    connect(savePngButton, &QPushButton::clicked, this, [this] {
        askAndSave(tr("Obraz PNG (*.png)"), QStringLiteral(".png"),
                   [this](const QString& p) { return savePng(p); });
    });
    connect(saveSvgButton, &QPushButton::clicked, this, [this] {
        askAndSave(tr("Rysunek SVG (*.svg)"), QStringLiteral(".svg"),
                   [this](const QString& p) { return saveSvg(p); });
    });
    connect(saveCsvButton, &QPushButton::clicked, this, [this] {
        askAndSave(tr("Dane CSV (*.csv)"), QStringLiteral(".csv"),
                   [this](const QString& p) { return saveCsv(p); });
    });

    // The exported picture's size; at its lowest value, "auto", twice the chart on screen.
    const auto createSize = [](const QString& objectName) {
        auto* box = new QSpinBox;
        box->setObjectName(objectName);
        // The minimum doubles as the mark for "auto": 199 is shown as that word and exportSize
        // treats it as no choice, so real sizes start at 200.
        box->setRange(199, 20000);
        box->setSpecialValueText(tr("auto"));
        box->setSuffix(QStringLiteral(" px"));
        box->setValue(box->minimum());
        return box;
    };
    m_exportWidth = createSize(QStringLiteral("exportWidth"));
    m_exportHeight = createSize(QStringLiteral("exportHeight"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(tr("Rozmiar obrazu:")));
    buttons->addWidget(m_exportWidth);
    buttons->addWidget(new QLabel(QStringLiteral("×")));
    buttons->addWidget(m_exportHeight);
    buttons->addStretch();
    buttons->addWidget(savePngButton);
    buttons->addWidget(saveSvgButton);
    buttons->addWidget(saveCsvButton);
    m_reportControls << m_exportWidth << m_exportHeight << savePngButton << saveSvgButton << saveCsvButton;
    return buttons;
}

QGroupBox* PlotWindow::createPicturePanel() {
    m_picturePanel = new QGroupBox(tr("Które piksele się liczą"));
    m_picturePanel->setObjectName(QStringLiteral("picturePanel"));
    m_previewView = new plot_detail::PreviewView;
    m_ruleBox = new QComboBox;
    m_ruleBox->setObjectName(QStringLiteral("pixelRule"));
    // In the order of measure::PixelRule.
    m_ruleBox->addItems({tr("nie biały (jak dotgrab)"), tr("próg szarości T"), tr("próg Otsu")});
    m_thresholdBox = new QSpinBox;
    m_thresholdBox->setObjectName(QStringLiteral("threshold"));
    m_thresholdBox->setRange(1, 256);
    m_thresholdBox->setValue(::measure::PixelChoice{}.threshold);
    m_thresholdBox->setToolTip(tr("Liczą się piksele o szarości poniżej T (0–255)."));
    m_invertBox = new QCheckBox(tr("odwróć (jasne na ciemnym)"));
    m_invertBox->setObjectName(QStringLiteral("invertPixels"));
    m_shareLabel = createResultLabel(QStringLiteral("countedShare"));
    m_shareLabel->setWordWrap(true);
    m_shareWarning = new QLabel;
    m_shareWarning->setObjectName(QStringLiteral("countedWarning"));
    m_shareWarning->setWordWrap(true);
    m_shareWarning->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
    m_shareWarning->hide();
    connect(m_ruleBox, &QComboBox::currentIndexChanged, this, &PlotWindow::pixelRuleEdited);
    connect(m_thresholdBox, &QSpinBox::valueChanged, this, &PlotWindow::pixelRuleEdited);
    connect(m_invertBox, &QCheckBox::toggled, this, &PlotWindow::pixelRuleEdited);

    auto* rule = new QGridLayout;
    rule->addWidget(new QLabel(tr("Reguła:")), 0, 0);
    rule->addWidget(m_ruleBox, 0, 1);
    rule->addWidget(new QLabel(tr("Próg T:")), 1, 0);
    rule->addWidget(m_thresholdBox, 1, 1);
    rule->addWidget(m_invertBox, 2, 0, 1, 2);
    m_previewView->setToolTip(
        tr("Na czerwono: piksele, które się liczą; reszta obrazu w odcieniach szarości."));
    auto* caption = new QLabel(tr("Na czerwono: piksele, które się liczą."));
    caption->setWordWrap(true);
    auto* panel = new QVBoxLayout(m_picturePanel);
    panel->addWidget(m_previewView, 1);
    panel->addWidget(caption);
    panel->addLayout(rule);
    panel->addWidget(m_shareLabel);
    panel->addWidget(m_shareWarning);
    m_picturePanel->setFixedWidth(280);
    m_picturePanel->hide();
    return m_picturePanel;
}

::measure::PixelChoice PlotWindow::pixelChoice() const {
    ::measure::PixelChoice choice;
    choice.rule = static_cast<::measure::PixelRule>(std::max(0, m_ruleBox->currentIndex()));
    choice.threshold = m_thresholdBox->value();
    choice.invert = m_invertBox->isChecked();
    return choice;
}

void PlotWindow::setPixelChoice(const ::measure::PixelChoice& choice) {
    {
        const QSignalBlocker blockRule(m_ruleBox), blockThreshold(m_thresholdBox), blockInvert(m_invertBox);
        m_ruleBox->setCurrentIndex(static_cast<int>(choice.rule));
        m_thresholdBox->setValue(choice.threshold);
        m_invertBox->setChecked(choice.invert);
    }
    m_thresholdBox->setEnabled(choice.rule == ::measure::PixelRule::Threshold);
    if (!m_picture.isEmpty() && !m_previous) {
        measurePictureNow();
    }
}

void PlotWindow::pixelRuleEdited() {
    m_thresholdBox->setEnabled(m_ruleBox->currentIndex() ==
                               static_cast<int>(::measure::PixelRule::Threshold));
    // A threshold stepped through many values is measured once, at the last.
    if (!m_picture.isEmpty() && !m_previous) {
        m_ruleEdit->start();
    }
}

void PlotWindow::measurePicture(const QString& picture, const QString& pointFile, double eps) {
    forgetPicture();
    // The engine's points are dotgrab's, by the converter's rule: the picture starts there.
    {
        const QSignalBlocker blockRule(m_ruleBox), blockThreshold(m_thresholdBox), blockInvert(m_invertBox);
        m_ruleBox->setCurrentIndex(static_cast<int>(::measure::PixelRule::NotWhite));
        m_invertBox->setChecked(false);
    }
    m_thresholdBox->setEnabled(false);
    m_picturePanel->show();
    if (decoder::formatFromPath(QFile::encodeName(picture).toStdString()) != decoder::Format::Unknown) {
        measure(pointFile, eps);
        m_picturePanel->show();
        for (QWidget* control : {static_cast<QWidget*>(m_ruleBox), static_cast<QWidget*>(m_thresholdBox),
                                 static_cast<QWidget*>(m_invertBox)})
            control->setEnabled(false);
        m_previewView->setImage({}, tr("Metapliku (WMF, EMF) to okno nie odczytuje: liczy punkty, które "
                                       "zrobił z niego dotgrab (piksele nie białe)."));
        return;
    }
    m_picture = picture;
    m_pictureEps = eps;
    m_ruleBox->setEnabled(true);
    m_invertBox->setEnabled(true);
    measurePictureNow();
}

void PlotWindow::measurePictureNow() {
    stopMeasuring(QString());
    m_previewImage = QImage();
    m_countedShare = std::numeric_limits<double>::quiet_NaN();
    m_shareWarning->hide();
    if (!(std::isfinite(m_pictureEps) && m_pictureEps > 0)) {
        m_shareLabel->clear();
        m_previewView->setImage({}, QString());
        m_measureLabel->setText(tr("Bez pomiaru: epsilon %1 nie jest dodatnią liczbą skończoną. Liczby z "
                                   "raportu programu main.")
                                    .arg(epsText(m_pictureEps)));
        emit measurementEnded();
        return;
    }
    const QString source = m_source.isEmpty() ? m_picture : m_source;
    m_previewView->setImage({}, tr("Liczenie pikseli..."));
    m_shareLabel->setText(tr("Liczenie pikseli..."));
    m_measureLabel->setText(tr("Pomiar obrazu %1 trwa.").arg(fileName(m_picture)));
    ::measure::MeasureOptions options = measureOptions(m_pictureEps);
    options.reading = ::measure::Reading::Picture;
    options.pixels = pixelChoice();
    m_measure->start(
        QFile::encodeName(m_picture).toStdString(), options,
        [this, source](const plot_detail::BackgroundMeasure::Outcome& o) {
            pictureMeasured(o.measurement, o.preview ? &*o.preview : nullptr,
                            QString::fromStdString(o.previewError), source);
        },
        true);
}

void PlotWindow::pictureMeasured(const ::measure::Measurement& measurement,
                                 const plot_detail::MaskPreview* preview, const QString& previewError,
                                 const QString& source) {
    const QLocale locale = shownLocale();
    if (preview != nullptr) {
        m_previewImage = preview->image;
        m_countedShare = preview->share();
        m_previewView->setImage(m_previewImage, QString());
        QString text =
            tr("Liczy się %1% pikseli (%2 z %3 × %4).")
                .arg(locale.toString(100 * m_countedShare, 'f', 1), locale.toString(preview->counted),
                     locale.toString(preview->width), locale.toString(preview->height));
        if (measurement.threshold > 0 && pixelChoice().rule == ::measure::PixelRule::Otsu)
            text += tr(" Próg Otsu: T = %1.").arg(measurement.threshold);
        m_shareLabel->setText(text);
        m_shareWarning->setText(tr("Uwaga: liczy się prawie każdy piksel – wybierz próg."));
        m_shareWarning->setVisible(m_countedShare > kMostCountedShare);
    } else {
        m_previewView->setImage({}, tr("Brak podglądu: %1").arg(previewError));
        m_shareLabel->setText(tr("Brak podglądu: %1").arg(previewError));
    }
    if (!setMeasurement(measurement, source) && !isConverterRule(pixelChoice())) {
        // The plot is of another rule's pixels, or the report of dotgrab's: neither is this one's.
        const QString reason =
            measurement.ok ? tr("mniej niż dwa przebiegi") : QString::fromStdString(measurement.error);
        clearPlot(tr("pomiar obrazu %1 tą regułą nie powiódł się: %2").arg(fileName(m_picture), reason));
    }
    emit measurementEnded();
}

void PlotWindow::forgetPicture() {
    m_picture.clear();
    m_previewImage = QImage();
    m_countedShare = std::numeric_limits<double>::quiet_NaN();
    m_previewView->setImage({}, QString());
    m_shareLabel->clear();
    m_shareWarning->hide();
    m_picturePanel->hide();
}

bool PlotWindow::setReport(const QStringList& reportLines, const QString& source) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(reportLines.size()));
    for (const QString& line : reportLines)
        lines.push_back(line.toStdString());
    std::vector<analysis::Pass> passes = analysis::parseReport(lines);
    if (passes.size() < 2) {
        clearReport();
        return false;
    }
    stopMeasuring(QString());
    forgetPicture();
    m_measurement.reset();
    m_previous = false;
    // The engine's first line echoes the file it read.
    showPasses(std::move(passes), !source.isEmpty() ? source : reportLines.value(0));
    return true;
}

void PlotWindow::showPasses(std::vector<analysis::Pass> passes, const QString& source) {
    m_passes = std::move(passes);
    m_counts = analysis::sideCounts(m_passes);
    m_source = source;
    m_engineFit = ::measure::fitAll(m_counts);
    useAutomaticRange();
}

void PlotWindow::measure(const QString& pointFile, double eps) {
    const QString source = m_source.isEmpty() ? pointFile : m_source;
    stopMeasuring(QString());
    forgetPicture();
    const QString fallback = tr("Liczby z raportu programu main.");
    if (!(std::isfinite(eps) && eps > 0)) {
        m_measureLabel->setText(
            tr("Bez pomiaru: epsilon %1 nie jest dodatnią liczbą skończoną. %2").arg(epsText(eps), fallback));
        emit measurementEnded();
        return;
    }
    // The points of a pipe or a device went to the engine: what is left there is not them.
    if (!QFileInfo(pointFile).isFile()) {
        m_measureLabel->setText(tr("Bez pomiaru: %1 nie jest zwykłym plikiem. %2")
                                    .arg(QDir::toNativeSeparators(pointFile), fallback));
        emit measurementEnded();
        return;
    }
    m_measureLabel->setText(tr("Pomiar pliku %1 trwa. Do tego czasu: %2").arg(fileName(pointFile), fallback));
    m_measure->start(QFile::encodeName(pointFile).toStdString(), measureOptions(eps),
                     [this, source](const plot_detail::BackgroundMeasure::Outcome& o) {
                         measured(o.measurement, source);
                     });
}

void PlotWindow::measured(const ::measure::Measurement& measurement, const QString& source) {
    setMeasurement(measurement, source);
    emit measurementEnded();
}

bool PlotWindow::setMeasurement(const ::measure::Measurement& measurement, const QString& source) {
    stopMeasuring(QString());
    const QString file = decodedPath(measurement.file);
    if (!measurement.ok || !measurement.range || measurement.passes.size() < 2) {
        const QString reason =
            measurement.ok ? tr("mniej niż dwa przebiegi") : QString::fromStdString(measurement.error);
        m_measureLabel->setText(tr("Pomiar pliku %1 nie powiódł się: %2. Liczby z raportu programu main.")
                                    .arg(fileName(file), reason));
        return false;
    }
    m_measurement = measurement;
    m_measureLabel->setText(
        tr("Zakres automatyczny, oszacowanie i przedział: pomiar pliku %1 w tym "
           "programie, jak boxdim --eps %2%3.")
            .arg(fileName(file), exact(measurement.passes.front().eps), ruleOptions(measurement)) +
        estimatesText(measurement));
    showPasses(passesOf(measurement), source.isEmpty() ? file : source);
    return true;
}

bool PlotWindow::isMeasuring() const {
    return m_measure->isRunning() || m_ruleEdit->isActive();
}

// Drops the measurement going on, if any, and says why (nothing: the line is emptied).
void PlotWindow::stopMeasuring(const QString& why) {
    if (isMeasuring() || why.isEmpty()) {
        m_measureLabel->setText(why);
    }
    m_measure->stop();
    m_ruleEdit->stop();
}

void PlotWindow::closeEvent(QCloseEvent* event) {
    if (m_shown) {
        rememberSize();
    }
    if (isMeasuring()) {
        stopMeasuring(tr("Pomiar przerwany (okno zamknięte). Liczby z raportu programu main."));
    }
    QWidget::closeEvent(event);
}

void PlotWindow::clearReport(const QString& why) {
    forgetPicture();
    clearPlot(why);
}

// Empties the chart as clearReport does, keeping the picture and its panel.
void PlotWindow::clearPlot(const QString& why) {
    stopMeasuring(QString());
    m_previous = false;
    m_measurement.reset();
    m_passes.clear();
    m_counts.clear();
    m_source.clear();
    m_range = {};
    m_engineFit = {};
    m_rangeFit = {};
    m_estimate = {};
    {
        // No passes, and so no pass numbers left from the last plot.
        const QSignalBlocker blockFirst(m_first), blockLast(m_last);
        m_first->setRange(0, 0);
        m_last->setRange(0, 0);
    }
    refresh();
    // The chart says it is empty and why; so does the line under it.
    const QString reason =
        why.isEmpty() ? tr("ostatnie obliczenia nie dały co najmniej dwóch przebiegów") : why;
    m_view->chart()->setTitle(tr("Brak wykresu: %1").arg(reason));
    m_engineLabel->setText(tr("Brak wykresu: %1").arg(reason));
}

void PlotWindow::markPrevious() {
    // The picture's rule is the previous result's too: it waits for the new run.
    if (!m_picture.isEmpty()) {
        stopMeasuring(QString());
        for (QWidget* control : {static_cast<QWidget*>(m_ruleBox), static_cast<QWidget*>(m_thresholdBox),
                                 static_cast<QWidget*>(m_invertBox)})
            control->setEnabled(false);
    }
    if (m_passes.size() < 2)
        return;
    stopMeasuring(QString());
    m_previous = true;
    showNumbers();
}

void PlotWindow::useAutomaticRange() {
    if (m_passes.size() < 2)
        return;
    if (m_measurement && m_measurement->range) {
        setRange(static_cast<int>(m_measurement->range->first), static_cast<int>(m_measurement->range->last));
        return;
    }
    // Without a steady stretch of three passes the whole series is the starting point.
    const auto automatic = ::measure::scalingRange(m_counts);
    const ::measure::PassRange r = automatic.value_or(::measure::PassRange{0, m_passes.size() - 1});
    setRange(static_cast<int>(r.first), static_cast<int>(r.last));
}

void PlotWindow::setRange(int first, int last) {
    const int top = static_cast<int>(m_passes.size()) - 1;
    if (top < 1)
        return;
    first = std::clamp(first, 0, top - 1);
    last = std::clamp(last, first + 1, top);
    m_range = ::measure::PassRange{static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
    const QSignalBlocker blockFirst(m_first), blockLast(m_last);
    m_first->setRange(0, top - 1);
    m_last->setRange(1, top);
    m_first->setValue(first);
    m_last->setValue(last);
    refresh();
}

void PlotWindow::rangeEdited() {
    // If both boxes show 5 because the first was raised, the range becomes 5 to 6; if the last was
    // lowered to 5, it becomes 4 to 5. setRange then writes the corrected pair back into the
    // boxes.
    int first = m_first->value(), last = m_last->value();
    // Keep at least two passes: the control that was not touched gives way.
    if (first >= last) {
        if (sender() == m_first)
            last = first + 1;
        else
            first = last - 1;
    }
    setRange(first, last);
}

void PlotWindow::refresh() {
    const auto [x0, x1] = plotPoints();
    updateFits(x0, x1);
    showNumbers();
}

// The passes as points, in the range or outside it, and the axes around them; returns the
// span of x that the lines cross.
std::pair<double, double> PlotWindow::plotPoints() {
    m_inRange->clear();
    m_outside->clear();
    double xMin = INFINITY, xMax = -INFINITY, yMin = INFINITY, yMax = -INFINITY;
    for (std::size_t i = 0; i < m_passes.size(); ++i) {
        const analysis::Pass& p = m_passes[i];
        if (!p.finite())
            continue;
        const bool inside = i >= m_range.first && i <= m_range.last;
        (inside ? m_inRange : m_outside)->append(p.x(), p.y());
        xMin = std::min(xMin, p.x());
        xMax = std::max(xMax, p.x());
        yMin = std::min(yMin, p.y());
        yMax = std::max(yMax, p.y());
    }
    if (!(xMin <= xMax)) {
        xMin = yMin = 0;
        xMax = yMax = 1;
    }
    const double padX = std::max(0.05 * (xMax - xMin), 0.1), padY = std::max(0.05 * (yMax - yMin), 0.1);
    setAxisRange(m_axisX, xMin - padX, xMax + padX);
    setAxisRange(m_axisY, yMin - padY, yMax + padY);
    return {xMin, xMax};
}

// The range's fit and estimate, and both lines from x0 to x1 with their names.
void PlotWindow::updateFits(double x0, double x1) {
    m_rangeFit = {};
    m_estimate = {};
    if (m_passes.size() >= 2) {
        // The interval holds the wiggle of the local slopes (measure/scaling_estimate.h).
        const ::measure::ScalingEstimate e = ::measure::estimateOver(m_counts, m_range.first, m_range.last);
        m_rangeFit = e.fit;
        const std::optional<::measure::RangeFit>& measured =
            m_measurement ? m_measurement->range : std::optional<::measure::RangeFit>{};
        m_estimate =
            measured && measured->first == m_range.first && measured->last == m_range.last
                ? *measured
                : ::measure::RangeFit{m_range.first, m_range.last, false,       e.fit.slope, e.fit.r2,
                                      e.low,         e.high,       e.fit.slope, e.slope};
    }
    const double engineSlope = m_measurement ? m_measurement->engineSlope : m_engineFit.slope;
    if (m_passes.size() >= 2) {
        setLine(m_engineLine, m_engineFit, x0, x1);
        setLine(m_rangeLine, drawnRangeLine(), x0, x1);
    } else {
        m_engineLine->clear();
        m_rangeLine->clear();
    }
    m_engineLine->setName(tr("Wszystkie przebiegi: %1").arg(number(engineSlope)));
    m_rangeLine->setName(tr("Zakres: %1").arg(number(m_estimate.slope)));
    // The legend is one row under the chart, and Qt cuts its names short when the row is too
    // narrow: the chart is kept wide enough for every name, whole.
    const QFontMetrics legendMetrics(m_view->chart()->legend()->font());
    int legendWidth = 80;
    for (const QAbstractSeries* series : m_view->chart()->series())
        legendWidth += legendMetrics.horizontalAdvance(series->name()) + legendMetrics.height() + 40;
    m_view->setMinimumWidth(std::max(560, legendWidth));
}

// The titles, the result lines, the local slopes and which controls answer.
void PlotWindow::showNumbers() {
    const bool plotted = m_passes.size() >= 2;
    for (QWidget* control : std::as_const(m_reportControls))
        control->setEnabled(plotted && !m_previous);
    // An empty chart has no legend: names with no series would read as results.
    m_view->chart()->legend()->setVisible(plotted);
    m_view->chart()->setLocale(QLocale());
    ::measure::ScalingEstimate band;
    band.range = m_range;
    band.slope = m_estimate.slope;
    band.low = m_estimate.slopeLow;
    band.high = m_estimate.slopeHigh;
    m_slopes->setSeries(m_counts, band);
    if (!plotted) {
        setWindowTitle(tr("Wykres log-log"));
        m_view->chart()->setTitle(tr("Wykres log-log"));
        m_engineLabel->setText(tr("Brak wyników: uruchom obliczenia."));
        m_rangeLabel->clear();
        return;
    }
    const QString named = tr("%1, eps = %2").arg(fileName(m_source), epsText(m_passes.front().eps));
    setWindowTitle(tr("Wykres log-log: %1").arg(named));
    m_view->chart()->setTitle(m_previous ? tr("Poprzedni wynik (trwają nowe obliczenia): %1").arg(named)
                                         : tr("Wykres log-log: %1").arg(named));
    m_engineLabel->setText(tr("Wszystkie przebiegi (wynik programu): nachylenie = %1")
                               .arg(number(m_measurement ? m_measurement->engineSlope : m_engineFit.slope)));
    const analysis::Pass& a = m_passes[m_range.first];
    const analysis::Pass& b = m_passes[m_range.last];
    QString range =
        tr("Zakres skalowania: przebiegi %1–%2, eps %3–%4: nachylenie = %5, R² = %6, "
           "przedział (podzakresy i 95% regresji): %7 – %8, mediana podzakresów = %9")
            .arg(a.number)
            .arg(b.number)
            .arg(epsText(a.eps), epsText(b.eps), number(m_estimate.slope), number(m_estimate.r2, 5),
                 number(m_estimate.slopeLow), number(m_estimate.slopeHigh), number(m_estimate.medianSlope));
    if (const ::measure::SelfSimilarity* s = selfSimilarShown()) {
        range += tr("; dokładne samopodobieństwo: N rośnie %1 razy przy każdym podziale boku przez %2 "
                    "(eps %3–%4), nachylenie = ln %1 / ln %2; nachylenie MNK = %5")
                     .arg(s->factor)
                     .arg(s->base)
                     .arg(epsText(s->finestSide), epsText(s->coarsestSide), number(m_estimate.fitSlope));
    }
    m_rangeLabel->setText(range);
}

// The range's line: its least-squares line, or where the estimate is another slope (exact
// self-similarity) a line of that slope through the mean of the range's points.
::measure::LineFit PlotWindow::drawnRangeLine() const {
    if (!(m_estimate.slope != m_rangeFit.slope) || !std::isfinite(m_estimate.slope))
        return m_rangeFit;
    double sumX = 0, sumY = 0;
    int n = 0;
    for (std::size_t i = m_range.first; i <= m_range.last && i < m_passes.size(); ++i) {
        if (m_passes[i].finite()) {
            sumX += m_passes[i].x();
            sumY += m_passes[i].y();
            ++n;
        }
    }
    ::measure::LineFit line = m_rangeFit;
    line.slope = m_estimate.slope;
    line.intercept = n > 0 ? sumY / n - m_estimate.slope * (sumX / n) : NAN;
    return line;
}

const ::measure::SelfSimilarity* PlotWindow::selfSimilarShown() const {
    if (!m_measurement || !m_measurement->selfSimilar || !m_measurement->range)
        return nullptr;
    const ::measure::RangeFit& r = *m_measurement->range;
    return r.first == m_range.first && r.last == m_range.last ? &*m_measurement->selfSimilar : nullptr;
}

QStringList PlotWindow::provenanceLines() const {
    if (m_passes.size() < 2)
        return {};
    QStringList lines{tr("Plik: %1, eps = %2").arg(m_source, epsText(m_passes.front().eps)),
                      m_engineLabel->text(), m_rangeLabel->text()};
    if (!m_measureLabel->text().isEmpty())
        lines << m_measureLabel->text();
    return lines;
}

QSize PlotWindow::exportSize(QSize requested) const {
    // A size with either side at zero or below counts as empty. The two sides are then decided
    // separately: with the width on "auto", the height at 900 and a view 600 wide, the result is
    // 1200 by 900. A size passed by the caller skips the spin boxes but is still raised to the
    // minimum.
    if (requested.isEmpty()) {
        const QSize chosen(m_exportWidth->value(), m_exportHeight->value());
        requested =
            QSize(chosen.width() > m_exportWidth->minimum() ? chosen.width() : 2 * m_view->width(),
                  chosen.height() > m_exportHeight->minimum() ? chosen.height() : 2 * m_view->height());
    }
    // Room for the chart and its lines of text under it.
    return requested.expandedTo(QSize(400, 300));
}

// Lays the chart of view out at target's size, draws it into target and puts it back as it
// was on screen: a picture at any size is laid out, not stretched.
static void renderChart(QPainter& painter, QChartView* view, const QRectF& target) {
    QChart* chart = view->chart();
    const QRectF onScreen = chart->geometry();
    const QRectF laidOut(0, 0, target.width(), target.height());
    chart->setGeometry(laidOut);
    chart->layout()->activate();
    view->scene()->render(&painter, target, laidOut);
    chart->setGeometry(onScreen);
    chart->layout()->activate();
}

// The size at which an export of `pixels` is laid out: half of it (the picture is drawn
// at twice the screen's scale), but never smaller than the plot window's own least chart
// and panel with their provenance, where Qt would cut tick labels and legend names short.
// A small picture is laid out at that size and drawn scaled down.
QSize PlotWindow::exportLayoutSize(QSize pixels) const {
    const double leastWidth = std::max(840, m_view->minimumWidth());
    const double leastHeight = 700;
    const double scale = std::min({2.0, pixels.width() / leastWidth, pixels.height() / leastHeight});
    return QSize(static_cast<int>(std::lround(pixels.width() / scale)),
                 static_cast<int>(std::lround(pixels.height() / scale)));
}

// Draws the chart and, under it, the local-slopes panel, laid out at logicalSize less the
// text, and the provenance lines under them, into painter (already scaled to the picture).
void PlotWindow::paintExport(QPainter& painter, QSize logicalSize) {
    const QStringList lines = provenanceLines();
    const QFontMetrics metrics(font());
    const int margin = 8;
    const int lineWidth = logicalSize.width() - 2 * margin;
    int textHeight = margin;
    for (const QString& line : lines)
        textHeight += metrics.boundingRect(QRect(0, 0, lineWidth, 10000), Qt::TextWordWrap, line).height();
    // The panel has a third of the charts' height, as in the window.
    const int chartsHeight = std::max(300, logicalSize.height() - textHeight);
    const int slopesHeight = chartsHeight / 3;
    const int chartHeight = chartsHeight - slopesHeight;

    painter.fillRect(QRect(QPoint(0, 0), logicalSize), Qt::white);
    renderChart(painter, m_view, QRectF(0, 0, logicalSize.width(), chartHeight));
    renderChart(painter, m_slopes, QRectF(0, chartHeight, logicalSize.width(), slopesHeight));

    painter.setFont(font());
    painter.setPen(Qt::black);
    int y = chartsHeight;
    for (const QString& line : lines) {
        const QRect box = metrics.boundingRect(QRect(margin, y, lineWidth, 10000), Qt::TextWordWrap, line);
        painter.drawText(QRect(margin, y, lineWidth, box.height()), Qt::TextWordWrap, line);
        y += box.height();
    }
}

bool PlotWindow::savePng(const QString& path, QSize size) {
    if (m_passes.size() < 2 || m_previous) {
        m_saveError = m_previous ? tr("wykres jest poprzednim wynikiem, trwają nowe obliczenia")
                                 : tr("nic nie jest na wykresie");
        return false;
    }
    // The picture is drawn at twice the scale of the screen: sharp lines and text.
    const QSize pixels = exportSize(size);
    const QSize logical = exportLayoutSize(pixels);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(static_cast<double>(pixels.width()) / logical.width(),
                      static_cast<double>(pixels.height()) / logical.height());
        paintExport(painter, logical);
    }
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (!image.save(&png, "PNG")) {
        m_saveError = tr("nie można zakodować obrazu PNG");
        return false;
    }
    return writeExport(path, png.data());
}

bool PlotWindow::saveSvg(const QString& path, QSize size) {
    if (m_passes.size() < 2 || m_previous) {
        m_saveError = m_previous ? tr("wykres jest poprzednim wynikiem, trwają nowe obliczenia")
                                 : tr("nic nie jest na wykresie");
        return false;
    }
    const QSize pixels = exportSize(size);
    const QSize logical = exportLayoutSize(pixels);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        const QSize points = pixels / 2;
        svg.setSize(points);
        svg.setViewBox(QRect(QPoint(0, 0), points));
        svg.setTitle(windowTitle());
        svg.setDescription(provenanceLines().join(QLatin1Char('\n')));
        QPainter painter(&svg);
        painter.scale(static_cast<double>(points.width()) / logical.width(),
                      static_cast<double>(points.height()) / logical.height());
        paintExport(painter, logical);
    }
    return writeExport(path, buffer.data());
}

bool PlotWindow::saveCsv(const QString& path) const {
    if (m_passes.size() < 2 || m_previous) {
        m_saveError = m_previous ? tr("wykres jest poprzednim wynikiem, trwają nowe obliczenia")
                                 : tr("nic nie jest na wykresie");
        return false;
    }
    // The provenance first, one "# name: value" line each, so that a reader that skips
    // comment lines (pandas' comment="#") reads the series as before.
    const analysis::Pass& a = m_passes[m_range.first];
    const analysis::Pass& b = m_passes[m_range.last];
    QStringList head;
    head << QStringLiteral("# plik: %1").arg(m_source)
         << QStringLiteral("# eps: %1").arg(plainEps(m_passes.front().eps))
         << QStringLiteral("# nachylenie wszystkich przebiegów: %1").arg(exact(m_engineFit.slope))
         << QStringLiteral("# zakres: przebiegi %1-%2, eps %3-%4")
                .arg(a.number)
                .arg(b.number)
                .arg(plainEps(a.eps), plainEps(b.eps))
         << QStringLiteral("# nachylenie w zakresie: %1").arg(exact(m_estimate.slope))
         << QStringLiteral("# R2: %1").arg(exact(m_estimate.r2))
         << QStringLiteral("# przedział (podzakresy i 95% regresji): %1 %2")
                .arg(exact(m_estimate.slopeLow), exact(m_estimate.slopeHigh))
         << QStringLiteral("# mediana podzakresów: %1").arg(exact(m_estimate.medianSlope));
    if (m_measurement)
        head << QStringLiteral("# pomiar: jak boxdim --eps %1").arg(exact(m_passes.front().eps));
    if (const ::measure::SelfSimilarity* s = selfSimilarShown())
        head << QStringLiteral("# samopodobieństwo: ln %1 / ln %2, nachylenie MNK %3")
                    .arg(s->factor)
                    .arg(s->base)
                    .arg(exact(m_estimate.fitSlope));
    const std::string csv =
        head.join(QLatin1Char('\n')).toStdString() + '\n' + analysis::seriesCsv(m_passes, m_range);
    return writeExport(path, QByteArray::fromStdString(csv));
}

// A device or a pipe at path is refused: a save waits for no reader.
bool PlotWindow::writeExport(const QString& path, const QByteArray& bytes) const {
    try {
        platform::AtomicFile file(QFile::encodeName(path).toStdString(),
                                  platform::AtomicFile::InPlace::Refuse);
        file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        file.commit();
        m_saveError.clear();
        return true;
    } catch (const platform::FileError& e) {
        m_saveError = QString::fromLocal8Bit(e.reason());
        return false;
    }
}

QString PlotWindow::suggestedExportPath(const QString& suffix) const {
    const QFileInfo source(m_source.isEmpty() ? QStringLiteral("wykres") : m_source);
    return QDir::cleanPath(
        source.absoluteDir().filePath(source.completeBaseName() + QStringLiteral("-loglog") + suffix));
}

void PlotWindow::askAndSave(const QString& filter, const QString& suffix,
                            const std::function<bool(const QString&)>& save) {
    // Qt's own dialog, which speaks Polish wherever Qt's translation is loaded.
    QString path = QFileDialog::getSaveFileName(this, tr("Zapisz"), suggestedExportPath(suffix), filter,
                                                nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    if (!path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    if (!save(path))
        QMessageBox::warning(this, windowTitle(),
                             tr("Nie można zapisać pliku %1: %2.").arg(path, m_saveError));
}
