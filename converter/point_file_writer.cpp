#include <converter/point_file_writer.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace converter {

namespace {

// Lines are formatted into one large buffer and written in big blocks: a stream
// call per line would make 16 million points take seconds.
constexpr size_t kBufferSize = size_t{1} << 20;
// Room a line needs in the buffer: x (at most 11 characters), then the whole
// 16-byte suffix block, copied as a unit.
constexpr size_t kSuffixBlock = 16;
constexpr size_t kMaxLineBytes = 11 + kSuffixBlock;

std::string reasonFor(int error) {
    return std::generic_category().message(error);
}

[[noreturn]] void failWith(const std::string& path, int error) {
    throw PointFileError(path, reasonFor(error));
}

/// Writes all of data to fd, resuming after signals and short writes.
/// Returns 0 or the errno of the failure.
int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

/// Formats points as lines into a large buffer and writes it out block by block.
class LineWriter {
  public:
    explicit LineWriter(int fd) : m_fd(fd), m_buffer(kBufferSize), m_out(m_buffer.data()) {}

    /// Adds one line; returns 0 or the errno of a failed write.
    int put(const PixelPoint& point) {
        char* const end = m_buffer.data() + m_buffer.size();
        if (static_cast<size_t>(end - m_out) < kMaxLineBytes) {
            if (const int error = flush()) {
                return error;
            }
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
        return 0;
    }

    /// Writes out what the buffer holds; returns 0 or the errno of the failure.
    int flush() {
        const int error = writeAll(m_fd, m_buffer.data(), static_cast<size_t>(m_out - m_buffer.data()));
        m_out = m_buffer.data();
        return error;
    }

  private:
    int m_fd;
    std::vector<char> m_buffer;
    char* m_out;
    char m_suffix[kSuffixBlock] = {};
    size_t m_suffixLength = 0;
    bool m_haveSuffix = false;
    int32_t m_suffixY = 0;
};

/// Writes every point as a line. Returns 0 or the errno of the first failed write.
int writeLines(int fd, const PointList& points) {
    LineWriter writer(fd);
    for (const PixelPoint& point : points) {
        if (const int error = writer.put(point)) {
            return error;
        }
    }
    return writer.flush();
}

// Temporary files being written, so that SIGINT or SIGTERM (Ctrl+C, kill) does not leave
// a hidden .NAME.tmpNNN beside the target: the handler removes each, then lets the
// signal end the program as it would have. A slot holds the path of one file in writing.
constexpr size_t kSlots = 16;
std::atomic<const char*> g_writing[kSlots];
struct sigaction g_previous[2];
constexpr int kCleanedSignals[2] = {SIGINT, SIGTERM};

extern "C" void removeTemporaries(int signal) {
    for (std::atomic<const char*>& slot : g_writing) {
        if (const char* path = slot.load()) {
            ::unlink(path);
        }
    }
    for (size_t i = 0; i < std::size(kCleanedSignals); ++i) {
        if (kCleanedSignals[i] == signal) {
            ::sigaction(signal, &g_previous[i], nullptr);
        }
    }
    ::raise(signal);
}

// Installs the handler once, for each signal whose action is still the default: a
// program that ignores or handles the signal itself keeps its own way.
void installCleanup() {
    static const bool installed = [] {
        for (size_t i = 0; i < std::size(kCleanedSignals); ++i) {
            struct sigaction current {};
            if (::sigaction(kCleanedSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = removeTemporaries;
            sigemptyset(&action.sa_mask);
            for (const int other : kCleanedSignals) {
                sigaddset(&action.sa_mask, other);
            }
            g_previous[i] = current;
            ::sigaction(kCleanedSignals[i], &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

/// The temporary file next to the target; removed again unless committed, also when
/// SIGINT or SIGTERM ends the program while it exists.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    /// Creates a new file in folder with a name that starts with stem.
    /// Returns 0 or the errno of the failure.
    int create(const std::string& folder, const std::string& stem) {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            // The stem is cut short so a target name near the length limit still
            // leaves room for the prefix and suffix.
            std::string candidate =
                folder + "/." + stem.substr(0, 200) + ".tmp" + std::to_string(random() % 1000000000);
            // O_EXCL: never open a file that someone else put there. The mode is
            // narrowed by the umask as for any new file. SIGINT and SIGTERM wait until
            // the new file is watched, so that none can come between.
            const int fd = openWatched(candidate);
            if (fd >= 0) {
                m_fd = fd;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

    /// Closes the file; returns 0 or the errno of the failure (some file systems
    /// report a failed write only here).
    int close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

    /// Call once the file has its final name: it is no longer removed.
    void commit() {
        unwatch();
        m_path.clear();
    }

    ~TemporaryFile() {
        unwatch();
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }

  private:
    // Opens candidate as a new file and watches it, with SIGINT and SIGTERM held back
    // meanwhile; returns the descriptor, or -1 with errno set.
    int openWatched(std::string& candidate) {
        installCleanup();
        sigset_t held;
        sigset_t before;
        sigemptyset(&held);
        for (const int signal : kCleanedSignals) {
            sigaddset(&held, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &held, &before);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int openError = errno;
        if (fd >= 0) {
            m_path = std::move(candidate);
            watch();
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = openError;
        return fd;
    }

    // The signal handler may remove the file from here until unwatch(). With every slot
    // taken (as many saves at once as never happen), the file is only not watched.
    void watch() {
        for (size_t i = 0; i < kSlots; ++i) {
            const char* expected = nullptr;
            if (g_writing[i].compare_exchange_strong(expected, m_path.c_str())) {
                m_slot = i;
                return;
            }
        }
    }

    // Called before rename, so a signal in between cannot remove the new target.
    void unwatch() {
        if (m_slot < kSlots) {
            g_writing[m_slot].store(nullptr);
            m_slot = kSlots;
        }
    }

    size_t m_slot = kSlots;
    int m_fd = -1;
    std::string m_path;
};

/// The folder part and the name part of path; "." when there is no folder part.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

/// Writes into a device or pipe that already exists, such as /dev/stdout.
void writeInPlace(const std::string& path, const std::string& target, const PointList& points) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        failWith(path, errno);
    }
    int error = writeLines(fd, points);
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        failWith(path, error);
    }
}

/// The file a write to path replaces: path itself, or the file its chain of symbolic
/// links ends at (the links stay as they are), whether or not that file exists yet: a
/// link to a file still to be made is written through like any other, never replaced by
/// a file of its own. A chain longer than the system's own limit (a loop) fails with
/// ELOOP. Relative link targets count from the link's own folder.
std::string replacedFile(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        // The chain ends at something that exists. Links such as /dev/stdout name a pipe
        // by no path at all (/proc/self/fd/1 reads "pipe:[...]"): the path itself then
        // serves, and the device is written in place.
        struct stat linkStatus {};
        if (::lstat(path.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                std::string target = resolved;
                std::free(resolved);
                return target;
            }
        }
        return path;
    }
    constexpr int kMaxLinks = 40; // the kernel's own limit on links in one lookup
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat linkStatus {};
        if (::lstat(current.c_str(), &linkStatus) != 0 || !S_ISLNK(linkStatus.st_mode)) {
            return current;
        }
        if (links == kMaxLinks) {
            failWith(path, ELOOP);
        }
        std::string target(static_cast<size_t>(linkStatus.st_size > 0 ? linkStatus.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            failWith(path, errno);
        }
        if (static_cast<size_t>(length) == target.size()) {
            continue; // the link changed under us: read it again
        }
        target.resize(static_cast<size_t>(length));
        if (target.empty()) {
            failWith(path, ENOENT);
        }
        if (target.front() != '/') {
            target = splitPath(current).first + "/" + target;
        }
        current = std::move(target);
    }
}

/// A new file beside target, written line by line and renamed over target by commit(),
/// so that target is either complete or untouched. existingMode, when given, is the
/// permission bits the replaced file had.
class Replacement {
  public:
    Replacement(const std::string& path, const std::string& target, std::optional<mode_t> existingMode)
        : m_path(path), m_target(target) {
        const auto [folder, name] = splitPath(target);
        if (name.empty()) {
            failWith(path, EISDIR);
        }
        m_folder = folder;
        if (const int error = m_temporary.create(folder, name)) {
            failWith(path, error);
        }
        if (existingMode) {
            // Best effort: the new file only needs to be readable as before.
            (void)::fchmod(m_temporary.fd(), *existingMode);
        }
        m_writer.emplace(m_temporary.fd());
    }

    void put(const PixelPoint& point) {
        if (const int error = m_writer->put(point)) {
            failWith(m_path, error);
        }
    }

    void commit() {
        if (const int error = m_writer->flush()) {
            failWith(m_path, error);
        }
        if (::fsync(m_temporary.fd()) != 0) {
            failWith(m_path, errno);
        }
        if (const int error = m_temporary.close()) {
            failWith(m_path, error);
        }
        if (::rename(m_temporary.path().c_str(), m_target.c_str()) != 0) {
            failWith(m_path, errno);
        }
        m_temporary.commit();

        // Make the rename itself durable; the file is complete whatever this says.
        const int folderFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            (void)::fsync(folderFd);
            ::close(folderFd);
        }
    }

  private:
    std::string m_path;
    std::string m_target;
    std::string m_folder;
    TemporaryFile m_temporary;
    std::optional<LineWriter> m_writer;
};

/// Where a write to path goes: the file replaced (links followed), its permission bits
/// when it exists, and whether it is a device or pipe, written in place.
struct Destination {
    std::string target;
    std::optional<mode_t> existingMode;
    bool inPlace = false;
};

Destination destinationOf(const std::string& path) {
    if (path.empty()) {
        failWith(path, ENOENT);
    }
    Destination destination;
    destination.target = replacedFile(path);
    struct stat status {};
    if (::stat(destination.target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            failWith(path, EISDIR);
        }
        if (!S_ISREG(status.st_mode)) {
            destination.inPlace = true;
            return destination;
        }
        // The rename needs only the folder's rights; a read-only file must stay as it is.
        if (::access(destination.target.c_str(), W_OK) != 0) {
            failWith(path, errno);
        }
        destination.existingMode = status.st_mode & 07777;
    }
    return destination;
}

} // namespace

PointFileError::PointFileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), m_path(std::move(path)), m_reason(std::move(reason)) {}

void WritePointFile(const std::string& path, const PointList& points) {
    const Destination destination = destinationOf(path);
    if (destination.inPlace) {
        writeInPlace(path, destination.target, points);
        return;
    }
    Replacement replacement(path, destination.target, destination.existingMode);
    for (const PixelPoint& point : points) {
        replacement.put(point);
    }
    replacement.commit();
}

struct PointFileStream::Impl {
    Impl(const std::string& path, const Destination& destination)
        : replacement(path, destination.target, destination.existingMode) {}
    Replacement replacement;
};

PointFileStream::PointFileStream(const std::string& path) {
    const Destination destination = destinationOf(path);
    if (destination.inPlace) {
        failWith(path, ESPIPE); // a device or pipe cannot take back a cut-off file
    }
    m_impl = std::make_unique<Impl>(path, destination);
}

PointFileStream::~PointFileStream() = default;

bool PointFileStream::streamable(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

void PointFileStream::put(const PixelPoint& point) {
    m_impl->replacement.put(point);
}

void PointFileStream::commit() {
    m_impl->replacement.commit();
}

} // namespace converter
