// SPDX-License-Identifier: GPL-2.0-or-later
#include <testkit/files.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace testkit {

// Reads and writes whole files in binary mode, so no line endings are translated, and lists a
// folder's entry names.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Directory iteration has no specified order, hence the sort. Subfolders are listed too, but not
// entered; an unreadable folder throws.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testkit
