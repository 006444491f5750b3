// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

/// What one finished run of the engine left behind.
struct EngineResult {
    QStringList reportLines; ///< the lines of the report, in order
    QStringList errorLines;  ///< the lines the engine wrote to its error stream
    bool crashed = false;    ///< ended by a signal rather than by exiting
    /// Empty, or why the report file stopped being written during the run (a full disk):
    /// the report lines are still whole, the file is not.
    QString reportFileError;
};

/// Runs the engine as a child process: no shell, the point file and the
/// epsilon text as two argv entries, standard output copied into a report file
/// (created or truncated) as it arrives, the error stream captured. Asynchronous
/// and without a time-out; destroying the runner or calling stop() ends a run.
class EngineRunner : public QObject {
    Q_OBJECT

  public:
    explicit EngineRunner(QObject* parent = nullptr);
    ~EngineRunner() override;

    /// Starts a run. Emits exactly one of finished(), failed() or reportFileFailed()
    /// later (the last two may come before start() returns). Call only when !isRunning().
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
    /// Whole lines of the report as the engine writes them (line ends removed).
    void linesArrived(const QStringList& lines);
    void finished(const EngineResult& result);
    /// The engine could not be started.
    void failed(const QString& reason);
    /// The report file could not be created; the engine was not started.
    void reportFileFailed(const QString& path, const QString& reason);

  private:
    void onOutput();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void endRun();

    QProcess* m_process = nullptr;
    QFile m_report;
    QString m_reportError;
    QByteArray m_output;       // everything the engine wrote to its standard output
    qsizetype m_announced = 0; // m_output[0, m_announced) went out through linesArrived
};
