#include "point_set.h"

#include "value_rule.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <thread>

namespace engine {
namespace {

constexpr int64_t kNoIndex = std::numeric_limits<int64_t>::min();
constexpr size_t kBlockDoubles = size_t{1} << 18; // 2 MiB blocks
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kReadChunk = size_t{1} << 22; // 4 MiB reads
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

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

RowStore::RowStore(size_t columns) : m_columns(columns == 0 ? 1 : columns) {}

void RowStore::FreeDeleter::operator()(double* p) const {
    std::free(p);
}

namespace {

// Full-size blocks are aligned to 2 MiB and marked for transparent huge pages, so a large
// point set takes one page fault per block instead of one per 4 KiB.
double* allocateBlock(size_t doubles) {
    const size_t bytes = doubles * sizeof(double);
    void* p = nullptr;
    if (bytes >= kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
#if defined(MADV_HUGEPAGE)
        if (p != nullptr) {
            ::madvise(p, rounded, MADV_HUGEPAGE);
        }
#endif
    } else {
        p = std::malloc(bytes);
    }
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<double*>(p);
}

} // namespace

double* RowStore::addBlock() {
    const size_t largest = std::max<size_t>(1, kBlockDoubles / m_columns);
    const size_t capacity =
        m_blocks.empty() ? std::min<size_t>(largest, 64) : std::min(largest, m_blocks.back().capacity * 2);
    Block block;
    block.data.reset(allocateBlock(capacity * m_columns));
    block.capacity = capacity;
    block.first = m_size;
    m_blocks.push_back(std::move(block));
    return m_blocks.back().data.get();
}

void RowStore::append(const double* values) {
    std::memcpy(nextRow(), values, m_columns * sizeof(double));
    commitRow();
}

const double* RowStore::row(size_t index) const {
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), index,
                                        [](size_t i, const Block& block) { return i < block.first; });
    const Block& block = *(after - 1);
    return block.data.get() + (index - block.first) * m_columns;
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

namespace {

inline bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Reads one field that starts at p, in text where an LF comes before the end.
// Plain decimals of up to 15 digits, the usual field, are read in place: such a digit
// string is an exact double, and so is a power of ten up to 10^15, so one division gives
// the correctly rounded value. Anything else goes through the value rule. Returns the TAB
// or LF that ends the field.
inline const char* readField(const char* p, double& value) {
    const char* q = p;
    const bool negative = *q == '-';
    q += negative ? 1 : 0;
    const char* const digitsStart = q;
    uint64_t digits = 0; // wraps for long digit strings, which take the slow path
    while (isDigit(*q)) {
        digits = digits * 10 + static_cast<uint64_t>(*q - '0');
        ++q;
    }
    const auto wholeDigits = static_cast<size_t>(q - digitsStart);
    if ((*q == '\t' || *q == '\n') && wholeDigits - 1 < 15) {
        value = negative ? -static_cast<double>(digits) : static_cast<double>(digits);
        return q;
    }
    if (*q == '.' || *q == ',') {
        const char* const fractionStart = ++q;
        while (isDigit(*q)) {
            digits = digits * 10 + static_cast<uint64_t>(*q - '0');
            ++q;
        }
        const auto fractionDigits = static_cast<size_t>(q - fractionStart);
        if ((*q == '\t' || *q == '\n') && wholeDigits + fractionDigits - 1 < 15) {
            const double magnitude = static_cast<double>(digits) / kPowersOfTen[fractionDigits];
            value = negative ? -magnitude : magnitude;
            return q;
        }
    }
    while (*q != '\t' && *q != '\n') {
        ++q;
    }
    value = readValue(std::string_view(p, static_cast<size_t>(q - p)));
    return q;
}

// Rows read into a growing array, for lines parsed away from the store.
class ValueSink {
  public:
    explicit ValueSink(size_t columns) : m_columns(columns) {}
    /// Empties the array, keeping its memory for the next chunk.
    void reset(size_t columns) {
        m_columns = columns;
        m_used = 0;
    }
    double* nextRow() {
        if (m_values.size() < m_used + m_columns) {
            m_values.resize(std::max(m_values.size() * 2, m_used + m_columns * 1024));
        }
        return m_values.data() + m_used;
    }
    void commitRow() { m_used += m_columns; }
    size_t rows() const { return m_used / m_columns; }
    const double* row(size_t i) const { return m_values.data() + i * m_columns; }

  private:
    size_t m_columns;
    size_t m_used = 0;
    std::vector<double> m_values;
};

// Parses the lines in [begin, limit), which ends with an LF, and keeps the rows with
// exactly `columns` fields in sink.
template <class Sink> void parseRows(const char* begin, const char* limit, size_t columns, Sink& sink) {
    const char* p = begin;
    double* slot = sink.nextRow();
    size_t fieldCount = 0;
    while (p < limit) {
        double value = 0.0;
        const char* end = readField(p, value);
        if (fieldCount < columns) {
            slot[fieldCount] = value;
        }
        ++fieldCount;
        p = end + 1;
        if (*end == '\n') {
            if (fieldCount == columns) {
                sink.commitRow();
                slot = sink.nextRow();
            }
            fieldCount = 0;
        }
    }
}

} // namespace

void PointSet::read(std::istream& in) {
    // The buffer holds whole lines from its front; an unfinished line moves to the front
    // before the next read. One spare byte past the data takes the LF that ends the input.
    // It starts small for small files and grows to kReadChunk as data keeps coming.
    size_t capacity = size_t{1} << 16;
    auto storage = std::make_unique_for_overwrite<char[]>(capacity + 1);
    char* buffer = storage.get();
    const auto grow = [&](size_t carried) {
        auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2 + 1);
        std::memcpy(larger.get(), buffer, carried);
        storage = std::move(larger);
        buffer = storage.get();
        capacity *= 2;
    };

    // The first line fixes the column count.
    bool first = true;
    const auto readFirstLine = [&](const char* begin, const char* limit) -> const char* {
        const auto* lf =
            static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(limit - begin)));
        if (lf == nullptr) {
            return begin;
        }
        std::vector<double> values;
        for (const char* p = begin;;) {
            double value = 0.0;
            const char* end = readField(p, value);
            values.push_back(value);
            if (end == lf) {
                break;
            }
            p = end + 1;
        }
        first = false;
        columnCount = values.size();
        rows = RowStore(columnCount);
        rows.append(values.data());
        return lf + 1;
    };

    // Parses the whole lines of [begin, limit) and returns where the unfinished last line
    // starts. Large chunks are parsed in two halves at once: the second half into a side
    // array that joins the store after the first half.
    ValueSink side(1);
    const auto parseChunk = [&](const char* begin, const char* limit) -> const char* {
        const char* lastLf =
            static_cast<const char*>(memrchr(begin, '\n', static_cast<size_t>(limit - begin)));
        if (lastLf == nullptr) {
            return begin;
        }
        const char* const end = lastLf + 1;
        constexpr ptrdiff_t kSplitAbove = ptrdiff_t{1} << 20;
        const char* middle = begin + (end - begin) / 2;
        const auto* lf =
            static_cast<const char*>(std::memchr(middle, '\n', static_cast<size_t>(end - middle)));
        if (end - begin <= kSplitAbove || lf + 1 == end) {
            parseRows(begin, end, columnCount, rows);
            return end;
        }
        side.reset(columnCount);
        std::exception_ptr error;
        std::thread helper([&] {
            try {
                parseRows(lf + 1, end, columnCount, side);
            } catch (...) {
                error = std::current_exception();
            }
        });
        try {
            parseRows(begin, lf + 1, columnCount, rows);
        } catch (...) {
            helper.join();
            throw;
        }
        helper.join();
        if (error) {
            std::rethrow_exception(error);
        }
        for (size_t i = 0; i < side.rows(); ++i) {
            rows.append(side.row(i));
        }
        return end;
    };

    size_t carry = 0; // bytes of an unfinished line at the front of buffer
    bool filledBefore = false;
    for (;;) {
        // Grow for a line longer than the buffer, and for big files up to kReadChunk.
        if (carry == capacity || (filledBefore && capacity < kReadChunk)) {
            grow(carry);
        }
        in.read(buffer + carry, static_cast<std::streamsize>(capacity - carry));
        const auto got = static_cast<size_t>(in.gcount());
        const bool atEnd = got == 0 || !in;
        filledBefore = carry + got == capacity;
        size_t filled = carry + got;
        // Text after the last LF is one more line only when there is some.
        if (atEnd && filled != 0 && buffer[filled - 1] != '\n') {
            buffer[filled++] = '\n';
        }
        const char* rest = buffer;
        if (first) {
            rest = readFirstLine(buffer, buffer + filled);
        }
        if (!first) {
            rest = parseChunk(rest, buffer + filled);
        }
        carry = static_cast<size_t>(buffer + filled - rest);
        if (carry != 0 && rest != buffer) {
            std::memmove(buffer, rest, carry);
        }
        if (atEnd) {
            break;
        }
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
                              const std::vector<uint64_t>& slots,
                              const std::vector<bool>& sentinelSlot) const {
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

    std::vector<uint64_t> sentinelIndex(d);
    for (size_t c = 0; c < d; ++c) {
        sentinelIndex[c] = sentinelSlot[c] ? slots[c] - 1 : 0;
    }
    const double scale = multiply ? inverse : eps;
    const auto pack = [&]<size_t Columns>() {
        if (multiply) {
            packKeys<Columns, true>(scale, lower.data(), slots.data(), sentinelIndex.data(), bitmap, keys);
        } else {
            packKeys<Columns, false>(scale, lower.data(), slots.data(), sentinelIndex.data(), bitmap, keys);
        }
    };
    switch (d) {
    case 1:
        pack.operator()<1>();
        break;
    case 2:
        pack.operator()<2>();
        break;
    case 3:
        pack.operator()<3>();
        break;
    default:
        pack.operator()<0>();
        break;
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

// Computes every row's packed key at one side and sets its bit in bitmap, or stores it
// in keys when bitmap is null. Columns is the column count, or 0 for any count.
template <size_t Columns, bool Multiply>
void PointSet::packKeys(double scale, const int64_t* lower, const uint64_t* slots,
                        const uint64_t* sentinelIndex, uint64_t* bitmap, uint64_t* keys) const {
    const size_t d = Columns == 0 ? columnCount : Columns;
    const double* origin = minimum.data();
    size_t out = 0;
    for (size_t b = 0; b < rows.blockCount(); ++b) {
        const double* values = rows.blockData(b);
        const size_t count = rows.blockRows(b);
        for (size_t r = 0; r < count; ++r, values += d) {
            uint64_t key = 0;
            for (size_t c = 0; c < d; ++c) {
                const double diff = values[c] - origin[c];
                const double q = Multiply ? diff * scale : diff / scale;
                const int64_t index = snapped10(q);
                const uint64_t slot =
                    index == kNoIndex ? sentinelIndex[c] : static_cast<uint64_t>(index - lower[c]);
                key = key * slots[c] + slot;
            }
            if (bitmap != nullptr) {
                bitmap[key >> 6] |= uint64_t{1} << (key & 63);
            } else {
                keys[out++] = key;
            }
        }
    }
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
        return std::lexicographical_compare(keys + size_t{a} * d, keys + size_t{a} * d + d,
                                            keys + size_t{b} * d, keys + size_t{b} * d + d);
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
