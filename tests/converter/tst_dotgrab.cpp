// Qt Test suite for the dotgrab program itself: batch mode's statuses, messages and
// files, and a picture taken through dotgrab and the engine end to end.
// Run by hand: build/tests/tst_dotgrab (the paths of dotgrab and main are built in).

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

constexpr int kTimeoutMs = 60000;

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

/// Runs program with args and no display at all: batch mode must not need one, and
/// a QApplication made by mistake would fail to start on the xcb platform.
Run runProgram(const QString& program, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run run;
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished(kTimeoutMs);
        run.err = "<timed out>";
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run dotgrab(const QStringList& args) {
    return runProgram(QStringLiteral(DOTGRAB_PATH), args);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// A white PNG with black pixels at the given points.
QString makePicture(const QTemporaryDir& dir, const QString& name, int width, int height,
                    const QList<QPoint>& black) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (const QPoint& point : black) {
        image.setPixel(point, qRgb(0, 0, 0));
    }
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

} // namespace

class TestDotgrab : public QObject {
    Q_OBJECT

  private slots:
    void convertsAPictureWithoutADisplay() {
        QTemporaryDir dir;
        const QString picture = makePicture(dir, "dots.png", 4, 3, {{3, 0}, {1, 2}});
        const QString points = dir.filePath("points.txt");
        const Run run = dotgrab({picture, points});
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(readAll(points), QByteArray("3\t0\n1\t2\n"));

        // Converting again over the file replaces it whole.
        const QString fewer = makePicture(dir, "one.png", 4, 3, {{0, 0}});
        QCOMPARE(dotgrab({fewer, points}).status, 0);
        QCOMPARE(readAll(points), QByteArray("0\t0\n"));
    }

    void failuresHaveStatusAndMessage_data() {
        QTest::addColumn<QString>("picture");   // a name in the test folder
        QTest::addColumn<QString>("pointFile"); // a name in the test folder
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a picture") << "garbage.png"
                                       << "out.txt" << 1 << "Unrecognized file format";
        QTest::newRow("missing picture") << "nothing.png"
                                         << "out.txt" << 1 << "Unrecognized file format";
        QTest::newRow("all white") << "white.png"
                                   << "out.txt" << 1 << "no points";
        QTest::newRow("folder missing") << "good.png"
                                        << "missing/out.txt" << 1 << "missing/out.txt";
        QTest::newRow("point file is a folder") << "good.png"
                                                << "folder" << 1 << "Is a directory";
    }

    void failuresHaveStatusAndMessage() {
        QFETCH(QString, picture);
        QFETCH(QString, pointFile);
        QFETCH(int, status);
        QFETCH(QString, message);
        QTemporaryDir dir;
        makePicture(dir, "good.png", 2, 2, {{1, 1}});
        makePicture(dir, "white.png", 3, 3, {});
        QFile garbage(dir.filePath("garbage.png"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("\x89PNG but not really");
        garbage.close();
        QDir(dir.path()).mkdir("folder");
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        const Run run = dotgrab({dir.filePath(picture), dir.filePath(pointFile)});
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(QDir(dir.filePath("folder")).isEmpty());
    }

    void wrongArgumentCountPrintsUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("one") << QStringList{"picture.png"};
        QTest::newRow("three") << QStringList{"a", "b", "c"};
    }

    void wrongArgumentCountPrintsUsage() {
        QFETCH(QStringList, args);
        const Run run = dotgrab(args);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith("usage: dotgrab"), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
        QCOMPARE(run.out, QByteArray());
    }

    void pictureThroughDotgrabAndMainGivesTheGasketsDimension() {
        // A Sierpinski gasket of side 64: the pixels whose column and row share no bit.
        // Boxes of side 2^k hold 3^(6-k) of its points, so the slope is log2(3).
        QTemporaryDir dir;
        QList<QPoint> gasket;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                if ((x & y) == 0) {
                    gasket.append({x, y});
                }
            }
        }
        const QString picture = makePicture(dir, "gasket.png", 64, 64, gasket);
        const QString points = dir.filePath("gasket.txt");
        const Run convert = dotgrab({picture, points});
        QVERIFY2(convert.status == 0, convert.err.constData());

        const Run engine = runProgram(QStringLiteral(MAIN_PATH), {points, "1"});
        QCOMPARE(engine.status, 0);
        const QList<QByteArray> lines = engine.out.split('\n');
        QVERIFY2(lines.size() >= 10, engine.out.constData());
        QCOMPARE(lines[0], points.toUtf8());
        QCOMPARE(lines[1], QByteArray("0: N(eps) = 729, eps = 1"));
        QCOMPARE(lines[7], QByteArray("6: N(eps) = 1, eps = 64"));
        QVERIFY2(lines[8].startsWith("dim = "), lines[8].constData());
        const double dimension = lines[8].mid(6).toDouble();
        QVERIFY2(std::abs(dimension - std::log2(3.0)) < 1e-4, lines[8].constData());
        QCOMPARE(lines[9], QByteArray());
        QVERIFY(lines[10].startsWith("Time: "));
    }
};

QTEST_GUILESS_MAIN(TestDotgrab)
#include "tst_dotgrab.moc"
