// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/series.h>

#include <measure/mask_counter.h>
#include <measure/point_counter.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace measure {
namespace {

// The sides of every pass a series can take: eps and each nextSide after it, up to and
// including the first that is not finite, at most kMaxPasses.
std::vector<double> seriesSides(double eps, double factor) {
    std::vector<double> sides{eps};
    while (sides.size() < kMaxPasses && std::isfinite(sides.back())) {
        sides.push_back(nextSide(sides.back(), factor));
    }
    return sides;
}

// The passes of a series shared by several threads: each takes the next pass not yet taken
// and counts it; the caller reads them in order. end is one past the last pass known to be
// needed: a pass that ends the series moves it down, and so does a failure or the caller.
class SharedSeries {
  public:
    SharedSeries(std::vector<double> sides, const std::function<int64_t(double)>& countAt)
        : m_sides(std::move(sides)), m_countAt(countAt), m_counts(m_sides.size(), -1), m_end(m_sides.size()) {
    }

    size_t size() const { return m_sides.size(); }
    double side(size_t k) const { return m_sides[k]; }

    // Counts passes until none is left to take. Returns at once after a failure.
    void work() {
        while (takeAndCount()) {
        }
    }

    // The count of pass k. While it is not there, the caller counts the next pass not yet
    // taken, as the other threads do (so that its own interruption points are reached), and
    // waits only when none is left. Rethrows what a thread threw when pass k has no count.
    int64_t count(size_t k) {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_counts[k] >= 0) {
                    return m_counts[k];
                }
                if (m_error) {
                    std::rethrow_exception(m_error);
                }
            }
            if (!takeAndCount()) {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_counts[k] >= 0 || m_error; });
            }
        }
    }

    // No pass after k is needed.
    void finish(size_t k) { lowerEnd(k + 1); }

    // After a failure of the caller's own: the threads stop taking passes.
    void stop() { lowerEnd(0); }

  private:
    bool takeAndCount() {
        const size_t k = m_next.fetch_add(1);
        if (k >= m_end.load()) {
            return false;
        }
        try {
            const int64_t boxes = m_countAt(m_sides[k]);
            {
                std::lock_guard lock(m_mutex);
                m_counts[k] = boxes;
            }
            if (lastPass(boxes, m_sides[k])) {
                lowerEnd(k + 1);
            }
        } catch (...) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_error) {
                    m_error = std::current_exception();
                }
            }
            lowerEnd(0);
        }
        m_ready.notify_all();
        return true;
    }

    void lowerEnd(size_t end) {
        for (size_t seen = m_end.load(); end < seen && !m_end.compare_exchange_weak(seen, end);) {
        }
    }

    const std::vector<double> m_sides;
    const std::function<int64_t(double)>& m_countAt;
    std::vector<int64_t> m_counts;
    std::exception_ptr m_error;
    std::atomic<size_t> m_next{0};
    std::atomic<size_t> m_end;
    std::mutex m_mutex;
    std::condition_variable m_ready;
};

} // namespace

std::vector<PassCount> countSeries(double eps, double factor, unsigned threads,
                                   const std::function<int64_t(double)>& countAt,
                                   const std::function<void(const PassCount&)>& onPass) {
    if (threads <= 1) {
        return countSeries(eps, factor, [&](double side) {
            const int64_t boxes = countAt(side);
            if (onPass) {
                onPass({side, boxes, static_cast<double>(boxes), boxes});
            }
            return boxes;
        });
    }
    SharedSeries shared(seriesSides(eps, factor), countAt);
    std::vector<PassCount> passes;
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads && i < shared.size(); ++i) {
            helpers.emplace_back([&shared] { shared.work(); });
        }
        try {
            // The same walk as countSeries, over the shared counts.
            size_t k = 0;
            passes = countSeries(eps, factor, [&](double side) {
                const int64_t boxes = shared.count(k);
                if (onPass) {
                    onPass({side, boxes, static_cast<double>(boxes), boxes});
                }
                if (lastPass(boxes, side)) {
                    shared.finish(k);
                }
                ++k;
                return boxes;
            });
        } catch (...) {
            shared.stop();
            throw; // the helpers are joined on the way out
        }
    }
    return passes;
}

std::vector<PassCount> countOffsetSeries(double eps, double factor, unsigned offsets,
                                         const MaskCounter& counter) {
    const unsigned k = std::max(1u, offsets);
    std::vector<std::vector<double>> fractions;
    const size_t dimensions = counter.dimensions();
    for (unsigned i = 0; i < k; ++i) {
        fractions.push_back(offsetFractions(i, dimensions));
    }
    MaskScratch scratch;
    std::vector<PassCount> passes;
    std::vector<GridShift> shifts(k);
    countSeries(eps, factor, [&](double side) {
        for (unsigned i = 0; i < k; ++i) {
            shifts[i] = GridShift{fractions[i][0] * side, fractions[i][1] * side,
                                  dimensions > 2 ? fractions[i][2] * side : 0.0};
        }
        const std::vector<int64_t> counts = counter.count(side, shifts, scratch);
        PassCount pass{side, counts[0], 0.0, counts[0]};
        for (const int64_t c : counts) {
            pass.boxes = std::min(pass.boxes, c);
            pass.meanBoxes += static_cast<double>(c);
        }
        pass.meanBoxes /= static_cast<double>(k);
        passes.push_back(pass);
        return counts[0]; // the end rule stays the engine's
    });
    return passes;
}

std::vector<PassCount> countOffsetSeries(double eps, double factor, unsigned offsets,
                                         const PointCounter& counter) {
    const unsigned k = std::max(1u, offsets);
    const size_t columns = counter.columns();
    std::vector<std::vector<double>> fractions;
    for (unsigned i = 0; i < k; ++i) {
        fractions.push_back(offsetFractions(i, columns));
    }
    CountScratch scratch;
    std::vector<double> origin(columns);
    std::vector<PassCount> passes;
    countSeries(eps, factor, [&](double side) {
        PassCount pass{side, 0, 0.0, 0};
        for (unsigned i = 0; i < k; ++i) {
            for (size_t c = 0; c < columns; ++c) {
                origin[c] = counter.minimum()[c] - fractions[i][c] * side;
            }
            const int64_t n = counter.count(side, origin, scratch).boxes;
            pass.engineBoxes = i == 0 ? n : pass.engineBoxes;
            pass.boxes = i == 0 ? n : std::min(pass.boxes, n);
            pass.meanBoxes += static_cast<double>(n);
        }
        pass.meanBoxes /= static_cast<double>(k);
        passes.push_back(pass);
        return pass.engineBoxes;
    });
    return passes;
}

} // namespace measure
