// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A picture file in memory, and the little- and big-endian writers that build one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

using Bytes = std::vector<uint8_t>;

void put16le(Bytes& b, uint32_t v);
void put32le(Bytes& b, uint32_t v);
void put16be(Bytes& b, uint32_t v);
void put32be(Bytes& b, uint32_t v);
/// Overwrites the four bytes at b[at] with v, little-endian; b must hold them.
void set32le(Bytes& b, size_t at, uint32_t v);

/// Writes bytes to the file at path; false when that fails.
bool writeFile(const std::string& path, const Bytes& bytes);

} // namespace testkit
