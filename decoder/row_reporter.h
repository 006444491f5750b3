// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A decoder's side of a RowListener.

#include <decoder/picture.h>

#include <cstdint>

namespace decoder {

/// Made right after the picture (so that it goes first when a failure unwinds the
/// decoder), it tells the listener the decode has started, passes on the rows done,
/// and tells it of a failure while the picture's rows are still there. A null
/// listener makes every call do nothing.
class RowReporter {
  public:
    RowReporter(RowListener* listener, const Picture& picture) noexcept;
    ~RowReporter();
    RowReporter(const RowReporter&) = delete;
    RowReporter& operator=(const RowReporter&) = delete;

    void rowsDone(int32_t rows) const noexcept {
        if (m_listener != nullptr) {
            m_listener->rowsDone(rows);
        }
    }

  private:
    RowListener* m_listener;
    int m_exceptions; // exceptions in flight when made: more at the end means failure
};

} // namespace decoder
