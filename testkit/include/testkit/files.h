// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Files in tests: a whole file's bytes, a file written whole, a folder's names.

#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

/// The bytes of the file at path ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

/// Makes path hold exactly bytes.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

/// The names in folder, sorted, so that a stray temporary file shows up in a failure.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

} // namespace testkit
