// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// 3-D binary volumes: a multi-page TIFF (a page a slice), a stack of slice pictures, or a
// raw volume of 8- or 16-bit samples, packed into a BitMask of one bit a voxel as the
// slices are decoded, by the pixel rules applied to each voxel.

#include <measure/bit_mask.h>
#include <measure/measurement.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace decoder {
struct Limits;
}

namespace measure {

/// A volume that cannot be made: slices of different sizes, a missing slice, a raw file of
/// the wrong size. The message is one line in the user's words.
struct VolumeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A raw volume's layout: width x height x depth samples, slice after slice, each slice
/// row after row, of 1 byte (u8) or 2 bytes (u16, little-endian).
struct RawLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int sampleBytes = 1;
};

/// "WxHxD:u8" or "WxHxD:u16" (each size 1 to 16777216); nothing for any other text.
std::optional<RawLayout> parseRawLayout(std::string_view text);

/// Where a volume comes from.
struct VolumeSource {
    enum class Kind {
        Pages, ///< paths[0]: a picture of several pages, each a slice (a multi-page TIFF)
        Stack, ///< paths: slice pictures, in slice order (orderSlices)
        Raw,   ///< paths[0]: raw samples laid out as raw says
    };
    Kind kind = Kind::Pages;
    std::vector<std::string> paths;
    RawLayout raw;
    /// The name a measurement of it carries.
    std::string name() const;
};

/// The slice pictures that paths name, in slice order: each path is a file, a folder (its
/// files with a picture's extension) or a glob pattern (expanded by glob(3), never by a
/// shell); the slices are sorted by the last number in their file names. Throws
/// VolumeError when nothing matches, when a name has no number, when two share one, and
/// when a number is missing between the least and the greatest (a missing slice).
std::vector<std::string> orderSlices(const std::vector<std::string>& paths);

/// The volume's mask: every slice decoded (or read) in turn and packed by the choice's rule
/// into its slice, so that no more than one slice is ever held beside the mask. An Otsu
/// choice reads the volume twice, first for the histogram of every voxel, and comes back
/// with its threshold set. Slices of different sizes fail. maxVoxels bounds the volume.
/// threads decode a multi-page TIFF's pages at once (each holding one band of rows), and a
/// stack's slices (each holding one slice while it is packed, 64 MiB of them at most).
/// Throws VolumeError, CTextException (a slice that does not decode), std::bad_alloc.
BitMask decodeVolume(const VolumeSource& source, const decoder::Limits& limits, PixelChoice& choice,
                     uint64_t maxVoxels, unsigned threads = 1);

/// Measures a volume as boxdim does: measureMask on its voxels (column, row, slice), with
/// Measurement::columns 3. Never throws but what measureFile may: every failure is the
/// Measurement's error (a VolumeError's of FailureKind::Other).
Measurement measureVolume(const VolumeSource& source, const MeasureOptions& options);

/// Whether the file at path is a picture of more than one page (a multi-page TIFF), which
/// measureFile measures as a volume. False for anything it cannot tell.
bool isPagedPicture(const std::string& path);

} // namespace measure
