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

/// Formats the points into a buffer and writes it out block by block.
/// Returns 0 or the errno of the first failed write.
int writeLines(int fd, const PointList& points) {
    std::vector<char> buffer(kBufferSize);
    char* const begin = buffer.data();
    char* const end = begin + buffer.size();
    char* out = begin;
    // Points come row by row, so y repeats: its text (TAB, y, line feed) is made once
    // per row and copied, which halves the number conversions.
    char suffix[kSuffixBlock] = {};
    size_t suffixLength = 0;
    bool haveSuffix = false;
    int32_t suffixY = 0;
    for (const PixelPoint& point : points) {
        if (static_cast<size_t>(end - out) < kMaxLineBytes) {
            if (const int error = writeAll(fd, begin, static_cast<size_t>(out - begin))) {
                return error;
            }
            out = begin;
        }
        if (!haveSuffix || point.y != suffixY) {
            suffix[0] = '\t';
            char* suffixEnd = std::to_chars(suffix + 1, suffix + kSuffixBlock, point.y).ptr;
            *suffixEnd++ = '\n';
            suffixLength = static_cast<size_t>(suffixEnd - suffix);
            suffixY = point.y;
            haveSuffix = true;
        }
        out = std::to_chars(out, end, point.x).ptr;
        std::memcpy(out, suffix, kSuffixBlock);
        out += suffixLength;
    }
    return writeAll(fd, begin, static_cast<size_t>(out - begin));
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

/// Writes the points into a new file beside target and renames it over target, so that
/// target is either complete or untouched. existingMode, when given, is the permission
/// bits the replaced file had.
void replaceWithPoints(const std::string& path, const std::string& target, std::optional<mode_t> existingMode,
                       const PointList& points) {
    const auto [folder, name] = splitPath(target);
    if (name.empty()) {
        failWith(path, EISDIR);
    }
    TemporaryFile temporary;
    if (const int error = temporary.create(folder, name)) {
        failWith(path, error);
    }
    if (existingMode) {
        // Best effort: the new file only needs to be readable as before.
        (void)::fchmod(temporary.fd(), *existingMode);
    }
    if (const int error = writeLines(temporary.fd(), points)) {
        failWith(path, error);
    }
    if (::fsync(temporary.fd()) != 0) {
        failWith(path, errno);
    }
    if (const int error = temporary.close()) {
        failWith(path, error);
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        failWith(path, errno);
    }
    temporary.commit();

    // Make the rename itself durable; the file is complete whatever this says.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        (void)::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace

PointFileError::PointFileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), m_path(std::move(path)), m_reason(std::move(reason)) {}

void WritePointFile(const std::string& path, const PointList& points) {
    if (path.empty()) {
        failWith(path, ENOENT);
    }
    const std::string target = replacedFile(path);
    std::optional<mode_t> existingMode;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            failWith(path, EISDIR);
        }
        if (!S_ISREG(status.st_mode)) {
            writeInPlace(path, target, points);
            return;
        }
        // The rename needs only the folder's rights; a read-only file must stay as it is.
        if (::access(target.c_str(), W_OK) != 0) {
            failWith(path, errno);
        }
        existingMode = status.st_mode & 07777;
    }
    replaceWithPoints(path, target, existingMode, points);
}

} // namespace converter
