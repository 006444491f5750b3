// The entry points: the path rule, the file's bytes, the input-size rule, the choice
// of decoder, and the one contract every decode is held to.

#include "checks.h"
#include "formats.h"

#include <decoder/decoder.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace decoder {

namespace {

Picture dispatch(Format format, std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener) {
    // Every decoder, ours or a library's, sees only input within the caller's limit.
    checkInputSize("decoder", bytes.size(), limits);
    switch (format) {
    case Format::Bmp:
        return decodeBmp(bytes, limits, listener);
    case Format::Tga:
        return decodeTga(bytes, limits);
    case Format::Gif:
        return decodeGif(bytes, limits);
    case Format::Tiff:
        return decodeTiff(bytes, limits, listener);
    case Format::Pict:
        return decodePict(bytes, limits);
    case Format::Jpeg:
        return decodeJpeg(bytes, limits, listener);
    case Format::Png:
        return decodePng(bytes, limits, listener);
    case Format::Eps:
        return decodeEps(bytes, limits, listener);
    case Format::Pcx:
        return decodePcx(bytes, limits);
    case Format::Pgm:
        return decodePgm(bytes, limits);
    case Format::Wmf:
        return decodeWmf(bytes, limits);
    case Format::Emf:
        return decodeEmf(bytes, limits);
    case Format::Unknown:
        break;
    }
    fail("decoder", "unknown file format", kErrorUnknownFormat);
}

// Runs one decode and holds it to the one contract: a whole picture or CTextException.
// A listener that heard of the picture's rows is told when the picture is refused.
template <typename Work> Picture guarded(RowListener* listener, Work work) {
    Picture picture;
    try {
        picture = work();
    } catch (const std::bad_alloc&) {
        fail("decoder", "out of memory", kErrorNoMemory);
    } catch (const std::length_error&) {
        fail("decoder", "out of memory", kErrorNoMemory);
    }
    // A decoder that hands back an inconsistent picture would let the caller read
    // past the pixels; refuse it here rather than trust every decoder.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() !=
            static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4) {
        if (listener != nullptr) {
            listener->abandoned();
        }
        fail("decoder", "decoder returned an inconsistent picture");
    }
    return picture;
}

// The bytes of a whole file. Small files are copied into memory; larger ones are
// mapped read-only, which spares a copy of tens of megabytes. A mapped file that
// another process cuts short while we decode it raises SIGBUS on the lost pages: that
// risk is accepted for large files, as it is by every reader that maps its input.
// Small files, most pictures, are read and so stay safe from it. Where mapping fails
// (a file system without it, no address space) the file is read instead.
class FileBytes {
  public:
    FileBytes(const std::string& path, const Limits& limits);
    ~FileBytes() {
        if (m_mapped != nullptr) {
            ::munmap(m_mapped, m_mappedSize);
        }
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::span<const uint8_t> bytes() const {
        if (m_mapped != nullptr) {
            return {static_cast<const uint8_t*>(m_mapped), m_mappedSize};
        }
        return m_copy;
    }

  private:
    static constexpr size_t kCopyBelow = size_t{1} << 20;

    void read(int fd, size_t size);

    std::vector<uint8_t> m_copy;
    void* m_mapped = nullptr;
    size_t m_mappedSize = 0;
};

// The whole file mapped read-only and faulted in at once, or null where mapping fails.
void* mapReadOnly(int fd, size_t size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    return mapped != MAP_FAILED ? mapped : nullptr;
}

FileBytes::FileBytes(const std::string& path, const Limits& limits) {
    // O_NONBLOCK keeps a FIFO or a device from blocking the open; only regular files pass.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail("decoder", "cannot open the file", kErrorFileOpen);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        fail("decoder", "not a regular file", kErrorFileOpen);
    }
    // Refused before a byte is read, by the same rule that dispatch applies.
    checkInputSize("decoder", static_cast<uint64_t>(info.st_size), limits);
    const auto size = static_cast<size_t>(info.st_size);
    // An empty file cannot be mapped: it takes the reading path and comes out empty.
    if (size >= kCopyBelow) {
        m_mapped = mapReadOnly(fd, size);
        if (m_mapped != nullptr) {
            m_mappedSize = size;
            return;
        }
    }
    read(fd, size);
}

void FileBytes::read(int fd, size_t size) {
    m_copy.resize(size);
    size_t done = 0;
    while (done < m_copy.size()) {
        const ssize_t got = ::read(fd, m_copy.data() + done, m_copy.size() - done);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            fail("decoder", "cannot read the file", kErrorFileOpen);
        }
        if (got == 0) {
            break; // the file shrank while we read it: decode what is there
        }
        done += static_cast<size_t>(got);
    }
    m_copy.resize(done);
}

} // namespace

Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits) {
    return decodeBytes(bytes, limits, nullptr);
}

Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener) {
    return guarded(listener, [&] { return dispatch(sniff(bytes), bytes, limits, listener); });
}

Picture decodeBytes(std::span<const uint8_t> bytes, Format format, const Limits& limits,
                    RowListener* listener) {
    return guarded(listener, [&] { return dispatch(format, bytes, limits, listener); });
}

Picture decodeFile(const std::string& path, const Limits& limits) {
    return decodeFile(path, limits, nullptr);
}

Picture decodeFile(const std::string& path, const Limits& limits, RowListener* listener) {
    return guarded(listener, [&] {
        // The name decides before the content: a metafile path is never sniffed.
        const Format byName = formatFromPath(path);
        const FileBytes file(path, limits);
        const std::span<const uint8_t> bytes = file.bytes();
        const Format format = byName != Format::Unknown ? byName : sniff(bytes);
        return dispatch(format, bytes, limits, listener);
    });
}

} // namespace decoder
