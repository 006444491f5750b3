// SPDX-License-Identifier: GPL-2.0-or-later
#include <engine/engine_run.h>

#include <measure/line_fit.h>
#include <measure/point_set.h>
#include <measure/series.h>
#include <measure/series_fit.h>
#include <measure/value_rule.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace engine {
namespace {

// A report line that did not arrive: the errno of the failed write.
struct ReportNotWritten {
    int error;
};

/// Writes one line of the report and flushes it. Throws ReportNotWritten when the
/// stream fails (a full disk, /dev/full, a closed standard output): a report that did
/// not arrive is no success.
void writeLine(std::ostream& out, const std::string& line) {
    out << line << '\n';
    out.flush();
    if (!out) {
        throw ReportNotWritten{errno};
    }
}

/// Writes one message line to the error stream, which has nowhere to report its own
/// failure.
void writeMessage(std::ostream& err, const std::string& line) {
    err << line << '\n';
    err.flush();
}

// Scratch buffers for the threads that count passes: each count borrows one and gives it
// back, so that a thread keeps reusing the memory of the passes before.
class ScratchPool {
  public:
    int64_t count(const measure::PointSet& set, double side) {
        std::unique_ptr<measure::CountScratch> scratch;
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                scratch = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        if (!scratch) {
            scratch = std::make_unique<measure::CountScratch>();
        }
        const int64_t boxes = set.boxCountAt(side, *scratch);
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(scratch));
        return boxes;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<measure::CountScratch>> m_free;
};

bool isOpenableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        writeMessage(err, "File not found");
        return -1;
    }
    writeLine(out, args[0]);
    const double start = measure::readValue(args[1]);

    std::ifstream in;
    if (isOpenableFile(args[0])) {
        in.open(args[0], std::ios::in | std::ios::binary);
    }
    if (!in.is_open()) {
        writeMessage(err, "File not found");
        return -1;
    }
    const measure::PointSet set(in);
    in.close();
    if (set.empty()) {
        writeMessage(err, "File holds no points");
        return -1;
    }

    const std::time_t startTime = std::time(nullptr);
    // The passes at start, 2 start, 4 start, ... on up to four threads, each line written as
    // soon as its pass and those before it are counted.
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<double> negLogEpsilon;
    std::vector<double> logBoxCount;
    ScratchPool scratch;
    measure::countSeries(
        start, 2.0, threads, [&](double side) { return scratch.count(set, side); },
        [&](const measure::PassCount& pass) {
            writeLine(out, std::to_string(negLogEpsilon.size()) + ": N(eps) = " + std::to_string(pass.boxes) +
                               ", eps = " + formatNumber(pass.eps));
            negLogEpsilon.push_back(-measure::extendedLog(pass.eps));
            logBoxCount.push_back(measure::extendedLog(static_cast<double>(pass.boxes)));
        });
    writeLine(out,
              "dim = " +
                  formatNumber(measure::fitLine(negLogEpsilon, logBoxCount, measure::FitSums::Plain).slope));
    const std::time_t endTime = std::time(nullptr);
    writeLine(out, "");
    writeLine(out, "Time: " + std::to_string(static_cast<long long>(endTime - startTime)));
    return 0;
}

} // namespace

std::string formatNumber(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%g", value);
    return std::string(text, static_cast<size_t>(length));
}

int runEngine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        return run(args, out, err);
    } catch (const ReportNotWritten& failure) {
        writeMessage(err, "Cannot write the report: " + (failure.error != 0
                                                             ? std::generic_category().message(failure.error)
                                                             : std::string("write failed")));
        return -1;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    writeMessage(err, "Out of memory");
    return -1;
}

} // namespace engine
