// SPDX-License-Identifier: GPL-2.0-or-later
// The plot window's own measurement, as dimform makes it, against boxdim's for the same
// file and epsilon; and its measurement stopping when it is superseded or its window goes.
//   QT_QPA_PLATFORM=offscreen build/tests/frontend_tst_plotmeasure
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <frontend/interface.h>
#include <frontend/plot_link.h>
#include <measure/measurement.h>
#include <measure/pixel_rules.h>
#include <plot/plot_window.h>
#include <testkit/fractals.h>

namespace {

constexpr int kTimeoutMs = 120000;
// Far less than the minutes a slow measurement counts unless it is stopped.
constexpr int kStopTimeoutMs = 60000;

QByteArray bytesOf(const testkit::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// count random points with `columns` coordinates in [0, 1), six decimals, the same every run.
QByteArray randomPoints(int count, int columns, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < columns; ++c) {
            text += QByteArray::number(random.generateDouble(), 'f', 6);
            text += c + 1 < columns ? '\t' : '\n';
        }
    }
    return text;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), qPrintable(path));
}

// boxdim --json --eps EPSILON FILE: the document's one file.
QJsonObject boxdimResult(const QString& file, const QString& epsilon, const QStringList& rule = {}) {
    QProcess boxdim;
    boxdim.start(QStringLiteral(BOXDIM_PATH),
                 QStringList{QStringLiteral("--json"), QStringLiteral("--eps"), epsilon} + rule +
                     QStringList{file});
    if (!boxdim.waitForFinished(kTimeoutMs) || boxdim.exitCode() != 0) {
        qWarning("boxdim: %s", boxdim.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(boxdim.readAllStandardOutput())["files"][0].toObject();
}

QString exactText(double value) {
    return QString::number(value, 'g', 17);
}

// Equal to the last bit; QCOMPARE would allow for rounding.
#define COMPARE_EXACTLY(actual, expected)                                                                    \
    QVERIFY2((actual) == (expected),                                                                         \
             qPrintable(                                                                                     \
                 QStringLiteral(#actual " = %1, boxdim's %2").arg(exactText(actual), exactText(expected))))

// The slow measurement: doubling from this epsilon takes about a thousand passes, over a
// million points minutes of counting, which stop at the next pass when asked.
constexpr double kSlowEps = 1e-300;
constexpr int kSlowPoints = 1000000;

// Whether the plot window's measuring thread (named so by the window) is alive.
bool measuringThreadAlive() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("plot measure")) {
            return true;
        }
    }
    return false;
}

bool mapsHold(const char* name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestPlotMeasure : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        QDir::setCurrent(m_dir.path()); // the engine's temp.txt goes here
    }

    void sameNumbersAsBoxdim_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("epsilon");
        QTest::addColumn<bool>("selfSimilar");
        QTest::addColumn<QStringList>("rule"); // boxdim's pixel rule, chosen in the window
        const QByteArray carpet = bytesOf(testkit::rasterBmp(testkit::sierpinskiCarpet(729)));
        QTest::newRow("carpet picture") << "carpet.bmp" << carpet << "1" << true << QStringList{};
        QTest::newRow("carpet picture, fractional eps")
            << "carpet.bmp" << carpet << "0.37" << true << QStringList{};
        QTest::newRow("random points")
            << "random.txt" << randomPoints(3000, 2, 7) << "0.001" << false << QStringList{};
        QTest::newRow("random 3-D points, fractional eps")
            << "random3.txt" << randomPoints(2000, 3, 11) << "0.0123" << false << QStringList{};
        // A grey picture of rings, measured again by the rule chosen in the plot window.
        QImage rings(300, 240, QImage::Format_Grayscale8);
        for (int y = 0; y < rings.height(); ++y)
            for (int x = 0; x < rings.width(); ++x)
                rings.scanLine(y)[x] = static_cast<uchar>(
                    60 + 60 * std::sin(std::hypot(x - 140, y - 100) / 6) + (x * 7 + y * 13) % 40);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && rings.save(&buffer, "PNG"));
        QTest::newRow("grey picture, threshold")
            << "rings.png" << png << "1" << false << QStringList{"--threshold", "90"};
        QTest::newRow("grey picture, Otsu, inverted")
            << "rings.png" << png << "0.5" << false << QStringList{"--otsu", "--invert"};
    }

    // Through the form with the real engine and converter, as dimform runs: the window's
    // range, estimate, interval and passes are boxdim's for the file the user chose.
    void sameNumbersAsBoxdim() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, epsilon);
        QFETCH(bool, selfSimilar);
        QFETCH(QStringList, rule);
        const QString file = m_dir.filePath(name);
        writeFile(file, bytes);

        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.setEnginePath(QStringLiteral(ENGINE_PATH));
        form.setConverterPath(QStringLiteral(DOTGRAB_PATH));
        QSignalSpy measured(&plot, &PlotWindow::measurementEnded);
        form.OpenFile->setText(file);
        form.Edit1->setText(epsilon);
        form.Button1->click();
        QVERIFY(measured.wait(kTimeoutMs));
        QVERIFY2(plot.measurement().has_value(), qPrintable(plot.findChild<QLabel*>("measureLabel")->text()));
        if (!rule.isEmpty()) {
            measure::PixelChoice choice;
            choice.rule = rule.contains("--otsu") ? measure::PixelRule::Otsu : measure::PixelRule::Threshold;
            choice.threshold = rule.contains("--threshold") ? rule.at(1).toInt() : choice.threshold;
            choice.invert = rule.contains("--invert");
            plot.setPixelChoice(choice);
            QVERIFY(measured.wait(kTimeoutMs));
            QVERIFY(plot.measurement().has_value());
            QVERIFY(plot.countedShare() > 0.1 && plot.countedShare() < 0.9);
            QCOMPARE(plot.measurement()->points,
                     static_cast<qint64>(std::llround(plot.countedShare() * plot.measurement()->width *
                                                      plot.measurement()->height)));
        }

        const QJsonObject want = boxdimResult(file, epsilon, rule);
        QVERIFY(want["ok"].toBool());
        const QJsonObject range = want["range"].toObject();
        const measure::RangeFit shown = plot.estimate();
        QCOMPARE(shown.first, static_cast<std::size_t>(range["first"].toInteger()));
        QCOMPARE(shown.last, static_cast<std::size_t>(range["last"].toInteger()));
        QCOMPARE(plot.range().first, shown.first);
        QCOMPARE(plot.range().last, shown.last);
        COMPARE_EXACTLY(shown.slope, range["slope"].toDouble());
        COMPARE_EXACTLY(shown.slopeLow, range["slope_low"].toDouble());
        COMPARE_EXACTLY(shown.slopeHigh, range["slope_high"].toDouble());
        COMPARE_EXACTLY(shown.r2, range["r2"].toDouble());
        COMPARE_EXACTLY(shown.fitSlope, range["fit_slope"].toDouble());
        COMPARE_EXACTLY(shown.medianSlope, range["median_slope"].toDouble());
        COMPARE_EXACTLY(plot.measurement()->engineSlope, want["engine_slope"].toDouble());
        QCOMPARE(want["self_similar"].isObject(), selfSimilar);
        QCOMPARE(plot.measurement()->selfSimilar.has_value(), selfSimilar);
        {
            // The estimators' results too: for a picture both measure the picture's mask, by
            // the same rule, with the same grid origins.
            const QJsonObject estimates = want["estimates"].toObject();
            QVERIFY(!estimates.isEmpty());
            QCOMPARE(plot.measurement()->estimates.size(), static_cast<std::size_t>(estimates.size()));
            for (const measure::Estimate& e : plot.measurement()->estimates) {
                const QJsonObject w = estimates[QString::fromStdString(e.name)].toObject();
                COMPARE_EXACTLY(e.value, w["value"].toDouble());
                COMPARE_EXACTLY(e.low, w["low"].toDouble());
                COMPARE_EXACTLY(e.high, w["high"].toDouble());
                QCOMPARE(e.drift, w["drift"].toBool());
                QCOMPARE(e.notes, w["notes"].toString().toStdString());
            }
        }

        const QJsonArray passes = want["passes"].toArray();
        QCOMPARE(plot.passes().size(), static_cast<std::size_t>(passes.size()));
        for (qsizetype i = 0; i < passes.size(); ++i) {
            const analysis::Pass& pass = plot.passes()[static_cast<std::size_t>(i)];
            QCOMPARE(pass.boxes, passes[i]["N"].toInteger());
            COMPARE_EXACTLY(pass.eps, passes[i]["eps"].toDouble());
        }
        // What the window says is that estimate, rounded as boxdim's table rounds it.
        const QString label = plot.findChild<QLabel*>("rangeLabel")->text();
        QVERIFY2(label.contains(QStringLiteral("nachylenie = %1").arg(shown.slope, 0, 'f', 4)),
                 qPrintable(label));
        QVERIFY2(label.contains(QStringLiteral("przebiegi %1–%2").arg(shown.first).arg(shown.last)),
                 qPrintable(label));
        QCOMPARE(label.contains(QStringLiteral("samopodobieństwo")), selfSimilar);
        // The memo is main's report, as it was.
        QVERIFY(form.memoLines().join('\n').contains(QStringLiteral("dim = ")));
        // Measuring loaded no picture decoder beside Qt Charts.
        QVERIFY(mapsHold("libQt6Charts.so"));
        QVERIFY(!mapsHold("libemf2svg"));
        QVERIFY(!mapsHold("minkowski-metafile"));
    }

    // A second measurement before the first has ended: only the second is shown.
    void newerMeasurementWins() {
        const QString slow = m_dir.filePath(QStringLiteral("slow.txt"));
        const QString quick = m_dir.filePath(QStringLiteral("quick.txt"));
        writeFile(slow, randomPoints(kSlowPoints, 2, 3));
        writeFile(quick, randomPoints(500, 2, 5));
        PlotWindow plot;
        QVERIFY(plot.setReport({"slow.txt", "0: N(eps) = 4, eps = 1", "1: N(eps) = 1, eps = 2"}));
        QSignalSpy measured(&plot, &PlotWindow::measurementEnded);
        plot.measure(slow, kSlowEps);
        QVERIFY(plot.isMeasuring());
        QTest::qWait(50);
        plot.measure(quick, 0.01);
        QVERIFY(measured.wait(kTimeoutMs));
        QCOMPARE(measured.count(), 1);
        QVERIFY(!plot.isMeasuring());
        QVERIFY(plot.measurement().has_value());
        QCOMPARE(QFileInfo(QString::fromStdString(plot.measurement()->file)).fileName(),
                 QStringLiteral("quick.txt"));
        QCOMPARE(plot.passes().front().eps, 0.01);
        // The first one has stopped (long before the minutes it would count) and showed nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!measuringThreadAlive(), kStopTimeoutMs);
        QCoreApplication::processEvents();
        QCOMPARE(measured.count(), 1);
        QCOMPARE(plot.passes().front().eps, 0.01);
    }

    // The measure library's estimators, whatever they are, a line each under the
    // measurement's line; none: the line alone.
    void estimatesShownUnderTheMeasurement() {
        const QString file = m_dir.filePath(QStringLiteral("estimates.txt"));
        writeFile(file, randomPoints(300, 2, 7));
        measure::Measurement m = measure::measureFile(file.toStdString(), PlotWindow::measureOptions(0.01));
        QVERIFY2(m.ok, m.error.c_str());
        m.estimates.clear();
        PlotWindow plot;
        QVERIFY(plot.setMeasurement(m));
        const auto label = [&] { return plot.findChild<QLabel*>("measureLabel")->text(); };
        QVERIFY(!label().contains(QLatin1Char('\n')));
        measure::Estimate withInterval{"first_test", 1.23456, 1.0, 2.0, "drift"};
        measure::Estimate bare;
        bare.name = "second_test";
        bare.value = 0.5;
        m.estimates = {withInterval, bare};
        QVERIFY(plot.setMeasurement(m));
        QVERIFY2(label().endsWith(
                     QStringLiteral("\nfirst_test: 1.2346 (1.0000–2.0000) drift\nsecond_test: 0.5000")),
                 qPrintable(label()));
    }

    // Closing the plot, clearing it, a new report or destroying it (closing the form ends
    // dimform, which destroys its plot) while a measurement runs stops it at its next pass,
    // and nothing is shown after.
    void stoppingWhileMeasuring_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("plot closed") << "close";
        QTest::newRow("plot cleared") << "clear";
        QTest::newRow("new report") << "report";
        QTest::newRow("form closed, plot destroyed") << "destroy";
    }

    void stoppingWhileMeasuring() {
        QFETCH(QString, how);
        const QString slow = m_dir.filePath(QStringLiteral("slow.txt"));
        writeFile(slow, randomPoints(kSlowPoints, 2, 3));
        TForm1 form;
        auto plot = std::make_unique<PlotWindow>();
        linkPlotWindow(form, *plot);
        form.show();
        plot->show();
        const QStringList report{"slow.txt", "0: N(eps) = 4, eps = 1", "1: N(eps) = 1, eps = 2"};
        QVERIFY(plot->setReport(report));
        QSignalSpy measured(plot.get(), &PlotWindow::measurementEnded);
        plot->measure(slow, kSlowEps);
        QTRY_VERIFY(measuringThreadAlive());
        QVERIFY(plot->isMeasuring());
        if (how == "close") {
            QVERIFY(plot->close());
            QVERIFY2(plot->findChild<QLabel*>("measureLabel")
                         ->text()
                         .startsWith(QStringLiteral("Pomiar przerwany")),
                     qPrintable(plot->findChild<QLabel*>("measureLabel")->text()));
        } else if (how == "clear") {
            plot->clearReport();
        } else if (how == "report") {
            QVERIFY(plot->setReport(report));
        } else {
            form.close();
            plot.reset(); // waits for the measurement's thread
            // QThread::wait returns once the thread's work has finished; the system's thread
            // may still be leaving for a moment (longer under the sanitizers).
            QTRY_VERIFY_WITH_TIMEOUT(!measuringThreadAlive(), 2000);
            return;
        }
        QVERIFY(!plot->isMeasuring());
        QTRY_VERIFY_WITH_TIMEOUT(!measuringThreadAlive(), kStopTimeoutMs);
        QCoreApplication::processEvents();
        QCOMPARE(measured.count(), 0);
        QVERIFY(!plot->measurement().has_value());
    }

  private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestPlotMeasure)
#include "tst_plotmeasure.moc"
