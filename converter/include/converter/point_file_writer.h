// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Writing the points of a picture as a point file for the engine.

#include <converter/picture_points.h>
#include <platform/atomic_file.h>

#include <memory>
#include <string>

namespace converter {

/// A point file that could not be written: the file's path and the system's reason
/// (path() and reason()).
using PointFileError = platform::FileError;

/// Writes points to path, one line per point in list order: x, a TAB, y and a line feed,
/// in plain decimal, and nothing else.
/// The lines go through platform::AtomicFile: a new file in the target's folder, flushed
/// to disk and then renamed over the target, so the target is either the complete new
/// file or left exactly as it was, and no temporary file is left behind (also on SIGINT,
/// SIGTERM or SIGHUP). Links, permission bits and read-only files as that class says.
/// Throws PointFileError on any failure.
/// A target that exists but is not a regular file (a device or a pipe such as
/// /dev/stdout) is written in place, since it cannot be replaced.
void WritePointFile(const std::string& path, const PointList& points);

/// A point file written as the points come, so that no list of them need exist: lines
/// go to the temporary file at once and commit() renames it into place, under the same
/// rules as WritePointFile. Destroyed without commit() (a failure on the way), it leaves
/// the target as it was and no temporary file. A target that is a device or a pipe
/// cannot be streamed (streamable() says so): the constructor refuses it.
class PointFileStream {
  public:
    /// Throws PointFileError as WritePointFile would.
    explicit PointFileStream(const std::string& path);
    ~PointFileStream();
    PointFileStream(const PointFileStream&) = delete;
    PointFileStream& operator=(const PointFileStream&) = delete;

    /// False when path names an existing file that is not a regular file (or a link to one).
    static bool streamable(const std::string& path);

    /// Adds one line. Throws PointFileError when a write fails.
    void put(const PixelPoint& point);
    /// Flushes, syncs and renames the file into place. Throws PointFileError.
    void commit();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace converter
