// SPDX-License-Identifier: GPL-2.0-or-later
#include "background_measure.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

#include <platform/interruption.h>

namespace plot_detail {

struct BackgroundMeasure::Run {
    std::atomic<bool> stopRequested{false};
    std::optional<measure::Measurement> result; // written by the run's thread before it ends
};

namespace {

void stopWhenAsked(void* context) {
    if (static_cast<const std::atomic<bool>*>(context)->load(std::memory_order_relaxed)) {
        throw platform::Interrupted{};
    }
}

} // namespace

BackgroundMeasure::BackgroundMeasure(QObject* parent) : QObject(parent) {}

BackgroundMeasure::~BackgroundMeasure() {
    stop();
    for (QThread* thread : m_threads) {
        thread->wait();
        delete thread;
    }
}

void BackgroundMeasure::start(const std::string& path, const measure::MeasureOptions& options, Done done) {
    stop();
    auto run = std::make_shared<Run>();
    m_current = run;
    QThread* thread = QThread::create([run, path, options] {
        const platform::StopScope scope(stopWhenAsked, &run->stopRequested);
        try {
            run->result = measure::measureFile(path, options);
        } catch (const platform::Interrupted&) {
            // Dropped: nobody waits for the result.
        } catch (const std::exception& e) {
            // measureFile turns its failures into results; this is only a last guard.
            measure::Measurement failed;
            failed.file = path;
            failed.error = e.what();
            run->result = std::move(failed);
        }
    });
    thread->setObjectName(QStringLiteral("plot measurement"));
    connect(thread, &QThread::finished, this, [this, thread, run, done] { ended(thread, run, done); });
    m_threads.push_back(thread);
    thread->start();
}

void BackgroundMeasure::stop() {
    if (m_current) {
        m_current->stopRequested.store(true, std::memory_order_relaxed);
        m_current.reset();
    }
}

void BackgroundMeasure::ended(QThread* thread, const std::shared_ptr<Run>& run, const Done& done) {
    m_threads.erase(std::remove(m_threads.begin(), m_threads.end(), thread), m_threads.end());
    thread->wait(); // finished comes just before the thread's last steps
    thread->deleteLater();
    if (run != m_current) {
        return;
    }
    m_current.reset();
    if (run->result) {
        done(*run->result);
    }
}

} // namespace plot_detail
