// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// dotgrab's command line without a window: picture in, point file out.

#include <ostream>
#include <string>

namespace converter {

/// The one-line usage text for a wrong number of arguments.
inline constexpr const char* kBatchUsage = "usage: dotgrab [PICTURE [POINTFILE]]";

// The parts of batch mode's messages that say what failed: dimform, which runs batch mode
// for its pictures, tells its user the same from them.
/// After the picture's name: the decoder's reason follows, then ")".
inline constexpr const char* kUnrecognizedFormat = ": Unrecognized file format (";
/// The reason given when the picture does not fit in memory.
inline constexpr const char* kNotEnoughMemory = "not enough memory";
/// After the picture's name.
inline constexpr const char* kAllWhite = ": every pixel is white, so there are no points to save";
/// Opens the line; the point file's name, ": " and the system's reason follow.
inline constexpr const char* kCannotSavePointFile = "Cannot save the point file ";

/// Converts the picture at picturePath into the point file at pointFilePath.
/// Returns the exit status: 0 on success; 1 when the picture cannot be decoded
/// ("Unrecognized file format" and the decoder's reason in brackets on the same line),
/// when it is all white (no points), when the point file is the picture itself (device
/// and inode, links followed), or when the point file cannot be written (the file and
/// the reason); nothing is written on failure.
/// Messages go to err. The EMF player draws text only when a QGuiApplication exists, so
/// dotgrab makes one on Qt's offscreen platform before calling this: no display needed.
int RunBatch(const std::string& picturePath, const std::string& pointFilePath, std::ostream& err);

} // namespace converter
