#include <frontend/interface.h>

#include <exception>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>

#include <frontend/engine_runner.h>
#include <frontend/epsilon.h>

namespace {

// The report file the engine's output goes to, in the current directory.
const char kReportFileName[] = "temp.txt";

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
    // Qt's own dialog, so that the folder check above always applies.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setSizeGripEnabled(true);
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

TForm1::TForm1(QWidget* parent) : QWidget(parent), m_dialogRunner(execDialog) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(tr("Wymiar Minkowskiego"));
    QFont font = this->font();
    font.setPointSize(8); // the form's text height of 13 px at 96 dpi
    setFont(font);
    // The form's stored size is its outer size; the client area is that less
    // a sizeable frame of 4 px on each side and a 19 px caption.
    move(211, 121);
    resize(427 - 8, 237 - 8 - 19);

    // Created in tab order: Button1, Memo, Button2, OpenFile, Edit1.
    Button1 = createButton(tr("Start"), QStringLiteral("Button1"), QRect(280, 152, 81, 33), this);
    Memo = createMemo(this);
    OpenDialog1 = createOpenDialog(this);
    Button2 = createButton(tr("Otwórz plik"), QStringLiteral("Button2"), QRect(136, 8, 75, 25), this);
    OpenFile = createEdit(QString(), QStringLiteral("OpenFile"), QRect(0, 8, 105, 21), this);
    Label1 = createEpsilonLabel(this);
    Edit1 = createEdit(QStringLiteral("1"), QStringLiteral("Edit1"), QRect(88, 48, 73, 21), this);

    m_runner = new EngineRunner(this);
    connect(m_runner, &EngineRunner::finished, this, &TForm1::showResult);
    connect(m_runner, &EngineRunner::failed, this, &TForm1::showStartFailure);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

TForm1::~TForm1() = default;

void TForm1::setEnginePath(const QString& path) {
    m_enginePath = path;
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
    return m_runner->isRunning();
}

void TForm1::Button2Click() {
    try {
        OpenDialog1->selectFile(m_dialogFileName);
        if (const std::optional<QString> chosen = m_dialogRunner(*OpenDialog1)) {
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
        Button1->setEnabled(!m_runner->isRunning());
        QMessageBox::critical(this, windowTitle(), QString::fromLocal8Bit(e.what()));
    }
}

void TForm1::runChecked() {
    if (m_runner->isRunning()) {
        return;
    }
    // Read at every click, so a change of the regional settings applies at once.
    const QByteArray separator = QLocale().decimalPoint().toUtf8();
    const QByteArray epsilonText = Edit1->text().toUtf8();
    const std::optional<double> epsilon = frontend::parseEpsilon(
        std::string_view(epsilonText.constData(), static_cast<std::size_t>(epsilonText.size())),
        std::string_view(separator.constData(), static_cast<std::size_t>(separator.size())));
    if (!epsilon) {
        showMessage(tr("Podaj liczbę rzeczywistą!"));
        return;
    }
    if (!(*epsilon > 0.0)) {
        showMessage(tr("Podaj epsilon dodatnie!"));
        return;
    }
    if (OpenFile->text().isEmpty()) {
        showMessage(tr("Otwórz plik z danymi!"));
        return;
    }

    const QString engine = m_enginePath.isEmpty()
                               ? EngineRunner::locateEngine(QCoreApplication::applicationDirPath())
                               : m_enginePath;
    Button1->setEnabled(false);
    if (engine.isEmpty()) {
        showStartFailure();
        return;
    }
    // The memo keeps its content until the run has ended.
    m_runner->start(engine, OpenFile->text(), Edit1->text(),
                    QDir::current().absoluteFilePath(QLatin1String(kReportFileName)));
}

void TForm1::showMessage(const QString& message) {
    Memo->setPlainText(message);
    emit runEnded();
}

void TForm1::showStartFailure() {
    Button1->setEnabled(true);
    showMessage(tr("Nie można uruchomić programu main!"));
}

void TForm1::showResult(const EngineResult& result) {
    QStringList lines = result.reportLines;
    lines += result.errorLines;
    if (result.crashed) {
        lines += tr("Program main przerwał pracę!");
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
    Button1->setEnabled(true);
    emit runFinished(result.reportLines);
    emit runEnded();
}

void TForm1::closeEvent(QCloseEvent* event) {
    m_runner->stop();
    Button1->setEnabled(true);
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo && event->type() == QEvent::ToolTip) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
