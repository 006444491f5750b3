// SPDX-License-Identifier: GPL-2.0-or-later
// Recognition of a picture's format: by its path (metafiles), then by its first bytes;
// and the formats' patterns and MIME types, all from format_table.inc.

#include "formats.h"

#include <decoder/decoder.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace decoder {

bool anyFields(Bytes) {
    return true;
}

namespace {

/// One line of the signature table: the bytes at offset, and the rule over the header
/// fields that must hold as well.
struct Signature {
    Format format;
    size_t offset;
    std::string_view bytes; // may be empty: the rule alone decides
    bool (*rule)(Bytes);
};

// The bytes of a literal, embedded zeros included.
#define SIGNATURE(name, offset, bytes, rule)                                                                 \
    {Format::name, offset, std::string_view(bytes, sizeof(bytes) - 1), rule},
#define PICTURE_FORMAT(name, patterns, mimeTypes, pathMark, decoder)
constexpr Signature kSignatures[] = {
#include <decoder/format_table.inc>
};
#undef PICTURE_FORMAT
#undef SIGNATURE

/// What the table says of each format besides its signatures.
struct Listing {
    Format format;
    std::string_view patterns;
    std::string_view mimeTypes;
    std::string_view pathMark;
};

#define PICTURE_FORMAT(name, patterns, mimeTypes, pathMark, decoder)                                         \
    {Format::name, patterns, mimeTypes, pathMark},
#define SIGNATURE(name, offset, bytes, rule)
constexpr Listing kListings[] = {
#include <decoder/format_table.inc>
};
#undef PICTURE_FORMAT
#undef SIGNATURE

bool matches(const Signature& s, Bytes b) {
    if (b.size() < s.offset || b.size() - s.offset < s.bytes.size()) {
        return false;
    }
    const bool bytesMatch =
        std::equal(s.bytes.begin(), s.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(s.offset),
                   [](char want, uint8_t have) { return static_cast<uint8_t>(want) == have; });
    return bytesMatch && s.rule(b);
}

} // namespace

Format formatFromPath(std::string_view path) {
    std::string upper(path);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const Listing& listing : kListings) {
        if (!listing.pathMark.empty() && upper.find(listing.pathMark) != std::string::npos) {
            return listing.format;
        }
    }
    return Format::Unknown;
}

Format sniff(std::span<const uint8_t> bytes) {
    for (const Signature& s : kSignatures) {
        if (matches(s, bytes)) {
            return s.format;
        }
    }
    return Format::Unknown;
}

std::string pictureFilePatterns() {
    std::string patterns;
    for (const Listing& listing : kListings) {
        patterns += patterns.empty() ? "" : " ";
        patterns += listing.patterns;
    }
    return patterns;
}

bool hasPictureExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return false;
    }
    std::string extension(path.substr(dot)); // with its dot, as the patterns after their '*'
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Listing& listing : kListings) {
        for (size_t at = 0; at < listing.patterns.size();) {
            const size_t end = std::min(listing.patterns.find(' ', at), listing.patterns.size());
            if (listing.patterns.substr(at + 1, end - at - 1) == extension) {
                return true;
            }
            at = end + 1;
        }
    }
    return false;
}

std::string pictureMimeTypes() {
    std::string types;
    for (const Listing& listing : kListings) {
        types += listing.mimeTypes;
    }
    return types;
}

} // namespace decoder
