// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/point_counter.h>

#include <measure/snap.h>

#include <platform/huge_pages.h>
#include <platform/interruption.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace measure {
namespace {

// snappedFloor(x, 10); InRange says the caller knows |x| < 2^41, so the test can go.
template <bool InRange = false> inline int64_t snapped10(double x) {
    if constexpr (InRange) {
        return snappedScaled(x * 1024.0);
    }
    return snappedFloor(x, 10);
}

// True when multiplying by 1/side gives exactly the quotient d / side for every d:
// side a power of two whose reciprocal is a normal double.
bool reciprocalIsExact(double side) {
    if (!std::isfinite(side) || side == 0.0) {
        return false;
    }
    int exponent = 0;
    const double mantissa = std::frexp(side, &exponent);
    if (std::fabs(mantissa) != 0.5) {
        return false;
    }
    const double inverse = 1.0 / side;
    return std::isnormal(inverse);
}

// The rows of a point table, each handed over as a pointer to its values.
struct TableRows {
    const PointTable& table;

    template <typename Visit> void forEach(Visit&& visit) const {
        const size_t d = table.columns();
        for (const PointTable::Block& block : table.blocks()) {
            const double* values = block.values;
            for (size_t r = 0; r < block.rows; ++r, values += d) {
                visit(values);
            }
        }
    }
};

// How box indices pack into one 64-bit key: per column the lowest index, the number of
// index values (one more for the shared index of non-finite quotients, when some value
// is not finite) and the slot of that shared index.
struct KeyLayout {
    bool packs = true;
    // Every value and the origin finite, and every quotient below 2^40 in size: no index
    // needs the slow snapping or the non-finite slot.
    bool plain = true;
    uint64_t keySpace = 1;
    std::vector<int64_t> lower;
    std::vector<uint64_t> slots;
    std::vector<uint64_t> nonFiniteSlot;
};

} // namespace

namespace {

// A box index as a key that tells every finite quotient's box apart, however large: the
// snapped floor as a double (from 2^52 on a double is whole, its own floor, and snapping
// could only overflow), turned into an integer of the same order. snappedFloor itself
// stops at 2^63, where every larger quotient would share one box. Infinite and NaN
// quotients alone share kNoIndex, which no finite double's key equals.
int64_t exactIndexKey(double x) {
    if (!std::isfinite(x)) {
        return kNoIndex;
    }
    double floored = exactSnappedFloor(x);
    floored += 0.0; // -0.0 becomes 0.0: one box, one key
    const auto bits = std::bit_cast<int64_t>(floored);
    // Negative doubles order backwards in their bit patterns: flipping all but the sign
    // bit puts them in order, below the non-negative ones.
    return bits >= 0 ? bits : bits ^ std::numeric_limits<int64_t>::max();
}

} // namespace

// ---- the points --------------------------------------------------------------

PointTable::PointTable(const double* values, size_t rows, size_t columns) : m_rows(rows), m_columns(columns) {
    if (columns == 0) {
        throw std::invalid_argument("point table: no columns");
    }
    if (rows != 0) {
        m_blocks.push_back({values, rows});
    }
}

PointTable::PointTable(const RowStore& store) : m_rows(store.size()), m_columns(store.columns()) {
    for (size_t b = 0; b < store.blockCount(); ++b) {
        if (store.blockRows(b) != 0) {
            m_blocks.push_back({store.blockData(b), store.blockRows(b)});
        }
    }
}

// ---- scratch -----------------------------------------------------------------

struct CountScratch::Buffers {
    platform::LargeBuffer<uint64_t> bits;
    platform::LargeBuffer<uint32_t> tallies;
    platform::LargeBuffer<uint64_t> keys;
    platform::LargeBuffer<uint64_t> keysAux;
    platform::LargeBuffer<int64_t> wideKeys;
    platform::LargeBuffer<uint32_t> order;
    std::vector<size_t> histogram;
};

CountScratch::CountScratch() : m_buffers(std::make_unique<Buffers>()) {}
CountScratch::~CountScratch() = default;
CountScratch::CountScratch(CountScratch&&) noexcept = default;
CountScratch& CountScratch::operator=(CountScratch&&) noexcept = default;

// ---- the counter -------------------------------------------------------------

PointCounter::PointCounter(PointTable points) : m_table(std::move(points)), m_columns(m_table.columns()) {
    scanExtents(TableRows{m_table});
}

size_t PointCounter::rows() const {
    return m_table.rows();
}

template <typename Source> void PointCounter::scanExtents(const Source& source) {
    const size_t d = m_columns;
    m_extents.assign(d, ColumnExtent{});
    m_minimum.clear();
    if (rows() == 0) {
        return;
    }
    bool first = true;
    source.forEach([&](const double* values) {
        if (first) {
            m_minimum.assign(values, values + d);
            first = false;
        }
        for (size_t c = 0; c < d; ++c) {
            const double v = values[c];
            if (m_minimum[c] > v) {
                m_minimum[c] = v;
            }
            ColumnExtent& extent = m_extents[c];
            if (std::isfinite(v)) {
                if (!extent.anyFinite) {
                    extent.finiteMin = extent.finiteMax = v;
                    extent.anyFinite = true;
                } else {
                    extent.finiteMin = std::min(extent.finiteMin, v);
                    extent.finiteMax = std::max(extent.finiteMax, v);
                }
            } else {
                extent.anyNonFinite = true;
            }
        }
    });
}

namespace {

// Bounds the indices of each coordinate. The quotient (v - origin) / side is monotone in
// v, and so is snappedFloor over finite values, so the finite values' indices lie between
// those of the finite extremes; non-finite values (and everything against a non-finite
// origin) all take the one index of non-finite quotients. The layout packs when the
// bounds fit a mixed-radix key below 2^63.
template <typename Extent>
KeyLayout layoutKeys(const std::vector<Extent>& extents, std::span<const double> origin, double side) {
    const size_t d = extents.size();
    KeyLayout layout;
    layout.lower.assign(d, 0);
    layout.slots.assign(d, 1);
    layout.nonFiniteSlot.assign(d, 0);
    for (size_t c = 0; c < d; ++c) {
        const Extent& extent = extents[c];
        const double m = origin[c];
        if (std::isfinite(m) && extent.anyFinite) {
            const int64_t a = snappedFloor((extent.finiteMin - m) / side, 10);
            const int64_t b = snappedFloor((extent.finiteMax - m) / side, 10);
            if (a == kNoIndex || b == kNoIndex) {
                layout.packs = false;
                return layout;
            }
            layout.lower[c] = std::min(a, b);
            const uint64_t span =
                static_cast<uint64_t>(std::max(a, b)) - static_cast<uint64_t>(layout.lower[c]);
            if (span >= (uint64_t{1} << 62)) {
                layout.packs = false;
                return layout;
            }
            layout.slots[c] = span + 1 + (extent.anyNonFinite ? 1 : 0);
            layout.nonFiniteSlot[c] = extent.anyNonFinite ? layout.slots[c] - 1 : 0;
            constexpr int64_t kPlainLimit = int64_t{1} << 40;
            layout.plain = layout.plain && !extent.anyNonFinite && a > -kPlainLimit && a < kPlainLimit &&
                           b > -kPlainLimit && b < kPlainLimit;
        } else {
            layout.plain = false;
        }
        if (__builtin_mul_overflow(layout.keySpace, layout.slots[c], &layout.keySpace) ||
            layout.keySpace > (uint64_t{1} << 63)) {
            layout.packs = false;
            return layout;
        }
    }
    return layout;
}

// Computes every row's packed key at one side and hands it to store. Columns is the
// column count, or 0 for any count.
template <size_t Columns, bool Multiply, bool Plain, typename Source, typename Store>
void packKeys(const Source& source, size_t columns, double scale, const double* origin,
              const KeyLayout& layout, Store&& store) {
    // For a known column count the layout is copied into locals, so the compiler keeps
    // it in registers: stores of keys through a uint64_t pointer could otherwise alias it.
    constexpr size_t kCopied = Columns == 0 ? 1 : Columns;
    std::array<double, kCopied> originCopy{};
    std::array<int64_t, kCopied> lowerCopy{};
    std::array<uint64_t, kCopied> slotsCopy{};
    std::array<uint64_t, kCopied> nonFiniteCopy{};
    const double* o = origin;
    const int64_t* lower = layout.lower.data();
    const uint64_t* slots = layout.slots.data();
    const uint64_t* nonFiniteSlot = layout.nonFiniteSlot.data();
    if constexpr (Columns != 0) {
        for (size_t c = 0; c < Columns; ++c) {
            originCopy[c] = origin[c];
            lowerCopy[c] = lower[c];
            slotsCopy[c] = slots[c];
            nonFiniteCopy[c] = nonFiniteSlot[c];
        }
        o = originCopy.data();
        lower = lowerCopy.data();
        slots = slotsCopy.data();
        nonFiniteSlot = nonFiniteCopy.data();
    }
    const size_t d = Columns == 0 ? columns : Columns;
    const double factor = scale;
    // Plain and multiplying: diff * (factor * 1024) is exactly diff * factor * 1024, both
    // products of powers of two, except where it is below the normal range, and there both
    // round to index 0. The caller makes sure factor * 1024 is finite.
    const double scaledFactor = factor * 1024.0;
    source.forEach([&](const double* values) {
        uint64_t key = 0;
        for (size_t c = 0; c < d; ++c) {
            const double diff = values[c] - o[c];
            int64_t index = 0;
            if constexpr (Plain && Multiply) {
                index = snappedScaled(diff * scaledFactor);
            } else {
                index = snapped10<Plain>(Multiply ? diff * factor : diff / factor);
            }
            const uint64_t slot = !Plain && index == kNoIndex
                                      ? nonFiniteSlot[c]
                                      : static_cast<uint64_t>(index) - static_cast<uint64_t>(lower[c]);
            key = key * slots[c] + slot;
        }
        store(key);
    });
}

// The column count as a template argument for the common small ones (and only there the
// plain loop: more columns are rare).
template <bool Multiply, bool Plain, typename Source, typename Store>
void packKeysFor(const Source& source, size_t columns, double scale, const double* origin,
                 const KeyLayout& layout, Store&& store) {
    switch (columns) {
    case 1:
        packKeys<1, Multiply, Plain>(source, columns, scale, origin, layout, store);
        break;
    case 2:
        packKeys<2, Multiply, Plain>(source, columns, scale, origin, layout, store);
        break;
    case 3:
        packKeys<3, Multiply, Plain>(source, columns, scale, origin, layout, store);
        break;
    default:
        packKeys<0, Multiply, false>(source, columns, scale, origin, layout, store);
        break;
    }
}

// LSD radix sort of n keys below 2^keyBits; returns where the sorted keys are (keys or
// aux). The counts of every digit are taken in one read of the keys: they do not depend
// on the keys' order.
uint64_t* radixSort(uint64_t* keys, uint64_t* aux, size_t n, int keyBits, std::vector<size_t>& histogram) {
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t{1} << kDigitBits;
    const int digits = (keyBits + kDigitBits - 1) / kDigitBits;
    histogram.assign(static_cast<size_t>(digits) * kBuckets, 0);
    for (size_t i = 0; i < n; ++i) {
        for (int d = 0; d < digits; ++d) {
            ++histogram[static_cast<size_t>(d) * kBuckets + ((keys[i] >> (d * kDigitBits)) & (kBuckets - 1))];
        }
    }
    uint64_t* src = keys;
    uint64_t* dst = aux;
    for (int d = 0; d < digits; ++d) {
        size_t* counts = histogram.data() + static_cast<size_t>(d) * kBuckets;
        size_t sum = 0;
        for (size_t b = 0; b < kBuckets; ++b) {
            const size_t c = counts[b];
            counts[b] = sum;
            sum += c;
        }
        const int shift = d * kDigitBits;
        for (size_t i = 0; i < n; ++i) {
            dst[counts[(src[i] >> shift) & (kBuckets - 1)]++] = src[i];
        }
        std::swap(src, dst);
    }
    return src;
}

// Counts the runs of equal neighbours in [0, n), where same(i) tells whether item i
// equals item i - 1; with masses, also every run's length.
template <typename Same> BoxCount countRuns(size_t n, bool masses, Same&& same) {
    BoxCount result;
    result.boxes = 1;
    size_t runStart = 0;
    for (size_t i = 1; i < n; ++i) {
        if (!same(i)) {
            ++result.boxes;
            if (masses) {
                result.masses.push_back(static_cast<int64_t>(i - runStart));
            }
            runStart = i;
        }
    }
    if (masses) {
        result.masses.push_back(static_cast<int64_t>(n - runStart));
    }
    return result;
}

// Whole keys: every point's index per coordinate, sorted as tuples. Used when the
// indices do not pack, so quotients at or beyond 2^63 come here and keep their own boxes.
template <typename Source>
BoxCount countWide(const Source& source, size_t n, size_t d, double side, std::span<const double> origin,
                   platform::LargeBuffer<int64_t>& wideKeys, platform::LargeBuffer<uint32_t>& orderBuffer,
                   bool masses) {
    if (n > std::numeric_limits<uint32_t>::max() || n > std::numeric_limits<size_t>::max() / d) {
        throw std::bad_alloc();
    }
    int64_t* keys = wideKeys.reserve(n * d);
    int64_t* out = keys;
    source.forEach([&](const double* values) {
        for (size_t c = 0; c < d; ++c) {
            *out++ = exactIndexKey((values[c] - origin[c]) / side);
        }
    });
    uint32_t* order = orderBuffer.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        order[i] = static_cast<uint32_t>(i);
    }
    std::sort(order, order + n, [keys, d](uint32_t a, uint32_t b) {
        return std::lexicographical_compare(keys + size_t{a} * d, keys + size_t{a} * d + d,
                                            keys + size_t{b} * d, keys + size_t{b} * d + d);
    });
    return countRuns(n, masses, [&](size_t i) {
        const int64_t* prev = keys + size_t{order[i - 1]} * d;
        const int64_t* cur = keys + size_t{order[i]} * d;
        return std::equal(prev, prev + d, cur);
    });
}

// One bit per possible key. The points' keys lie below keySpace when they still hold the
// values whose extents made the layout; a caller's array that changes while it is counted
// (another thread writing into it) could give any key, so every key is checked against the
// table before it is stored: such a point is left out, and the count is only as good as the
// array was. The same holds for the tallies.
template <typename Pack>
BoxCount countByBitmap(const Pack& pack, uint64_t keySpace, platform::LargeBuffer<uint64_t>& bitsBuffer) {
    const size_t words = static_cast<size_t>((keySpace + 63) / 64);
    uint64_t* bits = bitsBuffer.reserve(words);
    std::memset(bits, 0, words * sizeof(uint64_t));
    pack([bits, keySpace](uint64_t key) {
        if (key < keySpace) {
            bits[key >> 6] |= uint64_t{1} << (key & 63);
        }
    });
    BoxCount result;
    for (size_t w = 0; w < words; ++w) {
        result.boxes += std::popcount(bits[w]);
    }
    return result;
}

// A tally per possible key: the bitmap's way with masses (fewer than 2^32 points).
template <typename Pack>
BoxCount countByTallies(const Pack& pack, uint64_t keySpace, platform::LargeBuffer<uint32_t>& talliesBuffer) {
    const auto space = static_cast<size_t>(keySpace);
    uint32_t* tallies = talliesBuffer.reserve(space);
    std::memset(tallies, 0, space * sizeof(uint32_t));
    pack([tallies, space](uint64_t key) {
        if (key < space) {
            ++tallies[key];
        }
    });
    BoxCount result;
    for (size_t k = 0; k < space; ++k) {
        if (tallies[k] != 0) {
            ++result.boxes;
            result.masses.push_back(tallies[k]);
        }
    }
    return result;
}

// Every point's key, radix-sorted; equal neighbours share a box.
template <typename Pack>
BoxCount
countBySorting(const Pack& pack, size_t n, uint64_t keySpace, platform::LargeBuffer<uint64_t>& keysBuffer,
               platform::LargeBuffer<uint64_t>& auxBuffer, std::vector<size_t>& histogram, bool masses) {
    uint64_t* keys = keysBuffer.reserve(n);
    size_t out = 0;
    pack([keys, &out](uint64_t key) { keys[out++] = key; });
    const int keyBits = 64 - std::countl_zero(keySpace - 1);
    const uint64_t* sorted = radixSort(keys, auxBuffer.reserve(n), n, keyBits, histogram);
    return countRuns(n, masses, [sorted](size_t i) { return sorted[i] == sorted[i - 1]; });
}

// Above this many possible keys per point a bitmap costs more than sorting the keys;
// tallies (32 bits per possible key instead of 1) get a tighter limit.
constexpr uint64_t kBitmapKeysPerPoint = 64;
constexpr uint64_t kTallyKeysPerPoint = 4;
constexpr uint64_t kSmallKeySpace = uint64_t{1} << 16;
// A forced bitmap or tally is refused above this many possible keys (2 MiB of bitmap,
// 64 MiB of tallies): sorting serves a sparse grid without a huge allocation.
constexpr uint64_t kForcedDenseKeys = uint64_t{1} << 24;

} // namespace

template <typename Source>
BoxCount PointCounter::countOver(const Source& source, double side, std::span<const double> origin,
                                 CountScratch::Buffers& buffers, const CountOptions& options) const {
    const size_t n = rows();
    const size_t d = m_columns;
    const KeyLayout layout = layoutKeys(m_extents, origin, side);
    if (!layout.packs || options.path == CountPath::WideKeys) {
        return countWide(source, n, d, side, origin, buffers.wideKeys, buffers.order, options.masses);
    }

    const bool multiply = reciprocalIsExact(side);
    const double scale = multiply ? 1.0 / side : side;
    const auto pack = [&](auto&& store) {
        const bool plain = layout.plain && (!multiply || std::isfinite(scale * 1024.0));
        if (multiply && plain) {
            packKeysFor<true, true>(source, d, scale, origin.data(), layout, store);
        } else if (multiply) {
            packKeysFor<true, false>(source, d, scale, origin.data(), layout, store);
        } else if (plain) {
            packKeysFor<false, true>(source, d, scale, origin.data(), layout, store);
        } else {
            packKeysFor<false, false>(source, d, scale, origin.data(), layout, store);
        }
    };

    const uint64_t keySpace = layout.keySpace;
    const uint64_t perPoint = options.masses ? kTallyKeysPerPoint : kBitmapKeysPerPoint;
    const bool dense = (options.path == CountPath::Bitmap && keySpace <= kForcedDenseKeys) ||
                       (options.path == CountPath::Automatic && keySpace <= perPoint * n + kSmallKeySpace);
    if (dense && !options.masses) {
        return countByBitmap(pack, keySpace, buffers.bits);
    }
    if (dense && n <= std::numeric_limits<uint32_t>::max()) {
        return countByTallies(pack, keySpace, buffers.tallies);
    }
    return countBySorting(pack, n, keySpace, buffers.keys, buffers.keysAux, buffers.histogram,
                          options.masses);
}

BoxCount PointCounter::count(double side, std::span<const double> origin, CountScratch& scratch,
                             const CountOptions& options) const {
    if (origin.size() != m_columns) {
        throw std::invalid_argument("box count: origin length differs from the column count");
    }
    platform::interruptionPoint();
    const size_t n = rows();
    if (n == 0) {
        return {};
    }
    if (side == 0.0 || std::isnan(side)) {
        // Every quotient is infinite or NaN: one shared index.
        BoxCount one;
        one.boxes = 1;
        if (options.masses) {
            one.masses.push_back(static_cast<int64_t>(n));
        }
        return one;
    }
    CountScratch::Buffers& buffers = *scratch.m_buffers;
    return countOver(TableRows{m_table}, side, origin, buffers, options);
}

std::vector<double> offsetFractions(size_t k, size_t columns) {
    std::vector<double> fractions(columns, 0.0);
    uint64_t base = 1;
    for (size_t c = 0; c < columns; ++c) {
        // The next prime after the last base.
        for (bool prime = false; !prime;) {
            ++base;
            prime = true;
            for (uint64_t d = 2; d * d <= base; ++d) {
                prime = prime && base % d != 0;
            }
        }
        // The radical inverse of k in this base: its digits mirrored behind the point.
        double scale = 1.0, value = 0.0;
        for (uint64_t rest = k; rest != 0; rest /= base) {
            scale /= static_cast<double>(base);
            value += static_cast<double>(rest % base) * scale;
        }
        fractions[c] = value;
    }
    return fractions;
}

} // namespace measure
