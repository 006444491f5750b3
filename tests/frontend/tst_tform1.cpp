// SPDX-License-Identifier: GPL-2.0-or-later
// The dimform window, driven offscreen against tests/helpers/fake_engine and,
// when it is built, the real engine.
// Run by hand: QT_QPA_PLATFORM=offscreen build/tests/frontend_tst_tform1 [test name]
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include <QBuffer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>

#include <frontend/engine_runner.h>
#include <frontend/interface.h>
#include <frontend/plot_link.h>
#include <plot/plot_window.h>
#include <testkit/metafiles.h>

namespace {

// The memo texts for a click that gives no report. The refusals rank in this order: text that is
// not a number, then a number that is not above zero, then an empty file name; kCannotStart
// belongs to the later step of launching the engine.
const QString kNoNumber = QStringLiteral("Podaj liczbę rzeczywistą!");
const QString kNotPositive = QStringLiteral("Podaj epsilon dodatnie!");
const QString kNoFile = QStringLiteral("Otwórz plik z danymi!");
const QString kCannotStart = QStringLiteral("Nie można uruchomić programu main!");
// An upper bound in milliseconds, not a delay: a wait ends as soon as its condition holds, so the
// full 20 seconds pass only when something has gone wrong.
constexpr int kTimeoutMs = 20000;

// A file that cannot be opened reads as empty, the same as a file with nothing in it. Callers
// therefore compare with content that is not empty, or wait for a line feed, so that an absent
// file cannot pass.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because a failing QVERIFY2 or QCOMPARE expands to a plain return. The QFile is
// closed, and so flushed, as the function returns, which lets a child process read the whole
// content straight afterwards.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Clicks "Start" and waits until the click has come to its end.
bool clickStart(TForm1& form) {
    // The spy has to exist before the click. A refused click may emit runEnded inside click()
    // itself, and wait() counts only signals that come after it is called, so the list is looked
    // at first. The result is false on a timeout.
    QSignalSpy ended(&form, &TForm1::runEnded);
    form.Button1->click();
    return !ended.isEmpty() || ended.wait(kTimeoutMs);
}

} // namespace

// Qt Test runs the private slots in the order of declaration, with init() and cleanup() around
// each test and around each row that a _data slot supplies. The tests share one temporary folder,
// which is also the current folder, so a file left there is seen by the tests that follow. A test
// that changes the current folder or puts something in the way of temp.txt has to undo it.
class TestTForm1 : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void formMatchesTheTable_data();
    void formMatchesTheTable();
    void formSettings();
    void checksComeInOrderAndRunNothing_data();
    void checksComeInOrderAndRunNothing();
    void epsilonFollowsTheLocaleSeparator_data();
    void epsilonFollowsTheLocaleSeparator();
    void dialogCancelAndChoice();
    void dialogWantsAnExistingFolder();
    void runShowsTheReport();
    void engineOutcomes_data();
    void engineOutcomes();
    void engineThatCannotStart_data();
    void engineThatCannotStart();
    void locatesTheEngineBesideTheProgram();
    void fileNameAndEpsilonPassedThroughSafely();
    void runKeepsTheWindowAliveAndCloseEndsIt();
    void longReportScrollsToTheEstimate();
    void realEngineRun();
    void realEngineMissingFile();
    void realEngineQuotedFileName();
    void reportLinesArriveWhileTheEngineRuns();
    void unwritableReportFileIsNamed();
    void pictureGivesTheReportOfDotgrabAndMain();
    void picturesThatGiveNoPoints_data();
    void picturesThatGiveNoPoints();
    void pictureGivesDotgrabsPointFile_data();
    void pictureGivesDotgrabsPointFile();
    void converterOutcomesAreTold_data();
    void converterOutcomesAreTold();
    void droppedFileBecomesTheFile();
    void enterStartsAndCtrlOOpens();
    void startsWithoutReadingTheWorkingFolder();
    void enlargedFormGrowsTheMemoAndTheFileField();
    void standardDialogsSpeakPolish();

  private:
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    // The form writes temp.txt relative to the current folder, so this path names the same file
    // only while the current folder is m_dir.
    QString reportFile() const { return path(QStringLiteral("temp.txt")); }

    // The folder and all it holds are deleted when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_startDir;
};

void TestTForm1::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Taken before the change below, since cleanupTestCase() needs the folder the program was
    // started in. A failed check in this function keeps all the tests from running.
    m_startDir = QDir::currentPath();
    // The form writes temp.txt into the current directory.
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

// Several tests take the mere existence of temp.txt as proof that the engine ran, and of "x" as
// proof that a shell read a file name, so leftovers of an earlier test must go first. The C locale
// makes the point the decimal separator unless a test chooses otherwise.
void TestTForm1::init() {
    QFile::remove(reportFile());
    QFile::remove(path(QStringLiteral("x")));
    QLocale::setDefault(QLocale::c());
}

// Runs after a failed test too, so a locale set for one row does not reach the next.
void TestTForm1::cleanup() {
    QLocale::setDefault(QLocale::c());
}

// Leaves the temporary folder before m_dir deletes it.
void TestTForm1::cleanupTestCase() {
    QDir::setCurrent(m_startDir);
}

// Geometry is x, y, width, height inside the form. The property column is there because a label,
// button or line edit keeps its words in "text" while the memo keeps them in "plainText"; one
// check can then serve all the rows.
void TestTForm1::formMatchesTheTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("textProperty");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label1") << "Label1" << QRect(0, 48, 34, 13) << "text"
                            << "Epsilon";
    QTest::newRow("Button1") << "Button1" << QRect(280, 152, 81, 33) << "text"
                             << "Start";
    QTest::newRow("Memo") << "Memo" << QRect(224, 24, 185, 105) << "plainText"
                          << "Tu beda wyniki";
    QTest::newRow("Button2") << "Button2" << QRect(136, 8, 75, 25) << "text" << QStringLiteral("Otwórz plik");
    QTest::newRow("OpenFile") << "OpenFile" << QRect(0, 8, 105, 21) << "text"
                              << "";
    QTest::newRow("Edit1") << "Edit1" << QRect(88, 48, 73, 21) << "text"
                           << "1";
}

void TestTForm1::formMatchesTheTable() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, textProperty);
    QFETCH(QString, text);
    TForm1 form;
    // The lookup goes by object name, so a control whose objectName differs from its row's name
    // fails here even if it is in the right place.
    auto* widget = form.findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    if (qobject_cast<QLabel*>(widget) != nullptr) {
        // A label sizes itself to its text, at least to the stored size.
        QCOMPARE(widget->pos(), geometry.topLeft());
        // The larger of the two widths is the limit: with 34 stored and a font that needs 40, the
        // label must be at least 40 wide or its text would be cut.
        QVERIFY(widget->width() >= std::max(geometry.width(), widget->sizeHint().width()));
        QVERIFY(widget->height() >= geometry.height());
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    QCOMPARE(widget->property(textProperty.toLatin1().constData()).toString(), text);
}

void TestTForm1::formSettings() {
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Wymiar Minkowskiego"));
    QCOMPARE(form.font().pointSize(), 8);
    // The dialog is made on the first call of openDialog(), which also stores it in OpenDialog1.
    // This check must come before that call.
    QVERIFY2(form.OpenDialog1 == nullptr, "the open dialog is made at start");
    QFileDialog* dialog = form.openDialog();
    QCOMPARE(form.OpenDialog1, dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Wybierz plik z danymi"));
    QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    // Point files, pictures and all files, and all files at first: nothing hidden.
    const QStringList filters = dialog->nameFilters();
    QCOMPARE(filters.size(), 3);
    QVERIFY2(filters.at(0).startsWith(QStringLiteral("Pliki punktów")) && filters.at(0).contains("*.txt"),
             qPrintable(filters.join('|')));
    QVERIFY2(filters.at(1).startsWith(QStringLiteral("Obrazy")) && filters.at(1).contains("*.png") &&
                 filters.at(1).contains("*.bmp") && filters.at(1).contains("*.emf"),
             qPrintable(filters.at(1)));
    // The last filter, the one that matches every name, is preselected, so the order of the three
    // filters matters here.
    QCOMPARE(dialog->selectedNameFilter(), filters.at(2));
    QVERIFY(filters.at(2).endsWith(QStringLiteral("(*)")));

    // Tab order: Button1, Memo, Button2, OpenFile, Edit1, and round again.
    form.show();
    // Without an active window QApplication::focusWidget() is null and the key clicks below would
    // have no target.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Button1->setFocus();
    // Each Tab goes to the widget that holds the focus at that moment, so the list is a chain: a
    // wrong step fails at once. Button1 stands last to prove that the ring closes.
    for (QWidget* next : {static_cast<QWidget*>(form.Memo), static_cast<QWidget*>(form.Button2),
                          static_cast<QWidget*>(form.OpenFile), static_cast<QWidget*>(form.Edit1),
                          static_cast<QWidget*>(form.Button1)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }

    // Neither button reacts to Enter in an edit box.
    QVERIFY(!form.Button1->autoDefault() && !form.Button1->isDefault());
    QVERIFY(!form.Button2->autoDefault() && !form.Button2->isDefault());

    // Read-only, yet readable: selectable text, wrapping, a scroll bar when needed.
    QVERIFY(form.Memo->isReadOnly());
    QVERIFY(form.Memo->isEnabled());
    QVERIFY(form.Memo->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(form.Memo->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QCOMPARE(form.Memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form.Memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // The hint is kept but the form shows none.
    QCOMPARE(form.Memo->toolTip(), QStringLiteral("Wyniki "));
    // The event is sent straight to the memo, so no hover delay has to pass. It carries the same
    // point twice, in the memo's coordinates and in screen coordinates.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), form.Memo->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form.Memo, &help);
    QVERIFY(!QToolTip::isVisible());
}

// Each row expects a single message. The last two rows have both a bad epsilon and no file, and
// fix the order of the checks: epsilon is judged before the file name.
void TestTForm1::checksComeInOrderAndRunNothing_data() {
    QTest::addColumn<QString>("epsilon");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("start without a file") << "1"
                                          << "" << kNoFile;
    QTest::newRow("empty epsilon") << ""
                                   << "report" << kNoNumber;
    QTest::newRow("letters") << "abc"
                             << "report" << kNoNumber;
    QTest::newRow("number then letters") << "1x"
                                         << "report" << kNoNumber;
    QTest::newRow("negative") << "-1"
                              << "report" << kNotPositive;
    QTest::newRow("zero") << "0"
                          << "report" << kNotPositive;
    // The smallest positive double is near 4.9e-324, so 1e-999 can only become 0. The text is
    // still a well-formed number, hence the message for a value that is not positive rather than
    // the one for no number.
    QTest::newRow("tiny underflows to zero") << "1e-999"
                                             << "report" << kNotPositive;
    QTest::newRow("bad epsilon before empty file") << "abc"
                                                   << "" << kNoNumber;
    QTest::newRow("zero before empty file") << "0"
                                            << "" << kNotPositive;
}

void TestTForm1::checksComeInOrderAndRunNothing() {
    QFETCH(QString, epsilon);
    QFETCH(QString, file);
    QFETCH(QString, message);
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    // The two signals differ: runEnded closes each click, even a refused one, while runFinished
    // comes only with a report. clickStart() waits for the first, and the count of the second must
    // stay at zero.
    QSignalSpy reports(&form, &TForm1::runFinished);
    form.Edit1->setText(epsilon);
    form.OpenFile->setText(file);
    QVERIFY(clickStart(form));
    QCOMPARE(form.memoLines(), QStringList{message});
    QCOMPARE(reports.count(), 0);
    QVERIFY(!form.isRunning());
    QVERIFY(form.Button1->isEnabled());
    QVERIFY2(!QFile::exists(reportFile()), "the engine ran");
}

// The locales are named explicitly, so the rows do not depend on the machine's settings.
void TestTForm1::epsilonFollowsTheLocaleSeparator_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("epsilon");
    QTest::addColumn<bool>("accepted");
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("comma locale, comma") << polish << "0,5" << true;
    QTest::newRow("comma locale, point") << polish << "0.5" << false;
    QTest::newRow("point locale, point") << english << "0.5" << true;
    QTest::newRow("point locale, comma") << english << "0,5" << false;
    // Read with group separators this would be 1000. It must be refused, since a user who means
    // one with three decimals would otherwise get a value a thousand times too large.
    QTest::newRow("point locale, grouping") << english << "1,000" << false;
    QTest::newRow("exponent") << english << "1e-3" << true;
    QTest::newRow("blanks around") << english << " 2 " << true;
}

void TestTForm1::epsilonFollowsTheLocaleSeparator() {
    QFETCH(QLocale, locale);
    QFETCH(QString, epsilon);
    QFETCH(bool, accepted);
    // Set before the form is made, so the form sees this locale both while it is constructed and
    // when Start is clicked.
    QLocale::setDefault(locale);
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    form.Edit1->setText(epsilon);
    // For the first row the memo must show "arguments" and then "0,5": the comma is not turned
    // into a point on the way to the engine. A refused text gives just the one message line.
    form.OpenFile->setText(QStringLiteral("arguments")); // the fake echoes its arguments
    QVERIFY(clickStart(form));
    // An accepted text reaches the engine exactly as typed.
    const QStringList want =
        accepted ? QStringList{QStringLiteral("arguments"), epsilon} : QStringList{kNoNumber};
    QCOMPARE(form.memoLines(), want);
}

void TestTForm1::dialogCancelAndChoice() {
    TForm1 form;
    const QString chosen = path(QStringLiteral("chosen.txt")); // need not exist
    std::optional<QString> answer;
    QStringList shownWith;
    // The runner stands in for showing the dialog: an empty optional means Cancel, a string means
    // that file was chosen. It captures by reference, so changing answer between clicks steers the
    // next one, and shownWith tells what the dialog had selected when it was about to open.
    form.setDialogRunner([&](QFileDialog& dialog) {
        shownWith = dialog.selectedFiles();
        return answer;
    });
    const QString cwd = QDir::currentPath();

    // Cancel before any choice empties the box, even after typing.
    form.OpenFile->setText(QStringLiteral("/typed/by/hand.txt"));
    // Nothing has been chosen yet, so Cancel goes back to an empty name and the typed text is
    // lost. After a choice, Cancel goes back to that choice instead, as the third click shows.
    form.Button2->click();
    QCOMPARE(form.OpenFile->text(), QString());

    answer = chosen;
    form.Button2->click();
    QCOMPARE(form.OpenFile->text(), chosen);

    // The dialog starts at the file chosen last; Cancel puts that file back.
    answer.reset();
    form.OpenFile->setText(QStringLiteral("typed again"));
    form.Button2->click();
    QCOMPARE(shownWith, QStringList{chosen});
    QCOMPARE(form.OpenFile->text(), chosen);
    // Browsing must not move the current folder, because temp.txt and relative file names are
    // resolved against it.
    QCOMPARE(QDir::currentPath(), cwd);
}

void TestTForm1::dialogWantsAnExistingFolder() {
    TForm1 form;
    QFileDialog& dialog = *form.openDialog();
    QDialog& asDialog = dialog; // accept() is public on QDialog
    // Answers the warning box that a refused name brings up.
    QTimer closer;
    int warnings = 0;
    // The warning box is modal and runs its own event loop inside accept(), so accept() does not
    // return until the box is closed. The timer fires in that inner loop and rejects the box;
    // without it the test would hang.
    connect(&closer, &QTimer::timeout, &closer, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++warnings;
            box->reject();
        }
    });
    closer.start(20);

    // open() returns at once, unlike exec(), so the test can go on to select a name and accept it.
    dialog.open();
    dialog.selectFile(path(QStringLiteral("no-such-folder/points.txt")));
    asDialog.accept();
    // A refused name gives exactly one warning and leaves the dialog open with its result
    // unchanged.
    QCOMPARE(warnings, 1);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    const QString fresh = path(QStringLiteral("not-yet-there.txt"));
    dialog.selectFile(fresh);
    asDialog.accept();
    // Still the one warning from before: the second name was taken without a question, although no
    // such file exists.
    QCOMPARE(warnings, 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFiles(), QStringList{fresh});
}

void TestTForm1::runShowsTheReport() {
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    QSignalSpy reports(&form, &TForm1::runFinished);
    QSignalSpy ended(&form, &TForm1::runEnded);
    form.OpenFile->setText(QStringLiteral("report"));
    // Clicked directly instead of through clickStart(), because the checks that follow look at the
    // state during the run. They process no events, so the run is still open until ended.wait()
    // starts the event loop.
    form.Button1->click();
    // The memo is cleared as the run starts, and a busy cursor shows while it runs.
    QVERIFY(!form.Button1->isEnabled());
    QVERIFY(!form.memoLines().contains(QStringLiteral("Tu beda wyniki")));
    QCOMPARE(form.cursor().shape(), Qt::BusyCursor);
    // A text edit's viewport has a cursor of its own, so the form's busy cursor alone would not
    // show over the memo. Both must be set, and both must be put back at the end.
    QCOMPARE(form.Memo->viewport()->cursor().shape(), Qt::BusyCursor);
    QVERIFY(ended.wait(kTimeoutMs));
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(form.Memo->viewport()->cursor().shape(), Qt::IBeamCursor);

    const QStringList want{QStringLiteral("report"),
                           QStringLiteral("0: N(eps) = 2, eps = 1"),
                           QStringLiteral("1: N(eps) = 1, eps = 2"),
                           QStringLiteral("dim = 1"),
                           QString(),
                           QStringLiteral("Time: 0")};
    QCOMPARE(form.memoLines(), want);
    QCOMPARE(reports.count(), 1);
    // The first argument of runFinished is the list of report lines. An empty line in the report
    // is kept as an empty string, so positions match those in the file.
    QCOMPARE(reports.at(0).at(0).toStringList(), want);
    QVERIFY(form.Button1->isEnabled());
    // The report file stays in the current directory.
    QCOMPARE(readFile(reportFile()), want.join(QLatin1Char('\n')).toUtf8() + '\n');
}

// The mode goes into the file name box and tells the fake engine how to behave. Memo and report
// have separate columns because the memo may hold more: error output and the crash message are
// shown to the user but are not part of the report.
void TestTForm1::engineOutcomes_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("memo");
    QTest::addColumn<QStringList>("report");
    const QStringList crlf{"crlf",   "0: N(eps) = 2, eps = 1", "1: N(eps) = 1, eps = 2", "dim = 1", "",
                           "Time: 0"};
    QTest::newRow("CR LF line ends") << "crlf" << crlf << crlf;
    // The text after the last line feed still counts as a line and must not be dropped when the
    // engine ends.
    QTest::newRow("last line without line feed")
        << "nolf" << QStringList{"first", "last"} << QStringList{"first", "last"};
    QTest::newRow("empty report") << "empty" << QStringList{} << QStringList{};
    const QStringList longLine{QString(1500, QLatin1Char('x'))};
    // The line must not be cut or split at some buffer length on its way to the memo.
    QTest::newRow("1500 characters stay one whole line") << "long:1500" << longLine << longLine;
    QTest::newRow("error stream after the report")
        << "stderr" << QStringList{"stderr", "File not found"} << QStringList{"stderr"};
    // A status other than zero adds no message by itself and still yields a report, unlike the
    // crash in the next row.
    QTest::newRow("exit status 3") << "exit:3" << QStringList{"exit 3"} << QStringList{"exit 3"};
    // What was written before the crash is kept, and runFinished still carries it; the notice is
    // added to the memo alone.
    QTest::newRow("crash is shown") << "crash"
                                    << QStringList{"before crash",
                                                   QStringLiteral("Program main przerwał pracę!")}
                                    << QStringList{"before crash"};
}

void TestTForm1::engineOutcomes() {
    QFETCH(QString, mode);
    QFETCH(QStringList, memo);
    QFETCH(QStringList, report);
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    QSignalSpy reports(&form, &TForm1::runFinished);
    form.OpenFile->setText(mode);
    QVERIFY(clickStart(form));
    QCOMPARE(form.memoLines(), memo);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.at(0).at(0).toStringList(), report);
    QVERIFY(form.Button1->isEnabled());
}

// The names are joined to the temporary folder, so "." becomes the folder itself.
void TestTForm1::engineThatCannotStart_data() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("no such file") << "no-such-engine";
    QTest::newRow("not executable") << "plain.txt";
    QTest::newRow("a folder") << ".";
}

void TestTForm1::engineThatCannotStart() {
    QFETCH(QString, engine);
    // writeFile() sets no execute permission, which is what the "not executable" row relies on.
    writeFile(path(QStringLiteral("plain.txt")), "not a program\n");
    // A report left by an earlier run must not come back as the new one.
    writeFile(reportFile(), "stale\nreport\n");
    TForm1 form;
    form.setEnginePath(path(engine));
    QSignalSpy reports(&form, &TForm1::runFinished);
    form.OpenFile->setText(QStringLiteral("report"));
    // A failed start must still emit runEnded, or the click would never come to its end and this
    // would time out.
    QVERIFY(clickStart(form));
    QCOMPARE(form.memoLines(), QStringList{kCannotStart});
    QCOMPARE(reports.count(), 0);
    QVERIFY(form.Button1->isEnabled());
    QVERIFY(!form.isRunning());
}

// The order of search is the program's own folder, then the search path. The comparison with
// findExecutable() holds whether or not the machine has a "main" installed; with none, both sides
// are empty.
void TestTForm1::locatesTheEngineBesideTheProgram() {
    QTemporaryDir appDir;
    QVERIFY(appDir.isValid());
    // Without one beside the program, the search path decides.
    QCOMPARE(EngineRunner::locateEngine(appDir.path()),
             QStandardPaths::findExecutable(QStringLiteral("main")));
    const QString beside = QDir(appDir.path()).filePath(QStringLiteral("main"));
    // QFile::copy takes the permissions along, so the copy is executable and qualifies as an
    // engine.
    QVERIFY(QFile::copy(QStringLiteral(FAKE_ENGINE_PATH), beside));
    QCOMPARE(EngineRunner::locateEngine(appDir.path()), beside);
    // A "main" in the current directory is not taken.
    QVERIFY(QFile::copy(QStringLiteral(FAKE_ENGINE_PATH), path(QStringLiteral("main"))));
    // A second folder is needed because appDir now holds a "main". With an empty one, only the
    // copy in the current folder could be picked by mistake.
    QTemporaryDir empty;
    QCOMPARE(EngineRunner::locateEngine(empty.path()),
             QStandardPaths::findExecutable(QStringLiteral("main")));
    // Removed so that later tests do not run with a stray engine in the current folder.
    QFile::remove(path(QStringLiteral("main")));
}

void TestTForm1::fileNameAndEpsilonPassedThroughSafely() {
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    // The name holds quotes, both forms of command substitution, a separator, a pipe and a
    // redirection. If a shell ever saw it, a file named "x" or "y.txt" would appear in the current
    // folder; the checks at the end look for both. The blanks around epsilon must survive as well.
    const QString file = path(QStringLiteral("my \"points\" 'a' $(touch x) `touch x`; touch x | & > y.txt"));
    const QString epsilon = QStringLiteral(" 2 ");
    form.OpenFile->setText(file);
    form.Edit1->setText(epsilon);
    QVERIFY(clickStart(form));
    QCOMPARE(form.memoLines(), (QStringList{file, epsilon}));
    QVERIFY(!QFile::exists(path(QStringLiteral("x"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("y.txt"))));
}

void TestTForm1::runKeepsTheWindowAliveAndCloseEndsIt() {
    // Held by pointer so the form can be destroyed at a chosen moment, after its engine has been
    // shown to be gone.
    auto form = std::make_unique<TForm1>();
    form->setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QSignalSpy ended(form.get(), &TForm1::runEnded);
    form->OpenFile->setText(QStringLiteral("hang"));
    form->Button1->click();
    // The fake writes its process id, then sleeps; the event loop keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(reportFile()).endsWith('\n'), kTimeoutMs);
    // Reading waits for the final line feed because the file may be seen half written: "123" of
    // "12345" would be a valid number but the wrong process.
    const pid_t pid = readFile(reportFile()).trimmed().toInt();
    // toInt() gives 0 for anything that is not a number, and kill() with 0 would address this
    // test's own process group.
    QVERIFY(pid > 0);
    QVERIFY(form->isRunning());
    QVERIFY(!form->Button1->isEnabled());
    // The line the engine has written is shown at once.
    QTRY_COMPARE_WITH_TIMEOUT(form->memoLines(), QStringList{QString::number(pid)}, kTimeoutMs);

    // No second run while one is going on.
    form->Button1Click();
    // The handler was called directly because a disabled button ignores click(). The pause gives a
    // wrongly started second run time to show itself, either by ending or by writing another
    // process id into the report file.
    QTest::qWait(50);
    QCOMPARE(ended.count(), 0);
    QCOMPARE(readFile(reportFile()).trimmed().toInt(), pid);

    QVERIFY(form->close());
    QVERIFY(!form->isRunning());
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH means it is not
    // just dead but also reaped, since a zombie would still be found; close() must therefore have
    // waited for it.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
    form.reset();
}

void TestTForm1::longReportScrollsToTheEstimate() {
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.OpenFile->setText(QStringLiteral("lines:16"));
    QVERIFY(clickStart(form));
    // Sixteen pass lines plus the file name, the estimate, the empty line and the time make 20.
    QCOMPARE(form.memoLines().size(), 20);
    // The scroll bar appears only once the layout has been updated in the event loop, hence the
    // polling.
    QTRY_VERIFY_WITH_TIMEOUT(form.Memo->verticalScrollBar()->isVisible(), kTimeoutMs);
    QVERIFY(form.Memo->verticalScrollBar()->value() > 0);
    QTextBlock dim = form.Memo->document()->begin();
    // Each report line is a text block of its own. If no line starts with "dim = ", the loop runs
    // off the end and leaves an invalid block, which the next check catches.
    while (dim.isValid() && !dim.text().startsWith(QStringLiteral("dim = "))) {
        dim = dim.next();
    }
    QVERIFY(dim.isValid());
    // cursorRect() answers in viewport coordinates, so it can be compared with the viewport's
    // rectangle without any mapping.
    const QRect line = form.Memo->cursorRect(QTextCursor(dim));
    QVERIFY2(form.Memo->viewport()->rect().contains(line), "the estimate line is out of sight");
}

void TestTForm1::realEngineRun() {
    const QString points = path(QStringLiteral("points.txt"));
    // Two points one unit apart, with epsilon left at its initial 1: boxes of side 1 need 2, boxes
    // of side 2 need 1. The count halves as the side doubles, so the estimate is 1.
    writeFile(points, "0\t0\n1\t0\n");
    TForm1 form;
    form.setEnginePath(QStringLiteral(ENGINE_PATH));
    form.OpenFile->setText(points);
    QVERIFY(clickStart(form));
    const QStringList lines = form.memoLines();
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.mid(0, 5),
             (QStringList{points, QStringLiteral("0: N(eps) = 2, eps = 1"),
                          QStringLiteral("1: N(eps) = 1, eps = 2"), QStringLiteral("dim = 1"), QString()}));
    QVERIFY2(QRegularExpression(QStringLiteral("^Time: [0-9]+$")).match(lines.at(5)).hasMatch(),
             qPrintable(lines.at(5)));
    // The file ends with a line feed, so splitting it gives a seventh, empty entry; mid(0, 6)
    // drops it.
    QCOMPARE(form.memoLines(), QString::fromUtf8(readFile(reportFile())).split(QLatin1Char('\n')).mid(0, 6));
}

void TestTForm1::realEngineMissingFile() {
    const QString missing = path(QStringLiteral("missing.txt"));
    TForm1 form;
    form.setEnginePath(QStringLiteral(ENGINE_PATH));
    form.OpenFile->setText(missing);
    QVERIFY(clickStart(form));
    // The form does not refuse a name whose file is absent. The engine is started, and the memo
    // shows the name line followed by its complaint.
    QCOMPARE(form.memoLines(), (QStringList{missing, QStringLiteral("File not found")}));
}

void TestTForm1::realEngineQuotedFileName() {
    const QString points = path(QStringLiteral("my \"points\" $(touch x) 'b'.txt"));
    writeFile(points, "0\t0\n1\t0\n");
    TForm1 form;
    form.setEnginePath(QStringLiteral(ENGINE_PATH));
    form.OpenFile->setText(points);
    QVERIFY(clickStart(form));
    const QStringList lines = form.memoLines();
    // Checked first because at() must not be called past the end of the list. Index 3 is the line
    // after the file name and the two passes.
    QVERIFY(lines.size() >= 4);
    QCOMPARE(lines.at(0), points);
    QCOMPARE(lines.at(3), QStringLiteral("dim = 1"));
    QVERIFY(!QFile::exists(path(QStringLiteral("x"))));
}

void TestTForm1::reportLinesArriveWhileTheEngineRuns() {
    // A "go" left over from an aborted run would release the fake engine at once, and the
    // half-finished state could not be observed.
    QFile::remove(path(QStringLiteral("go")));
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    QSignalSpy ended(&form, &TForm1::runEnded);
    // Old text is put in so that the comparison below also proves the memo was cleared before the
    // new lines came.
    form.Memo->setPlainText(QStringLiteral("the previous report"));
    form.OpenFile->setText(QStringLiteral("step")); // two lines, then waits for "go"
    form.Button1->click();
    const QStringList firstLines{QStringLiteral("step"), QStringLiteral("0: N(eps) = 4, eps = 1")};
    QTRY_COMPARE_WITH_TIMEOUT(form.memoLines(), firstLines, kTimeoutMs);
    QVERIFY(form.isRunning());
    QCOMPARE(ended.count(), 0);
    // What is shown is also in the report file already.
    QCOMPARE(readFile(reportFile()), firstLines.join('\n').toUtf8() + '\n');

    // Creating the file is the signal; its content does not matter. The lines that follow must be
    // added after the first two, without repeating or replacing them.
    writeFile(path(QStringLiteral("go")), "");
    QVERIFY(ended.wait(kTimeoutMs));
    const QStringList all =
        firstLines + QStringList{QStringLiteral("1: N(eps) = 2, eps = 2"),
                                 QStringLiteral("2: N(eps) = 1, eps = 4"), QStringLiteral("dim = 1"),
                                 QString(), QStringLiteral("Time: 0")};
    QCOMPARE(form.memoLines(), all);
    QCOMPARE(readFile(reportFile()), all.join('\n').toUtf8() + '\n');
    QFile::remove(path(QStringLiteral("go")));
}

void TestTForm1::unwritableReportFileIsNamed() {
    // A folder where the report file should be: it cannot be written, even by root.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("temp.txt")));
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    QSignalSpy reports(&form, &TForm1::runFinished);
    form.OpenFile->setText(QStringLiteral("report"));
    QVERIFY(clickStart(form));
    const QStringList lines = form.memoLines();
    QCOMPARE(lines.size(), 1);
    // The message holds the full path, although the form writes to a name in the current folder,
    // and the reason follows the colon. The reason is not compared because it depends on the
    // system.
    QVERIFY2(
        lines.at(0).startsWith(QStringLiteral("Nie można zapisać raportu w pliku ") + reportFile() + ": "),
        qPrintable(lines.at(0)));
    QVERIFY(!lines.at(0).contains(kCannotStart));
    QCOMPARE(reports.count(), 0);
    QVERIFY(form.Button1->isEnabled());
    // The folder has to go, or no later test in this folder could write its report;
    // QFile::remove() in init() does not delete folders.
    QVERIFY(QDir(m_dir.path()).rmdir(QStringLiteral("temp.txt")));
}

// The picture goes through dotgrab's batch mode and the engine by hand, and through
// dimform: the reports must agree but for the file name and the time.
void TestTForm1::pictureGivesTheReportOfDotgrabAndMain() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Draws a black diagonal from the top left and a coloured, steeper line from the right edge:
    // at row 10 the pixels are x = 10 and x = 39 - 5 = 34.
    for (int i = 0; i < 30; ++i) {
        image.setPixelColor(i, i, Qt::black);
        image.setPixelColor(39 - i / 2, i, QColor(10, 200, 30));
    }
    const QString picture = path(QStringLiteral("lines picture.png"));
    QVERIFY(image.save(picture, "PNG"));

    const QString viaDotgrab = path(QStringLiteral("via-dotgrab.txt"));
    // execute() returns the exit status, or a negative number if the program crashed or could not
    // start, so 0 covers all three cases. Arguments go as a list, which is why the blank in the
    // picture's name needs no quoting.
    QCOMPARE(QProcess::execute(QStringLiteral(DOTGRAB_PATH), {picture, viaDotgrab}), 0);
    QProcess engine;
    // The "1" matches the initial epsilon of the form, which this test leaves alone; the two
    // reports are comparable only with equal epsilons.
    engine.start(QStringLiteral(ENGINE_PATH), {viaDotgrab, QStringLiteral("1")});
    QVERIFY(engine.waitForFinished(kTimeoutMs));
    const QStringList byHand = QString::fromUtf8(engine.readAllStandardOutput()).split('\n');

    TForm1 form;
    form.setEnginePath(QStringLiteral(ENGINE_PATH));
    form.setConverterPath(QStringLiteral(DOTGRAB_PATH));
    QSignalSpy reports(&form, &TForm1::runFinished);
    form.OpenFile->setText(picture);
    QVERIFY(clickStart(form));
    const QStringList memo = form.memoLines();
    const qsizetype points = QString::fromUtf8(readFile(viaDotgrab)).count('\n');
    // The diagonal alone has 30 pixels, so a larger count shows that coloured pixels give points
    // as well as black ones.
    QVERIFY(points > 30);
    QVERIFY(memo.size() > 5);
    QCOMPARE(memo.at(0), QStringLiteral("Obraz %1, liczba punktów: %2").arg(picture).arg(points));
    // The report names the temporary point file; the passes and the estimate are the same.
    QVERIFY2(memo.at(1).endsWith(QStringLiteral("/lines picture.txt")), qPrintable(memo.at(1)));
    // The memo has one line more in front than the engine's output, the one about the picture.
    // With 10 memo lines, entries 2 to 8 are compared with entries 1 to 7 by hand: both file names
    // and the time are left out.
    QCOMPARE(memo.mid(2, memo.size() - 3), byHand.mid(1, memo.size() - 3));
    // mid(6) cuts off "dim = ", leaving the number. Were there no such line by hand, the search
    // would be for a bare "dim = ", which no good report contains as a whole line.
    QVERIFY(memo.contains(QStringLiteral("dim = ") + byHand.filter("dim = ").value(0).mid(6)));
    QCOMPARE(reports.count(), 1);
    // The second argument of runFinished is the picture the user chose, not the temporary point
    // file made from it.
    QCOMPARE(reports.at(0).at(1).toString(), picture);
}

// Each message keeps its %1 until the test knows the picture's full path.
void TestTForm1::picturesThatGiveNoPoints_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("all white") << "white"
                               << QStringLiteral("Obraz %1 jest cały biały: nie ma w nim punktów.");
    QTest::newRow("cut short") << "cut" << QStringLiteral("Nie można odczytać obrazu %1.");
}

void TestTForm1::picturesThatGiveNoPoints() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString picture = path(kind + QStringLiteral(".png"));
    QVERIFY(image.save(picture, "PNG"));
    if (kind == "cut") {
        QFile file(picture);
        // The PNG signature and header chunk take 33 bytes, so 40 leave the size of the picture
        // readable but none of its pixels.
        QVERIFY(file.resize(40)); // the signature stays: a picture, but a damaged one
    }
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    form.setConverterPath(QStringLiteral(DOTGRAB_PATH));
    QSignalSpy reports(&form, &TForm1::runFinished);
    form.OpenFile->setText(picture);
    QVERIFY(clickStart(form));
    QCOMPARE(form.memoLines(), QStringList{message.arg(picture)});
    QCOMPARE(reports.count(), 0);
    QVERIFY(form.Button1->isEnabled());
    QVERIFY(!form.isRunning());
    // The conversion failed, so the engine must not be started at all; the fake one would have
    // left temp.txt behind.
    QVERIFY2(!QFile::exists(reportFile()), "the engine ran");
}

// dimform converts through dotgrab's batch mode in a child process: the point file the
// engine gets is dotgrab's own, byte for byte, and this process, which holds Qt Charts
// through the plot library as dimform does, never maps the EMF player.
void TestTForm1::pictureGivesDotgrabsPointFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QImage image(33, 21, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int i = 0; i < 21; ++i) {
        image.setPixelColor(i + 5, i, QColor(0, 0, 200));
        image.setPixelColor(32 - i, 20 - i / 3, Qt::black);
    }
    // The BMP is encoded in memory, because the rows carry bytes and the test itself writes the
    // file under the row's name.
    QByteArray bmp;
    QBuffer buffer(&bmp);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "BMP"));
    QTest::newRow("bmp") << "picture.bmp" << bmp;
    const testkit::Bytes emf = testkit::emfBytes({0, 0, 3000, 2000}, {20, 20, 90, 70}, {testkit::EmfText{}});
    // This QByteArray constructor copies the bytes, so the row stays valid after emf goes out of
    // scope.
    QTest::newRow("emf") << "-picture.emf"
                         << QByteArray(reinterpret_cast<const char*>(emf.data()),
                                       static_cast<qsizetype>(emf.size()));
}

void TestTForm1::pictureGivesDotgrabsPointFile() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    // A name that starts with '-' stays a name: dimform hands dotgrab absolute paths.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    writeFile(path(name), bytes);
    const QString byHand = path(QStringLiteral("by-hand.txt"));
    QCOMPARE(QProcess::execute(QStringLiteral(DOTGRAB_PATH), {path(name), byHand}), 0);
    const QByteArray expected = readFile(byHand);
    // Guards the comparison below: two empty point files would also be equal.
    QVERIFY(expected.count('\n') > 20);

    // The form with its plot window, as dimform makes them: Qt Charts is in this process.
    TForm1 form;
    PlotWindow plot;
    linkPlotWindow(form, plot);
    form.setEnginePath(QStringLiteral(ENGINE_PATH));
    form.setConverterPath(QStringLiteral(DOTGRAB_PATH));
    form.OpenFile->setText(name); // relative to the current folder, as typed
    QVERIFY(clickStart(form));
    // The point file must outlast the run, since its path is taken from the second memo line and
    // the file is read afterwards.
    const QStringList memo = form.memoLines();
    QVERIFY2(memo.size() > 3, qPrintable(memo.join('\n')));
    QCOMPARE(memo.at(0), QStringLiteral("Obraz %1, liczba punktów: %2").arg(name).arg(expected.count('\n')));
    // The report's first line names the point file the engine read.
    QCOMPARE(readFile(memo.at(1)), expected);

    // Linux lists here each file mapped into the calling process, so the lines show which
    // libraries this process, not the dotgrab child, has loaded.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool charts = false;
    while (std::getline(maps, line)) {
        // Stays true once any line matches. It is checked after the loop, because the absence of
        // the other libraries says something about dimform only if Qt Charts is really loaded
        // here.
        charts = charts || line.find("/libQt6Charts.so") != std::string::npos;
        QVERIFY2(line.find("libemf2svg") == std::string::npos, line.c_str());
        QVERIFY2(line.find("minkowski-metafile") == std::string::npos, line.c_str());
    }
    QVERIFY2(charts, "this test is meant to run in a process with Qt Charts, as dimform");
}

// What the converter says, told as before: a stand-in converter writes batch mode's
// messages (or none, or is killed) for the picture and point file it is given.
void TestTForm1::converterOutcomesAreTold_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("message");
    QTest::newRow("all white")
        << R"(printf '%s: every pixel is white, so there are no points to save\n' "$1" >&2; exit 1)"
        << QStringLiteral("Obraz %1 jest cały biały: nie ma w nim punktów.");
    QTest::newRow("unreadable") << R"(printf '%s: Unrecognized file format (bad header)\n' "$1" >&2; exit 1)"
                                << QStringLiteral("Nie można odczytać obrazu %1.");
    // Begins like the row before it; only the words in parentheses differ. Matching on
    // "Unrecognized file format" alone would call a lack of memory an unreadable picture.
    QTest::newRow("too large")
        << R"(printf '%s: Unrecognized file format (not enough memory)\n' "$1" >&2; exit 1)"
        << QStringLiteral("Za mało pamięci na punkty obrazu %1.");
    QTest::newRow("no memory for points")
        << R"(printf '%s: not enough memory for this picture\n' "$1" >&2; exit 1)"
        << QStringLiteral("Za mało pamięci na punkty obrazu %1.");
    // The system's own reason, here "No space left on device", must be carried over untranslated
    // to the end of the message.
    QTest::newRow("not written")
        << R"(printf 'Cannot save the point file %s: No space left on device\n' "$2" >&2; exit 1)"
        << QStringLiteral(
               "Nie można zapisać punktów obrazu %1 w folderze tymczasowym: No space left on device");
    // The shell kills itself, so the converter ends by a signal with no message. Like the silent
    // exit below, that falls back to the general message.
    QTest::newRow("killed") << R"(kill -SEGV $$)" << QStringLiteral("Nie można odczytać obrazu %1.");
    QTest::newRow("silent failure") << R"(exit 3)" << QStringLiteral("Nie można odczytać obrazu %1.");
    // An empty script means no converter file is written, so the start itself fails. The message
    // names no picture and has no %1.
    QTest::newRow("missing") << QString() << QStringLiteral("Nie można uruchomić programu dotgrab!");
}

void TestTForm1::converterOutcomesAreTold() {
    QFETCH(QString, script);
    QFETCH(QString, message);
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::black);
    const QString picture = path(QStringLiteral("outcome.png"));
    QVERIFY(image.save(picture, "PNG"));
    const QString converter = path(QStringLiteral("stand-in dotgrab"));
    // The rows share this file name. Without the removal the last row would find the script of the
    // row before it.
    QFile::remove(converter);
    if (!script.isEmpty()) {
        writeFile(converter, "#!/bin/sh\n" + script.toUtf8() + '\n');
        // A script can be started only with execute permission, which writeFile() does not give.
        QVERIFY(QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    form.setConverterPath(converter);
    QSignalSpy reports(&form, &TForm1::runFinished);
    form.OpenFile->setText(picture);
    QVERIFY(clickStart(form));
    // arg() on a text without a placeholder leaves it unchanged but prints a warning, so it is
    // called only where %1 occurs.
    QCOMPARE(form.memoLines(),
             QStringList{message.contains(QLatin1String("%1")) ? message.arg(picture) : message});
    QCOMPARE(reports.count(), 0);
    QVERIFY(form.Button1->isEnabled());
    QVERIFY(!form.isRunning());
    QVERIFY2(!QFile::exists(reportFile()), "the engine ran");
}

void TestTForm1::droppedFileBecomesTheFile() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString dropped = path(QStringLiteral("dropped points.txt"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    const QPointF at(form.width() / 2.0, form.height() / 2.0);
    // Entering and dropping are sent by hand, in the order a real drag has: a drop follows only
    // where the enter event was accepted. The events merely point at data, which must outlive
    // them.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(form.OpenFile->text(), dropped);
    QCOMPARE(form.OpenFile->toolTip(), dropped);

    // The open dialog starts at the dropped file, as at a file chosen in it.
    QStringList shownWith;
    form.setDialogRunner([&](QFileDialog& dialog) {
        // The dialog already has the dropped file selected before the runner returns Cancel, and
        // Cancel then restores that same file to the box.
        shownWith = dialog.selectedFiles();
        return std::optional<QString>();
    });
    form.Button2->click();
    QCOMPARE(shownWith, QStringList{dropped});
    QCOMPARE(form.OpenFile->text(), dropped);

    // Text that is not a file is refused.
    QMimeData text;
    text.setText(QStringLiteral("0\t0"));
    QDragEnterEvent enterText(at.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // The flag starts as refused, so it can be true afterwards only if the form accepts the event.
    enterText.setAccepted(false);
    QApplication::sendEvent(&form, &enterText);
    QVERIFY(!enterText.isAccepted());
}

void TestTForm1::enterStartsAndCtrlOOpens() {
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    int dialogs = 0;
    form.setDialogRunner([&](QFileDialog&) {
        ++dialogs;
        return std::optional<QString>(QStringLiteral("report"));
    });
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The shortcut is sent to the form, not to Button2, so it must work wherever the focus is. It
    // needs the active window waited for above.
    QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs, 1);
    QCOMPARE(form.OpenFile->text(), QStringLiteral("report"));

    QSignalSpy ended(&form, &TForm1::runEnded);
    // Enter has to start the run through the edit box itself, because formSettings() demands that
    // neither button is a default button.
    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    QVERIFY(!ended.isEmpty() || ended.wait(kTimeoutMs));
    // value() gives an empty string when the memo has too few lines, so a short report fails the
    // comparison instead of stopping the program.
    QCOMPARE(form.memoLines().value(0), QStringLiteral("report"));
    QCOMPARE(form.memoLines().value(3), QStringLiteral("dim = 1"));
}

void TestTForm1::startsWithoutReadingTheWorkingFolder() {
    // Reading /proc as a folder never ends; the form must open and answer there.
    QVERIFY(QDir::setCurrent(QStringLiteral("/proc")));
    {
        // The inner block destroys the form while the current folder is still /proc, so closing is
        // covered as well as opening.
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Gives work that the form may have put off until the event loop runs a chance to happen
        // before the checks.
        QTest::qWait(50);
        QVERIFY(form.OpenDialog1 == nullptr);
        QVERIFY(form.findChildren<QFileDialog*>().isEmpty());
    }
    // The tests that follow need temp.txt to land in the temporary folder again.
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestTForm1::enlargedFormGrowsTheMemoAndTheFileField() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize designed = form.size();
    // The form can grow but not shrink below its design, so the stored positions are the smallest
    // case.
    QCOMPARE(form.minimumSize(), designed);
    form.resize(designed + QSize(300, 200));
    QTRY_COMPARE(form.size(), designed + QSize(300, 200));
    // All of the extra height goes to the memo, whereas the extra width is shared.
    QCOMPARE(form.Memo->height(), 105 + 200);
    QVERIFY(form.Memo->width() > 185);
    QVERIFY(form.OpenFile->width() > 105);
    // The gains of the two controls must add up to the 300 added: if the memo grew by 200 to 385,
    // the file field must have grown by 100 to 205.
    QCOMPARE(form.Memo->width() - 185 + form.OpenFile->width() - 105, 300);
    // Nothing overlaps, and every control stays inside the form.
    const QList<QWidget*> controls{form.Button1,  form.Memo,   form.Button2,
                                   form.OpenFile, form.Label1, form.Edit1};
    for (QWidget* a : controls) {
        QVERIFY2(form.rect().contains(a->geometry()), qPrintable(a->objectName()));
        // Compares each control with all the others; the a == b case is let through because a
        // rectangle always intersects itself.
        for (QWidget* b : controls) {
            QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
                     qPrintable(a->objectName() + " overlaps " + b->objectName()));
        }
    }
    // Going back must restore the exact design, so rounding in the shared width may not build up
    // from one resize to the next.
    form.resize(designed);
    QTRY_COMPARE(form.Memo->geometry(), QRect(224, 24, 185, 105));
    QCOMPARE(form.OpenFile->geometry(), QRect(0, 8, 105, 21));
    QCOMPARE(form.Button1->geometry(), QRect(280, 152, 81, 33));
    QCOMPARE(form.Button2->geometry(), QRect(136, 8, 75, 25));
}

// Runs last: the translation stays installed for the rest of the program.
void TestTForm1::standardDialogsSpeakPolish() {
    // Must come before the box and the dialog are made, as their button texts are looked up
    // through the installed translation. It is false when Qt's Polish texts cannot be found.
    QVERIFY2(frontend::installQtPolish(), "qtbase_pl is missing (qt6-translations-l10n)");
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Anuluj"));
    // The ampersand marks the keyboard shortcut and may stand at any letter, so it is taken out
    // before comparing.
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Tak"));
    // The form's own dialog is Qt's, so its buttons follow.
    TForm1 form;
    QDir::setCurrent(m_dir.path());
    QFileDialog* dialog = form.openDialog();
    // A native dialog would be drawn by the desktop with its own words, and the translation loaded
    // here would not reach it.
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->labelText(QFileDialog::Reject), QStringLiteral("Anuluj"));
}

// Supplies main() with a QApplication, which widgets need before they can be made. The moc output
// is included after it because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_MAIN(TestTForm1)
#include "tst_tform1.moc"
