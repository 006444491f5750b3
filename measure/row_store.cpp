// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/row_store.h>

#include <platform/huge_pages.h>
#include <platform/run_both.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace measure {
namespace {

// A full block is one huge page of doubles: a large point set then takes one page fault
// per block instead of one per 4 KiB.
constexpr size_t kBlockDoubles = platform::kHugePage / sizeof(double);
constexpr size_t kFirstBlockRows = 64;

} // namespace

RowStore::RowStore(size_t columns) : m_columns(columns == 0 ? 1 : columns) {}

void RowStore::FreeBlock::operator()(double* p) const {
    std::free(p);
}

double* RowStore::addBlock() {
    return addBlock(true);
}

double* RowStore::addBlock(bool prefault) {
    const size_t largest = std::max<size_t>(1, kBlockDoubles / m_columns);
    const size_t capacity = m_blocks.empty() ? std::min(largest, kFirstBlockRows)
                                             : std::min(largest, m_blocks.back().capacity * 2);
    Block block;
    // A full block takes a whole huge page even where rows do not fill it exactly.
    const size_t rowBytes = capacity * m_columns * sizeof(double);
    const size_t bytes = capacity == largest ? std::max(rowBytes, platform::kHugePage) : rowBytes;
    // Every row of the block gets written: its pages are faulted in with one request rather
    // than one fault per page, which costs far more on some virtual machines.
    block.data.reset(static_cast<double*>(platform::allocateLarge(bytes, prefault)));
    block.capacity = capacity;
    block.first = m_size;
    m_blocks.push_back(std::move(block));
    return m_blocks.back().data.get();
}

void RowStore::append(const double* values) {
    std::memcpy(nextRow(), values, m_columns * sizeof(double));
    commitRow();
}

void RowStore::appendRows(const double* values, size_t count) {
    // Room first, then the copy in two halves at once: for a large append most of the time
    // goes to the kernel clearing fresh pages, which two threads share.
    const size_t first = m_size;
    growBy(count);
    constexpr size_t kTwoThreadsFrom = size_t{1} << 20; // bytes
    const size_t half = count / 2;
    platform::runBoth(
        count * m_columns * sizeof(double) >= kTwoThreadsFrom,
        [&] { writeRows(first + half, values + half * m_columns, count - half); },
        [&] { writeRows(first, values, half); });
}

// Adds count rows, unwritten: the last block's free rows, then new blocks whose pages are
// left for the writer to fault in.
void RowStore::growBy(size_t count) {
    while (count != 0) {
        if (m_blocks.empty() || m_blocks.back().rows == m_blocks.back().capacity) {
            addBlock(false);
        }
        Block& block = m_blocks.back();
        const size_t rows = std::min(count, block.capacity - block.rows);
        block.rows += rows;
        m_size += rows;
        count -= rows;
    }
}

// Copies count rows to rows [first, first + count), which exist.
void RowStore::writeRows(size_t first, const double* values, size_t count) {
    if (count == 0) {
        return;
    }
    auto block = std::upper_bound(m_blocks.begin(), m_blocks.end(), first,
                                  [](size_t i, const Block& b) { return i < b.first; }) -
                 1;
    while (count != 0) {
        const size_t offset = first - block->first;
        const size_t rows = std::min(count, block->rows - offset);
        double* target = block->data.get() + offset * m_columns;
        const size_t bytes = rows * m_columns * sizeof(double);
        platform::prefaultForWriting(target, bytes);
        std::memcpy(target, values, bytes);
        values += rows * m_columns;
        first += rows;
        count -= rows;
        ++block;
    }
}

const double* RowStore::row(size_t index) const {
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), index,
                                        [](size_t i, const Block& block) { return i < block.first; });
    const Block& block = *(after - 1);
    return block.data.get() + (index - block.first) * m_columns;
}

} // namespace measure
