// SPDX-License-Identifier: GPL-2.0-or-later
#include <frontend/interface.h>

#include <algorithm>
#include <exception>
#include <memory>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTranslator>

#include <frontend/engine_runner.h>
#include <frontend/epsilon.h>

#include "picture_input.h"

#include <decoder/decoder.h>

namespace {

// The report file the engine's output goes to, in the current directory.
const char kReportFileName[] = "temp.txt";

// The client area the form was drawn at; it opens at this size and never gets smaller.
constexpr QSize kDesignedSize(427 - 8, 237 - 8 - 19);
constexpr QRect kMemoRect(224, 24, 185, 105);
constexpr QRect kStartRect(280, 152, 81, 33);
constexpr QRect kOpenRect(136, 8, 75, 25);
constexpr QRect kFileRect(0, 8, 105, 21);

// The open dialog accepts a name whose file does not exist yet, but only when
// its folder exists; a missing folder keeps the dialog open with a warning.
class PointFileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo info(files.constFirst());
            if (!info.isDir() && !info.absoluteDir().exists()) {
                QMessageBox::warning(
                    this, windowTitle(),
                    TForm1::tr("Folder %1 nie istnieje.").arg(QDir::toNativeSeparators(info.absolutePath())));
                return;
            }
        }
        QFileDialog::accept();
    }
};

std::optional<QString> execDialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

QPushButton* createButton(const QString& text, const QString& name, const QRect& geometry, QWidget* form) {
    auto* button = new QPushButton(text, form);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* createEdit(const QString& text, const QString& name, const QRect& geometry, QWidget* form) {
    auto* edit = new QLineEdit(text, form);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    return edit;
}

// The memo is read-only, yet its text can be selected and copied, and it scrolls.
QPlainTextEdit* createMemo(QWidget* form) {
    auto* memo = new QPlainTextEdit(form);
    memo->setObjectName(QStringLiteral("Memo"));
    memo->setGeometry(224, 24, 185, 105);
    memo->setReadOnly(true);
    memo->setTabChangesFocus(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setToolTip(TForm1::tr("Wyniki "));
    memo->installEventFilter(form); // the form shows no hints
    memo->setPlainText(TForm1::tr("Tu beda wyniki"));
    return memo;
}

QFileDialog* createOpenDialog(QWidget* form) {
    auto* dialog = new PointFileDialog(form);
    dialog->setObjectName(QStringLiteral("OpenDialog1"));
    dialog->setWindowTitle(TForm1::tr("Wybierz plik z danymi"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog, so that the folder check above always applies, and so that it
    // speaks Polish wherever Qt's translation is loaded.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setSizeGripEnabled(true);
    // The pictures are those the converter reads; their content decides, so "all files"
    // stays the first choice: it hides nothing that the dialog showed before.
    const QString allFiles = TForm1::tr("Wszystkie pliki (*)");
    dialog->setNameFilters(
        {TForm1::tr("Pliki punktów (*.txt *.dat *.xy)"),
         TForm1::tr("Obrazy (%1)").arg(QString::fromStdString(decoder::pictureFilePatterns())), allFiles});
    dialog->selectNameFilter(allFiles);
    return dialog;
}

QLabel* createEpsilonLabel(QWidget* form) {
    auto* label = new QLabel(TForm1::tr("Epsilon"), form);
    label->setObjectName(QStringLiteral("Label1"));
    // The label sizes itself to its text (34 x 13 in the font the form was
    // drawn with), so that a wider platform font does not cut it off.
    label->move(0, 48);
    label->resize(label->sizeHint().expandedTo(QSize(34, 13)));
    return label;
}

} // namespace

bool frontend::installQtPolish() {
    // Lives as long as the application: a translator must outlive its use.
    static QTranslator* const translator = new QTranslator(QCoreApplication::instance());
    static const bool loaded =
        translator->load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator);
    return loaded;
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), m_dialogRunner(execDialog) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(tr("Wymiar Minkowskiego"));
    QFont font = this->font();
    font.setPointSize(8); // the form's text height of 13 px at 96 dpi
    setFont(font);
    // The form's stored size is its outer size; the client area is that less
    // a sizeable frame of 4 px on each side and a 19 px caption.
    move(211, 121);
    resize(kDesignedSize);

    // Created in tab order: Button1, Memo, Button2, OpenFile, Edit1.
    // The open dialog is made when first used (openDialog()): nothing at start reads the
    // working folder.
    Button1 = createButton(tr("Start"), QStringLiteral("Button1"), kStartRect, this);
    Memo = createMemo(this);
    Button2 = createButton(tr("Otwórz plik"), QStringLiteral("Button2"), kOpenRect, this);
    OpenFile = createEdit(QString(), QStringLiteral("OpenFile"), kFileRect, this);
    Label1 = createEpsilonLabel(this);
    Edit1 = createEdit(QStringLiteral("1"), QStringLiteral("Edit1"), QRect(88, 48, 73, 21), this);
    setMinimumSize(kDesignedSize);

    // A file dropped anywhere on the form becomes its file; the edit boxes would take
    // the dropped name as text instead.
    setAcceptDrops(true);
    OpenFile->setAcceptDrops(false);
    Edit1->setAcceptDrops(false);
    Memo->setAcceptDrops(false);
    // The field is narrow: the whole path is its hint.
    connect(OpenFile, &QLineEdit::textChanged, OpenFile, &QLineEdit::setToolTip);

    m_runner = new EngineRunner(this);
    connect(m_runner, &EngineRunner::linesArrived, this, &TForm1::showLines);
    connect(m_runner, &EngineRunner::finished, this, &TForm1::showResult);
    connect(m_runner, &EngineRunner::failed, this, &TForm1::showStartFailure);
    connect(m_runner, &EngineRunner::reportFileFailed, this, &TForm1::showReportFileFailure);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Edit1, &QLineEdit::returnPressed, this, &TForm1::Button1Click);
    auto* open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, this, &TForm1::Button2Click);
}

TForm1::~TForm1() {
    stopPicture();
}

void TForm1::setEnginePath(const QString& path) {
    m_enginePath = path;
}

void TForm1::setConverterPath(const QString& path) {
    m_converterPath = path;
}

void TForm1::setDialogRunner(DialogRunner runner) {
    m_dialogRunner = std::move(runner);
}

QStringList TForm1::memoLines() const {
    if (Memo->document()->isEmpty()) {
        return {};
    }
    return Memo->toPlainText().split(QLatin1Char('\n'));
}

bool TForm1::isRunning() const {
    return m_pictureProcess != nullptr || m_runner->isRunning();
}

QFileDialog* TForm1::openDialog() {
    if (OpenDialog1 == nullptr) {
        OpenDialog1 = createOpenDialog(this);
    }
    return OpenDialog1;
}

void TForm1::chooseFile(const QString& path) {
    m_dialogFileName = QDir::toNativeSeparators(path);
    OpenFile->setText(m_dialogFileName);
}

void TForm1::Button2Click() {
    try {
        QFileDialog& dialog = *openDialog();
        dialog.selectFile(m_dialogFileName);
        if (const std::optional<QString> chosen = m_dialogRunner(dialog)) {
            m_dialogFileName = QDir::toNativeSeparators(*chosen);
        }
        // After Cancel, too: the dialog's file name, empty before any choice.
        OpenFile->setText(m_dialogFileName);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromLocal8Bit(e.what()));
    }
}

void TForm1::Button1Click() {
    try {
        runChecked();
    } catch (const std::exception& e) {
        Button1->setEnabled(!isRunning());
        if (!isRunning()) {
            unsetCursor();
        }
        QMessageBox::critical(this, windowTitle(), QString::fromLocal8Bit(e.what()));
    }
}

void TForm1::runChecked() {
    if (isRunning()) {
        return;
    }
    // Read at every click, so a change of the regional settings applies at once.
    const QByteArray separator = QLocale().decimalPoint().toUtf8();
    const QByteArray epsilonText = Edit1->text().toUtf8();
    const std::optional<double> epsilon = frontend::parseEpsilon(
        std::string_view(epsilonText.constData(), static_cast<std::size_t>(epsilonText.size())),
        std::string_view(separator.constData(), static_cast<std::size_t>(separator.size())));
    if (!epsilon || !(*epsilon > 0.0)) {
        const QString message = !epsilon ? tr("Podaj liczbę rzeczywistą!") : tr("Podaj epsilon dodatnie!");
        emit epsilonRefused(message);
        showMessage(message);
        return;
    }
    if (OpenFile->text().isEmpty()) {
        showMessage(tr("Otwórz plik z danymi!"));
        return;
    }

    m_engine = m_enginePath.isEmpty() ? EngineRunner::locateEngine(QCoreApplication::applicationDirPath())
                                      : m_enginePath;
    m_source = OpenFile->text();
    m_epsilonText = Edit1->text();
    m_memoHeader.clear();
    Button1->setEnabled(false);
    // The memo starts afresh, and the lines of the report come in as the engine writes them.
    Memo->clear();
    setCursor(Qt::BusyCursor);
    Memo->viewport()->setCursor(Qt::BusyCursor); // the memo has a cursor of its own
    emit runStarted();
    if (m_engine.isEmpty()) {
        showStartFailure();
        return;
    }
    if (frontend::isPictureFile(m_source)) {
        startPicture(m_source);
    } else {
        startEngine(m_source);
    }
}

void TForm1::startEngine(const QString& pointFile) {
    m_pointFile = pointFile;
    m_runner->start(m_engine, pointFile, m_epsilonText,
                    QDir::current().absoluteFilePath(QLatin1String(kReportFileName)));
}

// A picture becomes a point file in a temporary folder, through the converter's batch mode
// (`dotgrab PICTURE POINTFILE`) in a process of its own: this process, which holds Qt
// Charts, never loads a picture decoder's libraries (picture_input.h says why), and the
// window keeps answering while a picture of millions of pixels is read.
void TForm1::startPicture(const QString& picture) {
    using Outcome = frontend::PictureConversion::Outcome;
    m_pictureDir = std::make_unique<QTemporaryDir>();
    if (!m_pictureDir->isValid()) {
        frontend::PictureConversion failure;
        failure.outcome = Outcome::NotWritten;
        failure.reason = m_pictureDir->errorString();
        pictureConverted(failure);
        return;
    }
    const QString converter = m_converterPath.isEmpty()
                                  ? frontend::locateConverter(QCoreApplication::applicationDirPath())
                                  : m_converterPath;
    if (converter.isEmpty()) {
        frontend::PictureConversion failure;
        failure.outcome = Outcome::NoConverter;
        pictureConverted(failure);
        return;
    }
    const QString pointFile =
        m_pictureDir->filePath(QFileInfo(picture).completeBaseName() + QStringLiteral(".txt"));
    Memo->setPlainText(tr("Wczytywanie obrazu %1...").arg(QDir::toNativeSeparators(picture)));
    m_pictureProcess = new QProcess(this);
    m_pictureProcess->setProgram(converter);
    m_pictureProcess->setArguments(frontend::converterArguments(picture, pointFile));
    m_pictureProcess->setStandardInputFile(QProcess::nullDevice());
    m_pictureProcess->setStandardOutputFile(QProcess::nullDevice());
    connect(m_pictureProcess, &QProcess::finished, this,
            [this, picture, pointFile](int exitCode, QProcess::ExitStatus status) {
                const QByteArray errors = m_pictureProcess->readAllStandardError();
                stopPicture();
                const frontend::PictureConversion outcome = frontend::conversionOutcome(
                    exitCode, status == QProcess::CrashExit, errors, picture, pointFile);
                if (outcome.outcome == Outcome::Written) {
                    m_memoHeader = QStringList{tr("Obraz %1, liczba punktów: %2")
                                                   .arg(QDir::toNativeSeparators(m_source))
                                                   .arg(outcome.points)};
                    Memo->setPlainText(m_memoHeader.join(QLatin1Char('\n')));
                    startEngine(pointFile);
                    return;
                }
                pictureConverted(outcome);
            });
    connect(m_pictureProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A crash also ends in finished(); only a failed start ends here.
        if (error != QProcess::FailedToStart || m_pictureProcess == nullptr) {
            return;
        }
        frontend::PictureConversion failure;
        failure.outcome = Outcome::NoConverter;
        failure.reason = m_pictureProcess->errorString();
        stopPicture();
        pictureConverted(failure);
    });
    m_pictureProcess->start();
}

void TForm1::pictureConverted(const frontend::PictureConversion& conversion) {
    using Outcome = frontend::PictureConversion::Outcome;
    const QString picture = QDir::toNativeSeparators(m_source);
    switch (conversion.outcome) {
    case Outcome::Written:
        return;
    case Outcome::Unreadable:
        showMessage(tr("Nie można odczytać obrazu %1.").arg(picture));
        break;
    case Outcome::AllWhite:
        showMessage(tr("Obraz %1 jest cały biały: nie ma w nim punktów.").arg(picture));
        break;
    case Outcome::NoMemory:
        showMessage(tr("Za mało pamięci na punkty obrazu %1.").arg(picture));
        break;
    case Outcome::NotWritten:
        showMessage(tr("Nie można zapisać punktów obrazu %1 w folderze tymczasowym: %2")
                        .arg(picture, conversion.reason));
        break;
    case Outcome::NoConverter:
        showMessage(tr("Nie można uruchomić programu dotgrab!"));
        break;
    }
}

// Ends a conversion that is going on and drops its result.
void TForm1::stopPicture() {
    if (m_pictureProcess == nullptr) {
        return;
    }
    QProcess* process = m_pictureProcess;
    m_pictureProcess = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(-1);
    }
    process->deleteLater();
}

void TForm1::runOver() {
    Button1->setEnabled(true);
    unsetCursor();
    Memo->viewport()->setCursor(Qt::IBeamCursor);
}

void TForm1::showMessage(const QString& message) {
    runOver();
    Memo->setPlainText(message);
    emit runEnded();
}

void TForm1::showLines(const QStringList& lines) {
    Memo->appendPlainText(lines.join(QLatin1Char('\n')));
}

void TForm1::showStartFailure() {
    showMessage(tr("Nie można uruchomić programu main!"));
}

void TForm1::showReportFileFailure(const QString& path, const QString& reason) {
    showMessage(tr("Nie można zapisać raportu w pliku %1: %2").arg(QDir::toNativeSeparators(path), reason));
}

void TForm1::showResult(const EngineResult& result) {
    QStringList lines = m_memoHeader;
    lines += result.reportLines;
    lines += result.errorLines;
    if (result.crashed) {
        lines += tr("Program main przerwał pracę!");
    }
    if (!result.reportFileError.isEmpty()) {
        lines += tr("Nie można zapisać raportu w pliku %1: %2")
                     .arg(QDir::toNativeSeparators(
                              QDir::current().absoluteFilePath(QLatin1String(kReportFileName))),
                          result.reportFileError);
    }
    Memo->setPlainText(lines.join(QLatin1Char('\n')));

    // A long report hides the estimate below the memo's edge: bring it into view.
    for (QTextBlock block = Memo->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().startsWith(QLatin1String("dim = "))) {
            Memo->setTextCursor(QTextCursor(block));
            Memo->centerCursor();
            break;
        }
    }
    runOver();
    emit runFinished(result.reportLines, m_source, m_pointFile, m_epsilonText);
    emit runEnded();
}

void TForm1::closeEvent(QCloseEvent* event) {
    stopPicture();
    m_runner->stop();
    runOver();
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo && event->type() == QEvent::ToolTip) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// At its designed size the form is as drawn. Made larger, the memo takes the extra
// height, and the extra width is shared between the file field (with "Otwórz plik" beside
// it) and the memo, so that the button never runs into the memo.
void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (Memo == nullptr || OpenFile == nullptr) {
        return; // still being built
    }
    const int extraWidth = std::max(0, width() - kDesignedSize.width());
    const int extraHeight = std::max(0, height() - kDesignedSize.height());
    const int toFile = extraWidth / 2;
    OpenFile->setGeometry(kFileRect.adjusted(0, 0, toFile, 0));
    Button2->setGeometry(kOpenRect.translated(toFile, 0));
    Memo->setGeometry(kMemoRect.adjusted(toFile, 0, extraWidth, extraHeight));
    Button1->setGeometry(kStartRect.translated(toFile + (extraWidth - toFile) / 2, extraHeight));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.constFirst().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.constFirst().isLocalFile()) {
        return;
    }
    chooseFile(urls.constFirst().toLocalFile());
    event->acceptProposedAction();
}
