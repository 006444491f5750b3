// SPDX-License-Identifier: GPL-2.0-or-later
// The log-log plot window, offscreen.
// Run by hand: QT_QPA_PLATFORM=offscreen build/tests/tst_plotwindow
#include <QtTest>

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QXmlStreamReader>

#include <plot/plot_window.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The report of a 1024-pixel Sierpinski triangle: 3^k boxes, a pass where snapping keeps the
// count at 3, then one box.
const QStringList kTriangleReport = {"triangle.txt",
                                     "0: N(eps) = 59049, eps = 1",
                                     "1: N(eps) = 19683, eps = 2",
                                     "2: N(eps) = 6561, eps = 4",
                                     "3: N(eps) = 2187, eps = 8",
                                     "4: N(eps) = 729, eps = 16",
                                     "5: N(eps) = 243, eps = 32",
                                     "6: N(eps) = 81, eps = 64",
                                     "7: N(eps) = 27, eps = 128",
                                     "8: N(eps) = 9, eps = 256",
                                     "9: N(eps) = 3, eps = 512",
                                     "10: N(eps) = 3, eps = 1024",
                                     "11: N(eps) = 1, eps = 2048",
                                     "dim = 1.47413",
                                     "",
                                     "Time: 0"};

// The name only chooses between the two accessors: anything other than "inRangeSeries" counts the
// points outside the range.
int points(const PlotWindow& w, const char* name) {
    const QScatterSeries* s = QByteArray(name) == "inRangeSeries" ? w.inRangeSeries() : w.outsideSeries();
    return static_cast<int>(s->count());
}

// The name must be the object name of an existing label, since the result of the lookup is used
// unchecked.
QString label(const PlotWindow& w, const char* name) {
    return w.findChild<QLabel*>(name)->text();
}

// A grey photograph, as far as its pixels go: smooth light and shade from a few soft blobs
// over a slope, with a little noise, grey 40-230 and never white. Written as a grey PNG.
QImage greyPhotograph(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            double light = 0.35 + 0.3 * u;
            light += 0.4 * std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.4) * (v - 0.4)) / 0.02);
            light -= 0.3 * std::exp(-((u - 0.7) * (u - 0.7) + (v - 0.6) * (v - 0.6)) / 0.03);
            noise = noise * 1664525u + 1013904223u;
            light += ((noise >> 24) / 255.0 - 0.5) * 0.08;
            line[x] = static_cast<uchar>(std::clamp(40 + light * 190, 40.0, 230.0));
        }
    }
    return image;
}

// How many pixels of a grey picture are below t.
qint64 below(const QImage& grey, int t) {
    qint64 n = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            n += grey.constScanLine(y)[x] < t;
    return n;
}

// Waits for the window's measurement to end.
bool measured(PlotWindow& w) {
    if (!w.isMeasuring())
        return true;
    QSignalSpy ended(&w, &PlotWindow::measurementEnded);
    return ended.wait(30000);
}

} // namespace

class TestPlotWindow : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void showsThePassesAndBothSlopes();
    void changingTheRangeChangesTheNumbers();
    void reportsWithoutTwoPassesClearThePlot_data();
    void reportsWithoutTwoPassesClearThePlot();
    void csvHasTheExactBytes();
    void savesPngAndSvg();
    void exportsCarryTheProvenance();
    void ticksAreRound();
    void unwritablePathFails();
    void failedExportLeavesNoPartialFile_data();
    void failedExportLeavesNoPartialFile();
    void passesWithoutLogarithmsAreNotPlotted();
    void chartAfterEachTransition();
    void fitsALaptopScreen();
    void exportsLayOutAtAnySize_data();
    void exportsLayOutAtAnySize();
    void exportDialogsSuggestAFileBesideTheInput();
    void picturePreviewShowsWhatCounts();
    void ruleThatCountsNothingClearsThePlot();
    void largePicturePreviewIsSmall();
    void metafileIsMeasuredFromItsPoints();
    void numbersFollowTheLocale();
    void windowRemembersItsSize();
    void failedRunLeavesNoDrawingBehind();

  private:
    QTemporaryDir m_settings;
};

// The window keeps its size in QSettings: here in a folder of the test's own, never in
// the user's settings.
void TestPlotWindow::initTestCase() {
    QVERIFY(m_settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
    // The texts below are written with a full stop; numbersFollowTheLocale sets its own.
    QLocale::setDefault(QLocale::c());
}

void TestPlotWindow::showsThePassesAndBothSlopes() {
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport));
    w.show();
    // The window and the chart name the file and the starting epsilon.
    QCOMPARE(w.windowTitle(), QString("Wykres log-log: triangle.txt, eps = 1"));
    // The first report came without a path, so the name is taken from its first line. With a path
    // given, the title shows just the file name while source() keeps the whole path.
    QCOMPARE(w.findChild<QChartView*>("chartView")->chart()->title(), w.windowTitle());
    QVERIFY(w.setReport(kTriangleReport, "/data/pictures/triangle 1024.png"));
    QCOMPARE(w.windowTitle(), QString("Wykres log-log: triangle 1024.png, eps = 1"));
    QCOMPARE(w.source(), QString("/data/pictures/triangle 1024.png"));
    // Each of the 12 passes is drawn once, in one series or the other.
    QCOMPARE(points(w, "inRangeSeries") + points(w, "outsideSeries"), 12);
    // Every pass lies on the line of slope ln 3 / ln 2 up to 9; the range rule leaves out
    // passes 0 and 1 (over 30% of pass 0's boxes) and those with fewer than 48 boxes (7 to 11).
    QCOMPARE(points(w, "inRangeSeries"), 5);
    // Passes 0, 1 and 7 to 11.
    QCOMPARE(points(w, "outsideSeries"), 7);
    // The engine's slope is the report's own "dim = 1.47413" cut to four decimals; it covers all
    // passes and doesn't depend on the range.
    QVERIFY2(label(w, "engineLabel").contains("nachylenie = 1.4741"), qPrintable(label(w, "engineLabel")));
    const QString range = label(w, "rangeLabel");
    // From pass 2 to pass 6 the count falls from 6561 to 81 while eps grows from 4 to 64: ln 81 /
    // ln 16 = 1.5850. The points lie exactly on a line, hence the R² of 1.
    QVERIFY2(range.contains("nachylenie = 1.5850"), qPrintable(range));
    QVERIFY2(range.contains("przebiegi 2–6"), qPrintable(range));
    QVERIFY2(range.contains("eps 4–64"), qPrintable(range));
    QVERIFY2(range.contains("R² = 1.00000"), qPrintable(range));
}

void TestPlotWindow::changingTheRangeChangesTheNumbers() {
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport));
    auto* first = w.findChild<QSpinBox*>("firstPass");
    auto* last = w.findChild<QSpinBox*>("lastPass");
    QVERIFY(first && last);
    QCOMPARE(first->value(), 2);
    QCOMPARE(last->value(), 6);

    first->setValue(0);
    last->setValue(11); // take in the snapped pass and the single box
    QCOMPARE(w.range().last, std::size_t{11});
    QCOMPARE(points(w, "inRangeSeries"), 12);
    // Pass 10 repeats the count of 3, which lifts the last two points above the line and flattens
    // the fit. Over all twelve passes it gives about 1.4741, the engine's number, well under 1.55.
    QVERIFY(w.rangeFit().slope < 1.55);
    QVERIFY2(label(w, "rangeLabel").contains("przebiegi 0–11"), qPrintable(label(w, "rangeLabel")));
    QVERIFY(!label(w, "rangeLabel").contains("nachylenie = 1.5850"));
    // The label must be refreshed along with the fit, not just the stored range.
    QCOMPARE(label(w, "rangeLabel").contains(QString::number(w.rangeFit().slope, 'f', 4)), true);

    // Passes 5 to 11 are now inside and 0 to 4 outside; eps starts at 2^5 = 32.
    first->setValue(5);
    QCOMPARE(points(w, "inRangeSeries"), 7);
    QCOMPARE(points(w, "outsideSeries"), 5);
    QVERIFY2(label(w, "rangeLabel").contains("eps 32–2048"), qPrintable(label(w, "rangeLabel")));

    // Pushing the first pass past the last moves the last one along: a fit needs two passes.
    last->setValue(6);
    // The last pass stands at 6, so a first pass of 8 would leave an empty range; it becomes 8 to
    // 9.
    first->setValue(8);
    QCOMPARE(w.range().first, std::size_t{8});
    QCOMPARE(w.range().last, std::size_t{9});
    // The spin box has to follow the corrected range too, or it would show a value that is not in
    // use.
    QCOMPARE(last->value(), 9);

    // The button drops the range set by hand and brings back the one chosen for this report, 2 to
    // 6.
    w.findChild<QPushButton*>("automaticRange")->click();
    QCOMPARE(first->value(), 2);
    QCOMPARE(last->value(), 6);
    QVERIFY(label(w, "rangeLabel").contains("nachylenie = 1.5850"));
}

// Each row is a report that cannot give a line: an error text, a single valid pass, a message with
// no passes, and no lines at all, where even the file name is absent.
void TestPlotWindow::reportsWithoutTwoPassesClearThePlot_data() {
    QTest::addColumn<QStringList>("report");
    QTest::newRow("file not found") << QStringList{"missing.txt", "File not found"};
    QTest::newRow("one pass") << QStringList{"one.txt", "0: N(eps) = 1, eps = 1", "dim = nan", "", "Time: 0"};
    QTest::newRow("memo message") << QStringList{"Otwórz plik z danymi!"};
    QTest::newRow("empty") << QStringList{};
}

void TestPlotWindow::reportsWithoutTwoPassesClearThePlot() {
    QFETCH(QStringList, report);
    PlotWindow w;
    // A good report goes in first, so that there is a plot, a title and enabled buttons to be
    // cleared.
    QVERIFY(w.setReport(kTriangleReport));
    QTemporaryDir dir;
    QVERIFY(!w.setReport(report));
    // Nothing of the last plot is left to be taken for this run's, and nothing can be saved.
    QCOMPARE(w.passes().size(), std::size_t{0});
    QCOMPARE(points(w, "inRangeSeries") + points(w, "outsideSeries"), 0);
    QCOMPARE(w.windowTitle(), QString("Wykres log-log"));
    QVERIFY2(label(w, "engineLabel").startsWith(QStringLiteral("Brak wykresu")),
             qPrintable(label(w, "engineLabel")));
    QCOMPARE(label(w, "rangeLabel"), QString());
    for (const char* name : {"savePng", "saveSvg", "saveCsv"}) {
        QVERIFY2(!w.findChild<QPushButton*>(name)->isEnabled(), name);
    }
    // The save methods are called directly, because a disabled button does not stop code from
    // calling them. Each must refuse by itself, and the folder must stay empty: a refused save
    // leaves no file behind.
    QVERIFY(!w.savePng(dir.filePath("p.png")));
    QVERIFY(!w.saveSvg(dir.filePath("p.svg")));
    QVERIFY(!w.saveCsv(dir.filePath("p.csv")));
    QVERIFY(QDir(dir.path()).isEmpty());
    QVERIFY(w.provenanceLines().isEmpty());

    // The next good report brings everything back.
    QVERIFY(w.setReport(kTriangleReport));
    // Clearing must not be final: the same window has to enable saving again once it has something
    // to draw.
    QVERIFY(w.findChild<QPushButton*>("savePng")->isEnabled());
    QCOMPARE(points(w, "inRangeSeries") + points(w, "outsideSeries"), 12);
}

void TestPlotWindow::csvHasTheExactBytes() {
    PlotWindow w;
    // Counts and eps are small powers of two, so the expected logarithms are easy to check: for
    // pass 0, -ln 0.5 = 0.693147 and ln 16 = 2.772589.
    QVERIFY(w.setReport({"p.txt", "0: N(eps) = 16, eps = 0.5", "1: N(eps) = 4, eps = 1",
                         "2: N(eps) = 2, eps = 2", "3: N(eps) = 1, eps = 4", "dim = 1.3"}));
    // Two passes are the smallest range. The slope is ln(16 / 4) / ln(1 / 0.5) = 2, and two points
    // always fit their line, so R2 is 1. They leave nothing to estimate a spread from, and the
    // interval is written as "nan nan". The last column of the series is 1 for passes 0 and 1 and
    // 0 for the others.
    w.setRange(0, 1);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("series.csv");
    QVERIFY(w.saveCsv(path));
    QFile f(path);
    // Opened without the Text flag, so line endings are compared as they were written.
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The provenance first, as comment lines, then the series.
    QCOMPARE(f.readAll(), QByteArray("# plik: p.txt\n"
                                     "# eps: 0.5\n"
                                     "# nachylenie wszystkich przebiegów: 1.3\n"
                                     "# zakres: przebiegi 0-1, eps 0.5-1\n"
                                     "# nachylenie w zakresie: 2\n"
                                     "# R2: 1\n"
                                     "# przedział (podzakresy i 95% regresji): nan nan\n"
                                     "# mediana podzakresów: 2\n"
                                     "przebieg,eps,N,-ln eps,ln N,w zakresie\n"
                                     "0,0.5,16,0.693147,2.772589,1\n"
                                     "1,1,4,0.000000,1.386294,1\n"
                                     "2,2,2,-0.693147,0.693147,0\n"
                                     "3,4,1,-1.386294,0.000000,0\n"));
}

void TestPlotWindow::savesPngAndSvg() {
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport));
    // The size is set before showing, since the default picture size is derived from the chart's
    // size on screen.
    w.resize(700, 560);
    w.show();
    QTemporaryDir dir;
    QVERIFY(w.savePng(dir.filePath("plot.png")));
    const QImage png(dir.filePath("plot.png"));
    QVERIFY(!png.isNull());
    // Twice the chart on screen, unless a size is chosen.
    const QSize chart = w.findChild<QChartView*>("chartView")->size();
    QCOMPARE(png.size(), 2 * chart);
    // A size passed in the call decides the picture's size by itself.
    QVERIFY(w.savePng(dir.filePath("chosen.png"), QSize(1600, 1000)));
    QCOMPARE(QImage(dir.filePath("chosen.png")).size(), QSize(1600, 1000));
    // With no size in the call, the export spin boxes decide once they are set, instead of twice
    // the chart.
    w.findChild<QSpinBox*>("exportWidth")->setValue(1200);
    w.findChild<QSpinBox*>("exportHeight")->setValue(900);
    QVERIFY(w.savePng(dir.filePath("spin.png")));
    QCOMPARE(QImage(dir.filePath("spin.png")).size(), QSize(1200, 900));
    QVERIFY(w.saveSvg(dir.filePath("plot.svg")));
    QFile svg(dir.filePath("plot.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    // An SVG file is text, so it is enough to look for the XML declaration, the svg element and
    // the title kept as readable characters rather than outlines.
    QVERIFY(text.startsWith("<?xml"));
    QVERIFY(text.contains("<svg"));
    QVERIFY(text.contains("Wykres log-log"));
}

// Reads the text of an SVG file back: every <text> element's characters, in order.
QStringList svgTexts(const QString& path) {
    // An unreadable file gives an empty list, which makes the caller's searches fail rather than
    // pass. Parsing the XML instead of searching the bytes also decodes entities.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    QXmlStreamReader xml(&file);
    // atEnd() is true after a parse error as well, so a broken file ends the loop with the texts
    // found so far.
    while (!xml.atEnd()) {
        // Text inside nested elements is included; by default a child element would be an error.
        // Whitespace is collapsed so that indentation in the file does not matter.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text"))
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
    }
    return texts;
}

void TestPlotWindow::exportsCarryTheProvenance() {
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport, "/data/triangle.txt"));
    w.resize(900, 700);
    w.show();
    const QStringList lines = w.provenanceLines();
    // One line for the source, one for the engine's slope and one for the range.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QString("Plik: /data/triangle.txt, eps = 1"));
    QVERIFY(lines.at(1).contains("nachylenie = 1.4741"));
    // The points lie exactly on a line, so both ends of the interval meet at 1.5850. The parts
    // hold characters outside ASCII, hence the explicit UTF-8 conversion.
    for (const char* part : {"przebiegi 2–6", "eps 4–64", "nachylenie = 1.5850", "R² = 1.00000",
                             "przedział (podzakresy i 95% regresji): 1.5850 – 1.5850"})
        QVERIFY2(lines.at(2).contains(QString::fromUtf8(part)), part);

    QTemporaryDir dir;
    QVERIFY(w.saveSvg(dir.filePath("plot.svg")));
    // Joined with single spaces, so a line broken between words over several text elements is
    // still found whole.
    const QString text = svgTexts(dir.filePath("plot.svg")).join(' ');
    for (const QString& line : lines)
        QVERIFY2(text.contains(line), qPrintable(line + "\n not in: " + text));

    // The picture has the chart and, under it, dark text on white across its width.
    QVERIFY(w.savePng(dir.filePath("plot.png")));
    // A fixed pixel format, so the grey level is computed from plain RGB values.
    const QImage png = QImage(dir.filePath("plot.png")).convertToFormat(QImage::Format_RGB32);
    // Counts pixels darker than grey 100 in the bottom tenth of the picture; each comparison adds
    // 0 or 1. A picture with nothing written under the chart would leave this strip nearly empty.
    int darkInBottomRows = 0;
    for (int y = png.height() * 9 / 10; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x)
            darkInBottomRows += qGray(png.pixel(x, y)) < 100;
    QVERIFY2(darkInBottomRows > 100, qPrintable(QString::number(darkInBottomRows)));
}

void TestPlotWindow::ticksAreRound() {
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport));
    // Exactly two axes, so the checks below cover both the horizontal and the vertical one.
    const QList<QAbstractAxis*> axes = w.findChild<QChartView*>("chartView")->chart()->axes();
    QCOMPARE(axes.size(), 2);
    for (QAbstractAxis* a : axes) {
        auto* axis = qobject_cast<QValueAxis*>(a);
        QVERIFY(axis);
        QCOMPARE(axis->tickType(), QValueAxis::TicksDynamic);
        // Anchored at 0, ticks fall on whole multiples of the step and not at offsets from the
        // axis minimum.
        QCOMPARE(axis->tickAnchor(), 0.0);
        const double step = axis->tickInterval();
        // Strips the power of ten from the step: for 0.5 the power is 0.1 and the mantissa 5, for
        // 20 it is 10 and 2. The division is not exact in floating point, hence the fuzzy
        // comparison with 1, 2 and 5.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        QVERIFY2(qFuzzyCompare(mantissa, 1.0) || qFuzzyCompare(mantissa, 2.0) || qFuzzyCompare(mantissa, 5.0),
                 qPrintable(QString::number(step)));
        // The number of steps that fit on the axis: a round step is of little use if it gives too
        // few ticks to read or so many that they crowd.
        const double ticks = (axis->max() - axis->min()) / step;
        QVERIFY2(ticks >= 3 && ticks <= 12, qPrintable(QString::number(ticks)));
    }
}

void TestPlotWindow::unwritablePathFails() {
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport));
    QTemporaryDir dir;
    const QString missing = dir.filePath("no/such/folder/x");
    QVERIFY(!w.saveCsv(missing + ".csv"));
    QVERIFY(!w.savePng(missing + ".png"));
    QVERIFY(!w.saveSvg(missing + ".svg"));
    QVERIFY2(w.saveError().contains("No such file or directory"), qPrintable(w.saveError()));
}

// A failed export (the file size limit reached in the middle of the file, a folder or a pipe
// at the target) leaves the older file as it was and no part of the new one, and says why.
void TestPlotWindow::failedExportLeavesNoPartialFile_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file too large") << "old"
                                    << "File too large";
    QTest::newRow("folder") << "folder"
                            << "";
    QTest::newRow("pipe") << "pipe"
                          << "";
}

void TestPlotWindow::failedExportLeavesNoPartialFile() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport));
    QTemporaryDir dir;
    const QString path = dir.filePath(target);
    if (target == "old") {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
    } else if (target == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(target));
    } else {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    rlimit before{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
    if (target == "old") {
        // Past 1000 bytes a write fails with EFBIG, rather than the signal ending the test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 1000;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    const bool png = w.savePng(path);
    const QString pngError = w.saveError();
    const bool svg = w.saveSvg(path);
    const QString svgError = w.saveError();
    const bool csv = target != "old" && w.saveCsv(path); // a CSV would fit under the limit
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &before) == 0);
    QVERIFY(!png && !svg && !csv);
    for (const QString& error : {pngError, svgError, w.saveError()}) {
        QVERIFY(!error.isEmpty());
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{target});
    if (target == "old") {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old\n"));
    }
}

void TestPlotWindow::passesWithoutLogarithmsAreNotPlotted() {
    // A negative starting epsilon: the engine runs, but -ln eps is not a number.
    PlotWindow w;
    // Three passes are read, so the report is accepted, unlike those that clear the plot; yet none
    // of them has a point to draw.
    QVERIFY(w.setReport({"p.txt", "0: N(eps) = 4, eps = -1", "1: N(eps) = 2, eps = -2",
                         "2: N(eps) = 1, eps = -4", "dim = -nan", "", "Time: 0"}));
    QCOMPARE(points(w, "inRangeSeries") + points(w, "outsideSeries"), 0);
    // A slope that is not a number is shown as a dash, both for the engine's "-nan" and for the
    // range, so "nan" never stands in for a result.
    QVERIFY2(label(w, "engineLabel").contains("nachylenie = —"), qPrintable(label(w, "engineLabel")));
    QVERIFY2(label(w, "rangeLabel").contains("nachylenie = —"), qPrintable(label(w, "rangeLabel")));
}

// The chart's series, title and legend after each change of what the window shows: nothing
// of an older plot is left on an empty or a previous one.
void TestPlotWindow::chartAfterEachTransition() {
    PlotWindow w;
    w.resize(800, 700);
    w.show();
    const QChart* chart = w.findChild<QChartView*>("chartView")->chart();
    const auto counts = [chart] {
        QList<qsizetype> n;
        for (const QAbstractSeries* s : chart->series())
            n << static_cast<const QXYSeries*>(s)->count();
        return n;
    };
    const auto expectEmpty = [&](const QString& title) {
        QCOMPARE(counts(), (QList<qsizetype>{0, 0, 0, 0}));
        QVERIFY(!chart->legend()->isVisible());
        QVERIFY(!w.findChild<QChartView*>("localSlopes")->chart()->legend()->isVisible());
        QCOMPARE(chart->title(), title);
        QVERIFY(!w.findChild<QPushButton*>("savePng")->isEnabled());
        QCOMPARE(w.findChild<QSpinBox*>("lastPass")->value(), 0);
    };
    const auto expectPlot = [&](const QString& title, bool current) {
        // The range line and the engine's line, two ends each, and the twelve passes.
        const QList<qsizetype> n = counts();
        QCOMPARE(n.size(), 4);
        QCOMPARE(n[0], 2);
        QCOMPARE(n[1], 2);
        QCOMPARE(n[2] + n[3], 12);
        QVERIFY(chart->legend()->isVisible());
        QVERIFY(w.findChild<QChartView*>("localSlopes")->chart()->legend()->isVisible());
        QCOMPARE(chart->title(), title);
        QCOMPARE(w.findChild<QPushButton*>("savePng")->isEnabled(), current);
        QCOMPARE(w.findChild<QPushButton*>("saveCsv")->isEnabled(), current);
        QCOMPARE(w.isPrevious(), !current);
    };
    const QString named = QStringLiteral("triangle.txt, eps = 1");
    expectEmpty(QStringLiteral("Wykres log-log"));

    QVERIFY(w.setReport(kTriangleReport));
    expectPlot(QStringLiteral("Wykres log-log: ") + named, true);

    w.markPrevious();
    expectPlot(QStringLiteral("Poprzedni wynik (trwają nowe obliczenia): ") + named, false);
    QTemporaryDir dir;
    QVERIFY(!w.savePng(dir.filePath("p.png")));
    QVERIFY(!w.saveCsv(dir.filePath("p.csv")));
    QVERIFY(QDir(dir.path()).isEmpty());

    QVERIFY(w.setReport(kTriangleReport));
    expectPlot(QStringLiteral("Wykres log-log: ") + named, true);

    w.clearReport(QStringLiteral("Nie można odczytać obrazu a.png."));
    expectEmpty(QStringLiteral("Brak wykresu: Nie można odczytać obrazu a.png."));
    // An empty chart has no previous result to mark.
    w.markPrevious();
    expectEmpty(QStringLiteral("Brak wykresu: Nie można odczytać obrazu a.png."));

    QVERIFY(!w.setReport(QStringList{"one.txt", "0: N(eps) = 1, eps = 1"}));
    expectEmpty(QStringLiteral("Brak wykresu: ostatnie obliczenia nie dały co najmniej dwóch przebiegów"));

    QVERIFY(w.setReport(kTriangleReport));
    expectPlot(QStringLiteral("Wykres log-log: ") + named, true);
}

// The window, with a plot and its long result lines, fits a 1366 x 768 screen less a panel
// and a title bar; the local slopes keep at least a third of the plot's height.
void TestPlotWindow::fitsALaptopScreen() {
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport));
    const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
    QVERIFY2(least.width() <= 1366 - 16 && least.height() <= 768 - 32 - 40,
             qPrintable(QStringLiteral("%1 x %2").arg(least.width()).arg(least.height())));
    for (const QSize size : {least, QSize(1300, 690), QSize(1600, 1000)}) {
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const int chart = w.findChild<QChartView*>("chartView")->height();
        const int slopes = w.findChild<QChartView*>("localSlopes")->height();
        QVERIFY2(3 * slopes >= chart, qPrintable(QStringLiteral("%1 / %2").arg(slopes).arg(chart)));
    }
    // With a picture's counted pixels beside the plot too.
    QTemporaryDir dir;
    QVERIFY(greyPhotograph(400, 300).save(dir.filePath("photo.png")));
    w.measurePicture(dir.filePath("photo.png"), dir.filePath("photo.txt"), 1);
    QVERIFY(measured(w));
    QVERIFY(w.findChild<QGroupBox*>("picturePanel")->isVisible());
    const QSize withPicture = w.minimumSizeHint().expandedTo(w.minimumSize());
    QVERIFY2(withPicture.width() <= 1366 - 16 && withPicture.height() <= 768 - 32 - 40,
             qPrintable(QStringLiteral("%1 x %2").arg(withPicture.width()).arg(withPicture.height())));
    const QChart* panel = w.findChild<QChartView*>("localSlopes")->chart();
    const QChart* chart = w.findChild<QChartView*>("chartView")->chart();
    // The same minus on both x axes, and a name on the panel's y axis.
    QCOMPARE(chart->axes(Qt::Horizontal).front()->titleText(), QStringLiteral("−ln eps"));
    QCOMPARE(panel->axes(Qt::Horizontal).front()->titleText(), QStringLiteral("−ln eps"));
    QVERIFY(!panel->axes(Qt::Vertical).front()->titleText().isEmpty());
    // Every line of the panel's legend in a colour and a dash of its own.
    QList<QPen> pens;
    for (const QAbstractSeries* s : panel->series()) {
        if (const auto* line = qobject_cast<const QLineSeries*>(s); line && !line->name().isEmpty()) {
            for (const QPen& other : std::as_const(pens))
                QVERIFY2(other.color() != line->pen().color() && other.style() != line->pen().style(),
                         qPrintable(line->name()));
            pens << line->pen();
        }
    }
    QCOMPARE(pens.size(), 2);
    QCOMPARE(panel->legend()->markerShape(), QLegend::MarkerShapeFromSeries);
}

void TestPlotWindow::exportsLayOutAtAnySize_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("640 x 480") << QSize(640, 480);
    QTest::newRow("800 x 600") << QSize(800, 600);
    QTest::newRow("3000 x 2000") << QSize(3000, 2000);
}

// At any size from 640 x 480 the export has every tick label and legend name whole, the
// local-slopes panel and the provenance lines.
void TestPlotWindow::exportsLayOutAtAnySize() {
    QFETCH(QSize, size);
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport, "/data/triangle.txt"));
    w.show();
    QTemporaryDir dir;
    QVERIFY(w.saveSvg(dir.filePath("plot.svg"), size));
    const QStringList texts = svgTexts(dir.filePath("plot.svg"));
    const QString text = texts.join(' ');
    QVERIFY2(!text.contains(QStringLiteral("…")) && !text.contains(QStringLiteral("...")), qPrintable(text));
    for (const QString& whole :
         {QStringLiteral("Zakres: 1.5850"), QStringLiteral("Wszystkie przebiegi: 1.4741"),
          QStringLiteral("Poza zakresem"), QStringLiteral("W zakresie"), QStringLiteral("ln N"),
          // the panel
          QStringLiteral("nachylenie"), QStringLiteral("Oszacowanie"), QStringLiteral("Przedział"),
          QStringLiteral("Krok w zakresie")})
        QVERIFY2(texts.contains(whole), qPrintable(whole + "\n not in: " + text));
    // Both x axes, the plot's and the panel's.
    QCOMPARE(texts.count(QStringLiteral("−ln eps")), 2);
    for (const QString& line : w.provenanceLines())
        QVERIFY2(text.contains(line), qPrintable(line));
    QVERIFY(w.savePng(dir.filePath("plot.png"), size));
    QCOMPARE(QImage(dir.filePath("plot.png")).size(), size);
}

void TestPlotWindow::exportDialogsSuggestAFileBesideTheInput() {
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport, "/data/pictures/fern.v2.png"));
    QCOMPARE(w.suggestedExportPath(".png"), QStringLiteral("/data/pictures/fern.v2-loglog.png"));
    QCOMPARE(w.suggestedExportPath(".svg"), QStringLiteral("/data/pictures/fern.v2-loglog.svg"));
    QCOMPARE(w.suggestedExportPath(".csv"), QStringLiteral("/data/pictures/fern.v2-loglog.csv"));
    // A file named without a folder is in the working folder.
    QVERIFY(w.setReport(kTriangleReport));
    QCOMPARE(w.suggestedExportPath(".csv"), QDir::current().filePath("triangle-loglog.csv"));
}

// A grey photograph under the converter's rule counts as a whole, which the window says;
// a threshold, Otsu's choice and an inverted threshold count what they say, measured again
// in the background, and the preview marks the counted pixels red over the picture's grey.
void TestPlotWindow::picturePreviewShowsWhatCounts() {
    QTemporaryDir dir;
    const QImage photo = greyPhotograph(300, 200);
    const QString path = dir.filePath("photo.png");
    QVERIFY(photo.save(path));
    PlotWindow w;
    w.show();
    const auto* panel = w.findChild<QGroupBox*>("picturePanel");
    QVERIFY(!panel->isVisible());
    QVERIFY(w.setReport(kTriangleReport, path));
    w.measurePicture(path, dir.filePath("photo.txt"), 1);
    QVERIFY(panel->isVisible());
    QVERIFY(measured(w));
    QCOMPARE(w.picture(), path);
    QCOMPARE(w.countedShare(), 1.0);
    QVERIFY(w.findChild<QLabel*>("countedWarning")->isVisible());
    QVERIFY2(label(w, "countedWarning").contains(QStringLiteral("prawie każdy piksel")),
             qPrintable(label(w, "countedWarning")));
    QVERIFY2(label(w, "countedShare").contains(QStringLiteral("100.0%")),
             qPrintable(label(w, "countedShare")));
    // The plot is now the picture's own measurement, by the rule.
    QVERIFY(w.measurement());
    QCOMPARE(w.measurement()->points, qint64{300 * 200});
    QCOMPARE(w.maskPreview().size(), QSize(300, 200));

    struct Case {
        ::measure::PixelChoice choice;
        qint64 counted;  // -1: Otsu's, read from the measurement
        QString options; // boxdim's for the rule
    };
    const int t = 110;
    for (const Case& c :
         {Case{{::measure::PixelRule::Threshold, t, false}, below(photo, t), "--eps 1 --threshold 110."},
          Case{{::measure::PixelRule::Threshold, t, true},
               300 * 200 - below(photo, t),
               "--eps 1 --threshold 110 --invert."},
          Case{{::measure::PixelRule::Otsu, 128, false}, -1, "--eps 1 --otsu."}}) {
        w.setPixelChoice(c.choice);
        QVERIFY(w.isMeasuring());
        QVERIFY(measured(w));
        QVERIFY(w.measurement());
        const qint64 expected = c.counted >= 0 ? c.counted : below(photo, w.measurement()->threshold);
        QCOMPARE(w.measurement()->points, expected);
        QCOMPARE(w.countedShare(), static_cast<double>(expected) / (300 * 200));
        QVERIFY(w.countedShare() > 0.05 && w.countedShare() < 0.9);
        QVERIFY2(label(w, "measureLabel").contains("boxdim " + c.options),
                 qPrintable(label(w, "measureLabel")));
        QVERIFY(!w.findChild<QLabel*>("countedWarning")->isVisible());
        QCOMPARE(w.findChild<QSpinBox*>("threshold")->isEnabled(),
                 c.choice.rule == ::measure::PixelRule::Threshold);
        if (c.counted < 0) {
            QVERIFY2(label(w, "countedShare").contains(QStringLiteral("Otsu")),
                     qPrintable(label(w, "countedShare")));
        }
        // Counted pixels red, the others the picture's own grey.
        const QImage preview = w.maskPreview();
        const int rule = c.counted >= 0 ? t : w.measurement()->threshold;
        for (const QPoint at : {QPoint(10, 10), QPoint(90, 80), QPoint(210, 120), QPoint(290, 190)}) {
            const int grey = photo.pixelColor(at).red();
            const bool counts = (grey < rule) != c.choice.invert;
            const QRgb shown = preview.pixel(at);
            if (counts) {
                QVERIFY2(qRed(shown) > qGreen(shown) + 60,
                         qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
            } else {
                QCOMPARE(qRed(shown), grey);
                QCOMPARE(qGreen(shown), grey);
            }
        }
    }
    // A new report is another file's: the panel goes with the picture.
    QVERIFY(w.setReport(kTriangleReport));
    QVERIFY(!panel->isVisible());
    QVERIFY(w.maskPreview().isNull());
}

// A rule by which no pixel counts measures nothing: the plot of the rule before goes, the
// reason is on the chart, and the rule can be changed back.
void TestPlotWindow::ruleThatCountsNothingClearsThePlot() {
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.png");
    QVERIFY(greyPhotograph(120, 90).save(path));
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport, path));
    w.measurePicture(path, dir.filePath("photo.txt"), 1);
    QVERIFY(measured(w));
    w.setPixelChoice({::measure::PixelRule::Threshold, 20, false});
    QVERIFY(measured(w));
    QCOMPARE(w.passes().size(), std::size_t{0});
    QCOMPARE(w.countedShare(), 0.0);
    const QString title = w.findChild<QChartView*>("chartView")->chart()->title();
    QVERIFY2(title.startsWith(QStringLiteral("Brak wykresu")) && title.contains(QStringLiteral("grey < 20")),
             qPrintable(title));
    QVERIFY(!w.findChild<QPushButton*>("savePng")->isEnabled());
    QVERIFY(w.findChild<QGroupBox*>("picturePanel")->isVisibleTo(&w));
    QVERIFY(w.findChild<QSpinBox*>("threshold")->isEnabled());
    // Stepping the threshold up measures once, at the value it stops at.
    QSignalSpy ended(&w, &PlotWindow::measurementEnded);
    for (int t = 100; t <= 120; ++t)
        w.findChild<QSpinBox*>("threshold")->setValue(t);
    QVERIFY(w.isMeasuring());
    QVERIFY(measured(w));
    QTest::qWait(300);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(w.measurement()->threshold, 120);
    QVERIFY(w.passes().size() >= 2);
    QVERIFY(w.findChild<QPushButton*>("savePng")->isEnabled());
}

// A picture of millions of pixels has a preview of at most 480 pixels a side, its shape
// kept, and its share counted over every pixel.
void TestPlotWindow::largePicturePreviewIsSmall() {
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.png");
    QImage wide(3000, 1000, QImage::Format_Grayscale8);
    wide.fill(255);
    for (int y = 0; y < 1000; ++y)
        wide.scanLine(y)[y + 1000] = 0; // a diagonal: 1000 pixels
    QVERIFY(wide.save(path));
    PlotWindow w;
    w.measurePicture(path, dir.filePath("wide.txt"), 1);
    QVERIFY(measured(w));
    const QImage preview = w.maskPreview();
    QVERIFY2(preview.width() <= 480 && preview.width() >= 400, qPrintable(QString::number(preview.width())));
    QCOMPARE(preview.width(), 3 * preview.height());
    QCOMPARE(w.countedShare(), 1000.0 / (3000.0 * 1000.0));
    // The diagonal's cells are marked, along it; a cell far from it is white.
    for (const double along : {0.1, 0.5, 0.9}) {
        const int y = static_cast<int>(along * preview.height());
        int marked = 0;
        for (int x = 0; x < preview.width(); ++x)
            marked += qRed(preview.pixel(x, y)) > qGreen(preview.pixel(x, y));
        QVERIFY2(marked >= 1 && marked <= 3, qPrintable(QString::number(marked)));
    }
    QCOMPARE(preview.pixel(20, preview.height() - 10), qRgb(255, 255, 255));
}

// This process does not decode metafiles (their player may not share it with Qt Charts):
// an EMF is measured from dotgrab's points, and the panel says so with its rules off.
void TestPlotWindow::metafileIsMeasuredFromItsPoints() {
    QTemporaryDir dir;
    const QString points = dir.filePath("drawing.txt");
    QFile file(points);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 64; ++i)
        file.write(QByteArray::number(i) + ' ' + QByteArray::number(i % 8) + '\n');
    file.close();
    PlotWindow w;
    QVERIFY(w.setReport(kTriangleReport, dir.filePath("drawing.emf")));
    w.measurePicture(dir.filePath("drawing.emf"), points, 1);
    QVERIFY(measured(w));
    QVERIFY(w.measurement());
    QCOMPARE(w.measurement()->points, qint64{64});
    QVERIFY(w.picture().isEmpty());
    QVERIFY(w.findChild<QGroupBox*>("picturePanel")->isVisibleTo(&w));
    QVERIFY(!w.findChild<QComboBox*>("pixelRule")->isEnabled());
    QVERIFY(!w.findChild<QCheckBox*>("invertPixels")->isEnabled());
}

// Under a locale with a decimal comma the window's numbers, its tick labels and its
// exported pictures have one, as the epsilon field takes it; the CSV keeps the full stop.
void TestPlotWindow::numbersFollowTheLocale() {
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    PlotWindow w;
    QVERIFY(w.setReport({"p.txt", "0: N(eps) = 4096, eps = 0.5", "1: N(eps) = 1024, eps = 1",
                         "2: N(eps) = 300, eps = 2", "3: N(eps) = 80, eps = 4", "4: N(eps) = 20, eps = 8",
                         "dim = 1.9"}));
    w.show();
    QVERIFY2(w.windowTitle().endsWith(QStringLiteral("eps = 0,5")), qPrintable(w.windowTitle()));
    const QString range = label(w, "rangeLabel");
    QVERIFY2(range.contains(QStringLiteral("R² = 0,9")) &&
                 range.contains(QRegularExpression("nachylenie = 1,\\d{4}")),
             qPrintable(range));
    QVERIFY2(!range.contains(QRegularExpression("\\d\\.\\d")), qPrintable(range));
    QVERIFY(label(w, "engineLabel").contains(QRegularExpression("nachylenie = 1,\\d{4}")));
    QTemporaryDir dir;
    QVERIFY(w.saveSvg(dir.filePath("p.svg"), QSize(1200, 900)));
    // Every number on the picture: tick labels of both charts, legend, provenance.
    const QRegularExpression decimal("^−?\\d+[.,]\\d+$");
    int ticks = 0;
    for (const QString& text : svgTexts(dir.filePath("p.svg"))) {
        if (decimal.match(text).hasMatch()) {
            QVERIFY2(text.contains(','), qPrintable(text));
            ++ticks;
        }
        QVERIFY2(!text.contains(QRegularExpression("\\d\\.\\d")), qPrintable(text));
    }
    QVERIFY(ticks > 0);
    QVERIFY(w.saveCsv(dir.filePath("p.csv")));
    QFile csv(dir.filePath("p.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QVERIFY2(bytes.contains("# eps: 0.5\n") && bytes.contains("\n0,0.5,4096,"), bytes.constData());
}

// The size a window was closed at, or had when destroyed on screen, is the one it opens at
// next; one never shown keeps nothing.
void TestPlotWindow::windowRemembersItsSize() {
    QSettings(QStringLiteral("minkowski-tools"), QStringLiteral("dimform")).clear();
    QCOMPARE(PlotWindow::rememberedSize(), QSize());
    {
        PlotWindow w;
        w.resize(1000, 700);
    }
    QCOMPARE(PlotWindow::rememberedSize(), QSize());
    {
        PlotWindow w;
        w.show();
        w.resize(1010, 720);
        QVERIFY(w.close());
        QCOMPARE(PlotWindow::rememberedSize(), QSize(1010, 720));
    }
    {
        PlotWindow w;
        w.show();
        w.resize(1100, 730);
    }
    QCOMPARE(PlotWindow::rememberedSize(), QSize(1100, 730));
    // Never in the user's own settings.
    QVERIFY(QFileInfo(QSettings(QStringLiteral("minkowski-tools"), QStringLiteral("dimform")).fileName())
                .absoluteFilePath()
                .startsWith(m_settings.path()));
}

// What is on screen after a failed run, compared pixel by pixel with a fresh window that
// shows the same failure: the title and both axes' areas hold nothing of the plot before.
void TestPlotWindow::failedRunLeavesNoDrawingBehind() {
    const QString why = QStringLiteral("Nie można odczytać obrazu a.png.");
    const auto onScreen = [](PlotWindow& w) {
        QCoreApplication::processEvents();
        QTest::qWait(50);
        const auto* view = w.findChild<QChartView*>("chartView");
        // The window's backing store as painted, not a fresh rendering of it.
        const QImage all = w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return all.copy(QRect(view->mapTo(&w, QPoint(0, 0)), view->size()));
    };
    // The chart at one size in both windows, whatever the lines under it take.
    const auto fixChart = [](PlotWindow& w) {
        w.findChild<QChartView*>("chartView")->setFixedSize(860, 360);
    };
    PlotWindow fresh;
    fixChart(fresh);
    fresh.resize(900, 700);
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    fresh.clearReport(why);
    const QImage expected = onScreen(fresh);

    PlotWindow used;
    fixChart(used);
    used.resize(900, 700);
    used.show();
    QVERIFY(QTest::qWaitForWindowExposed(&used));
    QVERIFY(used.setReport(kTriangleReport, "/data/a long name of a picture.png"));
    const QImage plotted = onScreen(used);
    used.clearReport(why);
    const QImage shown = onScreen(used);
    QCOMPARE(shown.size(), expected.size());
    QVERIFY(plotted != expected); // the plot was on screen
    const int w = expected.width(), h = expected.height();
    const QList<std::pair<const char*, QRect>> areas = {
        {"title", QRect(0, 0, w, 50)}, {"y axis", QRect(0, 0, 90, h)}, {"x axis", QRect(0, h - 90, w, 90)}};
    for (const auto& [name, area] : areas) {
        int differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                differing += shown.pixel(x, y) != expected.pixel(x, y);
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1: %2 pixels differ").arg(name).arg(differing)));
    }
}

// Supplies main, creates the Qt application before any window is built and runs the test slots.
QTEST_MAIN(TestPlotWindow)
#include "tst_plotwindow.moc"
