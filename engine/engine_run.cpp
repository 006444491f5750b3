// SPDX-License-Identifier: GPL-2.0-or-later
#include <engine/engine_run.h>

#include <engine/point_set.h>
#include <engine/value_rule.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace engine {
namespace {

// Counts the passes of a run on several threads. The box sides are known in advance
// (each the double of the one before), and each count depends only on its side, so
// workers take passes in order and the caller consumes them in order. Once the caller
// has seen the last pass, workers stop taking new ones.
class PassCounter {
  public:
    PassCounter(const PointSet& set, std::vector<double> sides) : m_set(set), m_sides(std::move(sides)) {
        m_counts.assign(m_sides.size(), -1);
        const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        const size_t workers = std::min<size_t>(cores, m_sides.size());
        for (size_t i = 0; i < workers; ++i) {
            m_threads.emplace_back([this] { work(); });
        }
    }

    ~PassCounter() {
        m_stop.store(true);
        for (std::thread& t : m_threads) {
            t.join();
        }
    }

    PassCounter(const PassCounter&) = delete;
    PassCounter& operator=(const PassCounter&) = delete;

    /// The count of pass k; rethrows what a worker threw.
    int64_t count(size_t k) {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_counts[k] >= 0 || m_error; });
        if (m_counts[k] < 0 && m_error) {
            std::rethrow_exception(m_error);
        }
        return m_counts[k];
    }

    /// No pass after k is needed.
    void finish() { m_stop.store(true); }

  private:
    void work() {
        CountScratch scratch;
        for (;;) {
            const size_t k = m_next.fetch_add(1);
            if (k >= m_sides.size() || m_stop.load()) {
                return;
            }
            try {
                const int64_t result = m_set.boxCountAt(m_sides[k], scratch);
                std::lock_guard lock(m_mutex);
                m_counts[k] = result;
            } catch (...) {
                std::lock_guard lock(m_mutex);
                if (!m_error) {
                    m_error = std::current_exception();
                }
                m_stop.store(true);
            }
            m_ready.notify_all();
        }
    }

    const PointSet& m_set;
    const std::vector<double> m_sides;
    std::vector<int64_t> m_counts;
    std::exception_ptr m_error;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<std::thread> m_threads;
};

// The box sides of every pass that can happen: start, 2 start, 4 start, ... up to and
// including the first infinite one. A zero start stays zero, and its first pass finds
// one box, so one side is enough.
std::vector<double> passSides(double start) {
    std::vector<double> sides{start};
    if (start == 0.0 || std::isnan(start)) {
        return sides;
    }
    while (std::isfinite(sides.back())) {
        sides.push_back(sides.back() + sides.back());
    }
    return sides;
}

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
    const double start = readValue(args[1]);

    std::ifstream in;
    if (isOpenableFile(args[0])) {
        in.open(args[0], std::ios::in | std::ios::binary);
    }
    if (!in.is_open()) {
        writeMessage(err, "File not found");
        return -1;
    }
    PointSet set(in);
    in.close();
    if (set.empty()) {
        writeMessage(err, "File holds no points");
        return -1;
    }

    const std::time_t startTime = std::time(nullptr);
    set.setEpsilon(start);
    PassCounter counter(set, passSides(start));
    for (size_t pass = 0;; ++pass) {
        set.takeCount(counter.count(pass));
        writeLine(out, std::to_string(pass) + ": N(eps) = " + std::to_string(set.boxCount) +
                           ", eps = " + formatNumber(set.epsilon));
        set.negLogEpsilonSeries.push_back(set.negLogEpsilon);
        set.logBoxCountSeries.push_back(set.logBoxCount);
        const bool infiniteSide = std::isinf(set.epsilon);
        set.setEpsilon(set.epsilon + set.epsilon);
        // The pass at an infinite side is the last: with infinite coordinates beside
        // finite ones the count never falls to one, and no later side differs.
        if (set.boxCount <= 1 || infiniteSide) {
            break;
        }
    }
    counter.finish();
    writeLine(out, "dim = " + formatNumber(set.dimension()));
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
