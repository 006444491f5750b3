#include "point_set.h"

#include "value_rule.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace engine {
namespace {

constexpr int64_t kNoIndex = std::numeric_limits<int64_t>::min();
constexpr size_t kBlockDoubles = size_t{1} << 17; // 1 MiB blocks
constexpr size_t kReadChunk = size_t{1} << 22;    // 4 MiB reads

// snappedFloor(x, 10), written for the counting loop: for |x * 1024| < 2^51 adding and
// subtracting 1.5 * 2^52 rounds to the nearest integer, ties to even, in the default
// rounding mode; an arithmetic shift of that integer is its floor divided by 1024.
inline int64_t snapped10(double x) {
    const double y = x * 1024.0;
    if (std::fabs(y) < 2251799813685248.0) {
        constexpr double kMagic = 6755399441055744.0;
        const double rounded = (y + kMagic) - kMagic;
        return static_cast<int64_t>(rounded) >> 10;
    }
    return snappedFloor(x, 10);
}

// True when multiplying by 1/eps gives exactly the quotient d / eps for every d:
// eps a power of two whose reciprocal is a normal double.
bool reciprocalIsExact(double eps) {
    if (!std::isfinite(eps) || eps == 0.0) {
        return false;
    }
    int exponent = 0;
    const double mantissa = std::frexp(eps, &exponent);
    if (std::fabs(mantissa) != 0.5) {
        return false;
    }
    const double inverse = 1.0 / eps;
    return std::isnormal(inverse);
}

} // namespace

// ---- RowStore -------------------------------------------------------------

RowStore::RowStore(size_t columns)
    : m_columns(columns == 0 ? 1 : columns), m_rowsPerBlock(std::max<size_t>(1, kBlockDoubles / m_columns)) {}

void RowStore::append(const double* values) {
    const size_t inBlock = m_size % m_rowsPerBlock;
    if (inBlock == 0) {
        m_blocks.push_back(std::make_unique_for_overwrite<double[]>(m_rowsPerBlock * m_columns));
    }
    std::memcpy(m_blocks.back().get() + inBlock * m_columns, values, m_columns * sizeof(double));
    ++m_size;
}

const double* RowStore::row(size_t index) const {
    return m_blocks[index / m_rowsPerBlock].get() + (index % m_rowsPerBlock) * m_columns;
}

size_t RowStore::blockRows(size_t b) const {
    if (b + 1 < m_blocks.size()) {
        return m_rowsPerBlock;
    }
    return m_size - b * m_rowsPerBlock;
}

// ---- snappedFloor ---------------------------------------------------------

int64_t snappedFloor(double x, int bits) {
    if (!std::isfinite(x)) {
        return kNoIndex;
    }
    const double scaled = std::ldexp(x, bits);
    const double rounded = std::nearbyint(scaled); // ties to even in the default mode
    const double floored = std::floor(std::ldexp(rounded, -bits));
    // The floor must lie in [-2^63, 2^63); NaN and infinities fail both tests.
    if (!(floored >= -9223372036854775808.0 && floored < 9223372036854775808.0)) {
        return kNoIndex;
    }
    return static_cast<int64_t>(floored);
}

double extendedLog(double x) {
    constexpr long double kLn2 = 0.693147180559945309417232121458176568L;
    return static_cast<double>(std::log2(static_cast<long double>(x)) * kLn2);
}

// ---- reading --------------------------------------------------------------

PointSet::PointSet(std::istream& in) {
    read(in);
    computeMinimum();
    epsilon = 0.1;
}

void PointSet::read(std::istream& in) {
    std::vector<char> buffer(kReadChunk);
    std::vector<double> row;
    bool first = true;

    const auto takeLine = [&](const char* begin, const char* end) {
        row.clear();
        const char* field = begin;
        for (;;) {
            const auto* tab = static_cast<const char*>(std::memchr(field, '\t', static_cast<size_t>(end - field)));
            if (tab == nullptr) {
                row.push_back(readValue(std::string_view(field, static_cast<size_t>(end - field))));
                break;
            }
            row.push_back(readValue(std::string_view(field, static_cast<size_t>(tab - field))));
            field = tab + 1;
        }
        if (first) {
            first = false;
            columnCount = row.size();
            rows = RowStore(columnCount);
        }
        if (row.size() == columnCount) {
            rows.append(row.data());
        }
    };

    size_t carry = 0; // bytes of an unfinished line at the front of buffer; they hold no LF
    for (;;) {
        if (carry == buffer.size()) {
            buffer.resize(buffer.size() * 2); // one line longer than the buffer
        }
        in.read(buffer.data() + carry, static_cast<std::streamsize>(buffer.size() - carry));
        const auto got = static_cast<size_t>(in.gcount());
        const char* p = buffer.data();
        const char* const limit = buffer.data() + carry + got;
        const char* scan = buffer.data() + carry;
        while (const auto* lf = static_cast<const char*>(std::memchr(scan, '\n', static_cast<size_t>(limit - scan)))) {
            takeLine(p, lf);
            p = lf + 1;
            scan = p;
        }
        carry = static_cast<size_t>(limit - p);
        if (carry != 0 && p != buffer.data()) {
            std::memmove(buffer.data(), p, carry);
        }
        if (got == 0 || !in) {
            break;
        }
    }
    // Text after the last LF is one more line only when there is some.
    if (carry != 0) {
        takeLine(buffer.data(), buffer.data() + carry);
    }
}

void PointSet::computeMinimum() {
    minimum.assign(columnCount, 0.0);
    m_extents.assign(columnCount, ColumnExtent{});
    if (rows.size() == 0) {
        return;
    }
    const double* firstRow = rows.row(0);
    for (size_t c = 0; c < columnCount; ++c) {
        minimum[c] = firstRow[c];
    }
    for (size_t b = 0; b < rows.blockCount(); ++b) {
        const double* data = rows.blockData(b);
        const size_t count = rows.blockRows(b);
        for (size_t r = 0; r < count; ++r) {
            const double* values = data + r * columnCount;
            for (size_t c = 0; c < columnCount; ++c) {
                const double v = values[c];
                if (minimum[c] > v) {
                    minimum[c] = v;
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
                    extent.anyInfinite = true;
                }
            }
        }
    }
}

// ---- counting -------------------------------------------------------------

void PointSet::countBoxes() {
    CountScratch scratch;
    takeCount(boxCountAt(epsilon, scratch));
}

void PointSet::takeCount(int64_t count) {
    boxCount = count;
    logBoxCount = extendedLog(static_cast<double>(count));
    negLogEpsilon = -extendedLog(epsilon);
}

int64_t PointSet::boxCountAt(double eps, CountScratch& scratch) const {
    const size_t n = rows.size();
    if (n == 0) {
        return 0;
    }
    if (eps == 0.0 || std::isnan(eps)) {
        return 1; // every quotient is infinite or NaN: one shared index
    }

    // Bound the indices of each coordinate. The quotient (v - minimum) / eps is monotone
    // in v, and so is snappedFloor over finite values, so the finite values' indices lie
    // between those of the finite extremes; infinite values (and anything against an
    // infinite minimum) all take the one index of non-finite quotients. When the bounds
    // fit a mixed-radix 64-bit key, count packed keys; otherwise compare whole keys.
    std::vector<int64_t> lower(columnCount, 0);
    std::vector<uint64_t> slots(columnCount, 1);
    std::vector<bool> sentinelSlot(columnCount, false);
    uint64_t keySpace = 1;
    for (size_t c = 0; c < columnCount; ++c) {
        const ColumnExtent& extent = m_extents[c];
        const double m = minimum[c];
        if (!std::isfinite(m) || !extent.anyFinite) {
            lower[c] = 0;
            slots[c] = 1;
            sentinelSlot[c] = true; // the whole coordinate is the non-finite index
        } else {
            const int64_t a = snappedFloor((extent.finiteMin - m) / eps, 10);
            const int64_t b = snappedFloor((extent.finiteMax - m) / eps, 10);
            if (a == kNoIndex || b == kNoIndex) {
                return countWide(eps, scratch);
            }
            lower[c] = std::min(a, b);
            const uint64_t span = static_cast<uint64_t>(std::max(a, b)) - static_cast<uint64_t>(lower[c]);
            if (span >= (uint64_t{1} << 62)) {
                return countWide(eps, scratch);
            }
            sentinelSlot[c] = extent.anyInfinite;
            slots[c] = span + 1 + (extent.anyInfinite ? 1 : 0);
        }
        if (__builtin_mul_overflow(keySpace, slots[c], &keySpace) || keySpace > (uint64_t{1} << 63)) {
            return countWide(eps, scratch);
        }
    }
    return countPacked(eps, scratch, lower, slots, sentinelSlot);
}

int64_t PointSet::countPacked(double eps, CountScratch& scratch, const std::vector<int64_t>& lower,
                              const std::vector<uint64_t>& slots, const std::vector<bool>& sentinelSlot) const {
    const size_t n = rows.size();
    const size_t d = columnCount;
    uint64_t keySpace = 1;
    for (uint64_t s : slots) {
        keySpace *= s;
    }

    const bool multiply = reciprocalIsExact(eps);
    const double inverse = multiply ? 1.0 / eps : 0.0;

    // Small key spaces get a bitmap; large ones a sorted key array.
    const bool useBitmap = keySpace <= uint64_t{64} * n + (uint64_t{1} << 16);
    uint64_t* bitmap = nullptr;
    uint64_t* keys = nullptr;
    if (useBitmap) {
        scratch.bits.assign(static_cast<size_t>((keySpace + 63) / 64), 0);
        bitmap = scratch.bits.data();
    } else {
        scratch.keys.resize(n);
        keys = scratch.keys.data();
    }

    std::vector<int64_t> sentinelIndex(d);
    for (size_t c = 0; c < d; ++c) {
        sentinelIndex[c] = sentinelSlot[c] ? static_cast<int64_t>(slots[c] - 1) : 0;
    }

    size_t out = 0;
    for (size_t b = 0; b < rows.blockCount(); ++b) {
        const double* data = rows.blockData(b);
        const size_t count = rows.blockRows(b);
        for (size_t r = 0; r < count; ++r) {
            const double* values = data + r * d;
            uint64_t key = 0;
            for (size_t c = 0; c < d; ++c) {
                const double diff = values[c] - minimum[c];
                const double q = multiply ? diff * inverse : diff / eps;
                const int64_t index = snapped10(q);
                const uint64_t slot = index == kNoIndex ? static_cast<uint64_t>(sentinelIndex[c])
                                                        : static_cast<uint64_t>(index - lower[c]);
                key = key * slots[c] + slot;
            }
            if (useBitmap) {
                bitmap[key >> 6] |= uint64_t{1} << (key & 63);
            } else {
                keys[out++] = key;
            }
        }
    }

    if (useBitmap) {
        int64_t total = 0;
        for (uint64_t word : scratch.bits) {
            total += std::popcount(word);
        }
        return total;
    }

    // LSD radix sort on the bits the key space needs, then count runs.
    const int keyBits = 64 - std::countl_zero(keySpace - 1);
    constexpr int kDigitBits = 11;
    constexpr size_t kBuckets = size_t{1} << kDigitBits;
    scratch.keysAux.resize(n);
    uint64_t* src = keys;
    uint64_t* dst = scratch.keysAux.data();
    std::vector<size_t> histogram(kBuckets);
    for (int shift = 0; shift < keyBits; shift += kDigitBits) {
        std::fill(histogram.begin(), histogram.end(), 0);
        for (size_t i = 0; i < n; ++i) {
            ++histogram[(src[i] >> shift) & (kBuckets - 1)];
        }
        size_t sum = 0;
        for (size_t& h : histogram) {
            const size_t c = h;
            h = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i) {
            dst[histogram[(src[i] >> shift) & (kBuckets - 1)]++] = src[i];
        }
        std::swap(src, dst);
    }
    int64_t total = 1;
    for (size_t i = 1; i < n; ++i) {
        total += src[i] != src[i - 1] ? 1 : 0;
    }
    return total;
}

int64_t PointSet::countWide(double eps, CountScratch& scratch) const {
    const size_t n = rows.size();
    const size_t d = columnCount;
    if (n > std::numeric_limits<uint32_t>::max()) {
        throw std::bad_alloc();
    }
    scratch.wideKeys.resize(n * d);
    int64_t* keys = scratch.wideKeys.data();
    for (size_t i = 0; i < n; ++i) {
        const double* values = rows.row(i);
        for (size_t c = 0; c < d; ++c) {
            keys[i * d + c] = snappedFloor((values[c] - minimum[c]) / eps, 10);
        }
    }
    scratch.order.resize(n);
    for (size_t i = 0; i < n; ++i) {
        scratch.order[i] = static_cast<uint32_t>(i);
    }
    const auto less = [keys, d](uint32_t a, uint32_t b) {
        return std::lexicographical_compare(keys + size_t{a} * d, keys + size_t{a} * d + d, keys + size_t{b} * d,
                                            keys + size_t{b} * d + d);
    };
    std::sort(scratch.order.begin(), scratch.order.end(), less);
    int64_t total = 1;
    for (size_t i = 1; i < n; ++i) {
        const int64_t* prev = keys + size_t{scratch.order[i - 1]} * d;
        const int64_t* cur = keys + size_t{scratch.order[i]} * d;
        total += std::equal(prev, prev + d, cur) ? 0 : 1;
    }
    return total;
}

// ---- the fit --------------------------------------------------------------

double PointSet::dimension() const {
    const size_t n = negLogEpsilonSeries.size();
    if (n == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double sxy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = negLogEpsilonSeries[i];
        const double y = logBoxCountSeries[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double count = static_cast<double>(n);
    return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

} // namespace engine
