// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// LAS point files (ASPRS LAS 1.0 to 1.4, uncompressed): the X, Y and Z of every point
// record, with the header's scale and offset applied. Nothing else of a record is read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace measure {

/// A LAS file that cannot be read: the reason, in lower case, without the file's name.
class LasError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct LasHeader {
    int versionMajor = 1;
    int versionMinor = 2;
    /// Point data record format, 0 to 10.
    int format = 0;
    /// Bytes a record, at least the format's own.
    size_t recordLength = 0;
    /// Where the first record starts, from the file's start.
    uint64_t pointOffset = 0;
    uint64_t points = 0;
    double scale[3] = {1.0, 1.0, 1.0};
    double offset[3] = {0.0, 0.0, 0.0};
};

/// The most header bytes parseLasHeader looks at (a LAS 1.4 header).
inline constexpr size_t kLasHeaderBytes = 375;

/// The header from a file's first bytes (up to kLasHeaderBytes, fewer when the file is
/// shorter); fileSize is the whole file's, which must hold every record. Throws LasError
/// for anything else: no LASF signature, a version other than 1.0-1.4, compressed (LAZ)
/// records, a format other than 0-10, records shorter than their format, a scale of 0 or
/// a scale or offset that is not finite, or fewer bytes than the records need.
LasHeader parseLasHeader(std::span<const uint8_t> head, uint64_t fileSize);

/// Decodes records.size() / header.recordLength whole records into x, y, z triples at out.
void decodeLasPoints(const LasHeader& header, std::span<const uint8_t> records, double* out);

/// The header of the LAS file at path. Throws LasError (also when the file cannot be read).
LasHeader readLasHeader(const std::string& path);

/// Points first to first + count of the LAS file at path (count past the end: to the end),
/// as n x 3 doubles row after row. Throws LasError.
std::vector<double> readLasPoints(const std::string& path, uint64_t first = 0, uint64_t count = UINT64_MAX);

/// Whether a path names a LAS file: it ends in .las, in any case.
bool namedAsLas(const std::string& path);

} // namespace measure
