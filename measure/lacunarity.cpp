// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/lacunarity.h>

#include <platform/interruption.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace measure {

namespace {

// Adds slice z's voxels to column (one count per (column, row) of the plane), each step times
// one.
void addSlice(const BitMask& mask, int32_t z, int32_t step, std::vector<int32_t>& column) {
    const int32_t w = mask.width(), h = mask.height();
    for (int32_t y = 0; y < h; ++y) {
        const uint64_t* bits = mask.row(y, z);
        int32_t* into = column.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (size_t word = 0; word < mask.wordsPerRow(); ++word) {
            for (uint64_t b = bits[word]; b != 0; b &= b - 1) {
                into[word * 64 + static_cast<size_t>(std::countr_zero(b))] += step;
            }
        }
    }
}

// The summed-area table of a w x h plane of counts: sat[(y)(w+1) + x] = the counts in rows < y
// and columns < x. Row 0 and column 0 stay as they are (zero).
void fillSummedArea(const std::vector<int32_t>& column, int32_t w, int32_t h, std::vector<int64_t>& sat) {
    const auto stride = static_cast<size_t>(w) + 1;
    for (int32_t y = 0; y < h; ++y) {
        int64_t inRow = 0;
        const int32_t* c = column.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        int64_t* below = sat.data() + (static_cast<size_t>(y) + 1) * stride;
        const int64_t* above = sat.data() + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            inRow += c[x];
            below[x + 1] = above[x + 1] + inRow;
        }
    }
}

// Adds the mass of every r x r box of a w x h plane, from its summed-area table, to sum and its
// square to sumSquares: each row summed on its own, then added (of 10^9 boxes, a running sum
// of the squares alone would lose about 10^-8 of the whole). Not inlined: in a caller whose
// loop makes calls (interruption points) the sums were kept in memory, not registers, which
// made the loop twice as slow.
[[gnu::noinline]] void addBoxMoments(const std::vector<int64_t>& sat, int32_t w, int32_t h, int32_t r,
                                     double& sum, double& sumSquares) {
    const auto stride = static_cast<size_t>(w) + 1;
    for (int32_t y = 0; y + r <= h; ++y) {
        const int64_t* top = sat.data() + static_cast<size_t>(y) * stride;
        const int64_t* bottom = sat.data() + (static_cast<size_t>(y) + static_cast<size_t>(r)) * stride;
        double s = 0, q = 0;
        for (int32_t x = 0; x + r <= w; ++x) {
            const auto m = static_cast<double>(bottom[x + r] - bottom[x] - top[x + r] + top[x]);
            s += m;
            q += m * m;
        }
        sum += s;
        sumSquares += q;
    }
}

// The lacunarity at box side r from the boxes' summed masses and squares over their positions:
// the second moment over the first squared, NaN when every box is empty.
LacunarityPoint lacunarityPoint(int32_t r, double sum, double sumSquares, double positions) {
    const double mean = sum / positions;
    return {r, sum > 0 ? (sumSquares / positions) / (mean * mean) : std::numeric_limits<double>::quiet_NaN()};
}

// One thread's planes: the column counts of r slices and their summed-area table.
struct Planes {
    std::vector<int32_t> column;
    std::vector<int64_t> sat;
    explicit Planes(const BitMask& mask)
        : column(static_cast<size_t>(mask.width()) * static_cast<size_t>(mask.height())),
          sat((static_cast<size_t>(mask.width()) + 1) * (static_cast<size_t>(mask.height()) + 1), 0) {}
};

// The gliding-box lacunarity of a volume with cubic boxes r x r x r: the voxels of slices
// z..z + r - 1 summed per (column, row) into one plane, moved a slice at a time (the slice
// that leaves taken off, the one that comes added), and each plane's r x r sums from its
// summed-area table. Returns early, with nothing meant, once stop is set.
LacunarityPoint volumeLacunarityAt(const BitMask& mask, int32_t r, Planes& planes,
                                   const std::atomic<bool>& stop) {
    const int32_t w = mask.width(), h = mask.height(), d = mask.depth();
    std::fill(planes.column.begin(), planes.column.end(), 0);
    for (int32_t z = 0; z < r; ++z) {
        addSlice(mask, z, 1, planes.column);
    }
    double sum = 0, sumSquares = 0;
    for (int32_t z = 0; !stop; ++z) {
        platform::interruptionPoint();
        fillSummedArea(planes.column, w, h, planes.sat);
        addBoxMoments(planes.sat, w, h, r, sum, sumSquares);
        if (z + r >= d) {
            break;
        }
        addSlice(mask, z, -1, planes.column);
        addSlice(mask, z + r, 1, planes.column);
    }
    const double positions =
        static_cast<double>(w - r + 1) * static_cast<double>(h - r + 1) * static_cast<double>(d - r + 1);
    return lacunarityPoint(r, sum, sumSquares, positions);
}

// Every size of a volume, the sizes shared by up to `threads` threads (the caller one of
// them, so that its interruption points are reached); each size is summed as on one thread.
std::vector<LacunarityPoint> volumeLacunarity(const BitMask& mask, unsigned threads) {
    std::vector<int32_t> sizes;
    for (int32_t r = 1; r <= std::min({mask.width(), mask.height(), mask.depth()}); r *= 2) {
        sizes.push_back(r);
        if (r > std::numeric_limits<int32_t>::max() / 2) {
            break;
        }
    }
    std::vector<LacunarityPoint> result(sizes.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failed;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            Planes planes(mask);
            for (size_t k = next++; k < sizes.size() && !stop; k = next++) {
                result[k] = volumeLacunarityAt(mask, sizes[k], planes, stop);
            }
        } catch (...) {
            const std::lock_guard lock(failed);
            if (!failure) {
                failure = std::current_exception();
            }
            stop = true;
        }
    };
    {
        std::vector<std::jthread> others;
        const auto more = std::min<size_t>(std::max(threads, 1u), sizes.size());
        for (size_t t = 1; t < more; ++t) {
            others.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

} // namespace

std::vector<LacunarityPoint> lacunarity(const BitMask& mask, unsigned threads) {
    if (mask.volume()) {
        return mask.width() > 0 && mask.height() > 0 ? volumeLacunarity(mask, threads)
                                                     : std::vector<LacunarityPoint>{};
    }
    const int32_t w = mask.width(), h = mask.height();
    std::vector<LacunarityPoint> result;
    if (w <= 0 || h <= 0) {
        return result;
    }
    // sat[(y)(w+1) + x] = set pixels in rows < y and columns < x.
    const auto stride = static_cast<size_t>(w) + 1;
    std::vector<int64_t> sat(stride * (static_cast<size_t>(h) + 1), 0);
    for (int32_t y = 0; y < h; ++y) {
        int64_t inRow = 0;
        for (int32_t x = 0; x < w; ++x) {
            inRow += mask.at(x, y) ? 1 : 0;
            sat[(static_cast<size_t>(y) + 1) * stride + static_cast<size_t>(x) + 1] =
                sat[static_cast<size_t>(y) * stride + static_cast<size_t>(x) + 1] + inRow;
        }
    }
    for (int32_t r = 1; r <= std::min(w, h); r *= 2) {
        double sum = 0, sumSquares = 0;
        addBoxMoments(sat, w, h, r, sum, sumSquares);
        const double positions = static_cast<double>(w - r + 1) * static_cast<double>(h - r + 1);
        result.push_back(lacunarityPoint(r, sum, sumSquares, positions));
        if (r > std::numeric_limits<int32_t>::max() / 2) {
            break;
        }
    }
    return result;
}

} // namespace measure
