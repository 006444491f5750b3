// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The plot window's measurement of a point file or a picture, on a thread of its own.

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <measure/measurement.h>

#include "mask_preview.h"

class QThread;

namespace plot_detail {

/// Runs measure::measureFile on a thread of its own, so that the window keeps answering
/// while a large file is read and counted, and for a picture then its preview. One run counts at a time:
/// start() and stop() ask the run before to end at its next interruption point (platform::StopScope) and drop
/// its result. The destructor asks every run to end and waits for it.
class BackgroundMeasure : public QObject {
    Q_OBJECT

  public:
    struct Outcome {
        measure::Measurement measurement;
        std::optional<MaskPreview> preview; ///< when asked for and made
        std::string previewError;           ///< when asked for and not made: why
    };
    using Done = std::function<void(const Outcome&)>;

    explicit BackgroundMeasure(QObject* parent = nullptr);
    ~BackgroundMeasure() override;

    /// Measures path with options and, with preview, makes the picture's preview by the
    /// same pixel rule (an Otsu rule at the threshold the measurement chose); done is called
    /// on this object's thread with the outcome, unless start() or stop() is called before
    /// the run ends.
    void start(const std::string& path, const measure::MeasureOptions& options, Done done,
               bool preview = false);
    /// Drops the run going on, if any, and asks it to end.
    void stop();
    /// True from start() until done is called or the run is dropped.
    bool isRunning() const { return m_current != nullptr; }

  private:
    struct Run;
    void ended(QThread* thread, const std::shared_ptr<Run>& run, const Done& done);

    std::shared_ptr<Run> m_current;
    std::vector<QThread*> m_threads; // every run's thread not yet ended, dropped ones too
};

} // namespace plot_detail
