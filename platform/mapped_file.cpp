#include <platform/mapped_file.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

MappedFile::MappedFile(const std::string& path, uint64_t maxBytes) {
    // O_NONBLOCK keeps a FIFO or a device from blocking the open; only regular files pass.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw FileError(FileError::Kind::Open, "cannot open the file");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw FileError(FileError::Kind::NotRegular, "not a regular file");
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        throw FileError(FileError::Kind::TooLarge, "file larger than the limit");
    }
    const auto size = static_cast<size_t>(info.st_size);
    // An empty file cannot be mapped: it takes the reading path and comes out empty.
    if (size >= kMapFrom) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            m_mapped = static_cast<const uint8_t*>(mapped);
            m_mappedSize = size;
            return;
        }
    }
    readAll(fd, size);
}

void MappedFile::readAll(int fd, size_t size) {
    m_copy.resize(size);
    size_t done = 0;
    while (done < m_copy.size()) {
        const ssize_t got = ::read(fd, m_copy.data() + done, m_copy.size() - done);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw FileError(FileError::Kind::Read, "cannot read the file");
        }
        if (got == 0) {
            break; // the file shrank while we read it: keep what is there
        }
        done += static_cast<size_t>(got);
    }
    m_copy.resize(done);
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
    : m_copy(std::move(other.m_copy)), m_mapped(std::exchange(other.m_mapped, nullptr)),
      m_mappedSize(std::exchange(other.m_mappedSize, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        m_copy = std::move(other.m_copy);
        m_mapped = std::exchange(other.m_mapped, nullptr);
        m_mappedSize = std::exchange(other.m_mappedSize, 0);
    }
    return *this;
}

} // namespace platform
