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
    m_reportFile = reportFile;
    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments({pointFile, epsilon});
    m_process->setStandardInputFile(QProcess::nullDevice());
    // Truncates the file when the run starts, as a shell's ">" would.
    m_process->setStandardOutputFile(reportFile, QIODevice::Truncate);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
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
    delete process;
}

void EngineRunner::onError(QProcess::ProcessError error) {
    // Crashes also end in finished(); only a failed start ends here.
    if (error != QProcess::FailedToStart || m_process == nullptr) {
        return;
    }
    const QString reason = m_process->errorString();
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    emit failed(reason);
}

// The exit code is not shown: the engine's messages on its error stream say what failed.
void EngineRunner::onFinished(int /*exitCode*/, QProcess::ExitStatus status) {
    if (m_process == nullptr) {
        return;
    }
    EngineResult result;
    result.crashed = status == QProcess::CrashExit;
    result.errorLines = toLines(m_process->readAllStandardError());
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;

    QFile report(m_reportFile);
    if (report.open(QIODevice::ReadOnly)) {
        result.reportLines = toLines(report.readAll());
    }
    emit finished(result);
}

QString EngineRunner::locateEngine(const QString& applicationDir) {
    const std::filesystem::path engine = frontend::locateEngine(
        QFile::encodeName(applicationDir).toStdString(), qgetenv("PATH").toStdString());
    return QFile::decodeName(QByteArray::fromStdString(engine.string()));
}
