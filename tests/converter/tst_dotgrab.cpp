// SPDX-License-Identifier: GPL-2.0-or-later
// Qt Test suite for the dotgrab program itself: batch mode's statuses, messages and
// files, batch mode against the dialog on an EMF with text, and a picture taken through
// dotgrab and the engine end to end.
// Run by hand: build/tests/tst_dotgrab (the paths of dotgrab and main are built in).

#include <converter/converter_dlg.h>
#include <testkit/lib_encoders.h>
#include <testkit/metafiles.h>
#include <testkit/raw_builders.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeoutMs = 60000;

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

/// Runs program with args and no display at all: batch mode must not need one. It
/// chooses Qt's offscreen platform itself, whatever QT_QPA_PLATFORM says: by default
/// the variable names xcb, which cannot start without a display; an empty platform
/// leaves it unset.
Run runProgram(const QString& program, const QStringList& args,
               const QString& platform = QStringLiteral("xcb")) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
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

Run dotgrab(const QStringList& args, const QString& platform = QStringLiteral("xcb")) {
    return runProgram(QStringLiteral(DOTGRAB_PATH), args, platform);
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

/// An EMF of 192 x 96 pixels at 96 dpi: a black 20 x 10 rectangle at the top left and,
/// with text, the word "WW" 40 pixels high at (60, 30).
QByteArray emfBytes(bool withText) {
    std::vector<testkit::EmfText> texts;
    if (withText) {
        texts.push_back(testkit::EmfText{60, 30, "WW", 30, -40});
    }
    const testkit::Bytes bytes = testkit::emfBytes({0, 0, 5080, 2540}, {0, 0, 20, 10}, texts);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

/// The 54 bytes of a 24-bit BMP's headers for width x height pixels, with no pixels.
QByteArray bmpHeader(int32_t width, int32_t height) {
    QByteArray bytes(54, '\0');
    const auto put32 = [&](int offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        }
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 24;
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qWarning("cannot write %s", qPrintable(path));
    }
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

        // A pipe cannot take back a cut-off file: the points come whole, or not at all.
        const Run piped = dotgrab({picture, QStringLiteral("/dev/stdout")});
        QVERIFY2(piped.status == 0, piped.err.constData());
        QCOMPARE(piped.out, QByteArray("3\t0\n1\t2\n"));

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
        // The dialog's one message, then the reason on the same line.
        QTest::newRow("not a picture") << "garbage.png"
                                       << "out.txt" << 1 << "garbage.png: Unrecognized file format (png: ";
        QTest::newRow("missing picture")
            << "nothing.png"
            << "out.txt" << 1 << "nothing.png: Unrecognized file format (No such file or directory)";
        QTest::newRow("picture is a folder") << "folder"
                                             << "out.txt" << 1 << "Unrecognized file format (Is a directory)";
        QTest::newRow("unreadable picture")
            << "locked.png"
            << "out.txt" << 1 << "locked.png: Unrecognized file format (Permission denied)";
        QTest::newRow("over the size limit")
            << "big.bmp"
            << "out.txt" << 1
            << "big.bmp: Unrecognized file format (60000 x 60000 pixels is over the limit of 2^31)";
        QTest::newRow("not a known format")
            << "notes.txt"
            << "out.txt" << 1
            << "notes.txt: Unrecognized file format (not a picture in a format this program reads)";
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
        writeFile(dir, "notes.txt", "0\t0\n1\t1\n");
        writeFile(dir, "big.bmp", bmpHeader(60000, 60000));
        const QString locked = writeFile(dir, "locked.png", readAll(dir.filePath("good.png")));
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        if (picture == "locked.png" && ::geteuid() == 0) {
            QSKIP("root reads any file");
        }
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

    // A picture that fits the machine but not the process: the decoder's allocation fails
    // under a small address-space limit, and the message says so.
    void failedAllocationSaysSo() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than the limit allows");
#endif
        QTemporaryDir dir;
        // 1 GiB of pixels, all black, in runs of 255 pixels of an RLE8 bitmap: about 2 MB of
        // data that really fills the picture.
        constexpr int32_t kSide = 16384;
        testkit::Bytes runs;
        for (int32_t y = 0; y < kSide; ++y) {
            for (int32_t x = 0; x < kSide; x += 255) {
                runs.push_back(static_cast<uint8_t>(std::min(255, kSide - x)));
                runs.push_back(0);
            }
            runs.insert(runs.end(), {0, 0}); // end of line
        }
        runs.insert(runs.end(), {0, 1}); // end of bitmap
        const testkit::Bytes bytes = testkit::bmpRawData(
            kSide, kSide, 8, runs, testkit::BmpOptions().withCompression(1).withPalette({0, 0xFFFFFF}));
        const QString picture = writeFile(
            dir, "wide.bmp",
            QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
        const Run run = runProgram(QStringLiteral("/bin/sh"),
                                   {"-c", "ulimit -v 900000 && exec \"$0\" \"$1\" \"$2\"",
                                    QStringLiteral(DOTGRAB_PATH), picture, dir.filePath("out.txt")});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("wide.bmp: Unrecognized file format (not enough memory)"),
                 run.err.constData());
        QVERIFY(!QFile::exists(dir.filePath("out.txt")));
    }

    // Batch mode takes the rows as the decoder hands them over: a picture whose whole
    // decode (1 GiB at 4 bytes a pixel) would not fit the address space is converted in
    // bands when its format streams.
    void streamedPictureNeedsNoWholeDecode() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than the limit allows");
#endif
        QTemporaryDir dir;
        constexpr uint32_t kSide = 16384;
        testkit::TiffFixture tiff;
        tiff.width = tiff.height = kSide;
        tiff.photometric = 0; // white is zero
        tiff.bitsPerSample = 1;
        tiff.samplesPerPixel = 1;
        tiff.compression = 8; // deflate
        tiff.rowsPerStrip = 256;
        const size_t rowBytes = kSide / 8;
        tiff.rows.assign(rowBytes * kSide, 0);
        for (uint32_t y = 0; y < kSide; ++y) { // the diagonal is black
            tiff.rows[y * rowBytes + y / 8] = static_cast<uint8_t>(0x80u >> (y % 8));
        }
        const testkit::Bytes bytes = testkit::tiffBytes(tiff);
        const QString picture = writeFile(
            dir, "diagonal.tif",
            QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
        const Run run = runProgram(QStringLiteral("/bin/sh"),
                                   {"-c", "ulimit -v 900000 && exec \"$0\" \"$1\" \"$2\"",
                                    QStringLiteral(DOTGRAB_PATH), picture, dir.filePath("out.txt")});
        QVERIFY2(run.status == 0, run.err.constData());
        QFile out(dir.filePath("out.txt"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = out.readAll().split('\n');
        QCOMPARE(lines.size(), qsizetype{kSide} + 1); // the last line end adds an empty piece
        QCOMPARE(lines[0], QByteArray("0\t0"));
        QCOMPARE(lines[kSide - 1], QByteArray("16383\t16383"));
    }

    void wrongArgumentCountPrintsUsage_data() {
        QTest::addColumn<QStringList>("args");
        // One picture opens the dialog with it (tests/install/install_test.sh checks that).
        QTest::newRow("three") << QStringList{"a", "b", "c"};
        QTest::newRow("four") << QStringList{"a", "b", "c", "d"};
    }

    void wrongArgumentCountPrintsUsage() {
        QFETCH(QStringList, args);
        const Run run = dotgrab(args);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith("usage: dotgrab"), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
        QCOMPARE(run.out, QByteArray());
    }

    // The EMF player leaves text out without a GUI application; batch mode makes one so
    // that it draws what the dialog draws. Run with QT_QPA_PLATFORM unset, as a user would.
    void emfTextGivesTheSamePointsInBatchModeAndInTheDialog() {
        QTemporaryDir dir;
        const QString withText = writeFile(dir, "text.emf", emfBytes(true));
        const QString withoutText = writeFile(dir, "plain.emf", emfBytes(false));
        const QString batchPoints = dir.filePath("batch.txt");
        const QString plainPoints = dir.filePath("plain.txt");
        const QString dialogPoints = dir.filePath("dialog.txt");

        const Run batch = dotgrab({withText, batchPoints}, QString());
        QVERIFY2(batch.status == 0, batch.err.constData());
        QCOMPARE(batch.err, QByteArray());
        const Run plain = dotgrab({withoutText, plainPoints}, QString());
        QVERIFY2(plain.status == 0, plain.err.constData());

        converter::CConverterDlg dialog;
        QStringList messages;
        dialog.m_askPicturePath = [&] { return withText; };
        dialog.m_askPointFilePath = [&] { return dialogPoints; };
        dialog.m_showMessage = [&](const QString& text) { messages.append(text); };
        dialog.OnLoadPicture();
        dialog.OnSaveData();
        QCOMPARE(messages, QStringList());

        const QByteArray batchFile = readAll(batchPoints);
        QCOMPARE(batchFile, readAll(dialogPoints));
        // Two letters 40 pixels high add far more points than the rectangle's 230.
        const qsizetype rectangle = readAll(plainPoints).count('\n');
        const qsizetype all = batchFile.count('\n');
        QVERIFY2(rectangle > 200 && all > rectangle + 200,
                 qPrintable(QStringLiteral("have %1 points with text, %2 without").arg(all).arg(rectangle)));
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

QTEST_MAIN(TestDotgrab)
#include "tst_dotgrab.moc"
