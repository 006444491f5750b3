// SPDX-License-Identifier: GPL-2.0-or-later
#include <platform/mapped_file.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

bool sameFile(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_ino == after.st_ino &&
           before.st_dev == after.st_dev && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

[[noreturn]] void changed() {
    throw FileError(FileError::Kind::Changed, "the file changed while it was read");
}

} // namespace

MappedFile::MappedFile(const std::string& path, uint64_t maxBytes, Reading reading) {
    // O_NONBLOCK keeps a FIFO or a device from blocking the open; only regular files pass.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw FileError(FileError::Kind::Open, "cannot open the file", errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw FileError(FileError::Kind::Read, "cannot read the file", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw FileError(FileError::Kind::NotRegular,
                        S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file",
                        S_ISDIR(info.st_mode) ? EISDIR : 0);
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        throw FileError(FileError::Kind::TooLarge, "file larger than the limit");
    }
    const auto size = static_cast<size_t>(info.st_size);
    // An empty file cannot be mapped: it takes the reading path and comes out empty.
    if (reading == Reading::MapLarge && size >= kMapFrom) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            m_mapped = static_cast<const uint8_t*>(mapped);
            m_mappedSize = size;
            return;
        }
    }
    readAll(fd, size);
    // The size was taken before the read: a file cut short, grown or rewritten meanwhile
    // would hand over a mixture of old and new bytes.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !sameFile(info, after)) {
        changed();
    }
}

void MappedFile::readAll(int fd, size_t size) {
    // Fresh memory, not zeroed: every byte kept is read into it. Faulted in ahead: the
    // read would otherwise take one page fault per 4 KiB, which on some virtual machines
    // costs more than the copy.
    m_copy.reset(static_cast<uint8_t*>(allocateLarge(size == 0 ? 1 : size, true)));
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, m_copy.get() + done, size - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw FileError(FileError::Kind::Read, "cannot read the file", errno);
        }
        if (got == 0) {
            changed(); // cut short since its size was taken
        }
        done += static_cast<size_t>(got);
    }
    // One byte more says whether it has grown.
    uint8_t extra = 0;
    ssize_t more = 0;
    do {
        more = ::pread(fd, &extra, 1, static_cast<off_t>(size));
    } while (more < 0 && (errno == EINTR || errno == EAGAIN));
    if (more > 0) {
        changed();
    }
    m_copySize = size;
}

void MappedFile::release() noexcept {
    if (m_mapped != nullptr) {
        ::munmap(const_cast<uint8_t*>(m_mapped), m_mappedSize);
        m_mapped = nullptr;
        m_mappedSize = 0;
    }
}

MappedFile::~MappedFile() {
    release();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_copy(std::move(other.m_copy)), m_copySize(std::exchange(other.m_copySize, 0)),
      m_mapped(std::exchange(other.m_mapped, nullptr)), m_mappedSize(std::exchange(other.m_mappedSize, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        m_copy = std::move(other.m_copy);
        m_copySize = std::exchange(other.m_copySize, 0);
        m_mapped = std::exchange(other.m_mapped, nullptr);
        m_mappedSize = std::exchange(other.m_mappedSize, 0);
    }
    return *this;
}

} // namespace platform
