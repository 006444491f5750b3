// The dimform window, driven offscreen against tests/helpers/fake_engine and,
// when it is built, the real engine.
// Run by hand: QT_QPA_PLATFORM=offscreen build/tests/frontend_tst_tform1 [test name]
#include <cerrno>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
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

namespace {

const QString kNoNumber = QStringLiteral("Podaj liczbę rzeczywistą!");
const QString kNotPositive = QStringLiteral("Podaj epsilon dodatnie!");
const QString kNoFile = QStringLiteral("Otwórz plik z danymi!");
const QString kCannotStart = QStringLiteral("Nie można uruchomić programu main!");
constexpr int kTimeoutMs = 20000;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Clicks "Start" and waits until the click has come to its end.
bool clickStart(TForm1& form) {
    QSignalSpy ended(&form, &TForm1::runEnded);
    form.Button1->click();
    return !ended.isEmpty() || ended.wait(kTimeoutMs);
}

} // namespace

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

  private:
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    QString reportFile() const { return path(QStringLiteral("temp.txt")); }

    QTemporaryDir m_dir;
    QString m_startDir;
};

void TestTForm1::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_startDir = QDir::currentPath();
    // The form writes temp.txt into the current directory.
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestTForm1::init() {
    QFile::remove(reportFile());
    QFile::remove(path(QStringLiteral("x")));
    QLocale::setDefault(QLocale::c());
}

void TestTForm1::cleanup() {
    QLocale::setDefault(QLocale::c());
}

void TestTForm1::cleanupTestCase() {
    QDir::setCurrent(m_startDir);
}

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
    auto* widget = form.findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    if (qobject_cast<QLabel*>(widget) != nullptr) {
        // A label sizes itself to its text, at least to the stored size.
        QCOMPARE(widget->pos(), geometry.topLeft());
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
    QCOMPARE(form.OpenDialog1->windowTitle(), QStringLiteral("Wybierz plik z danymi"));
    QCOMPARE(form.OpenDialog1->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(form.OpenDialog1->acceptMode(), QFileDialog::AcceptOpen);

    // Tab order: Button1, Memo, Button2, OpenFile, Edit1, and round again.
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Button1->setFocus();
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
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), form.Memo->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form.Memo, &help);
    QVERIFY(!QToolTip::isVisible());
}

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
    QTest::newRow("point locale, grouping") << english << "1,000" << false;
    QTest::newRow("exponent") << english << "1e-3" << true;
    QTest::newRow("blanks around") << english << " 2 " << true;
}

void TestTForm1::epsilonFollowsTheLocaleSeparator() {
    QFETCH(QLocale, locale);
    QFETCH(QString, epsilon);
    QFETCH(bool, accepted);
    QLocale::setDefault(locale);
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    form.Edit1->setText(epsilon);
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
    form.setDialogRunner([&](QFileDialog& dialog) {
        shownWith = dialog.selectedFiles();
        return answer;
    });
    const QString cwd = QDir::currentPath();

    // Cancel before any choice empties the box, even after typing.
    form.OpenFile->setText(QStringLiteral("/typed/by/hand.txt"));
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
    QCOMPARE(QDir::currentPath(), cwd);
}

void TestTForm1::dialogWantsAnExistingFolder() {
    TForm1 form;
    QFileDialog& dialog = *form.OpenDialog1;
    QDialog& asDialog = dialog; // accept() is public on QDialog
    // Answers the warning box that a refused name brings up.
    QTimer closer;
    int warnings = 0;
    connect(&closer, &QTimer::timeout, &closer, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++warnings;
            box->reject();
        }
    });
    closer.start(20);

    dialog.open();
    dialog.selectFile(path(QStringLiteral("no-such-folder/points.txt")));
    asDialog.accept();
    QCOMPARE(warnings, 1);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    const QString fresh = path(QStringLiteral("not-yet-there.txt"));
    dialog.selectFile(fresh);
    asDialog.accept();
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
    form.Button1->click();
    QVERIFY(!form.Button1->isEnabled());
    QCOMPARE(form.memoLines(), QStringList{QStringLiteral("Tu beda wyniki")});
    QVERIFY(ended.wait(kTimeoutMs));

    const QStringList want{QStringLiteral("report"),
                           QStringLiteral("0: N(eps) = 2, eps = 1"),
                           QStringLiteral("1: N(eps) = 1, eps = 2"),
                           QStringLiteral("dim = 1"),
                           QString(),
                           QStringLiteral("Time: 0")};
    QCOMPARE(form.memoLines(), want);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.at(0).at(0).toStringList(), want);
    QVERIFY(form.Button1->isEnabled());
    // The report file stays in the current directory.
    QCOMPARE(readFile(reportFile()), want.join(QLatin1Char('\n')).toUtf8() + '\n');
}

void TestTForm1::engineOutcomes_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("memo");
    QTest::addColumn<QStringList>("report");
    const QStringList crlf{"crlf",   "0: N(eps) = 2, eps = 1", "1: N(eps) = 1, eps = 2", "dim = 1", "",
                           "Time: 0"};
    QTest::newRow("CR LF line ends") << "crlf" << crlf << crlf;
    QTest::newRow("last line without line feed")
        << "nolf" << QStringList{"first", "last"} << QStringList{"first", "last"};
    QTest::newRow("empty report") << "empty" << QStringList{} << QStringList{};
    const QStringList longLine{QString(1500, QLatin1Char('x'))};
    QTest::newRow("1500 characters stay one whole line") << "long:1500" << longLine << longLine;
    QTest::newRow("error stream after the report")
        << "stderr" << QStringList{"stderr", "File not found"} << QStringList{"stderr"};
    QTest::newRow("exit status 3") << "exit:3" << QStringList{"exit 3"} << QStringList{"exit 3"};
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

void TestTForm1::engineThatCannotStart_data() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("no such file") << "no-such-engine";
    QTest::newRow("not executable") << "plain.txt";
    QTest::newRow("a folder") << ".";
}

void TestTForm1::engineThatCannotStart() {
    QFETCH(QString, engine);
    writeFile(path(QStringLiteral("plain.txt")), "not a program\n");
    // A report left by an earlier run must not come back as the new one.
    writeFile(reportFile(), "stale\nreport\n");
    TForm1 form;
    form.setEnginePath(path(engine));
    QSignalSpy reports(&form, &TForm1::runFinished);
    form.OpenFile->setText(QStringLiteral("report"));
    QVERIFY(clickStart(form));
    QCOMPARE(form.memoLines(), QStringList{kCannotStart});
    QCOMPARE(reports.count(), 0);
    QVERIFY(form.Button1->isEnabled());
    QVERIFY(!form.isRunning());
}

void TestTForm1::locatesTheEngineBesideTheProgram() {
    QTemporaryDir appDir;
    QVERIFY(appDir.isValid());
    // Without one beside the program, the search path decides.
    QCOMPARE(EngineRunner::locateEngine(appDir.path()),
             QStandardPaths::findExecutable(QStringLiteral("main")));
    const QString beside = QDir(appDir.path()).filePath(QStringLiteral("main"));
    QVERIFY(QFile::copy(QStringLiteral(FAKE_ENGINE_PATH), beside));
    QCOMPARE(EngineRunner::locateEngine(appDir.path()), beside);
    // A "main" in the current directory is not taken.
    QVERIFY(QFile::copy(QStringLiteral(FAKE_ENGINE_PATH), path(QStringLiteral("main"))));
    QTemporaryDir empty;
    QCOMPARE(EngineRunner::locateEngine(empty.path()),
             QStandardPaths::findExecutable(QStringLiteral("main")));
    QFile::remove(path(QStringLiteral("main")));
}

void TestTForm1::fileNameAndEpsilonPassedThroughSafely() {
    TForm1 form;
    form.setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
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
    auto form = std::make_unique<TForm1>();
    form->setEnginePath(QStringLiteral(FAKE_ENGINE_PATH));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QSignalSpy ended(form.get(), &TForm1::runEnded);
    form->OpenFile->setText(QStringLiteral("hang"));
    form->Button1->click();
    // The fake writes its process id, then sleeps; the event loop keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(reportFile()).endsWith('\n'), kTimeoutMs);
    const pid_t pid = readFile(reportFile()).trimmed().toInt();
    QVERIFY(pid > 0);
    QVERIFY(form->isRunning());
    QVERIFY(!form->Button1->isEnabled());
    QCOMPARE(form->memoLines(), QStringList{QStringLiteral("Tu beda wyniki")});

    // No second run while one is going on.
    form->Button1Click();
    QTest::qWait(50);
    QCOMPARE(ended.count(), 0);
    QCOMPARE(readFile(reportFile()).trimmed().toInt(), pid);

    QVERIFY(form->close());
    QVERIFY(!form->isRunning());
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
    QCOMPARE(form.memoLines().size(), 20);
    QTRY_VERIFY_WITH_TIMEOUT(form.Memo->verticalScrollBar()->isVisible(), kTimeoutMs);
    QVERIFY(form.Memo->verticalScrollBar()->value() > 0);
    QTextBlock dim = form.Memo->document()->begin();
    while (dim.isValid() && !dim.text().startsWith(QStringLiteral("dim = "))) {
        dim = dim.next();
    }
    QVERIFY(dim.isValid());
    const QRect line = form.Memo->cursorRect(QTextCursor(dim));
    QVERIFY2(form.Memo->viewport()->rect().contains(line), "the estimate line is out of sight");
}

void TestTForm1::realEngineRun() {
    const QString points = path(QStringLiteral("points.txt"));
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
    QCOMPARE(form.memoLines(), QString::fromUtf8(readFile(reportFile())).split(QLatin1Char('\n')).mid(0, 6));
}

void TestTForm1::realEngineMissingFile() {
    const QString missing = path(QStringLiteral("missing.txt"));
    TForm1 form;
    form.setEnginePath(QStringLiteral(ENGINE_PATH));
    form.OpenFile->setText(missing);
    QVERIFY(clickStart(form));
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
    QVERIFY(lines.size() >= 4);
    QCOMPARE(lines.at(0), points);
    QCOMPARE(lines.at(3), QStringLiteral("dim = 1"));
    QVERIFY(!QFile::exists(path(QStringLiteral("x"))));
}

QTEST_MAIN(TestTForm1)
#include "tst_tform1.moc"
