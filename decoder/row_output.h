// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a decoder puts the rows it decodes: the one path of every decode. The whole-picture
// entry points hand the decoder a PictureFill, which allocates the picture and writes the
// rows straight into it; the row entry points a SinkOutput, which holds a band of rows and
// hands it to the caller's RowSink when it is full. The decoder's code is the same for both.

#include "row_reporter.h"

#include <decoder/picture.h>
#include <platform/huge_pages.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace decoder {

/// A decoder that writes its rows from the top calls begin() once, then writes rows in
/// order through row(y), never more than roomFrom(y) rows at one row(y), and calls
/// rowsDone(end) when rows [0, end) are final. A decoder that finishes a whole picture of
/// its own before any row is final hands it over with whole() instead.
class RowOutput {
  public:
    /// True when the rows go on to a RowSink: such an output takes grey rows (one byte a
    /// pixel), and a decoder should avoid holding the whole picture for it.
    virtual bool streams() const = 0;
    /// The picture's size (held to the limits by the decoder already). grey: rows of one
    /// byte a pixel, only when streams(). A SinkOutput holds bands of exactRows rows, or
    /// when that is 0 of about 1 MiB, at least leastRows; a PictureFill one band of the
    /// whole picture. rowsFinal false: the rows are final only at the end, and the
    /// picture's listener hears nothing.
    void begin(int32_t width, int32_t height, bool grey, int32_t leastRows = 1, int32_t exactRows = 0,
               bool rowsFinal = true);
    /// Where row y goes; the rows after it follow at rowBytes() steps, roomFrom(y) in all.
    uint8_t* row(int32_t y) {
        if (y >= m_first + m_bandRows) {
            m_first = y;
            m_band = nextBand(y);
        }
        return m_band + static_cast<size_t>(y - m_first) * m_rowBytes;
    }
    /// How many rows, from row y on, may be written at row(y).
    int32_t roomFrom(int32_t y) const {
        const int32_t end = y >= m_first + m_bandRows ? y + m_bandRows : m_first + m_bandRows;
        return (end < m_height ? end : m_height) - y;
    }
    size_t rowBytes() const { return m_rowBytes; }
    /// Rows [0, end) are written and final.
    virtual void rowsDone(int32_t end) = 0;
    /// A whole picture, in place of begin() and the rows.
    virtual void whole(Picture picture) = 0;
    /// The listener a decoder that fills a picture of its own tells of its rows (null for
    /// a SinkOutput, and when nobody listens).
    virtual RowListener* listener() const = 0;

  protected:
    ~RowOutput() = default;
    int32_t height() const { return m_height; }
    int32_t first() const { return m_first; }
    int32_t bandRows() const { return m_bandRows; }
    bool grey() const { return m_grey; }

  private:
    /// Sets up the band; returns where rows [0, bandRows) go.
    virtual uint8_t* startBands(int32_t width, int32_t height, int32_t bandRows, bool exact,
                                bool rowsFinal) = 0;
    /// The band for rows from y on, after the one before was handed over.
    virtual uint8_t* nextBand(int32_t y) = 0;

    uint8_t* m_band = nullptr;
    size_t m_rowBytes = 0;
    int32_t m_height = 0;
    int32_t m_first = 0;
    int32_t m_bandRows = 0;
    bool m_grey = false;
};

/// Fills a Picture: the whole-picture decode.
class PictureFill final : public RowOutput {
  public:
    PictureFill(const Limits& limits, RowListener* listener) : m_limits(limits), m_listener(listener) {}
    ~PictureFill() = default;
    PictureFill(const PictureFill&) = delete;
    PictureFill& operator=(const PictureFill&) = delete;

    bool streams() const override { return false; }
    void rowsDone(int32_t end) override;
    void whole(Picture picture) override;
    RowListener* listener() const override { return m_listener; }
    /// The picture decoded (empty when the decoder made none).
    Picture take() { return std::move(m_picture); }

  private:
    uint8_t* startBands(int32_t width, int32_t height, int32_t bandRows, bool exact, bool rowsFinal) override;
    uint8_t* nextBand(int32_t y) override;

    const Limits& m_limits;
    RowListener* m_listener;
    Picture m_picture;
    // After the picture, so that it goes first when a failure unwinds the decode.
    std::optional<RowReporter> m_reporter;
};

/// Hands the rows to a RowSink a band at a time: the row decode.
class SinkOutput final : public RowOutput {
  public:
    explicit SinkOutput(RowSink& sink) : m_sink(sink) {}
    ~SinkOutput() = default;
    SinkOutput(const SinkOutput&) = delete;
    SinkOutput& operator=(const SinkOutput&) = delete;

    bool streams() const override { return true; }
    void rowsDone(int32_t end) override;
    void whole(Picture picture) override;
    RowListener* listener() const override { return nullptr; }

  private:
    uint8_t* startBands(int32_t width, int32_t height, int32_t bandRows, bool exact, bool rowsFinal) override;
    uint8_t* nextBand(int32_t y) override;

    RowSink& m_sink;
    uint8_t* m_data = nullptr;
    // A band of about 1 MiB: plain memory, which the allocator hands back warm to the next
    // decode (many small pictures in one process).
    std::vector<uint8_t> m_band;
    // A band of whole strips (exactRows), which may be large: not zeroed and faulted in
    // ahead, since the decoder writes every byte of it, and touching a fresh megabyte page
    // by page costs more than reading a strip.
    platform::LargeBuffer<uint8_t> m_strips;
};

} // namespace decoder
