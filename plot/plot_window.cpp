#include <plot/plot_window.h>

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include <analysis/scaling_estimate.h>
#include <analysis/series_csv.h>
#include <plot/local_slopes.h>

namespace {

QString number(double value, int decimals = 4) {
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("—");
}

// The epsilon as the engine prints it (six significant digits).
QString epsText(double eps) {
    return QString::number(eps, 'g', 6);
}

void setLine(QLineSeries* series, const analysis::LineFit& fit, double x0, double x1) {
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

QValueAxis* createAxis(const QString& title) {
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    return axis;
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

} // namespace

PlotWindow::PlotWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Wykres log-log"));
    setObjectName(QStringLiteral("plotWindow"));
    m_view = new QChartView(createChart());
    m_view->setObjectName(QStringLiteral("chartView"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setMinimumSize(560, 400);
    m_engineLabel = createResultLabel(QStringLiteral("engineLabel"));
    m_rangeLabel = createResultLabel(QStringLiteral("rangeLabel"));
    m_rangeLabel->setWordWrap(true);

    // The widgets join the window, and its focus chain, in the order of this layout.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    m_slopes = new LocalSlopesView;
    layout->addWidget(m_slopes);
    layout->addWidget(m_engineLabel);
    layout->addWidget(m_rangeLabel);
    layout->addLayout(createRangeControls());
    layout->addLayout(createSaveButtons());
    refresh();
}

QChart* PlotWindow::createChart() {
    auto* chart = new QChart;
    chart->setTitle(tr("Wykres log-log"));
    m_inRange = createPoints(tr("W zakresie"), QStringLiteral("inRangeSeries"),
                             QScatterSeries::MarkerShapeCircle, 9, QColor(0x1f, 0x5f, 0xbf));
    m_outside = createPoints(tr("Poza zakresem"), QStringLiteral("outsideSeries"),
                             QScatterSeries::MarkerShapeRectangle, 8, QColor(0xb0, 0xb0, 0xb0));
    m_engineLine =
        createLine(QStringLiteral("engineLine"), QPen(QColor(0x80, 0x80, 0x80), 1.5, Qt::DashLine));
    m_rangeLine = createLine(QStringLiteral("rangeLine"), QPen(QColor(0xc0, 0x30, 0x20), 2));
    // Added back to front: the lines are drawn under the points.
    for (QAbstractSeries* s :
         {static_cast<QAbstractSeries*>(m_engineLine), static_cast<QAbstractSeries*>(m_rangeLine),
          static_cast<QAbstractSeries*>(m_outside), static_cast<QAbstractSeries*>(m_inRange)})
        chart->addSeries(s);
    m_axisX = createAxis(QStringLiteral("-ln eps"));
    m_axisY = createAxis(QStringLiteral("ln N"));
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(m_axisX);
        s->attachAxis(m_axisY);
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

QHBoxLayout* PlotWindow::createRangeControls() {
    m_first = new QSpinBox;
    m_first->setObjectName(QStringLiteral("firstPass"));
    m_last = new QSpinBox;
    m_last->setObjectName(QStringLiteral("lastPass"));
    QPushButton* automatic = createButton(tr("Zakres automatyczny"), QStringLiteral("automaticRange"));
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

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(savePngButton);
    buttons->addWidget(saveSvgButton);
    buttons->addWidget(saveCsvButton);
    return buttons;
}

bool PlotWindow::setReport(const QStringList& reportLines) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(reportLines.size()));
    for (const QString& line : reportLines)
        lines.push_back(line.toStdString());
    std::vector<analysis::Pass> passes = analysis::parseReport(lines);
    if (passes.size() < 2)
        return false;
    m_passes = std::move(passes);
    m_engineFit = analysis::fitAll(m_passes);
    useAutomaticRange();
    return true;
}

void PlotWindow::useAutomaticRange() {
    if (m_passes.size() < 2)
        return;
    // Without a steady stretch of three passes the whole series is the starting point.
    const auto automatic = analysis::scalingRange(m_passes);
    const analysis::PassRange r = automatic.value_or(analysis::PassRange{0, m_passes.size() - 1});
    setRange(static_cast<int>(r.first), static_cast<int>(r.last));
}

void PlotWindow::setRange(int first, int last) {
    const int top = static_cast<int>(m_passes.size()) - 1;
    if (top < 1)
        return;
    first = std::clamp(first, 0, top - 1);
    last = std::clamp(last, first + 1, top);
    m_range = analysis::PassRange{static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
    const QSignalBlocker blockFirst(m_first), blockLast(m_last);
    m_first->setRange(0, top - 1);
    m_last->setRange(1, top);
    m_first->setValue(first);
    m_last->setValue(last);
    refresh();
}

void PlotWindow::rangeEdited() {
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
    m_axisX->setRange(xMin - padX, xMax + padX);
    m_axisY->setRange(yMin - padY, yMax + padY);

    m_rangeFit = m_passes.size() >= 2 ? analysis::fitRange(m_passes, m_range.first, m_range.last)
                                      : analysis::LineFit{};
    setLine(m_engineLine, m_engineFit, xMin, xMax);
    setLine(m_rangeLine, m_rangeFit, xMin, xMax);
    m_engineLine->setName(tr("Wszystkie przebiegi: %1").arg(number(m_engineFit.slope)));
    m_rangeLine->setName(tr("Zakres: %1").arg(number(m_rangeFit.slope)));

    if (m_passes.size() < 2) {
        m_engineLabel->setText(tr("Brak wyników: uruchom obliczenia."));
        m_rangeLabel->clear();
        m_slopes->setSeries(m_passes, analysis::ScalingEstimate{});
        return;
    }
    m_engineLabel->setText(
        tr("Wszystkie przebiegi (wynik programu): nachylenie = %1").arg(number(m_engineFit.slope)));
    // The interval shown holds the wiggle of the local slopes (analysis/scaling_estimate.h).
    const analysis::ScalingEstimate honest = analysis::estimateOver(m_passes, m_range.first, m_range.last);
    m_slopes->setSeries(m_passes, honest);
    const analysis::Pass& a = m_passes[m_range.first];
    const analysis::Pass& b = m_passes[m_range.last];
    m_rangeLabel->setText(tr("Zakres skalowania: przebiegi %1–%2, eps %3–%4: nachylenie = %5, R² = %6, "
                             "przedział (podzakresy i 95% regresji): %7 – %8, mediana podzakresów = %9")
                              .arg(a.number)
                              .arg(b.number)
                              .arg(epsText(a.eps), epsText(b.eps), number(m_rangeFit.slope),
                                   number(m_rangeFit.r2, 5), number(honest.low), number(honest.high),
                                   number(honest.slope)));
}

bool PlotWindow::savePng(const QString& path) {
    const QImage image = m_view->grab().toImage();
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

bool PlotWindow::saveSvg(const QString& path) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(m_view->size());
        svg.setViewBox(QRect(QPoint(0, 0), m_view->size()));
        svg.setTitle(windowTitle());
        QPainter painter(&svg);
        m_view->render(&painter);
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(buffer.data()) == buffer.size() && file.commit();
}

bool PlotWindow::saveCsv(const QString& path) const {
    const std::string csv = analysis::seriesCsv(m_passes, m_range);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(csv.data(), static_cast<qint64>(csv.size())) == static_cast<qint64>(csv.size()) &&
           file.commit();
}

void PlotWindow::askAndSave(const QString& filter, const QString& suffix,
                            const std::function<bool(const QString&)>& save) {
    QString path = QFileDialog::getSaveFileName(this, tr("Zapisz"), QString(), filter);
    if (path.isEmpty())
        return;
    if (!path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    if (!save(path))
        QMessageBox::warning(this, windowTitle(), tr("Nie można zapisać pliku %1.").arg(path));
}
