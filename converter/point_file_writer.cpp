// SPDX-License-Identifier: GPL-2.0-or-later
#include <converter/point_file_writer.h>

#include <platform/atomic_file.h>

#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace converter {

namespace {

// Lines are formatted into one large buffer and written in big blocks: a stream
// call per line would make 16 million points take seconds.
constexpr size_t kBufferSize = size_t{1} << 20;
// Room a line needs in the buffer: x (at most 11 characters), then the whole
// 16-byte suffix block, copied as a unit.
constexpr size_t kSuffixBlock = 16;
constexpr size_t kMaxLineBytes = 11 + kSuffixBlock;

/// Formats points as lines into a large buffer and writes it out block by block.
class LineWriter {
  public:
    explicit LineWriter(platform::AtomicFile& file)
        : m_file(file), m_buffer(kBufferSize), m_out(m_buffer.data()) {}

    /// Adds one line. Throws PointFileError when a write fails.
    void put(const PixelPoint& point) {
        char* const end = m_buffer.data() + m_buffer.size();
        if (static_cast<size_t>(end - m_out) < kMaxLineBytes) {
            flush();
        }
        // Points come row by row, so y repeats: its text (TAB, y, line feed) is made once
        // per row and copied, which halves the number conversions.
        if (!m_haveSuffix || point.y != m_suffixY) {
            m_suffix[0] = '\t';
            char* suffixEnd = std::to_chars(m_suffix + 1, m_suffix + kSuffixBlock, point.y).ptr;
            *suffixEnd++ = '\n';
            m_suffixLength = static_cast<size_t>(suffixEnd - m_suffix);
            m_suffixY = point.y;
            m_haveSuffix = true;
        }
        m_out = std::to_chars(m_out, end, point.x).ptr;
        std::memcpy(m_out, m_suffix, kSuffixBlock);
        m_out += m_suffixLength;
    }

    /// Writes out what the buffer holds. Throws PointFileError.
    void flush() {
        const size_t size = static_cast<size_t>(m_out - m_buffer.data());
        m_out = m_buffer.data();
        m_file.write(std::string_view(m_buffer.data(), size));
    }

  private:
    platform::AtomicFile& m_file;
    std::vector<char> m_buffer;
    char* m_out;
    char m_suffix[kSuffixBlock] = {};
    size_t m_suffixLength = 0;
    bool m_haveSuffix = false;
    int32_t m_suffixY = 0;
};

} // namespace

void WritePointFile(const std::string& path, const PointList& points) {
    platform::AtomicFile file(path);
    LineWriter writer(file);
    for (const PixelPoint& point : points) {
        writer.put(point);
    }
    writer.flush();
    file.commit();
}

struct PointFileStream::Impl {
    explicit Impl(const std::string& path)
        : file(path, platform::AtomicFile::InPlace::Refuse), writer(file) {}
    platform::AtomicFile file;
    LineWriter writer;
};

PointFileStream::PointFileStream(const std::string& path) : m_impl(std::make_unique<Impl>(path)) {}

PointFileStream::~PointFileStream() = default;

bool PointFileStream::streamable(const std::string& path) {
    return platform::AtomicFile::replaceable(path);
}

void PointFileStream::put(const PixelPoint& point) {
    m_impl->writer.put(point);
}

void PointFileStream::commit() {
    m_impl->writer.flush();
    m_impl->file.commit();
}

} // namespace converter
