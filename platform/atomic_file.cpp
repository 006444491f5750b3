// SPDX-License-Identifier: GPL-2.0-or-later
#include <platform/atomic_file.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void failWith(const std::string& path, int error) {
    throw FileError(path, error);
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

// New files being written, so that SIGINT, SIGTERM or SIGHUP (Ctrl+C, kill, a closed
// terminal) does not leave a hidden .NAME.tmpNNN beside the target: the handler removes
// each, then lets the signal end the program as it would have. A slot holds one file in
// writing: its folder's descriptor and its name there.
struct Watched {
    int folderFd = -1;
    std::string name;
};
constexpr size_t kSlots = 16;
std::atomic<const Watched*> g_writing[kSlots];
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kCleanedSignals)];

extern "C" void removeTemporaries(int signal) {
    for (std::atomic<const Watched*>& slot : g_writing) {
        if (const Watched* file = slot.load()) {
            ::unlinkat(file->folderFd, file->name.c_str(), 0);
        }
    }
    for (size_t i = 0; i < std::size(kCleanedSignals); ++i) {
        if (kCleanedSignals[i] == signal) {
            ::sigaction(signal, &g_previous[i], nullptr);
        }
    }
    // Held back until the handler returns, then acted on as if it had never been caught.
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

/// Holds SIGINT, SIGTERM and SIGHUP back on this thread for its lifetime, so that none
/// comes between making a file and watching it, or between renaming it and letting go.
class HeldSignals {
  public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kCleanedSignals) {
            sigaddset(&held, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

  private:
    sigset_t m_before;
};

/// The folder part and the name part of path; "." when there is no folder part.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

/// 0 when the link at linkPath may be followed, else EACCES: in a sticky folder that
/// others may write, only a link of our own or of the folder's owner, as the kernel
/// rules for opens (fs.protected_symlinks). Otherwise anyone could plant /tmp/out.csv
/// pointing at a file of root's and have root's next write there replace it.
int mayFollow(const std::string& linkPath, const struct stat& link) {
    struct stat folder {};
    if (::stat(splitPath(linkPath).first.c_str(), &folder) != 0) {
        return errno;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) {
        return EACCES;
    }
    return 0;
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
            break;
        }
        if (const int error = mayFollow(current, linkStatus)) {
            failWith(path, error);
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
    struct stat existing {};
    if (current != path && ::stat(path.c_str(), &existing) == 0) {
        // The chain ends at something that exists. The links of /proc such as
        // /proc/self/fd/1 read as "pipe:[...]" or "/x (deleted)", not as a path to
        // follow: the system's own resolution names the file. For a device or pipe the
        // path itself serves, as it is written in place.
        if (!S_ISREG(existing.st_mode)) {
            return path;
        }
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            std::string target = resolved;
            std::free(resolved);
            return target;
        }
    }
    return current;
}

/// Opens folder for the names made and renamed in it, for reading when we may (so that
/// it can be flushed to disk), else as a bare handle.
int openFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

} // namespace

std::string errorText(int error) {
    return std::generic_category().message(error);
}

FileError::FileError(Kind kind, const std::string& message, int systemError)
    : std::runtime_error(message), m_kind(kind), m_systemError(systemError) {}

FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), m_kind(Kind::Write), m_path(std::move(path)),
      m_reason(std::move(reason)) {}

FileError::FileError(std::string path, int error) : FileError(std::move(path), errorText(error)) {
    m_systemError = error;
}

struct AtomicFile::Impl {
    std::string path;
    std::string target;
    Watched file; // the folder's descriptor and the new file's name
    int fd = -1;
    size_t slot = kSlots;
    bool inPlace = false;
    bool done = false;

    Impl(const std::string& givenPath, InPlace allowed) : path(givenPath) {
        if (path.empty()) {
            failWith(path, ENOENT);
        }
        target = replacedFile(path);
        std::optional<mode_t> existingMode;
        struct stat status {};
        if (::stat(target.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) {
                failWith(path, EISDIR);
            }
            if (!S_ISREG(status.st_mode)) {
                if (allowed == InPlace::Refuse) {
                    failWith(path, ESPIPE); // a device or pipe cannot take back a cut-off file
                }
                openInPlace();
                return;
            }
            // The rename needs only the folder's rights; a read-only file must stay as it is.
            if (::access(target.c_str(), W_OK) != 0) {
                failWith(path, errno);
            }
            // The permission bits only: set-id bits do not pass to a file with new content
            // and, perhaps, a new owner.
            existingMode = status.st_mode & 0777;
        }
        auto [folder, name] = splitPath(target);
        if (name.empty()) {
            failWith(path, EISDIR);
        }
        file.folderFd = openFolder(folder);
        if (file.folderFd < 0) {
            failWith(path, errno);
        }
        create(name);
        if (existingMode) {
            // Best effort: the new file only needs to be readable as before.
            (void)::fchmod(fd, *existingMode);
        }
        file.name.swap(name); // from here on, the final name; the new file's is in temporary
    }

    ~Impl() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (!done && !temporary.empty()) {
            ::unlinkat(file.folderFd, temporary.c_str(), 0);
        }
        unwatch();
        if (file.folderFd >= 0) {
            ::close(file.folderFd);
        }
    }

    void openInPlace() {
        inPlace = true;
        fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            failWith(path, errno);
        }
    }

    // Makes the new file under a name no one can have foreseen, held in `temporary`
    // and in the watched slot until commit() or the destructor.
    void create(const std::string& name) {
        installCleanup();
        std::random_device seed;
        std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            // The stem is cut short so a target name near the length limit still
            // leaves room for the prefix and suffix.
            std::string candidate(1, '.');
            candidate.append(name, 0, 200).append(".tmp").append(std::to_string(random() % 1000000000000));
            // O_EXCL and O_NOFOLLOW: never open a file or a link that someone else put
            // there. The mode is narrowed by the umask as for any new file.
            const HeldSignals held;
            fd = ::openat(file.folderFd, candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                temporary = std::move(candidate);
                watch();
                return;
            }
            if (errno != EEXIST) {
                failWith(path, errno);
            }
        }
        failWith(path, EEXIST);
    }

    // The signal handler may remove the file from here until unwatch(). With every slot
    // taken (as many writers at once as never happen), the file is only not watched.
    // The handler reads `watched`, which names the new file, never the target.
    void watch() {
        watched.folderFd = file.folderFd;
        watched.name = temporary;
        for (size_t i = 0; i < kSlots; ++i) {
            const Watched* expected = nullptr;
            if (g_writing[i].compare_exchange_strong(expected, &watched)) {
                slot = i;
                return;
            }
        }
    }

    void unwatch() {
        if (slot < kSlots) {
            g_writing[slot].store(nullptr);
            slot = kSlots;
        }
    }

    void commit() {
        if (done || fd < 0) {
            failWith(path, EBADF);
        }
        if (inPlace) {
            const int closing = fd;
            fd = -1;
            done = true;
            if (::close(closing) != 0 && errno != EINTR) {
                failWith(path, errno);
            }
            return;
        }
        if (::fsync(fd) != 0) {
            failWith(path, errno);
        }
        const int closing = fd;
        fd = -1;
        // Some file systems (NFS) report a failed write only here.
        if (::close(closing) != 0 && errno != EINTR) {
            failWith(path, errno);
        }
        {
            // A signal after the rename must not remove what now has the final name: it
            // waits until the file is no longer watched, and then ends the program.
            const HeldSignals held;
            if (::renameat(file.folderFd, temporary.c_str(), file.folderFd, file.name.c_str()) != 0) {
                failWith(path, errno);
            }
            done = true;
            unwatch();
        }
        // Make the rename itself durable. A folder opened as a bare handle, or a file
        // system that cannot flush folders, says EBADF or EINVAL: nothing more to do.
        if (::fsync(file.folderFd) != 0 && errno != EBADF && errno != EINVAL) {
            failWith(path, errno);
        }
    }

    void write(std::string_view bytes) {
        if (done || fd < 0) {
            failWith(path, EBADF);
        }
        if (const int error = writeAll(fd, bytes.data(), bytes.size())) {
            failWith(path, error);
        }
    }

    std::string temporary; // the new file's name in the folder, until the rename
    Watched watched;
};

AtomicFile::AtomicFile(const std::string& path, InPlace inPlace)
    : m_impl(std::make_unique<Impl>(path, inPlace)) {}

AtomicFile::~AtomicFile() = default;

void AtomicFile::write(std::string_view bytes) {
    m_impl->write(bytes);
}

void AtomicFile::commit() {
    m_impl->commit();
}

const std::string& AtomicFile::path() const {
    return m_impl->path;
}

bool AtomicFile::inPlace() const {
    return m_impl->inPlace;
}

bool AtomicFile::replaceable(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

DescriptorOutput::Buffer::Buffer(int descriptor) : fd(descriptor), space(size_t{1} << 16) {
    setp(space.data(), space.data() + space.size());
}

bool DescriptorOutput::Buffer::drain() {
    const size_t size = static_cast<size_t>(pptr() - pbase());
    setp(space.data(), space.data() + space.size());
    if (error == 0) {
        error = writeAll(fd, space.data(), size);
    }
    return error == 0;
}

int DescriptorOutput::Buffer::overflow(int c) {
    if (!drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int DescriptorOutput::Buffer::sync() {
    return drain() ? 0 : -1;
}

DescriptorOutput::DescriptorOutput(int fd) : std::ostream(nullptr), m_buffer(fd) {
    rdbuf(&m_buffer);
}

DescriptorOutput::~DescriptorOutput() {
    m_buffer.drain();
}

void holdClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Opened the other way round, so every read or write on it fails with EBADF.
        // The lower numbers are open by now, so the new descriptor takes this one.
        const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

int closeStandardOutput() {
    if (std::fflush(stdout) != 0) {
        return errno;
    }
    if (::close(STDOUT_FILENO) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

} // namespace platform
