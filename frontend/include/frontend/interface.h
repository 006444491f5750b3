#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class EngineRunner;
struct EngineResult;

/// The form of "Wymiar Minkowskiego": choose a point file, type epsilon,
/// press "Start"; the engine runs and its report fills the memo.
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
    QFileDialog* OpenDialog1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLineEdit* OpenFile = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;

    /// Runs this engine instead of the one found next to the program or on the path.
    void setEnginePath(const QString& path);
    /// Replaces the modal dialog, so that a test can answer it.
    void setDialogRunner(DialogRunner runner);
    /// The memo's lines, as shown.
    QStringList memoLines() const;
    bool isRunning() const;

  public slots:
    void Button1Click();
    void Button2Click();

  signals:
    /// After each run that shows a report: the lines the engine wrote to its output.
    void runFinished(const QStringList& reportLines);
    /// After each click of "Start" has come to its end, whatever the outcome.
    void runEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showMessage(const QString& message);
    void showResult(const EngineResult& result);
    void showStartFailure();
    void runChecked();

    EngineRunner* m_runner = nullptr;
    QString m_enginePath;
    DialogRunner m_dialogRunner;
    QString m_dialogFileName; // the dialog's file name: empty, or the file chosen last
};
