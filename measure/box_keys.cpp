// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/box_keys.h>

#include <measure/snap.h>

#include <platform/huge_pages.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace measure {
namespace {

// A bucket's piece, in the byte order of the machine that made it (every process of one
// count runs the same build): the side count S, then S box counts, then S byte lengths,
// then each side's boxes in turn. A side of one-key boxes holds its keys ascending, each as
// the LEB128 varint of its difference to the last (the first to 0); a side of whole keys
// holds each box's indices as raw 64-bit words, ascending as tuples.
constexpr size_t kWord = sizeof(uint64_t);

// Working memory kept from one share or bucket to the next on the same thread: a worker
// counts share after share of the same size, and fresh memory for each would cost its page
// faults every time.
struct Scratch {
    platform::LargeBuffer<double> quotients;
    platform::LargeBuffer<uint64_t> keys;
    platform::LargeBuffer<uint64_t> aux;
    platform::LargeBuffer<int64_t> tuples;
};

Scratch& scratch() {
    thread_local Scratch buffers;
    return buffers;
}

// Fibonacci hashing: multiplying by 2^64 / golden ratio spreads neighbouring boxes over the
// buckets, which keys taken modulo the bucket count would not.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;

// The top 32 bits of the hash scaled to the bucket count (a multiplication, not a division).
uint32_t bucketOfHash(uint64_t hash, uint32_t buckets) {
    return static_cast<uint32_t>((((hash * kHashMultiplier) >> 32) * buckets) >> 32);
}

// The counter's whole key of a quotient: its snapped floor as a double, in an integer of the
// same order; infinite and NaN quotients share kNoIndex (see PointCounter).
int64_t wholeIndexKey(double q) {
    if (!std::isfinite(q)) {
        return kNoIndex;
    }
    double floored = exactSnappedFloor(q);
    floored += 0.0; // -0.0 becomes 0.0: one box, one key
    const auto bits = std::bit_cast<int64_t>(floored);
    return bits >= 0 ? bits : bits ^ std::numeric_limits<int64_t>::max();
}

uint64_t keySpace(const std::vector<uint64_t>& radices) {
    uint64_t space = 1;
    for (const uint64_t r : radices) {
        if (r == 0 || __builtin_mul_overflow(space, r, &space) || space > (uint64_t{1} << 63)) {
            throw BoxKeyError("box keys: the radices of a side must be positive, with a product below 2^63");
        }
    }
    return space;
}

void checkPlan(const BoxKeyPlan& plan, size_t columns) {
    if (plan.origin.size() != columns) {
        throw BoxKeyError("box keys: the origin has " + std::to_string(plan.origin.size()) +
                          " values, the points " + std::to_string(columns) + " coordinates");
    }
    if (plan.radices.size() != plan.sides.size()) {
        throw BoxKeyError("box keys: one list of radices per side");
    }
    if (plan.buckets < 1 || plan.buckets > 65536) {
        throw BoxKeyError("box keys: the buckets must be from 1 to 65536");
    }
    for (size_t s = 0; s < plan.sides.size(); ++s) {
        if (!(plan.sides[s] > 0.0) || (std::isinf(plan.sides[s]) && s + 1 != plan.sides.size())) {
            throw BoxKeyError("box keys: the sides must be positive, finite but for the last");
        }
        if (!plan.radices[s].empty()) {
            if (plan.radices[s].size() != columns) {
                throw BoxKeyError("box keys: the radices of a side need one value per coordinate");
            }
            keySpace(plan.radices[s]);
        }
    }
    for (const double o : plan.origin) {
        if (!std::isfinite(o)) {
            throw BoxKeyError("box keys: the origin must be finite");
        }
    }
}

// The power of two 1 / (side / finer) when side is finer times it exactly and its inverse is
// a normal double; else 0. Then fl(d / side) = fl(d / finer) * that power for every d (both
// roundings scale by it), except where the product falls below the normal range: there both
// quotients are below 2^-1022 and snap to index 0.
double exactRatio(double finer, double side) {
    if (!std::isfinite(side) || !std::isfinite(finer)) {
        return 0.0;
    }
    const double up = side / finer;
    int exponent = 0;
    if (std::frexp(up, &exponent) != 0.5 || finer * up != side) {
        return 0.0;
    }
    const double down = 1.0 / up;
    return std::isnormal(down) ? down : 0.0;
}

// The most bytes a 64-bit varint takes.
constexpr size_t kMaxVarint = 10;

uint8_t* putVarint(uint8_t* out, uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<uint8_t>(value);
    return out;
}

// What one bucket gathers from a share, side after side: data[0, used) holds its bytes.
struct BucketWriter {
    std::vector<uint8_t> data;
    size_t used = 0;
    std::vector<uint64_t> counts, bytes;
    uint64_t last = 0;
    size_t sideStart = 0;

    void startSide() {
        last = 0;
        sideStart = used;
    }
    uint8_t* room(size_t size) {
        if (data.size() - used < size) {
            data.resize(std::max(data.size() * 2, used + size + 4096));
        }
        return data.data() + used;
    }
    void putKey(uint64_t key) {
        used = static_cast<size_t>(putVarint(room(kMaxVarint), key - last) - data.data());
        last = key;
    }
    std::vector<uint8_t> piece() const {
        const size_t sides = counts.size();
        std::vector<uint8_t> out((1 + 2 * sides) * kWord + used);
        const uint64_t s = sides;
        std::memcpy(out.data(), &s, kWord);
        std::memcpy(out.data() + kWord, counts.data(), sides * kWord);
        std::memcpy(out.data() + (1 + sides) * kWord, bytes.data(), sides * kWord);
        if (used != 0) {
            std::memcpy(out.data() + (1 + 2 * sides) * kWord, data.data(), used);
        }
        return out;
    }
};

// LSD radix sort of n keys below 2^keyBits, 11 bits a digit; returns where the sorted keys
// are (keys or aux).
uint64_t* radixSort(uint64_t* keys, uint64_t* aux, size_t n, int keyBits) {
    constexpr int kDigitBits = 11;
    constexpr size_t kDigits = size_t{1} << kDigitBits;
    const int digits = std::max(1, (keyBits + kDigitBits - 1) / kDigitBits);
    std::vector<size_t> histogram(static_cast<size_t>(digits) * kDigits, 0);
    for (size_t i = 0; i < n; ++i) {
        for (int d = 0; d < digits; ++d) {
            ++histogram[static_cast<size_t>(d) * kDigits + ((keys[i] >> (d * kDigitBits)) & (kDigits - 1))];
        }
    }
    uint64_t* src = keys;
    uint64_t* dst = aux;
    for (int d = 0; d < digits; ++d) {
        size_t* counts = histogram.data() + static_cast<size_t>(d) * kDigits;
        // A digit every key shares moves nothing.
        if (std::find(counts, counts + kDigits, n) != counts + kDigits) {
            continue;
        }
        size_t sum = 0;
        for (size_t b = 0; b < kDigits; ++b) {
            const size_t c = counts[b];
            counts[b] = sum;
            sum += c;
        }
        const int shift = d * kDigitBits;
        for (size_t i = 0; i < n; ++i) {
            dst[counts[(src[i] >> shift) & (kDigits - 1)]++] = src[i];
        }
        std::swap(src, dst);
    }
    return src;
}

int bitsFor(uint64_t space) {
    return space <= 1 ? 1 : 64 - std::countl_zero(space - 1);
}

// Above this many possible keys per key a bitmap costs more than sorting (as the counter
// chooses).
constexpr uint64_t kBitmapKeysPerKey = 64;
constexpr uint64_t kSmallKeySpace = uint64_t{1} << 16;

bool useBitmap(uint64_t space, size_t keys) {
    return space <= kBitmapKeysPerKey * keys + kSmallKeySpace;
}

// The distinct keys of keys[0, n) below space, ascending, each handed to emit.
template <typename Emit>
void distinctKeys(uint64_t* keys, size_t n, uint64_t space, platform::LargeBuffer<uint64_t>& aux,
                  Emit&& emit) {
    if (useBitmap(space, n)) {
        const size_t words = static_cast<size_t>((space + 63) / 64);
        uint64_t* bits = aux.reserve(words);
        std::memset(bits, 0, words * kWord);
        for (size_t i = 0; i < n; ++i) {
            bits[keys[i] >> 6] |= uint64_t{1} << (keys[i] & 63);
        }
        for (size_t w = 0; w < words; ++w) {
            for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
                emit(uint64_t{w} * 64 + static_cast<uint64_t>(std::countr_zero(word)));
            }
        }
        return;
    }
    const uint64_t* sorted = radixSort(keys, aux.reserve(n), n, bitsFor(space));
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || sorted[i] != sorted[i - 1]) {
            emit(sorted[i]);
        }
    }
}

// Every point's quotients at one side, row after row: divided out, or the finer side's
// scaled by ratio (see exactRatio).
void takeQuotients(const PointTable& points, const std::vector<double>& origin, double side, double ratio,
                   double* q) {
    const size_t d = points.columns();
    const size_t n = points.rows();
    if (ratio != 0.0) {
        for (size_t i = 0; i < n * d; ++i) {
            q[i] *= ratio;
        }
        return;
    }
    double* out = q;
    for (const PointTable::Block& block : points.blocks()) {
        const double* v = block.values;
        for (size_t r = 0; r < block.rows; ++r) {
            for (size_t c = 0; c < d; ++c) {
                *out++ = (*v++ - origin[c]) / side;
            }
        }
    }
}

[[noreturn]] void outsideGrid() {
    throw BoxKeyError("box keys: a point lies outside the grid of the plan (below its origin or past its "
                      "top box): were the points changed between the passes?");
}

// One-key boxes of every point: the mixed-radix key of its indices. With Scale the
// quotients are the finer side's, first scaled by ratio in place (see exactRatio).
template <size_t Columns, bool Scale>
void packKeys(double* q, size_t n, size_t columns, double ratio, const std::vector<uint64_t>& radices,
              uint64_t* keys) {
    const size_t d = Columns == 0 ? columns : Columns;
    bool outside = false;
    for (size_t i = 0; i < n; ++i, q += d) {
        uint64_t key = 0;
        for (size_t c = 0; c < d; ++c) {
            if constexpr (Scale) {
                q[c] *= ratio;
            }
            const int64_t index = snappedFloor(q[c], 10);
            outside |= index < 0 || static_cast<uint64_t>(index) >= radices[c];
            key = key * radices[c] + static_cast<uint64_t>(index);
        }
        keys[i] = key;
    }
    if (outside) {
        outsideGrid();
    }
}

template <bool Scale>
void packKeysFor(double* q, size_t n, size_t columns, double ratio, const std::vector<uint64_t>& radices,
                 uint64_t* keys) {
    switch (columns) {
    case 2:
        packKeys<2, Scale>(q, n, columns, ratio, radices, keys);
        break;
    case 3:
        packKeys<3, Scale>(q, n, columns, ratio, radices, keys);
        break;
    default:
        packKeys<0, Scale>(q, n, columns, ratio, radices, keys);
        break;
    }
}

uint64_t tupleHash(const int64_t* tuple, size_t d) {
    uint64_t hash = 0;
    for (size_t c = 0; c < d; ++c) {
        hash = (hash ^ static_cast<uint64_t>(tuple[c])) * kHashMultiplier;
    }
    return hash;
}

// The distinct tuples of d words among rows[0, n), ascending, each handed to emit.
template <typename Emit> void distinctTuples(const int64_t* rows, size_t n, size_t d, Emit&& emit) {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) {
        order[i] = i;
    }
    const auto less = [rows, d](size_t a, size_t b) {
        return std::lexicographical_compare(rows + a * d, rows + a * d + d, rows + b * d, rows + b * d + d);
    };
    std::sort(order.begin(), order.end(), less);
    for (size_t i = 0; i < n; ++i) {
        const int64_t* row = rows + order[i] * d;
        if (i == 0 || !std::equal(row, row + d, rows + order[i - 1] * d)) {
            emit(row);
        }
    }
}

// A piece read back: per side its box count and its bytes.
struct PieceView {
    std::vector<uint64_t> counts;
    std::vector<std::span<const uint8_t>> sides;
};

[[noreturn]] void badPiece(const std::string& why) {
    throw BoxKeyError("box keys: not a bucket's piece of this count (" + why + ")");
}

PieceView readPiece(std::span<const uint8_t> piece, size_t sides, size_t columns,
                    const std::vector<std::vector<uint64_t>>& radices) {
    if (piece.size() < kWord) {
        badPiece("too short");
    }
    uint64_t count = 0;
    std::memcpy(&count, piece.data(), kWord);
    if (count != sides || piece.size() < (1 + 2 * count) * kWord) {
        badPiece("another number of sides");
    }
    PieceView view;
    view.counts.resize(sides);
    std::vector<uint64_t> bytes(sides);
    std::memcpy(view.counts.data(), piece.data() + kWord, sides * kWord);
    std::memcpy(bytes.data(), piece.data() + (1 + sides) * kWord, sides * kWord);
    size_t at = (1 + 2 * sides) * kWord;
    for (size_t s = 0; s < sides; ++s) {
        if (bytes[s] > piece.size() - at) {
            badPiece("its sides run past its end");
        }
        const auto length = static_cast<size_t>(bytes[s]);
        // A box takes at least a byte, a whole key columns words.
        const uint64_t perBox = radices[s].empty() ? columns * kWord : 1;
        if (view.counts[s] > length / perBox || (radices[s].empty() && view.counts[s] * perBox != length) ||
            (view.counts[s] == 0) != (length == 0)) {
            badPiece("box counts that do not fit its bytes");
        }
        view.sides.push_back(piece.subspan(at, length));
        at += length;
    }
    if (at != piece.size()) {
        badPiece("bytes past its sides");
    }
    return view;
}

// Appends the keys of one side of a piece to out, checking that they ascend below space.
void decodeKeys(std::span<const uint8_t> bytes, uint64_t count, uint64_t space, uint64_t* out) {
    size_t at = 0;
    uint64_t key = 0;
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t delta = 0;
        for (int shift = 0;; shift += 7) {
            if (at == bytes.size() || shift > 63) {
                badPiece("a key runs past its side");
            }
            const uint8_t byte = bytes[at++];
            delta |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        if ((k != 0 && delta == 0) || delta >= space - key) {
            badPiece("keys that do not ascend within the grid");
        }
        key += delta;
        out[k] = key;
    }
    if (at != bytes.size()) {
        badPiece("bytes past its keys");
    }
}

// One side of a piece read key by key: the current key while there is one.
class KeyCursor {
  public:
    KeyCursor(std::span<const uint8_t> bytes, uint64_t count, uint64_t space)
        : m_at(bytes.data()), m_end(bytes.data() + bytes.size()), m_left(count), m_space(space) {
        next();
    }
    bool has() const { return m_has; }
    uint64_t key() const { return m_key; }

    void next() {
        if (m_left == 0) {
            if (m_at != m_end) {
                badPiece("bytes past its keys");
            }
            m_has = false;
            return;
        }
        uint64_t delta = 0;
        for (int shift = 0;; shift += 7) {
            if (m_at == m_end || shift > 63) {
                badPiece("a key runs past its side");
            }
            const uint8_t byte = *m_at++;
            delta |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        const uint64_t from = m_has ? m_key : 0;
        if ((m_has && delta == 0) || delta >= m_space - from) {
            badPiece("keys that do not ascend within the grid");
        }
        m_key = from + delta;
        m_has = true;
        --m_left;
    }

  private:
    const uint8_t* m_at;
    const uint8_t* m_end;
    uint64_t m_left;
    uint64_t m_space;
    uint64_t m_key = 0;
    bool m_has = false;
};

// Bits of the key range counted at once when a bucket's keys are merged by ranges: 32 KiB
// of bitmap, which stays in the nearest caches.
constexpr uint64_t kRangeBits = uint64_t{1} << 18;
constexpr uint64_t kRangeKeysPerKey = 256;

// The distinct keys over the pieces' sorted keys of one side, range after range of the key
// space: every piece's keys of a range go into a small bitmap, read straight from the
// pieces without sorting, where random bits of one bitmap of the whole space would miss
// the caches. For a key space of few bits per key.
int64_t countByRanges(std::vector<KeyCursor>& cursors, uint64_t space, platform::LargeBuffer<uint64_t>& aux) {
    uint64_t* bits = aux.reserve(kRangeBits / 64);
    int64_t count = 0;
    for (uint64_t low = 0; low < space; low += kRangeBits) {
        const uint64_t high = space - low > kRangeBits ? low + kRangeBits : space;
        const size_t words = static_cast<size_t>((high - low + 63) / 64);
        std::memset(bits, 0, words * kWord);
        for (KeyCursor& c : cursors) {
            for (; c.has() && c.key() < high; c.next()) {
                const uint64_t at = c.key() - low;
                bits[at >> 6] |= uint64_t{1} << (at & 63);
            }
        }
        for (size_t w = 0; w < words; ++w) {
            count += std::popcount(bits[w]);
        }
    }
    return count;
}

} // namespace

PointBounds pointBounds(const PointTable& points) {
    const size_t d = points.columns();
    PointBounds bounds;
    bool first = true;
    for (const PointTable::Block& block : points.blocks()) {
        const double* v = block.values;
        if (first && block.rows != 0) {
            bounds.least.assign(v, v + d);
            bounds.greatest.assign(v, v + d);
            first = false;
        }
        for (size_t r = 0; r < block.rows; ++r, v += d) {
            for (size_t c = 0; c < d; ++c) {
                bounds.least[c] = std::min(bounds.least[c], v[c]);
                bounds.greatest[c] = std::max(bounds.greatest[c], v[c]);
                // A NaN makes no comparison true, so it is looked for apart.
                bounds.finite &= v[c] - v[c] == 0.0;
            }
        }
    }
    return bounds;
}

namespace {

// One side's one-key boxes: packed from the quotients (scaled by ratio from the finer side's
// when it is not 0), their distinct keys written to their buckets.
void bucketPackedSide(double* quotients, size_t n, size_t d, double ratio, const BoxKeyPlan& plan, size_t s,
                      Scratch& buffers, std::vector<BucketWriter>& writers) {
    const auto buckets = static_cast<uint32_t>(writers.size());
    uint64_t* keys = buffers.keys.reserve(n);
    if (ratio != 0.0) {
        packKeysFor<true>(quotients, n, d, ratio, plan.radices[s], keys);
    } else {
        packKeysFor<false>(quotients, n, d, ratio, plan.radices[s], keys);
    }
    distinctKeys(keys, n, keySpace(plan.radices[s]), buffers.aux, [&](uint64_t key) {
        BucketWriter& w = writers[bucketOfHash(key, buckets)];
        w.putKey(key);
        ++w.counts[s];
    });
}

// One side's boxes as whole rows of indices, their distinct rows written to their buckets.
void bucketTupleSide(const double* quotients, size_t n, size_t d, size_t s, Scratch& buffers,
                     std::vector<BucketWriter>& writers) {
    const auto buckets = static_cast<uint32_t>(writers.size());
    int64_t* tuples = buffers.tuples.reserve(n * d);
    for (size_t i = 0; i < n * d; ++i) {
        if (quotients[i] < 0.0) {
            outsideGrid();
        }
        tuples[i] = wholeIndexKey(quotients[i]);
    }
    distinctTuples(tuples, n, d, [&](const int64_t* row) {
        BucketWriter& w = writers[bucketOfHash(tupleHash(row, d), buckets)];
        std::memcpy(w.room(d * kWord), row, d * kWord);
        w.used += d * kWord;
        ++w.counts[s];
    });
}

} // namespace

std::vector<std::vector<uint8_t>> bucketBoxKeys(const PointTable& points, const BoxKeyPlan& plan) {
    const size_t d = points.columns();
    const size_t n = points.rows();
    checkPlan(plan, d);
    const auto buckets = static_cast<uint32_t>(plan.buckets);
    std::vector<BucketWriter> writers(buckets);
    const size_t sides = plan.sides.size();
    for (BucketWriter& w : writers) {
        w.counts.assign(sides, 0);
        w.bytes.assign(sides, 0);
    }
    if (n > std::numeric_limits<size_t>::max() / (d * kWord)) {
        throw std::bad_alloc();
    }
    Scratch& buffers = scratch();
    double* quotients = buffers.quotients.reserve(n * d);
    for (size_t s = 0; s < sides; ++s) {
        const double side = plan.sides[s];
        const double ratio = s == 0 ? 0.0 : exactRatio(plan.sides[s - 1], side);
        const bool packed = !plan.radices[s].empty();
        // One-key boxes scale the finer quotients as they key them.
        if (ratio == 0.0 || !packed) {
            takeQuotients(points, plan.origin, side, ratio, quotients);
        }
        for (BucketWriter& w : writers) {
            w.startSide();
        }
        if (packed) {
            bucketPackedSide(quotients, n, d, ratio, plan, s, buffers, writers);
        } else {
            bucketTupleSide(quotients, n, d, s, buffers, writers);
        }
        for (BucketWriter& w : writers) {
            w.bytes[s] = w.used - w.sideStart;
        }
    }
    std::vector<std::vector<uint8_t>> pieces;
    pieces.reserve(buckets);
    for (BucketWriter& w : writers) {
        pieces.push_back(w.piece());
        w.data = {};
    }
    return pieces;
}

std::vector<int64_t> countBucketBoxes(std::span<const std::span<const uint8_t>> pieces,
                                      const BoxKeyPlan& plan, size_t columns) {
    if (columns == 0) {
        throw BoxKeyError("box keys: no coordinates");
    }
    const size_t sides = plan.sides.size();
    if (plan.radices.size() != sides) {
        throw BoxKeyError("box keys: one list of radices per side");
    }
    std::vector<PieceView> views;
    views.reserve(pieces.size());
    for (const std::span<const uint8_t> piece : pieces) {
        views.push_back(readPiece(piece, sides, columns, plan.radices));
    }
    std::vector<int64_t> counts(sides, 0);
    Scratch& buffers = scratch();
    for (size_t s = 0; s < sides; ++s) {
        uint64_t total = 0;
        for (const PieceView& v : views) {
            total += v.counts[s];
        }
        if (total == 0) {
            continue;
        }
        const auto n = static_cast<size_t>(total);
        if (plan.radices[s].empty()) {
            int64_t* rows = buffers.tuples.reserve(n * columns);
            size_t at = 0;
            for (const PieceView& v : views) {
                std::memcpy(rows + at, v.sides[s].data(), v.sides[s].size());
                at += v.sides[s].size() / kWord;
            }
            distinctTuples(rows, n, columns, [&](const int64_t*) { ++counts[s]; });
            continue;
        }
        const uint64_t space = keySpace(plan.radices[s]);
        // Clearing and reading a word of the small bitmap costs a fraction of placing a key
        // in a sort: up to kRangeKeysPerKey possible keys a key, ranges are faster.
        if (space <= kRangeKeysPerKey * total + kSmallKeySpace) {
            std::vector<KeyCursor> cursors;
            cursors.reserve(views.size());
            for (const PieceView& v : views) {
                cursors.emplace_back(v.sides[s], v.counts[s], space);
            }
            counts[s] = countByRanges(cursors, space, buffers.aux);
            continue;
        }
        uint64_t* keys = buffers.keys.reserve(n);
        size_t at = 0;
        for (const PieceView& v : views) {
            decodeKeys(v.sides[s], v.counts[s], space, keys + at);
            at += static_cast<size_t>(v.counts[s]);
        }
        distinctKeys(keys, n, space, buffers.aux, [&](uint64_t) { ++counts[s]; });
    }
    return counts;
}

} // namespace measure
