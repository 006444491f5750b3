// SPDX-License-Identifier: GPL-2.0-or-later
// The log-log plot window after the form's runs.
//   QT_QPA_PLATFORM=offscreen build/tests/frontend_tst_plotlink
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLineEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <frontend/interface.h>
#include <frontend/plot_link.h>
#include <measure/pixel_rules.h>
#include <plot/plot_window.h>

class TestPlotLink : public QObject {
    Q_OBJECT

  private:
    static int plottedPoints(const PlotWindow& plot) {
        return static_cast<int>(plot.inRangeSeries()->count() + plot.outsideSeries()->count());
    }

    // Runs the engine on the given "file name" and waits for the run to end.
    static void run(TForm1& form, const QString& file) {
        QSignalSpy ended(&form, &TForm1::runEnded);
        form.OpenFile->setText(file);
        form.Button1->click();
        QVERIFY(!ended.isEmpty() || ended.wait(20000));
    }

  private slots:
    // The plot window's size goes to settings of the test's own, never the user's.
    void initTestCase() {
        QVERIFY(m_settings.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }

    void init() {
        QVERIFY(m_dir.isValid());
        QDir::setCurrent(m_dir.path()); // temp.txt goes here
    }

    void plotFollowsRuns() {
        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
        form.show();
        QVERIFY(!plot.isVisible());

        // The fake engine takes the file name as what to print: six pass lines here.
        run(form, QStringLiteral("lines:6"));
        QTRY_VERIFY_WITH_TIMEOUT(plot.isVisible(), 5000);
        QCOMPARE(plottedPoints(plot), 6);

        QCOMPARE(plot.windowTitle(), QStringLiteral("Wykres log-log: lines:6, eps = 1"));

        // A report of one pass line has nothing to plot: the old plot goes too.
        run(form, QStringLiteral("lines:1"));
        QCOMPARE(plottedPoints(plot), 0);
        QVERIFY(!plot.findChild<QPushButton*>("savePng")->isEnabled());

        run(form, QStringLiteral("lines:9"));
        QCOMPARE(plottedPoints(plot), 9);
        QVERIFY(plot.findChild<QPushButton*>("savePng")->isEnabled());
    }

    // After a good run, each way a run can fail leaves an empty plot that cannot be saved.
    void failedRunClearsThePlot_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("file");
        QTest::newRow("missing file") << QStringLiteral(ENGINE_PATH) << m_dir.filePath("missing.txt");
        QTest::newRow("engine cannot start") << m_dir.filePath("no-such-engine") << QStringLiteral("report");
        QTest::newRow("no file chosen") << QStringLiteral(FAKE_ENGINE_PATH) << QString();
        QTest::newRow("engine crashes") << QStringLiteral(FAKE_ENGINE_PATH) << QStringLiteral("crash");
    }

    void failedRunClearsThePlot() {
        QFETCH(QString, engine);
        QFETCH(QString, file);
        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
        form.show();
        run(form, QStringLiteral("lines:6"));
        QTRY_VERIFY_WITH_TIMEOUT(plot.isVisible(), 5000);
        QCOMPARE(plottedPoints(plot), 6);

        form.setEnginePath(engine);
        run(form, file);
        QCOMPARE(plottedPoints(plot), 0);
        QVERIFY(plot.passes().empty());
        QCOMPARE(plot.windowTitle(), QStringLiteral("Wykres log-log"));
        for (const char* name : {"savePng", "saveSvg", "saveCsv"}) {
            QVERIFY2(!plot.findChild<QPushButton*>(name)->isEnabled(), name);
        }
        QVERIFY(!plot.saveCsv(m_dir.filePath("after-failure.csv")));
        QVERIFY(!QFile::exists(m_dir.filePath("after-failure.csv")));
        // The chart itself is empty and says why: in the form's words when the form gave a
        // message, else that the report had no two passes.
        const QChart* chart = plot.findChild<QChartView*>("chartView")->chart();
        const QString why = form.memoLines().size() == 1 ? form.memoLines().front()
                                                         : QStringLiteral("co najmniej dwóch przebiegów");
        QVERIFY2(chart->title().startsWith(QStringLiteral("Brak wykresu: ")), qPrintable(chart->title()));
        QVERIFY2(chart->title().contains(why), qPrintable(chart->title()));
        QVERIFY(!chart->legend()->isVisible());
        for (const QAbstractSeries* series : chart->series()) {
            QCOMPARE(static_cast<const QXYSeries*>(series)->count(), 0);
        }
    }

    // A refused epsilon starts no run: the last good plot stays, named by its file, and
    // can still be saved. A run going on marks it as the previous result.
    void plotBetweenRuns() {
        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
        form.show();
        run(form, QStringLiteral("lines:6"));
        QTRY_VERIFY_WITH_TIMEOUT(plot.isVisible(), 5000);
        const QChart* chart = plot.findChild<QChartView*>("chartView")->chart();
        const QString title = chart->title();
        QCOMPARE(title, QStringLiteral("Wykres log-log: lines:6, eps = 1"));

        for (const QString& epsilon : {QStringLiteral("abc"), QStringLiteral("-1")}) {
            form.Edit1->setText(epsilon);
            run(form, QStringLiteral("lines:9"));
            QCOMPARE(plottedPoints(plot), 6);
            QCOMPARE(chart->title(), title);
            QVERIFY(chart->legend()->isVisible());
            QVERIFY(plot.findChild<QPushButton*>("savePng")->isEnabled());
        }

        form.Edit1->setText(QStringLiteral("1"));
        form.OpenFile->setText(QStringLiteral("hang"));
        form.Button1->click();
        QVERIFY(form.isRunning());
        QVERIFY(plot.isPrevious());
        QCOMPARE(plottedPoints(plot), 6);
        QVERIFY2(chart->title().startsWith(QStringLiteral("Poprzedni wynik")), qPrintable(chart->title()));
        QVERIFY2(chart->title().contains(QStringLiteral("lines:6")), qPrintable(chart->title()));
        for (const char* name : {"savePng", "saveSvg", "saveCsv"}) {
            QVERIFY2(!plot.findChild<QPushButton*>(name)->isEnabled(), name);
        }
        QVERIFY(!plot.saveCsv(m_dir.filePath("during-run.csv")));
        QVERIFY(!QFile::exists(m_dir.filePath("during-run.csv")));
        form.close();
    }

    // Ctrl+O in the plot window opens the form's dialog, as it does in the form.
    void ctrlOOpensFromThePlotWindow() {
        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
        int dialogs = 0;
        form.setDialogRunner([&](QFileDialog&) {
            ++dialogs;
            return std::optional<QString>(QStringLiteral("lines:4"));
        });
        form.show();
        run(form, QStringLiteral("lines:6"));
        QTRY_VERIFY_WITH_TIMEOUT(plot.isVisible(), 5000);
        plot.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&plot));
        QTest::keyClick(&plot, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs, 1);
        QCOMPARE(form.OpenFile->text(), QStringLiteral("lines:4"));
    }

    void plotOfARealRun() {
        QFile points(m_dir.filePath(QStringLiteral("square.txt")));
        QVERIFY(points.open(QIODevice::WriteOnly));
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                points.write(QByteArray::number(x) + '\t' + QByteArray::number(y) + '\n');
            }
        }
        points.close();

        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.setEnginePath(QStringLiteral(ENGINE_PATH));
        form.show();
        run(form, points.fileName());
        QTRY_VERIFY_WITH_TIMEOUT(plot.isVisible(), 5000);
        // Sides 1, 2, ..., 64: seven passes, and a filled square is two-dimensional.
        QCOMPARE(plottedPoints(plot), 7);
        QVERIFY(std::abs(plot.rangeFit().slope - 2.0) < 1e-9);
    }

    // A picture chosen in the form: the plot window shows which of its pixels count, by
    // dotgrab's rule at first, and measures the picture again by another rule. A point file
    // run after it has no such panel.
    void pictureRunShowsItsCountedPixels() {
        QImage picture(64, 64, QImage::Format_Grayscale8);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                picture.scanLine(y)[x] = static_cast<uchar>(x < 16 ? 0 : 100 + x); // never white
        const QString path = m_dir.filePath(QStringLiteral("grey.png"));
        QVERIFY(picture.save(path));
        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.setEnginePath(QStringLiteral(ENGINE_PATH));
        form.setConverterPath(QStringLiteral(DOTGRAB_PATH));
        form.show();
        QSignalSpy measured(&plot, &PlotWindow::measurementEnded);
        run(form, path);
        QVERIFY(!measured.isEmpty() || measured.wait(20000));
        const auto* panel = plot.findChild<QWidget*>("picturePanel");
        QVERIFY(panel->isVisible());
        QCOMPARE(plot.picture(), path);
        QCOMPARE(plot.countedShare(), 1.0);
        QVERIFY(plot.findChild<QWidget*>("countedWarning")->isVisible());
        QVERIFY(plot.measurement());
        QCOMPARE(plot.measurement()->points, qint64{64 * 64});
        plot.setPixelChoice({measure::PixelRule::Threshold, 50, false});
        QVERIFY(measured.wait(20000));
        QCOMPARE(plot.measurement()->points, qint64{16 * 64});
        QCOMPARE(plot.countedShare(), 0.25);
        QVERIFY(!plot.findChild<QWidget*>("countedWarning")->isVisible());
        // The memo is main's report of dotgrab's points, as it was.
        QVERIFY(form.memoLines().join('\n').contains(QStringLiteral("dim = ")));

        run(form, m_dir.filePath("missing.txt"));
        QVERIFY(!panel->isVisible());
    }

    // The plot window opens at the size it was closed at.
    void plotOpensAtItsRememberedSize() {
        QSettings(QStringLiteral("minkowski-tools"), QStringLiteral("dimform"))
            .setValue(QStringLiteral("plotWindow/size"), QSize(700, 560));
        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
        form.show();
        run(form, QStringLiteral("lines:6"));
        QTRY_VERIFY_WITH_TIMEOUT(plot.isVisible(), 5000);
        QCOMPARE(plot.size(), QSize(700, 560).expandedTo(plot.minimumSizeHint()));
        plot.resize(900, 700);
        QVERIFY(plot.close());
        QCOMPARE(PlotWindow::rememberedSize(), QSize(900, 700));
    }

  private:
    QTemporaryDir m_dir;
    QTemporaryDir m_settings;
};

QTEST_MAIN(TestPlotLink)
#include "tst_plotlink.moc"
