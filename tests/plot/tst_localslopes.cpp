// SPDX-License-Identifier: GPL-2.0-or-later
// The local-slopes panel under the log-log plot, offscreen.
// Run by hand: QT_QPA_PLATFORM=offscreen build/tests/tst_localslopes
#include <QtTest>

#include <QChart>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSpinBox>

#include <cmath>

#include <plot/local_slopes.h>
#include <plot/plot_window.h>

namespace {

// A carpet-like series: local slopes wobble around 1.89 between 1.7 and 2.0.
QStringList wobblyReport() {
    QStringList report{"carpet.txt"};
    // slopes[i] belongs to the step from pass i to pass i + 1, so eleven slopes join twelve
    // passes.
    const double slopes[] = {1.67, 1.83, 1.87, 1.88, 1.87, 1.84, 1.87, 1.92, 1.62, 1.47, 1.17};
    // Starting from e^22 boxes leaves about 6800 at the last pass, so rounding the counts to whole
    // numbers hardly changes the slopes.
    double logN = 22;
    double eps = 1;
    for (int i = 0; i <= 11; ++i) {
        report
            << QStringLiteral("%1: N(eps) = %2, eps = %3").arg(i).arg(std::llround(std::exp(logN))).arg(eps);
        // The last pass has no step after it, and slopes[11] would be past the end.
        if (i < 11) {
            // eps doubles at each pass, so ln N falls by slope * ln 2: after the first step it is
            // 22 - 1.67 * 0.6931, about 20.84.
            logN -= slopes[i] * std::log(2.0);
        }
        eps *= 2;
    }
    return report << "dim = 1.7"
                  << ""
                  << "Time: 0";
}

} // namespace

// Qt Test runs each private slot as a test. Q_OBJECT in a .cpp file needs the moc output included
// at the end of that file.
class TestLocalSlopes : public QObject {
    Q_OBJECT

  private slots:
    void showsEveryStepWithTheRangeMarked();
    void followsTheRangeByHand();
};

void TestLocalSlopes::showsEveryStepWithTheRangeMarked() {
    PlotWindow w;
    QVERIFY(w.setReport(wobblyReport()));
    auto* view = w.findChild<LocalSlopesView*>("localSlopes");
    QVERIFY(view);
    const auto range = w.range();
    // Steps lie between passes, so a range from pass 2 to pass 6 would hold four of them; the
    // whole report has eleven.
    const int inside = static_cast<int>(range.last - range.first);
    QCOMPARE(static_cast<int>(view->inRangeSteps()->count()), inside);
    QCOMPARE(static_cast<int>(view->outsideSteps()->count()), 11 - inside);
    // Each step's y is its local slope: the first step's is 1.67.
    QVERIFY(std::fabs(view->outsideSteps()->at(0).y() - 1.67) < 0.01);
    // The band: the interval holds the wobble, wider than the regression's.
    const QLineSeries* low = nullptr;
    const QLineSeries* high = nullptr;
    // The lines are found by object name. If one is absent its pointer stays null, and the check
    // after the loop stops the test before it is used.
    for (QAbstractSeries* s : view->chart()->series()) {
        if (s->objectName() == "intervalLow")
            low = qobject_cast<QLineSeries*>(s);
        if (s->objectName() == "intervalHigh")
            high = qobject_cast<QLineSeries*>(s);
    }
    QVERIFY(low && high && low->count() == 2 && high->count() == 2);
    QVERIFY(low->at(0).y() < high->at(0).y());
    QVERIFY(low->at(0).y() <= w.rangeFit().slopeLow && high->at(0).y() >= w.rangeFit().slopeHigh);
    const QString label = w.findChild<QLabel*>("rangeLabel")->text();
    // QString::number() writes a full stop whatever the locale, so the match relies on the label
    // using one too.
    QVERIFY2(label.contains(QString::number(low->at(0).y(), 'f', 4)), qPrintable(label));
}

void TestLocalSlopes::followsTheRangeByHand() {
    PlotWindow w;
    QVERIFY(w.setReport(wobblyReport()));
    auto* view = w.findChild<LocalSlopesView*>("localSlopes");
    // Passes 0 to 11 are the whole report, so every step must move into the range series and leave
    // the other one empty.
    w.findChild<QSpinBox*>("firstPass")->setValue(0);
    w.findChild<QSpinBox*>("lastPass")->setValue(11);
    QCOMPARE(static_cast<int>(view->inRangeSteps()->count()), 11);
    QCOMPARE(static_cast<int>(view->outsideSteps()->count()), 0);
    QVERIFY(!w.setReport({"missing.txt", "File not found"}));
}

QTEST_MAIN(TestLocalSlopes)
#include "tst_localslopes.moc"
