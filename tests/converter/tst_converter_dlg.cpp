// SPDX-License-Identifier: GPL-2.0-or-later
// Qt Test suite for the "Picture analyzer" dialog: layout, keys, and the Load picture
// and Save data commands with the file dialogs and message boxes answered by the test.
// Run by hand: QT_QPA_PLATFORM=offscreen build/tests/tst_converter_dlg

#include <converter/converter_dlg.h>
#include <converter/dialog_units.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using converter::CConverterDlg;
using converter::PointList;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A missing file gives a marker text and no failure here, so the caller's QCOMPARE fails and
    // shows the marker beside the expected bytes.
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // QVERIFY only returns from this helper. The test is marked as failed, but its remaining steps
    // still run.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

/// A white PNG of width x height with the given pixels set to their colours.
QString makePicture(const QTemporaryDir& dir, const QString& name, int width, int height,
                    const QList<QPair<QPoint, QColor>>& pixels = {}) {
    // RGB32 has no transparency and PNG loses nothing, so a pixel one step away from white is
    // still that colour when the dialog reads the file.
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels until it is filled, and any of them could count as a
    // point.
    image.fill(Qt::white);
    for (const auto& [point, colour] : pixels) {
        image.setPixelColor(point, colour);
    }
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        qWarning("cannot write %s", qPrintable(path));
    }
    return path;
}

/// A dialog whose file dialogs and message boxes are answered by the test: the next
/// paths are taken from the queues (an empty path is Cancel), messages are recorded.
struct ScriptedDialog {
    CConverterDlg dialog;
    QStringList openAnswers;
    QStringList saveAnswers;
    // The two counters let a test prove that a command stopped before it asked for a path, which
    // the messages alone would not show.
    int openAsked = 0;
    int saveAsked = 0;
    QStringList messages;

    ScriptedDialog() {
        // The three functions keep a pointer to this object. That holds because a QDialog member
        // cannot be copied or moved, so the object stays at its address.
        dialog.m_askPicturePath = [this] {
            ++openAsked;
            // With no answer left the reply is the same as Cancel, so an unexpected question
            // neither opens a real dialog nor blocks the run.
            return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
        };
        dialog.m_askPointFilePath = [this] {
            ++saveAsked;
            return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
        };
        dialog.m_showMessage = [this](const QString& text) { messages.append(text); };
    }

    void load(const QString& path) {
        // The queue is replaced and not extended, so a path that an earlier command never asked
        // for cannot answer this one. An empty path makes a queue of one Cancel.
        openAnswers = {path};
        dialog.OnLoadPicture();
    }
    void save(const QString& path) {
        saveAnswers = {path};
        dialog.OnSaveData();
    }
};

const QString kNoData = QStringLiteral("First you need to give us data to analyze!\nPress load picture.");
const QString kUnrecognized = QStringLiteral("Unrecognized file format");

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase once before the
// others. A slot whose name ends in _data fills the table for the test of the same name, which
// then runs once per row. Every test builds its own dialog, so no points or messages carry over
// from one to the next.
class TestConverterDlg : public QObject {
    Q_OBJECT

  private slots:
    // Without this the name would be taken from the test program's file. The message box test
    // expects this name as the window title.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("dotgrab")); }

    void controlsInTemplateOrder() {
        CConverterDlg dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Picture analyzer"));
        // Only direct children are listed, so widgets that a control might hold inside itself do
        // not disturb the comparison.
        const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QStringList names;
        for (const QWidget* child : children) {
            names << child->objectName();
        }
        QCOMPARE(names,
                 (QStringList{"exitButton", "descriptionLabel", "loadPictureButton", "saveDataButton"}));

        auto* exitButton = dialog.findChild<QPushButton*>("exitButton");
        auto* label = dialog.findChild<QLabel*>("descriptionLabel");
        auto* load = dialog.findChild<QPushButton*>("loadPictureButton");
        auto* save = dialog.findChild<QPushButton*>("saveDataButton");
        QCOMPARE(exitButton->text(), QStringLiteral("Exit"));
        QCOMPARE(label->text(), QStringLiteral("Picture analyzer\nInput picture get out text file\n"
                                               "Part of Minkowski's dimension computing system"));
        QCOMPARE(load->text(), QStringLiteral("Load picture"));
        QCOMPARE(save->text(), QStringLiteral("Save data"));
        // The default button is the one Return presses in a dialog; the "Return on Exit" row
        // further down depends on it.
        QVERIFY(exitButton->isDefault());
        QVERIFY(!load->isDefault() && !save->isDefault());
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        QVERIFY(dialog.points().empty());

        const QList<QSize> iconSizes = dialog.windowIcon().availableSizes();
        QVERIFY2(iconSizes.contains(QSize(32, 32)) && iconSizes.contains(QSize(16, 16)),
                 qPrintable(QDebug::toString(iconSizes)));
    }

    void layoutFollowsTheTemplate() {
        CConverterDlg dialog;
        const QRect exitRect = dialog.findChild<QWidget*>("exitButton")->geometry();
        const QRect labelRect = dialog.findChild<QWidget*>("descriptionLabel")->geometry();
        const QRect loadRect = dialog.findChild<QWidget*>("loadPictureButton")->geometry();
        const QRect saveRect = dialog.findChild<QWidget*>("saveDataButton")->geometry();
        // Pixel sizes depend on the font of the machine, so the expected size is computed from the
        // dialog's own font and not written as fixed numbers.
        const QSize base = converter::dialogBaseUnits(dialog.fontMetrics());
        QCOMPARE(dialog.size(), converter::mapDialogRect(QRect(0, 0, 182, 71), base).size());
        QVERIFY(dialog.minimumSize() == dialog.maximumSize()); // a fixed frame

        // Exit at the top right, the text beside it, both buttons in one row below.
        QVERIFY(labelRect.right() < exitRect.left());
        QVERIFY(exitRect.right() < dialog.width() && loadRect.bottom() < dialog.height());
        QCOMPARE(loadRect.top(), saveRect.top());
        QCOMPARE(loadRect.size(), saveRect.size());
        QVERIFY(labelRect.bottom() < loadRect.top());
        // Save data ends at x = 130, where Exit begins: the edges are converted, not the sizes.
        QCOMPARE(saveRect.right() + 1, exitRect.left());
        // Exit is 14 units high and the lower buttons are 15. With 13 as the vertical base unit
        // that gives 23 and 25 pixels.
        QVERIFY(exitRect.height() < loadRect.height());
    }

    // Horizontal units are multiplied by base width / 4 and vertical ones by base height / 8, and
    // halves are rounded up. Each edge is converted by itself, and the size is the difference of
    // the converted edges.
    void convertsDialogUnitsByEdges_data() {
        QTest::addColumn<QRect>("dialogUnits");
        QTest::addColumn<QSize>("base");
        QTest::addColumn<QRect>("pixels");
        // 6 x 13 are the base units of an 8-point font at 96 dots per inch.
        QTest::newRow("client 182x71") << QRect(0, 0, 182, 71) << QSize(6, 13) << QRect(0, 0, 273, 115);
        // The edges x = 130 and 180 become 195 and 270, so the width is 75. The edges y = 5 and 19
        // become 8.125 and 30.875, rounded to 8 and 31, so the height is 23.
        QTest::newRow("exit") << QRect(130, 5, 50, 14) << QSize(6, 13) << QRect(195, 8, 75, 23);
        // The left edge 5 becomes 7.5, rounded to 8, and the right edge 120 becomes 180, so the
        // width is 172. Converting the width 115 directly would give 172.5, rounded to 173, one
        // pixel too many.
        QTest::newRow("text") << QRect(5, 10, 115, 35) << QSize(6, 13) << QRect(8, 16, 172, 57);
        // The edges y = 50 and 65 become 81.25 and 105.625, rounded to 81 and 106, a height of 25.
        // Converting the height 15 alone would give 24.
        QTest::newRow("load") << QRect(5, 50, 60, 15) << QSize(6, 13) << QRect(8, 81, 90, 25);
        // The right edge is 105 + 90 = 195, exactly the left edge of the "exit" row, so the two
        // buttons meet with no gap or overlap.
        QTest::newRow("save") << QRect(70, 50, 60, 15) << QSize(6, 13) << QRect(105, 81, 90, 25);
        // Here the left edge 130 * 9 / 4 = 292.5 is rounded up to 293 and the right edge is 405,
        // so the width is 112, not the 113 that 50 units would give alone.
        QTest::newRow("large font") << QRect(130, 5, 50, 14) << QSize(9, 20) << QRect(293, 13, 112, 35);
    }

    void convertsDialogUnitsByEdges() {
        // The names and types fetched must match the columns added in the _data slot, or Qt Test
        // stops the test at run time.
        QFETCH(QRect, dialogUnits);
        QFETCH(QSize, base);
        QFETCH(QRect, pixels);
        QCOMPARE(converter::mapDialogRect(dialogUnits, base), pixels);
    }

    void exitHasTheFocusAndTabWalksTheButtons() {
        CConverterDlg dialog;
        dialog.show();
        dialog.activateWindow();
        // Only an active window has a focus widget. Without the wait focusWidget() could still be
        // null, and the key clicks below need a real widget.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), dialog.findChild<QWidget*>("exitButton"));
        QStringList walk;
        for (int i = 0; i < 3; ++i) {
            // The focus widget is looked up again for each key, so every Tab goes to the button
            // that the one before reached.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walk << QApplication::focusWidget()->objectName();
        }
        // Three steps lead back to Exit, so the ring is closed and the label, which takes no
        // focus, is not part of it.
        QCOMPARE(walk, (QStringList{"loadPictureButton", "saveDataButton", "exitButton"}));
    }

    void exitEscapeAndCloseEndTheDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit") << "exit";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Return on Exit") << "return";
        QTest::newRow("close box") << "close";
    }

    void exitEscapeAndCloseEndTheDialog() {
        QFETCH(QString, how);
        CConverterDlg dialog;
        // QDialog's usual results are 0 for rejected and 1 for accepted, so -1 means that the
        // signal never came. The test accepts either result, as long as the dialog really
        // finished.
        int finished = -1;
        connect(&dialog, &QDialog::finished, this, [&](int result) { finished = result; });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (how == "exit") {
            QTest::mouseClick(dialog.findChild<QPushButton*>("exitButton"), Qt::LeftButton);
        } else if (how == "escape") {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else if (how == "return") {
            // The key goes to the dialog and not to a button. QDialog answers Return by clicking
            // its default button, which is Exit.
            QTest::keyClick(&dialog, Qt::Key_Return);
        } else {
            // For a visible dialog QDialog treats closing as a rejection, so finished is sent here
            // as it is for Escape.
            dialog.close();
        }
        QVERIFY(!dialog.isVisible());
        QVERIFY(finished != -1);
    }

    void saveBeforeAnyLoadAsksForNoFile() {
        ScriptedDialog s;
        // A path is waiting in the queue, yet it must not be fetched: the check for points comes
        // before the question for a file name.
        s.save(QStringLiteral("/nonexistent/never-used.txt"));
        QCOMPARE(s.messages, QStringList{kNoData});
        QCOMPARE(s.saveAsked, 0);
    }

    void loadShowsThePictureUnderTheButtons() {
        QTemporaryDir dir;
        ScriptedDialog s;
        const QSize designed = s.dialog.size();
        // The status line does not exist until a picture has been loaded; a label that was merely
        // hidden would be found here.
        QVERIFY(s.dialog.findChild<QLabel*>("statusLabel") == nullptr);
        // In a picture of 30 x 20 the pixel (29, 19) is the last one of the last row, so a scan
        // that ended one column or row early would report 1 point.
        s.load(makePicture(dir, "dots.png", 30, 20, {{QPoint(2, 1), Qt::black}, {QPoint(29, 19), Qt::red}}));
        auto* status = s.dialog.findChild<QLabel*>("statusLabel");
        QVERIFY(status != nullptr);
        QCOMPARE(status->text(), QStringLiteral("dots.png: 30 x 20, 2 points"));
        // The line shows only the file name, so the tooltip is where the user finds the full path.
        QCOMPARE(status->toolTip(), QDir::toNativeSeparators(dir.filePath("dots.png")));
        // The dialog grows by the line, under the buttons, and stays fixed; Exit stays the default.
        const QRect load = s.dialog.findChild<QWidget*>("loadPictureButton")->geometry();
        QVERIFY(status->geometry().top() > load.bottom());
        QVERIFY(s.dialog.rect().contains(status->geometry()));
        QCOMPARE(s.dialog.width(), designed.width());
        QVERIFY(s.dialog.height() > designed.height());
        QVERIFY(s.dialog.minimumSize() == s.dialog.maximumSize());
        QVERIFY(s.dialog.findChild<QPushButton*>("exitButton")->isDefault());

        s.load(makePicture(dir, "white.png", 5, 4));
        // The pointer comes from the first load. The second load has to change the text of that
        // same label; a new label for each picture would leave this one with the old text.
        QCOMPARE(status->text(), QStringLiteral("white.png: 5 x 4, all white, no points"));
        // A failed load leaves the line, as it leaves the points.
        s.load(dir.filePath("missing.png"));
        QCOMPARE(status->text(), QStringLiteral("white.png: 5 x 4, all white, no points"));
    }

    void droppedPictureIsLoaded() {
        QTemporaryDir dir;
        ScriptedDialog s;
        s.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.dialog));
        const QString picture = makePicture(dir, "dropped.png", 3, 3, {{QPoint(1, 2), Qt::black}});
        QMimeData data;
        // A drop carries URLs and not plain paths. Both events below keep only a pointer to this
        // object, so it has to outlive them.
        data.setUrls({QUrl::fromLocalFile(picture)});
        const QPoint at(s.dialog.width() / 2, s.dialog.height() / 2);
        // The events are sent straight to the dialog in the order of a real drag: the enter event
        // must be accepted first, because otherwise Qt would not deliver a drop there.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&s.dialog, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&s.dialog, &drop);
        QVERIFY(drop.isAccepted());
        // QTRY_COMPARE keeps the event loop running until the points match or its time is up, so
        // the picture may also be loaded after the drop event has returned.
        QTRY_COMPARE(s.dialog.points(), (PointList{{1, 2}}));
        QCOMPARE(s.openAsked, 0);
        QVERIFY(s.dialog.isVisible());
        QCOMPARE(s.dialog.picturePath(), picture);
    }

    void allWhitePictureLoadsWithoutMessageAndHasNoData() {
        QTemporaryDir dir;
        ScriptedDialog s;
        s.load(makePicture(dir, "white.png", 5, 4));
        // A picture without points is a successful load, so nothing is shown now. The message
        // comes only on saving, and it is the same one as before any load.
        QVERIFY2(s.messages.isEmpty(), qPrintable(s.messages.join('|')));
        QVERIFY(s.dialog.points().empty());
        s.save(dir.filePath("out.txt"));
        QCOMPARE(s.messages, QStringList{kNoData});
        QCOMPARE(s.saveAsked, 0);
        QVERIFY(!QFile::exists(dir.filePath("out.txt")));
    }

    void failedLoadKeepsTheEarlierPointsAndSavesThem() {
        QTemporaryDir dir;
        ScriptedDialog s;
        // The colour (255, 255, 254) is one step away from white in one channel and still counts
        // as a point, so there is no tolerance. It is painted second but expected first, so the
        // list follows the position in the picture.
        s.load(makePicture(dir, "dots.png", 3, 2,
                           {{QPoint(2, 1), Qt::black}, {QPoint(0, 0), QColor(255, 255, 254)}}));
        QVERIFY2(s.messages.isEmpty(), qPrintable(s.messages.join('|')));
        QCOMPARE(s.dialog.points(), (PointList{{0, 0}, {2, 1}}));

        // The name ends in .png but the bytes are no picture. Such a file and a missing one give
        // the same message, and neither load may touch the two points from before.
        writeAll(dir.filePath("garbage.png"), "not a picture at all");
        s.load(dir.filePath("garbage.png"));
        s.load(dir.filePath("does-not-exist.png"));
        QCOMPARE(s.messages, (QStringList{kUnrecognized, kUnrecognized}));
        QCOMPARE(s.dialog.points(), (PointList{{0, 0}, {2, 1}}));

        s.save(dir.filePath("points.txt"));
        s.save(dir.filePath("again")); // no extension is added
        // The count is still the 2 of the failed loads, so neither save showed a message. The
        // second save also proves that saving does not use up the points.
        QCOMPARE(s.messages.size(), 2);
        QCOMPARE(readAll(dir.filePath("points.txt")), QByteArray("0\t0\n2\t1\n"));
        QCOMPARE(readAll(dir.filePath("again")), QByteArray("0\t0\n2\t1\n"));
    }

    void aNewLoadReplacesThePoints() {
        QTemporaryDir dir;
        ScriptedDialog s;
        s.load(makePicture(dir, "a.png", 2, 2, {{QPoint(1, 1), Qt::red}}));
        s.load(makePicture(dir, "b.png", 2, 2, {{QPoint(0, 1), Qt::blue}}));
        // Adding to the old list instead of replacing it would give {1, 1}, {0, 1}.
        QCOMPARE(s.dialog.points(), (PointList{{0, 1}}));
    }

    void cancelInEitherDialogDoesNothing() {
        QTemporaryDir dir;
        ScriptedDialog s;
        s.load(makePicture(dir, "dot.png", 2, 2, {{QPoint(1, 0), Qt::black}}));
        s.load(QString()); // Cancel
        QCOMPARE(s.dialog.points(), (PointList{{1, 0}}));
        s.save(QString()); // Cancel
        // A count of 1 shows that the command got as far as asking, so it was the Cancel that
        // ended it and not the check for missing points.
        QCOMPARE(s.saveAsked, 1);
        QVERIFY(s.messages.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"dot.png"});
    }

    void unwritablePathShowsTheFileAndReasonAndKeepsTheOldFile() {
        QTemporaryDir dir;
        ScriptedDialog s;
        s.load(makePicture(dir, "dot.png", 2, 2, {{QPoint(1, 0), Qt::black}}));
        const QString missingFolder = dir.filePath("missing/points.txt");
        s.save(missingFolder);
        QCOMPARE(s.messages.size(), 1);
        // The message must hold both the full path and the system's reason, which are the two
        // values that PointFileError carries.
        QVERIFY2(s.messages[0].contains(missingFolder) && s.messages[0].contains("No such file or directory"),
                 qPrintable(s.messages[0]));
        // The missing folder must not be created as a side effect of the failed save.
        QVERIFY(!QFileInfo::exists(dir.filePath("missing")));

        QDir(dir.path()).mkdir("taken");
        s.save(dir.filePath("taken"));
        QCOMPARE(s.messages.size(), 2);
        QVERIFY2(s.messages[1].contains("Is a directory"), qPrintable(s.messages[1]));
        QVERIFY(QFileInfo(dir.filePath("taken")).isDir());
    }

    void realMessageBoxHasTheApplicationCaptionAndOneButton() {
        // This is a plain CConverterDlg with its own message function, so a real QMessageBox
        // opens.
        CConverterDlg dialog;
        QString title;
        QString text;
        int buttons = 0;
        // OnSaveData does not return while the box is open. The timer is set before the call and
        // fires inside the event loop of the box, where it can read the box and close it.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // If no message box is on screen, nothing is recorded and the comparisons at the end
            // fail on the empty values.
            if (box == nullptr) {
                return;
            }
            title = box->windowTitle();
            text = box->text();
            buttons = box->buttons().size();
            // The click ends the modal loop, so OnSaveData returns. The texts were copied before
            // that, as the box may be gone afterwards.
            box->button(QMessageBox::Ok)->click();
        });
        dialog.OnSaveData();
        QCOMPARE(title, QStringLiteral("dotgrab"));
        QCOMPARE(text, kNoData);
        QCOMPARE(buttons, 1);
    }

    void realFileDialogsTakeAnyNameAndAddNoExtension() {
        QTemporaryDir dir;
        CConverterDlg dialog;
        // The settings are copied while the file dialog is open, because the test has no access to
        // it once the command has returned.
        struct Seen {
            QFileDialog::AcceptMode acceptMode;
            QFileDialog::FileMode fileMode;
            QString defaultSuffix;
            bool confirmOverwrite;
            QStringList nameFilters;
            QStringList selected;
        };
        QList<Seen> seen;
        // This has to be called before each command, since the command blocks in the file dialog
        // until the timer inside it has answered.
        const auto answerWith = [&](const QString& answer) {
            // The answer is captured by value because the timer fires after answerWith has
            // returned, when a reference to its parameter would no longer be valid.
            QTimer::singleShot(0, this, [&, answer] {
                auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (fileDialog == nullptr) {
                    return;
                }
                // This is recorded before selectFile changes the selection, so the last field
                // holds the name that the dialog itself suggested. The overwrite option is stored
                // negated, because Qt's flag means that no question is asked.
                seen.append({fileDialog->acceptMode(), fileDialog->fileMode(), fileDialog->defaultSuffix(),
                             !fileDialog->testOption(QFileDialog::DontConfirmOverwrite),
                             fileDialog->nameFilters(), fileDialog->selectedFiles()});
                // An empty answer stands for Cancel, as it does in ScriptedDialog.
                if (answer.isEmpty()) {
                    fileDialog->reject();
                } else {
                    fileDialog->selectFile(answer);
                    // accept is virtual, so the call through QDialog still runs the version of
                    // QFileDialog with its own checks.
                    static_cast<QDialog*>(fileDialog)->accept(); // QFileDialog::accept is protected
                }
            });
        };
        QStringList messages;
        // Only the messages are replaced here; the functions that ask for paths stay the dialog's
        // own, since they are what is tested.
        dialog.m_showMessage = [&](const QString& message) { messages.append(message); };

        // A name of a file that does not exist is accepted and then fails to decode.
        answerWith(dir.filePath("no-such-picture.png"));
        dialog.OnLoadPicture();
        QCOMPARE(messages, QStringList{kUnrecognized});

        const QString picture = makePicture(dir, "dot.png", 2, 2, {{QPoint(1, 1), Qt::black}});
        answerWith(picture);
        dialog.OnLoadPicture();
        QCOMPARE(dialog.points(), (PointList{{1, 1}}));

        // The first save is cancelled only to record what the dialog suggests; the second one then
        // writes a file.
        answerWith(QString());
        dialog.OnSaveData();
        answerWith(dir.filePath("plain"));
        dialog.OnSaveData();
        QCOMPARE(readAll(dir.filePath("plain")), QByteArray("1\t1\n"));

        // The entries follow the calls: 0 is the missing picture, 1 is dot.png, 2 is the cancelled
        // save and 3 is the save to "plain".
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen[0].acceptMode, QFileDialog::AcceptOpen);
        // AnyFile lets the user accept a name that does not exist, which is why the first load
        // could reach the decoder and its message.
        QCOMPARE(seen[0].fileMode, QFileDialog::AnyFile);
        QCOMPARE(seen[3].acceptMode, QFileDialog::AcceptSave);
        QCOMPARE(seen[3].defaultSuffix, QString());
        // The question about overwriting must stay switched on, but it does not appear in this
        // test because "plain" did not exist yet.
        QVERIFY(seen[3].confirmOverwrite);
        // The open dialog offers the picture formats first, then all files; the save
        // dialog suggests the picture's name with .txt, beside it.
        QCOMPARE(seen[0].nameFilters.size(), 2);
        QVERIFY2(seen[0].nameFilters[0].startsWith("Pictures (") &&
                     seen[0].nameFilters[0].contains("*.png") && seen[0].nameFilters[0].contains("*.tga") &&
                     seen[0].nameFilters[0].contains("*.wmf"),
                 qPrintable(seen[0].nameFilters[0]));
        QCOMPARE(seen[0].nameFilters[1], QStringLiteral("All files (*)"));
        QCOMPARE(seen[2].selected, QStringList{dir.filePath("dot.txt")});
        // The one message belongs to the missing picture; the good load, the cancelled save and
        // the finished save added none.
        QCOMPARE(messages.size(), 1);
    }
};

// The macro makes a main function that creates the QApplication the widgets need and then runs the
// slots. The .moc file is included after it because a class with Q_OBJECT declared in a .cpp file
// needs its generated code in the same file.
QTEST_MAIN(TestConverterDlg)
#include "tst_converter_dlg.moc"
