// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The store of a point file's rows.

#include <cstddef>
#include <memory>
#include <vector>

namespace measure {

/// Rows of equal length stored in blocks of doubles: contiguous enough for fast scans,
/// and growing never copies what is already stored. Blocks start small and double up
/// to 2 MiB, so small sets stay small. Throws std::bad_alloc when memory runs out.
class RowStore {
  public:
    explicit RowStore(size_t columns = 1);

    void append(const double* values);
    /// Appends count rows stored one after another at values.
    void appendRows(const double* values, size_t count);
    /// Room for the next row, to be filled and then kept by commitRow (or left unused).
    double* nextRow() {
        if (!m_blocks.empty() && m_blocks.back().rows < m_blocks.back().capacity) {
            return m_blocks.back().data.get() + m_blocks.back().rows * m_columns;
        }
        return addBlock();
    }
    void commitRow() {
        ++m_blocks.back().rows;
        ++m_size;
    }
    size_t size() const { return m_size; }
    size_t columns() const { return m_columns; }
    /// Row by number; a binary search over the blocks.
    const double* row(size_t index) const;

    size_t blockCount() const { return m_blocks.size(); }
    /// Rows in block b and a pointer to the first of them.
    size_t blockRows(size_t b) const { return m_blocks[b].rows; }
    const double* blockData(size_t b) const { return m_blocks[b].data.get(); }

  private:
    double* addBlock();
    double* addBlock(bool prefault);
    void growBy(size_t count);
    void writeRows(size_t first, const double* values, size_t count);

    struct FreeBlock {
        void operator()(double* p) const;
    };
    struct Block {
        std::unique_ptr<double[], FreeBlock> data;
        size_t capacity = 0; // rows
        size_t rows = 0;
        size_t first = 0; // number of the block's first row
    };
    size_t m_columns;
    size_t m_size = 0;
    std::vector<Block> m_blocks;
};

} // namespace measure
