#include "byte_reader.h"
#include "decoder.h"
#include "formats.h"

#include <algorithm>
#include <cctype>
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

bool startsWith(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix, size_t at = 0) {
    if (bytes.size() < at + prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

bool oneOf(uint8_t value, std::initializer_list<uint8_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

uint32_t u32leAt(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
           (uint32_t{bytes[at + 3]} << 24);
}

// TGA has no magic number: the header fields must all hold allowed values.
bool looksLikeTga(std::span<const uint8_t> b) {
    return b.size() > 16 && b[1] <= 1 && oneOf(b[2], {0, 1, 2, 3, 9, 10, 11}) &&
           oneOf(b[7], {0, 8, 15, 16, 24, 32}) && oneOf(b[16], {8, 15, 16, 24, 32});
}

// PICT has a free 512-byte header; the version opcode follows the size and frame.
bool looksLikePict(std::span<const uint8_t> b) {
    return b.size() > 540 &&
           (startsWith(b, {0x00, 0x11, 0x02, 0xFF}, 522) || startsWith(b, {0x00, 0x11, 0x01}, 522) ||
            startsWith(b, {0x11, 0x01, 0x01, 0x00}, 522));
}

bool looksLikeEps(std::span<const uint8_t> b) {
    return b.size() >= 28 &&
           (startsWith(b, {0xC5, 0xD0, 0xD3, 0xC6}) || startsWith(b, {0xC6, 0xD3, 0xD0, 0xC5})) &&
           u32leAt(b, 20) != 0 && u32leAt(b, 24) != 0;
}

// An EPS with a preview holds a TIFF at the offset stored at 20, of the length stored at 24.
Picture decodeEps(std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener) {
    ByteReader in(bytes, "eps");
    in.seek(20);
    const uint32_t offset = in.u32le();
    const uint32_t length = in.u32le();
    // Both come from the file: the preview must lie wholly inside it.
    if (offset > bytes.size() || length > bytes.size() - offset) {
        fail("eps", "tiff preview outside the file");
    }
    return decodeTiff(bytes.subspan(offset, length), limits, listener);
}

Picture dispatch(Format format, std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener) {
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
    if (static_cast<uint64_t>(info.st_size) > limits.maxInputBytes) {
        fail("decoder", "file larger than the input limit", kErrorTooLarge);
    }
    const auto size = static_cast<size_t>(info.st_size);
    // An empty file cannot be mapped: it takes the reading path and comes out empty.
    if (size >= kCopyBelow) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            m_mapped = mapped;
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

Format formatFromPath(std::string_view path) {
    std::string upper(path);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find(".WMF") != std::string::npos) {
        return Format::Wmf;
    }
    if (upper.find(".EMF") != std::string::npos) {
        return Format::Emf;
    }
    return Format::Unknown;
}

Format sniff(std::span<const uint8_t> b) {
    // The order is part of the contract: the first test that matches wins.
    if (startsWith(b, {0x42, 0x4D})) {
        return Format::Bmp;
    }
    if (looksLikeTga(b)) {
        return Format::Tga;
    }
    if (startsWith(b, {0x47, 0x49, 0x46, 0x38})) {
        return Format::Gif;
    }
    if (startsWith(b, {0x49, 0x49, 0x2A, 0x00}) || startsWith(b, {0x4D, 0x4D, 0x00, 0x2A})) {
        return Format::Tiff;
    }
    if (looksLikePict(b)) {
        return Format::Pict;
    }
    if (startsWith(b, {0xFF, 0xD8, 0xFF})) {
        return Format::Jpeg;
    }
    if (startsWith(b, {0x89, 0x50, 0x4E, 0x47})) {
        return Format::Png;
    }
    if (looksLikeEps(b)) {
        return Format::Eps;
    }
    if (b.size() >= 3 && b[0] == 0x0A && b[2] == 0x01) {
        return Format::Pcx;
    }
    if (b.size() >= 2 && b[0] == 0x50 && (b[1] == 0x32 || b[1] == 0x35)) {
        return Format::Pgm;
    }
    return Format::Unknown;
}

Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits) {
    return decodeBytes(bytes, limits, nullptr);
}

Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener) {
    return guarded(listener, [&] {
        if (bytes.size() > limits.maxInputBytes) {
            fail("decoder", "input larger than the limit", kErrorTooLarge);
        }
        return dispatch(sniff(bytes), bytes, limits, listener);
    });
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
