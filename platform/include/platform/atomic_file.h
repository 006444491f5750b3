// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Writing a file so that its target is either the complete new file or left as it was,
// and the standard streams' own write errors.

#include <cstddef>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <platform/file_error.h>

namespace platform {

/// A file written beside its target and renamed over it by commit().
///
/// The new file gets a name of its own in the target's folder, made with
/// O_CREAT|O_EXCL|O_NOFOLLOW, so nothing someone else put there (a file, a planted link)
/// is ever opened; two writers to one target each write a file of their own, and the
/// last rename wins with a complete file. An existing target keeps its permission bits;
/// a new one gets 0666 less the umask. A symbolic link at the target is followed to the
/// file its chain ends at, which is replaced, or made when it does not exist yet (the
/// links stay links); a loop fails with ELOOP. As the kernel does for opens, a link in a
/// sticky folder that others may write (such as /tmp) is followed only when it belongs
/// to us or to the folder's owner; any other fails with EACCES. An existing file that we
/// may not write is refused, though its folder would allow the rename.
///
/// The new file is removed when the writer is destroyed without commit() and when
/// SIGINT, SIGTERM or SIGHUP ends the program (the signal then ends it as it would have;
/// a program that handles or ignores a signal itself keeps its way).
///
/// A target that exists but is not a regular file (a device, or a pipe such as
/// /dev/stdout) cannot be replaced: with InPlace::Allow it is opened and written
/// directly, else the constructor refuses it (ESPIPE).
class AtomicFile {
  public:
    enum class InPlace { Allow, Refuse };

    /// Throws FileError (path and reason) when the file cannot be made.
    explicit AtomicFile(const std::string& path, InPlace inPlace = InPlace::Allow);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Writes all of bytes, resuming after signals and short writes. Throws FileError.
    void write(std::string_view bytes);
    /// Flushes the file to disk, renames it over the target and flushes the folder (for
    /// a device written in place: closes it). Throws FileError; after a failure the
    /// target is as it was and the new file is gone.
    void commit();

    /// The path given to the constructor.
    const std::string& path() const;
    /// True when the target is a device or pipe written in place.
    bool inPlace() const;

    /// False when path names an existing file, after links, that is not a regular file:
    /// what the writer would write in place rather than replace.
    static bool replaceable(const std::string& path);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// True when both paths name one existing file (device and inode, links followed), as
/// an output that must not replace an input.
bool sameFile(const std::string& a, const std::string& b);

/// An output stream on a file descriptor (standard output) that keeps the errno of its
/// first failed write, so that the reason can be told once the stream has gone bad.
/// Nothing is written after a failure.
class DescriptorOutput : public std::ostream {
  public:
    explicit DescriptorOutput(int fd);
    ~DescriptorOutput() override;
    /// 0, or the errno of the first failed write.
    int error() const { return m_buffer.error; }

  private:
    struct Buffer : std::streambuf {
        explicit Buffer(int fd);
        int overflow(int c) override;
        int sync() override;
        bool drain();
        int fd;
        int error = 0;
        std::vector<char> space;
    };
    Buffer m_buffer;
};

/// Makes a closed standard stream (0, 1 or 2) an open descriptor on /dev/null that
/// fails every use ("Bad file descriptor"): no file the program opens later can take its
/// number and receive its output.
void holdClosedStandardStreams();

/// Closes standard output after a last flush of stdout; returns 0 or the errno of the
/// failure (a file system may report a failed write only here). Call it at the end of
/// main, once nothing more is written there.
int closeStandardOutput();

} // namespace platform
