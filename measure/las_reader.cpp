// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/las_reader.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace measure {
namespace {

// Every record starts with X, Y and Z as signed 32-bit integers, little-endian.
constexpr size_t kMinimumRecord[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// The header's fields by their offset from the file's start.
constexpr size_t kVersionMajor = 24;
constexpr size_t kVersionMinor = 25;
constexpr size_t kHeaderSize = 94;
constexpr size_t kPointOffset = 96;
constexpr size_t kFormat = 104;
constexpr size_t kRecordLength = 105;
constexpr size_t kLegacyCount = 107;
constexpr size_t kScale = 131;
constexpr size_t kOffset = 155;
constexpr size_t kBaseHeader = 227;
constexpr size_t kCount14 = 247;
constexpr size_t kHeader14 = 375;

[[noreturn]] void fail(const std::string& reason) {
    throw LasError("las: " + reason);
}

uint64_t little(std::span<const uint8_t> bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

double littleDouble(std::span<const uint8_t> bytes, size_t at) {
    const uint64_t bits = little(bytes, at, 8);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t littleInt32(const uint8_t* p) {
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(bits);
}

std::string systemReason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A descriptor closed on every way out.
struct File {
    int fd = -1;
    uint64_t size = 0;

    explicit File(const std::string& path) {
        struct stat info {};
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            fail(systemReason("cannot open"));
        }
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            fail(systemReason("cannot read"));
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            fail("not a regular file");
        }
        size = static_cast<uint64_t>(info.st_size);
    }
    ~File() { ::close(fd); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Exactly bytes.size() bytes from at (the caller knows the file holds them).
    void read(uint64_t at, std::span<uint8_t> bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got =
                ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                fail(systemReason("read error"));
            }
            if (got == 0) {
                fail("the file ended while it was read");
            }
            done += static_cast<size_t>(got);
        }
    }
};

// The header's version into h, and its size, long enough for that version.
uint64_t readVersion(std::span<const uint8_t> head, LasHeader& h) {
    h.versionMajor = head[kVersionMajor];
    h.versionMinor = head[kVersionMinor];
    if (h.versionMajor != 1 || h.versionMinor > 4) {
        fail("version " + std::to_string(h.versionMajor) + "." + std::to_string(h.versionMinor) +
             " (1.0 to 1.4 are read)");
    }
    const uint64_t headerSize = little(head, kHeaderSize, 2);
    const size_t needed = h.versionMinor >= 4 ? kHeader14 : kBaseHeader;
    if (headerSize < needed || head.size() < needed) {
        fail("a header of " + std::to_string(headerSize) + " bytes, too short for version 1." +
             std::to_string(h.versionMinor));
    }
    return headerSize;
}

// The point record format and the records' length into h: an uncompressed format whose
// records hold at least its fields.
void readRecordFormat(std::span<const uint8_t> head, LasHeader& h) {
    const uint8_t format = head[kFormat];
    if ((format & 0xC0) != 0) {
        fail("compressed point records (LAZ) are not read: decompress the file first");
    }
    if (format > 10) {
        fail("point record format " + std::to_string(format) + " (0 to 10 are read)");
    }
    h.format = format;
    h.recordLength = static_cast<size_t>(little(head, kRecordLength, 2));
    if (h.recordLength < kMinimumRecord[format]) {
        fail("records of " + std::to_string(h.recordLength) + " bytes, shorter than format " +
             std::to_string(format) + "'s " + std::to_string(kMinimumRecord[format]));
    }
}

// Where the point records start (past the header, not past the file's end) and how many
// there are into h (with the version and format already in it).
void readPointPlace(std::span<const uint8_t> head, uint64_t headerSize, uint64_t fileSize, LasHeader& h) {
    h.pointOffset = little(head, kPointOffset, 4);
    if (h.pointOffset < headerSize) {
        fail("the point records start inside the header");
    }
    if (h.pointOffset > fileSize) {
        fail("the point records start past the file's end");
    }
    h.points = little(head, kLegacyCount, 4);
    if (h.versionMinor >= 4) {
        // The 64-bit count is the count; the legacy one may be 0 (formats 6-10, or more
        // than 2^32 - 1 points).
        const uint64_t count = little(head, kCount14, 8);
        if (count != 0 || h.format >= 6) {
            h.points = count;
        }
    }
}

// The scale and offset of X, Y and Z into h: finite, no scale 0, and every coordinate a
// record can hold a finite number.
void readScaleAndOffset(std::span<const uint8_t> head, LasHeader& h) {
    for (int c = 0; c < 3; ++c) {
        h.scale[c] = littleDouble(head, kScale + 8 * static_cast<size_t>(c));
        h.offset[c] = littleDouble(head, kOffset + 8 * static_cast<size_t>(c));
        if (!std::isfinite(h.scale[c]) || h.scale[c] == 0.0 || !std::isfinite(h.offset[c])) {
            fail("a scale of 0 or a scale or offset that is not a finite number");
        }
        // Every coordinate a record can hold must be a finite number too.
        if (!std::isfinite(2147483648.0 * std::fabs(h.scale[c]) + std::fabs(h.offset[c]))) {
            fail("a scale and offset that take coordinates past the largest number");
        }
    }
}

LasHeader headerOf(const File& file) {
    uint8_t head[kLasHeaderBytes];
    const size_t have = static_cast<size_t>(std::min<uint64_t>(file.size, kLasHeaderBytes));
    file.read(0, {head, have});
    return parseLasHeader({head, have}, file.size);
}

} // namespace

LasHeader parseLasHeader(std::span<const uint8_t> head, uint64_t fileSize) {
    if (head.size() < 4 || std::memcmp(head.data(), "LASF", 4) != 0) {
        fail("no LASF signature: not a LAS file");
    }
    if (head.size() < kBaseHeader) {
        fail("the header is cut short");
    }
    LasHeader h;
    const uint64_t headerSize = readVersion(head, h);
    readRecordFormat(head, h);
    readPointPlace(head, headerSize, fileSize, h);
    readScaleAndOffset(head, h);
    const uint64_t available = fileSize - h.pointOffset;
    if (h.points > available / h.recordLength) {
        fail("the header counts " + std::to_string(h.points) + " points, the file holds " +
             std::to_string(available / h.recordLength));
    }
    return h;
}

void decodeLasPoints(const LasHeader& header, std::span<const uint8_t> records, double* out) {
    const size_t n = records.size() / header.recordLength;
    const uint8_t* p = records.data();
    for (size_t i = 0; i < n; ++i, p += header.recordLength) {
        for (int c = 0; c < 3; ++c) {
            *out++ = static_cast<double>(littleInt32(p + 4 * c)) * header.scale[c] + header.offset[c];
        }
    }
}

LasHeader readLasHeader(const std::string& path) {
    const File file(path);
    return headerOf(file);
}

std::vector<double> readLasPoints(const std::string& path, uint64_t first, uint64_t count) {
    const File file(path);
    const LasHeader header = headerOf(file);
    const uint64_t start = std::min(first, header.points);
    const uint64_t n = std::min(count, header.points - start);
    std::vector<double> points(static_cast<size_t>(n) * 3);
    // A block of records at a time: a few MiB of bytes beside the points.
    const uint64_t perBlock = std::max<uint64_t>(1, (uint64_t{4} << 20) / header.recordLength);
    std::vector<uint8_t> block(static_cast<size_t>(std::min(n, perBlock)) * header.recordLength);
    for (uint64_t done = 0; done < n;) {
        const uint64_t take = std::min(perBlock, n - done);
        const std::span<uint8_t> bytes(block.data(), static_cast<size_t>(take) * header.recordLength);
        file.read(header.pointOffset + (start + done) * header.recordLength, bytes);
        decodeLasPoints(header, bytes, points.data() + done * 3);
        done += take;
    }
    return points;
}

bool namedAsLas(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".las";
}

} // namespace measure
