#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

/// What one finished run of the engine left behind.
struct EngineResult {
    QStringList reportLines; ///< the lines of the report file, in order
    QStringList errorLines;  ///< the lines the engine wrote to its error stream
    bool crashed = false;    ///< ended by a signal rather than by exiting
};

/// Runs the engine as a child process: no shell, the point file and the
/// epsilon text as two argv entries, standard output into a report file
/// (created or truncated), the error stream captured. Asynchronous and
/// without a time-out; destroying the runner or calling stop() ends a run.
class EngineRunner : public QObject {
    Q_OBJECT

  public:
    explicit EngineRunner(QObject* parent = nullptr);
    ~EngineRunner() override;

    /// Starts a run. Emits exactly one of finished() or failed() later
    /// (failed() may come before start() returns). Call only when !isRunning().
    void start(const QString& program, const QString& pointFile, const QString& epsilon,
               const QString& reportFile);
    bool isRunning() const;
    /// Kills a running engine and waits for it; emits nothing for that run.
    void stop();

    /// frontend::locateEngine (frontend/engine_path.h) over `applicationDir` and the
    /// PATH: beside the program, then the installed engine folder, then the search path;
    /// empty when there is none.
    static QString locateEngine(const QString& applicationDir);

  signals:
    void finished(const EngineResult& result);
    void failed(const QString& reason);

  private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);

    QProcess* m_process = nullptr;
    QString m_reportFile;
};
