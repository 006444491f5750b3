#pragma once
// The bytes of a whole file, read-only.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Why a file could not be had.
class FileError : public std::runtime_error {
  public:
    enum class Kind {
        Open,       // missing, no permission, or another open failure
        NotRegular, // a folder, FIFO, device or socket
        TooLarge,   // larger than the caller's limit
        Read,       // a read failed part way
    };
    FileError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

  private:
    Kind m_kind;
};

/// A regular file's bytes. Files of 1 MiB and more are mapped read-only, which spares a
/// copy of tens of megabytes; smaller ones, and any file where mapping fails, are read
/// into memory. A mapped file that another process cuts short while it is read raises
/// SIGBUS on the lost pages: that risk is taken for large files only, as by every reader
/// that maps its input; a copied file that shrinks while it is read holds what was there.
class MappedFile {
  public:
    static constexpr size_t kMapFrom = size_t{1} << 20;

    /// Opens path and maps or reads it. Throws FileError (open failure, not a regular
    /// file, larger than maxBytes, read failure) or std::bad_alloc.
    explicit MappedFile(const std::string& path, uint64_t maxBytes = std::numeric_limits<uint64_t>::max());
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* data() const { return m_mapped != nullptr ? m_mapped : m_copy.data(); }
    size_t size() const { return m_mapped != nullptr ? m_mappedSize : m_copy.size(); }
    std::span<const uint8_t> bytes() const { return {data(), size()}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data()), size()}; }
    /// Whether the bytes are a mapping of the file (else a copy).
    bool mapped() const { return m_mapped != nullptr; }

  private:
    void readAll(int fd, size_t size);
    void release() noexcept;

    std::vector<uint8_t> m_copy;
    const uint8_t* m_mapped = nullptr;
    size_t m_mappedSize = 0;
};

} // namespace platform
