// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/grey_counter.h>

#include <platform/interruption.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace measure {
namespace {

// The least and greatest grey value of each cell of one grid, row by row.
struct Cells {
    int64_t columns = 0;
    int64_t rows = 0;
    std::vector<uint16_t> low;
    std::vector<uint16_t> high;
};

int64_t cellsAlong(int64_t pixels, int64_t side) {
    return pixels / side + (pixels % side != 0 ? 1 : 0);
}

template <typename Sample, typename RowAt> Cells cellsOf(const GreyImage& image, int64_t side, RowAt rowAt) {
    Cells c;
    c.columns = cellsAlong(image.width(), side);
    c.rows = cellsAlong(image.height(), side);
    const auto cells = static_cast<size_t>(c.columns * c.rows);
    c.low.assign(cells, std::numeric_limits<uint16_t>::max());
    c.high.assign(cells, 0);
    const int64_t width = image.width();
    for (int32_t y = 0; y < image.height(); ++y) {
        const Sample* row = rowAt(y);
        uint16_t* low = c.low.data() + static_cast<size_t>(y / side * c.columns);
        uint16_t* high = c.high.data() + static_cast<size_t>(y / side * c.columns);
        for (int64_t cx = 0, x = 0; cx < c.columns; ++cx) {
            const int64_t end = std::min(width, x + side);
            uint16_t least = low[cx];
            uint16_t most = high[cx];
            for (; x < end; ++x) {
                least = std::min<uint16_t>(least, row[x]);
                most = std::max<uint16_t>(most, row[x]);
            }
            low[cx] = least;
            high[cx] = most;
        }
    }
    return c;
}

// The cells of side `side` straight from the pixels.
Cells pixelCells(const GreyImage& image, int64_t side) {
    if (image.wide()) {
        return cellsOf<uint16_t>(image, side, [&](int32_t y) { return image.wideRow(y); });
    }
    return cellsOf<uint8_t>(image, side, [&](int32_t y) { return image.narrowRow(y); });
}

// The cells of twice the side from those of one side: each from up to four.
Cells doubled(const Cells& fine) {
    Cells c;
    c.columns = cellsAlong(fine.columns, 2);
    c.rows = cellsAlong(fine.rows, 2);
    const auto cells = static_cast<size_t>(c.columns * c.rows);
    c.low.resize(cells);
    c.high.resize(cells);
    for (int64_t cy = 0; cy < c.rows; ++cy) {
        const int64_t y0 = 2 * cy;
        const int64_t y1 = std::min(y0 + 1, fine.rows - 1);
        for (int64_t cx = 0; cx < c.columns; ++cx) {
            const int64_t x0 = 2 * cx;
            const int64_t x1 = std::min(x0 + 1, fine.columns - 1);
            const auto at = [&](int64_t x, int64_t y) { return static_cast<size_t>(y * fine.columns + x); };
            const size_t out = static_cast<size_t>(cy * c.columns + cx);
            c.low[out] = std::min(
                {fine.low[at(x0, y0)], fine.low[at(x1, y0)], fine.low[at(x0, y1)], fine.low[at(x1, y1)]});
            c.high[out] = std::max(
                {fine.high[at(x0, y0)], fine.high[at(x1, y0)], fine.high[at(x0, y1)], fine.high[at(x1, y1)]});
        }
    }
    return c;
}

// N at one side: each cell's l - k + 1, where the box index floor(v / h) with
// h = side G / M is floor(v M / (side G)), looked up for every grey value.
int64_t sumCells(const Cells& c, const GreyImage& image, int64_t side) {
    const uint64_t extent = static_cast<uint64_t>(std::max(image.width(), image.height()));
    const uint64_t levels = image.levels();
    // Any side past 2^40 is past M and puts every value in box 0, as 2^40 does; so capped,
    // side G stays within 64 bits.
    const uint64_t height = static_cast<uint64_t>(std::min<int64_t>(side, int64_t{1} << 40)) * levels;
    std::vector<uint32_t> box(levels);
    for (uint64_t v = 0; v < levels; ++v) {
        box[v] = static_cast<uint32_t>(v * extent / height);
    }
    int64_t boxes = 0;
    for (size_t i = 0; i < c.low.size(); ++i) {
        boxes += static_cast<int64_t>(box[c.high[i]] - box[c.low[i]]) + 1;
    }
    return boxes;
}

} // namespace

int64_t greyBoxCount(const GreyImage& image, int64_t side) {
    if (side < 1) {
        throw std::invalid_argument("the box side must be a whole number of pixels, at least 1");
    }
    return sumCells(pixelCells(image, side), image, side);
}

std::vector<PassCount> countGreySeries(const GreyImage& image, int64_t eps) {
    if (eps < 1) {
        throw std::invalid_argument("the box side must be a whole number of pixels, at least 1");
    }
    std::vector<PassCount> passes;
    const auto add = [&](int64_t side, int64_t boxes) {
        const auto at = static_cast<double>(side);
        passes.push_back({at, boxes, static_cast<double>(boxes), boxes});
        return lastPass(boxes, at);
    };
    int64_t side = eps;
    if (side == 1) {
        // A cell of one pixel holds one grey value: one box each.
        if (add(1, static_cast<int64_t>(image.width()) * image.height())) {
            return passes;
        }
        side = 2;
    }
    Cells cells = pixelCells(image, side);
    while (!add(side, sumCells(cells, image, side))) {
        platform::interruptionPoint();
        cells = doubled(cells);
        side *= 2;
    }
    return passes;
}

} // namespace measure
