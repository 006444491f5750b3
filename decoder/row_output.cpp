// SPDX-License-Identifier: GPL-2.0-or-later
// The two outputs of a decode: a picture filled in place, or bands handed to a RowSink.

#include "row_output.h"

#include "checks.h"

#include <algorithm>

namespace decoder {

namespace {

// Band of rows a streaming decode holds: enough rows for about 1 MiB.
constexpr size_t kBandBytes = size_t{1} << 20;

} // namespace

void RowOutput::begin(int32_t width, int32_t height, bool grey, int32_t leastRows, int32_t exactRows,
                      bool rowsFinal) {
    m_grey = grey;
    m_height = height;
    m_rowBytes = static_cast<size_t>(width) * (grey ? 1 : 4);
    int32_t rows = height;
    if (streams()) {
        rows = exactRows != 0 ? exactRows
                              : static_cast<int32_t>(std::clamp<size_t>(
                                    kBandBytes / m_rowBytes, std::min<size_t>(leastRows, height), height));
    }
    m_first = 0;
    m_bandRows = rows;
    m_band = startBands(width, height, rows, exactRows != 0, rowsFinal);
}

uint8_t* PictureFill::startBands(int32_t width, int32_t height, int32_t, bool, bool rowsFinal) {
    // The decoder writes every pixel of every row or fails; a failed picture is discarded,
    // so no fill is needed.
    m_picture = Picture::allocateUnfilled(width, height, m_limits);
    if (rowsFinal) {
        m_reporter.emplace(m_listener, m_picture);
    }
    return m_picture.pixels.data();
}

uint8_t* PictureFill::nextBand(int32_t y) {
    return m_picture.row(y); // one band holds every row: not reached
}

void PictureFill::rowsDone(int32_t end) {
    if (m_reporter) {
        m_reporter->rowsDone(end);
    }
}

void PictureFill::whole(Picture picture) {
    m_picture = std::move(picture);
}

uint8_t* SinkOutput::startBands(int32_t width, int32_t height, int32_t bandRows, bool exact, bool) {
    const size_t bytes = checkedMul(rowBytes(), static_cast<size_t>(bandRows), "decoder");
    if (exact) {
        m_data = m_strips.reserve(bytes);
    } else {
        m_band.resize(bytes);
        m_data = m_band.data();
    }
    m_sink.begin(width, height);
    return m_data;
}

uint8_t* SinkOutput::nextBand(int32_t) {
    return m_data;
}

void SinkOutput::rowsDone(int32_t end) {
    if (end != first() + bandRows() && end != height()) {
        return;
    }
    const int32_t count = end - first();
    if (grey()) {
        m_sink.greyRows(first(), count, m_data, rowBytes());
    } else {
        m_sink.rows(first(), count, m_data, rowBytes());
    }
}

void SinkOutput::whole(Picture picture) {
    // A decoder that hands back an inconsistent picture would let the sink read past the
    // pixels; refuse it here rather than trust every decoder.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() !=
            static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4) {
        fail("decoder", "decoder returned an inconsistent picture");
    }
    m_sink.begin(picture.width, picture.height);
    m_sink.rows(0, picture.height, picture.pixels.data(), picture.rowBytes());
}

} // namespace decoder
