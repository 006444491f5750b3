// SPDX-License-Identifier: GPL-2.0-or-later
#include <frontend/engine_runner.h>

#include <QFile>

#include <analysis/report_lines.h>
#include <frontend/engine_path.h>

namespace {

QStringList toLines(const QByteArray& bytes) {
    QStringList lines;
    for (const std::string& line : analysis::splitReportLines(
             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        lines.append(QString::fromStdString(line));
    }
    return lines;
}

} // namespace

EngineRunner::EngineRunner(QObject* parent) : QObject(parent) {}

EngineRunner::~EngineRunner() {
    stop();
}

void EngineRunner::start(const QString& program, const QString& pointFile, const QString& epsilon,
                         const QString& reportFile) {
    stop();
    m_output.clear();
    m_announced = 0;
    m_reportError.clear();
    // Truncates the file when the run starts, as a shell's ">" would. The engine's output
    // comes through a pipe, so that the form can show each line as it is written; it is
    // copied into the file as it arrives.
    m_report.setFileName(reportFile);
    if (!m_report.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        emit reportFileFailed(reportFile, m_report.errorString());
        return;
    }
    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments({pointFile, epsilon});
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &EngineRunner::onOutput);
    connect(m_process, &QProcess::finished, this, &EngineRunner::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &EngineRunner::onError);
    m_process->start(QIODevice::ReadOnly);
}

bool EngineRunner::isRunning() const {
    return m_process != nullptr && m_process->state() != QProcess::NotRunning;
}

void EngineRunner::stop() {
    if (m_process == nullptr) {
        return;
    }
    QProcess* process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(-1);
    }
    // What the engine wrote before it was stopped stays in the report file.
    const QByteArray rest = process->readAllStandardOutput();
    if (m_report.isOpen() && m_reportError.isEmpty()) {
        m_report.write(rest);
    }
    m_report.close();
    delete process;
}

void EngineRunner::onOutput() {
    if (m_process == nullptr) {
        return;
    }
    const QByteArray bytes = m_process->readAllStandardOutput();
    m_output += bytes;
    // A write that fails (a full disk) is noted once; the run and the memo go on.
    if (m_reportError.isEmpty() && (m_report.write(bytes) != bytes.size() || !m_report.flush())) {
        m_reportError = m_report.errorString();
    }
    const qsizetype end = m_output.lastIndexOf('\n') + 1;
    if (end > m_announced) {
        const QStringList lines = toLines(m_output.mid(m_announced, end - m_announced));
        m_announced = end;
        emit linesArrived(lines);
    }
}

void EngineRunner::endRun() {
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    m_report.close();
}

void EngineRunner::onError(QProcess::ProcessError error) {
    // Crashes also end in finished(); only a failed start ends here.
    if (error != QProcess::FailedToStart || m_process == nullptr) {
        return;
    }
    const QString reason = m_process->errorString();
    endRun();
    emit failed(reason);
}

// The exit code is not shown: the engine's messages on its error stream say what failed.
void EngineRunner::onFinished(int /*exitCode*/, QProcess::ExitStatus status) {
    if (m_process == nullptr) {
        return;
    }
    onOutput(); // the last bytes, when the engine ended before they were announced
    EngineResult result;
    result.crashed = status == QProcess::CrashExit;
    result.errorLines = toLines(m_process->readAllStandardError());
    result.reportLines = toLines(m_output);
    result.reportFileError = m_reportError;
    endRun();
    m_output.clear();
    emit finished(result);
}

QString EngineRunner::locateEngine(const QString& applicationDir) {
    const std::filesystem::path engine = frontend::locateEngine(
        QFile::encodeName(applicationDir).toStdString(), qgetenv("PATH").toStdString());
    return QFile::decodeName(QByteArray::fromStdString(engine.string()));
}
