// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one error the platform library throws for files (besides std::bad_alloc): why a file
// could not be had (mapped_file.h) or written (atomic_file.h), with the system's reason.

#include <stdexcept>
#include <string>

namespace platform {

class FileError : public std::runtime_error {
  public:
    enum class Kind {
        Open,       // missing, no permission, or another open failure
        NotRegular, // a folder, FIFO, device or socket
        TooLarge,   // larger than the caller's limit
        Read,       // a read failed part way
        Changed,    // the file changed size or was rewritten while it was read
        Write,      // it could not be made, written, flushed or renamed into place
    };
    /// A file that could not be had: message says which and why; systemError is the errno
    /// behind the failure, or 0 when there is none.
    FileError(Kind kind, const std::string& message, int systemError = 0);
    /// A file that could not be written (Kind::Write): the path the caller gave and the
    /// system's reason (the errno text, such as "No space left on device"); what() is
    /// "path: reason".
    FileError(std::string path, std::string reason);
    /// The same with the errno text of error as the reason.
    FileError(std::string path, int error);

    Kind kind() const noexcept { return m_kind; }
    int systemError() const noexcept { return m_systemError; }
    /// Written files: the path and the reason; empty for the others.
    const std::string& path() const noexcept { return m_path; }
    const std::string& reason() const noexcept { return m_reason; }

  private:
    Kind m_kind;
    int m_systemError = 0;
    std::string m_path;
    std::string m_reason;
};

/// The errno text of error.
std::string errorText(int error);

} // namespace platform
