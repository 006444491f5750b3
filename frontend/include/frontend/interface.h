// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTemporaryDir;
class QProcess;
class EngineRunner;
struct EngineResult;

namespace frontend {
struct PictureConversion;

/// Installs Qt's own Polish translation (qtbase_pl from Qt's translations folder, Debian's
/// qt6-translations-l10n) in the running application, so that standard dialogs and buttons
/// speak Polish like the form. Returns false, changing nothing, when it is not installed.
bool installQtPolish();
} // namespace frontend

/// The form of "Wymiar Minkowskiego": choose a point file (or a picture, which is turned
/// into one first), type epsilon, press "Start" (or Enter in the epsilon field); the
/// engine runs and its report fills the memo line by line.
class TForm1 : public QWidget {
    Q_OBJECT

  public:
    /// Shows the open dialog; returns the chosen file name, or nothing on Cancel.
    using DialogRunner = std::function<std::optional<QString>(QFileDialog& dialog)>;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The components, in the form's order.
    QPushButton* Button1 = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QFileDialog* OpenDialog1 = nullptr; ///< made by openDialog() when first needed
    QPushButton* Button2 = nullptr;
    QLineEdit* OpenFile = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;

    /// Runs this engine instead of the one found next to the program or on the path.
    void setEnginePath(const QString& path);
    /// Runs this converter for pictures instead of the dotgrab found next to the program
    /// or on the path.
    void setConverterPath(const QString& path);
    /// Replaces the modal dialog, so that a test can answer it.
    void setDialogRunner(DialogRunner runner);
    /// The memo's lines, as shown.
    QStringList memoLines() const;
    /// True while a picture is converted or the engine runs.
    bool isRunning() const;
    /// The open dialog, made on first use: building it reads the working folder, which
    /// may be slow or never answer (/proc), so the form does not do it at start.
    QFileDialog* openDialog();
    /// The file as if chosen in the open dialog (a drop on the form does this).
    void chooseFile(const QString& path);

  public slots:
    void Button1Click();
    void Button2Click();

  signals:
    /// After each run that shows a report: the lines the engine wrote to its output, the
    /// file the user chose (a picture, or the point file), the point file the engine read
    /// (for a picture, the converter's) and the epsilon it was given, as typed.
    void runFinished(const QStringList& reportLines, const QString& source, const QString& pointFile,
                     const QString& epsilon);
    /// After each click of "Start" has come to its end, whatever the outcome.
    void runEnded();
    /// A click of "Start" whose input was taken: a picture is converted or the engine
    /// started (or found missing) next.
    void runStarted();
    /// A click of "Start" whose epsilon was refused before any run; runEnded follows.
    void epsilonRefused(const QString& message);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void showMessage(const QString& message);
    void showLines(const QStringList& lines);
    void showResult(const EngineResult& result);
    void showStartFailure();
    void showReportFileFailure(const QString& path, const QString& reason);
    void runChecked();
    void startEngine(const QString& pointFile);
    void startPicture(const QString& picture);
    void pictureConverted(const frontend::PictureConversion& conversion);
    void stopPicture();
    void runOver();

    QString m_engine;                            // the engine of the run going on
    QString m_source;                            // the file chosen for the run going on
    QString m_epsilonText;                       // the epsilon of the run going on, as typed
    QString m_pointFile;                         // the point file the engine reads in the run going on
    QStringList m_memoHeader;                    // lines shown before the report (the picture and its points)
    QProcess* m_pictureProcess = nullptr;        // the converter, while it turns a picture into points
    std::unique_ptr<QTemporaryDir> m_pictureDir; // the point file of the last picture

    EngineRunner* m_runner = nullptr;
    QString m_enginePath;
    QString m_converterPath;
    DialogRunner m_dialogRunner;
    QString m_dialogFileName; // the dialog's file name: empty, or the file chosen last
};
