// SPDX-License-Identifier: GPL-2.0-or-later
#include "mask_preview.h"

#include <algorithm>
#include <vector>

#include <decoder/decoder.h>
#include <measure/bit_mask.h>
#include <platform/interruption.h>

namespace plot_detail {
namespace {

// Sums per cell of the preview while the rows go by: grey, pixels that count, pixels.
class PreviewSink final : public decoder::RowSink {
  public:
    PreviewSink(const measure::PixelChoice& choice, int maxSide) : m_choice(choice), m_maxSide(maxSide) {}

    // Must run before the first rows: it fixes the grid that add and take index by, and zeroes the
    // sums.
    void begin(int32_t width, int32_t height) override {
        m_width = width;
        m_height = height;
        // One square cell size for both axes, so that the preview keeps the picture's shape.
        const int64_t longest = std::max(width, height);
        // Rounded up so the longer side fits in m_maxSide cells: 1000 x 600 with 480 gives (1000 +
        // 479) / 480 = 3, a preview of 334 x 200. A smaller picture gets cells of one pixel and is
        // not enlarged.
        m_cell = static_cast<int32_t>(std::max<int64_t>(1, (longest + m_maxSide - 1) / m_maxSide));
        m_columns = (width + m_cell - 1) / m_cell;
        m_rows = (height + m_cell - 1) / m_cell;
        const auto cells = static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows);
        m_grey.assign(cells, 0);
        m_counted.assign(cells, 0);
        m_pixels.assign(cells, 0);
    }

    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        // The pointer starts at row first, not at the picture's top, so offsets into it use from -
        // first.
        forEachBand(first, count, [&](int32_t from, int32_t n) {
            const uint8_t* band = pixels + static_cast<size_t>(from - first) * rowBytes;
            // The mask must be filled before add runs, which reads this band's bits from m_band.
            measure::fillMaskBand(m_band, band, rowBytes, m_choice, 0, n);
            add(from, n, [&](int32_t i, int32_t x) {
                const uint8_t* p = band + static_cast<size_t>(i) * rowBytes + static_cast<size_t>(x) * 4;
                return measure::greyValue(p[2], p[1], p[0]);
            });
        });
    }

    // The same path for one byte a pixel, where the byte is already the grey value.
    void greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes) override {
        forEachBand(first, count, [&](int32_t from, int32_t n) {
            const uint8_t* band = grey + static_cast<size_t>(from - first) * rowBytes;
            measure::fillMaskGreyBand(m_band, band, rowBytes, m_choice, 0, n);
            add(from, n,
                [&](int32_t i, int32_t x) { return int{band[static_cast<size_t>(i) * rowBytes + x]}; });
        });
    }

    MaskPreview take() const {
        MaskPreview preview;
        preview.width = m_width;
        preview.height = m_height;
        // Widened before multiplying: 70000 x 70000 does not fit in 32 bits.
        preview.pixels = static_cast<uint64_t>(m_width) * static_cast<uint64_t>(m_height);
        preview.image = QImage(m_columns, m_rows, QImage::Format_RGB32);
        const int markRed = qRed(kCountedMark), markGreen = qGreen(kCountedMark),
                  markBlue = qBlue(kCountedMark);
        for (int32_t y = 0; y < m_rows; ++y) {
            auto* line = reinterpret_cast<QRgb*>(preview.image.scanLine(y));
            for (int32_t x = 0; x < m_columns; ++x) {
                const size_t c =
                    static_cast<size_t>(y) * static_cast<size_t>(m_columns) + static_cast<size_t>(x);
                // A cell that no row reached has zero pixels; dividing by 1 leaves it black
                // instead of NaN.
                const double n = static_cast<double>(std::max<uint64_t>(m_pixels[c], 1));
                const double grey = static_cast<double>(m_grey[c]) / n;
                // A counted pixel keeps a quarter of its grey under the mark, so that the
                // picture still shows through.
                const double mark = 0.75 * static_cast<double>(m_counted[c]) / n;
                // With grey 100 and half the cell counted, mark is 0.375: red goes to 147 and
                // green and blue to 75. The 0.5 rounds, as the cast truncates.
                const auto mix = [&](int to) { return static_cast<int>(grey + (to - grey) * mark + 0.5); };
                line[x] = qRgb(mix(markRed), mix(markGreen), mix(markBlue));
                // Summed from the cells' whole counts, not the blended colours, so the total is
                // exact at full size.
                preview.counted += m_counted[c];
            }
        }
        return preview;
    }

  private:
    // Splits a band into short ones, so that the band's mask stays small whatever the
    // decoder hands over (a picture decoded whole comes as one band).
    template <typename Body> void forEachBand(int32_t first, int32_t count, Body body) {
        constexpr int32_t kBandRows = 64;
        for (int32_t from = first; from < first + count; from += kBandRows) {
            // Asked before each short band, so a stop does not wait for the whole of a large one.
            platform::interruptionPoint();
            const int32_t n = std::min(kBandRows, first + count - from);
            if (m_band.width() != m_width || m_band.height() < n) {
                // Allocated at full band height even for a shorter n, so later bands reuse it.
                m_band = measure::BitMask(m_width, kBandRows);
            }
            body(from, n);
        }
    }

    // Row i is relative to the band, from + i to the picture. Sums are added to, never set,
    // because a cell can straddle bands: with cells of 3, rows 63 to 65 share one across the break
    // at 64.
    template <typename GreyAt> void add(int32_t from, int32_t n, GreyAt greyAt) {
        for (int32_t i = 0; i < n; ++i) {
            const size_t rowCells = static_cast<size_t>((from + i) / m_cell) * static_cast<size_t>(m_columns);
            const uint64_t* bits = m_band.row(i);
            // A cell's pixels of this row summed apart, then added once.
            for (int32_t column = 0, x0 = 0; column < m_columns; ++column, x0 += m_cell) {
                // The last column may be narrower: at width 1000 and cells of 3 it holds only
                // pixel 999. m_pixels records the real number, so the mean stays right at the
                // edges.
                const int32_t x1 = std::min(x0 + m_cell, m_width);
                uint64_t grey = 0, counted = 0;
                for (int32_t x = x0; x < x1; ++x) {
                    grey += static_cast<uint64_t>(greyAt(i, x));
                    // The mask packs 64 pixels to a word, lowest bit first: x = 70 is bit 6 of
                    // word 1.
                    counted += (bits[x >> 6] >> (x & 63)) & 1u;
                }
                const size_t c = rowCells + static_cast<size_t>(column);
                m_grey[c] += grey;
                m_counted[c] += counted;
                m_pixels[c] += static_cast<uint64_t>(x1 - x0);
            }
        }
    }

    const measure::PixelChoice m_choice;
    const int m_maxSide;
    int32_t m_width = 0, m_height = 0, m_cell = 1, m_columns = 0, m_rows = 0;
    // One entry a cell, row by row: index = cell row * m_columns + column.
    std::vector<uint64_t> m_grey, m_counted, m_pixels;
    measure::BitMask m_band;
};

} // namespace

MaskPreview previewPicture(const std::string& path, const measure::PixelChoice& choice,
                           const decoder::Limits& limits, int maxSide) {
    // At least 1, since begin divides by it.
    PreviewSink sink(choice, std::max(1, maxSide));
    // An exception here leaves the function before take, so no half-summed preview is returned.
    decoder::decodeFileRows(path, limits, sink);
    return sink.take();
}

} // namespace plot_detail
