// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where dimform finds the engine `main`: beside the program, then in the tool set's own
// folder under the prefix it is installed in, then on the search path; and the converter
// `dotgrab`, which turns dimform's pictures into points, beside it or on the search path.

#include <filesystem>
#include <string_view>

namespace frontend {

/// The folder the engine is installed in, relative to the folder the programs are installed
/// in ("../lib/minkowski-tools" by default); fixed by the build's install layout.
std::filesystem::path installedEngineDir();

/// The engine dimform runs: the first file named "main" that is a regular file (links
/// followed) and may be executed, looked for
///  1. in `programDir` (the build tree, where every program sits in bin/ together);
///  2. in `programDir` / installedEngineDir(), with `programDir`'s links resolved first, so
///     that an installed tool set finds its own engine under any prefix;
///  3. in each absolute folder of `searchPath` (a PATH value, ':' between folders), in order.
///     Empty and relative entries are skipped: a "main" in whatever folder the user stands
///     in is never run.
/// `programDir` is the folder of the real program, its own link resolved (Qt's
/// applicationDirPath reads /proc/self/exe), so that a link on the PATH or a desktop entry
/// finds the same engine. Returns an empty path when there is none; never throws.
std::filesystem::path locateEngine(const std::filesystem::path& programDir, std::string_view searchPath);

/// The converter dimform runs for a picture: the first runnable regular file named
/// "dotgrab" in `programDir` (where the build tree and every installation put the programs
/// together), then in each absolute folder of `searchPath`, as for the engine. Empty when
/// there is none; never throws.
std::filesystem::path locateConverter(const std::filesystem::path& programDir, std::string_view searchPath);

} // namespace frontend
