// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The bytes of a whole file, read-only.

#include <platform/file_error.h>
#include <platform/huge_pages.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

/// A regular file's bytes. By default files of 1 MiB and more are mapped read-only,
/// which spares a copy of tens of megabytes; smaller ones, and any file where mapping
/// fails, are read into memory. A mapped file that another process cuts short while it
/// is read raises SIGBUS on the lost pages, so a reader that must survive that (the
/// picture decoder: pictures come from anywhere) asks for a copy. A copy is checked
/// after the read: a file that shrank, grew or was rewritten meanwhile is refused
/// (FileError::Kind::Changed) rather than handed over half old, half new.
class MappedFile {
  public:
    static constexpr size_t kMapFrom = size_t{1} << 20;

    enum class Reading {
        MapLarge, // map from kMapFrom on
        Copy,     // always read into memory: no SIGBUS whatever the file's owner does
    };

    /// Opens path and maps or reads it. Throws FileError (open failure, not a regular
    /// file, larger than maxBytes, read failure, changed while read) or std::bad_alloc.
    explicit MappedFile(const std::string& path, uint64_t maxBytes = std::numeric_limits<uint64_t>::max(),
                        Reading reading = Reading::MapLarge);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* data() const { return m_mapped != nullptr ? m_mapped : m_copy.get(); }
    size_t size() const { return m_mapped != nullptr ? m_mappedSize : m_copySize; }
    std::span<const uint8_t> bytes() const { return {data(), size()}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data()), size()}; }
    /// Whether the bytes are a mapping of the file (else a copy).
    bool mapped() const { return m_mapped != nullptr; }

  private:
    void readAll(int fd, size_t size);
    void release() noexcept;

    std::unique_ptr<uint8_t[], FreeLarge> m_copy;
    size_t m_copySize = 0;
    const uint8_t* m_mapped = nullptr;
    size_t m_mappedSize = 0;
};

} // namespace platform
