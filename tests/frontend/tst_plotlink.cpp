// SPDX-License-Identifier: GPL-2.0-or-later
// The log-log plot window after the form's runs.
//   QT_QPA_PLATFORM=offscreen build/tests/frontend_tst_plotlink
#include <QLineEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <frontend/interface.h>
#include <frontend/plot_link.h>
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

  private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestPlotLink)
#include "tst_plotlink.moc"
