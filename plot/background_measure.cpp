// SPDX-License-Identifier: GPL-2.0-or-later
#include "background_measure.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

#include <decoder/picture.h>
#include <decoder/text_exception.h>
#include <platform/interruption.h>
#include <platform/memory_size.h>

namespace plot_detail {

struct BackgroundMeasure::Run {
    std::atomic<bool> stopRequested{false};
    std::optional<Outcome> result; // written by the run's thread before it ends
};

namespace {

void stopWhenAsked(void* context) {
    if (static_cast<const std::atomic<bool>*>(context)->load(std::memory_order_relaxed)) {
        throw platform::Interrupted{};
    }
}

// The preview of the picture just measured, by the rule the measurement applied.
void addPreview(BackgroundMeasure::Outcome& outcome, const std::string& path,
                const measure::MeasureOptions& options) {
    const measure::Measurement& m = outcome.measurement;
    if (m.failure == measure::FailureKind::Input || m.failure == measure::FailureKind::Picture ||
        (options.pixels.rule == measure::PixelRule::Otsu && m.threshold <= 0)) {
        outcome.previewError = m.error; // the picture was not read, or no threshold chosen
        return;
    }
    measure::PixelChoice choice = options.pixels;
    if (choice.rule == measure::PixelRule::Otsu) {
        choice.threshold = m.threshold;
    }
    // Pictures that only decode whole draw from one budget, as the measurements' do: runs
    // dropped while decoding finish before a new one takes their memory.
    static decoder::SharedBudget machine(platform::physicalMemoryBytes());
    decoder::Limits limits;
    limits.maxPixels = options.maxPixels;
    limits.sharedBudget = &machine;
    try {
        outcome.preview = previewPicture(path, choice, limits);
    } catch (const CTextException& e) {
        outcome.previewError = e.message();
    } catch (const std::bad_alloc&) {
        outcome.previewError = "not enough memory";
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

void BackgroundMeasure::start(const std::string& path, const measure::MeasureOptions& options, Done done,
                              bool preview) {
    stop();
    auto run = std::make_shared<Run>();
    m_current = run;
    QThread* thread = QThread::create([run, path, options, preview] {
        const platform::StopScope scope(stopWhenAsked, &run->stopRequested);
        try {
            Outcome outcome;
            outcome.measurement = measure::measureFile(path, options);
            if (preview) {
                addPreview(outcome, path, options);
            }
            run->result = std::move(outcome);
        } catch (const platform::Interrupted&) {
            // Dropped: nobody waits for the result.
        } catch (const std::exception& e) {
            // measureFile turns its failures into results; this is only a last guard.
            Outcome failed;
            failed.measurement.file = path;
            failed.measurement.error = e.what();
            failed.previewError = e.what();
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
