#include "engine/row_store.h"

#include "platform/huge_pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace engine {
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
    const size_t largest = std::max<size_t>(1, kBlockDoubles / m_columns);
    const size_t capacity = m_blocks.empty() ? std::min(largest, kFirstBlockRows)
                                             : std::min(largest, m_blocks.back().capacity * 2);
    Block block;
    // A full block takes a whole huge page even where rows do not fill it exactly.
    const size_t rowBytes = capacity * m_columns * sizeof(double);
    const size_t bytes = capacity == largest ? std::max(rowBytes, platform::kHugePage) : rowBytes;
    // Every row of the block gets written: a full block's pages are faulted in with one
    // request rather than one fault per page, which costs far more on some virtual machines.
    block.data.reset(static_cast<double*>(platform::allocateLarge(bytes, true)));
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
    while (count != 0) {
        double* room = nextRow();
        Block& block = m_blocks.back();
        const size_t rows = std::min(count, block.capacity - block.rows);
        std::memcpy(room, values, rows * m_columns * sizeof(double));
        block.rows += rows;
        m_size += rows;
        values += rows * m_columns;
        count -= rows;
    }
}

const double* RowStore::row(size_t index) const {
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), index,
                                        [](size_t i, const Block& block) { return i < block.first; });
    const Block& block = *(after - 1);
    return block.data.get() + (index - block.first) * m_columns;
}

} // namespace engine
