// SPDX-License-Identifier: GPL-2.0-or-later
#include <frontend/engine_path.h>

#include <system_error>

#include <unistd.h>

namespace frontend {

namespace {

// Finds the engine and converter executables. Both locate functions try the program's own folder
// first and the absolute folders of the search path last; the engine has a step in between, the
// installed folder taken relative to the real program folder. Candidates must pass isRunnableFile,
// and an empty path means that none did.
constexpr const char* kEngineName = "main";
constexpr const char* kConverterName = "dotgrab";

bool isRunnableFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload turns a failed lookup into false instead of an exception. Folders
    // can pass X_OK too, hence the regular-file test.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The first runnable `name` in the absolute folders of a PATH value; relative and empty
// entries (the current folder) are skipped.
std::filesystem::path onSearchPath(const char* name, std::string_view searchPath) {
    while (!searchPath.empty()) {
        const std::size_t colon = searchPath.find(':');
        const std::string_view entry = searchPath.substr(0, colon);
        // Without a colon the rest becomes empty and ends the loop; npos + 1 would wrap to 0 and
        // repeat the same entry forever.
        searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
        const std::filesystem::path folder(entry);
        if (!folder.is_absolute()) {
            continue;
        }
        const std::filesystem::path candidate = (folder / name).lexically_normal();
        if (isRunnableFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

} // namespace

std::filesystem::path installedEngineDir() {
    return MINKOWSKI_ENGINE_FROM_BINDIR;
}

std::filesystem::path locateEngine(const std::filesystem::path& programDir, std::string_view searchPath) {
    if (!programDir.empty()) {
        const std::filesystem::path beside = programDir / kEngineName;
        if (isRunnableFile(beside)) {
            return beside;
        }
        // "bin/.." must be the real bin folder's parent, not the parent of a link to it.
        std::error_code error;
        std::filesystem::path realDir = std::filesystem::canonical(programDir, error);
        if (error) {
            realDir = programDir;
        }
        // With realDir /opt/x/bin and an installed folder of ../lib this gives /opt/x/lib/main. An
        // absolute installed folder would replace realDir altogether.
        const std::filesystem::path installed =
            (realDir / installedEngineDir() / kEngineName).lexically_normal();
        if (isRunnableFile(installed)) {
            return installed;
        }
    }
    return onSearchPath(kEngineName, searchPath);
}

std::filesystem::path locateConverter(const std::filesystem::path& programDir, std::string_view searchPath) {
    if (!programDir.empty()) {
        const std::filesystem::path beside = programDir / kConverterName;
        if (isRunnableFile(beside)) {
            return beside;
        }
    }
    return onSearchPath(kConverterName, searchPath);
}

} // namespace frontend
