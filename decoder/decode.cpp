// SPDX-License-Identifier: GPL-2.0-or-later
// The entry points: the path rule, the file's bytes, the input-size rule, the choice
// of decoder, and the one contract every decode is held to.

#include "checks.h"
#include "formats.h"
#include "row_output.h"

#include <decoder/decoder.h>
#include <platform/mapped_file.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace decoder {

namespace {

// The decoder of each format, by its place in the table.
using DecodeFunction = void (*)(Bytes, const Limits&, RowOutput&);
#define PICTURE_FORMAT(name, patterns, mimeTypes, pathMark, decoder) {Format::name, decoder},
#define SIGNATURE(name, offset, bytes, rule)
constexpr std::pair<Format, DecodeFunction> kDecoders[] = {
#include <decoder/format_table.inc>
};
#undef PICTURE_FORMAT
#undef SIGNATURE

// The one path of every decode: the format's decoder puts the picture into out.
void dispatch(Format format, Bytes bytes, const Limits& limits, RowOutput& out) {
    const SharedScope scope(limits.sharedBudget);
    // Every decoder, ours or a library's, sees only input within the caller's limit.
    checkInputSize("decoder", bytes.size(), limits);
    for (const auto& [named, decode] : kDecoders) {
        if (named == format) {
            decode(bytes, limits, out);
            return;
        }
    }
    fail("", "not a picture in a format this program reads", kErrorUnknownFormat);
}

// A whole picture: the one path with an output that fills a Picture.
Picture decodePicture(Format format, Bytes bytes, const Limits& limits, RowListener* listener) {
    PictureFill fill(limits, listener);
    dispatch(format, bytes, limits, fill);
    return fill.take();
}

// Runs one decode and holds it to the one contract: a whole picture or CTextException.
// A listener that heard of the picture's rows is told when the picture is refused.
template <typename Work> Picture guarded(RowListener* listener, Work work) {
    Picture picture;
    try {
        picture = work();
    } catch (const std::bad_alloc&) {
        fail("", "not enough memory", kErrorNoMemory);
    } catch (const std::length_error&) {
        fail("", "not enough memory", kErrorNoMemory);
    }
    // A decoder that hands back an inconsistent picture would let the caller read
    // past the pixels; refuse it here rather than trust every decoder.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() !=
            static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4) {
        if (listener != nullptr) {
            listener->abandoned();
        }
        fail("decoder", "decoder returned an inconsistent picture");
    }
    return picture;
}

// The bytes of a whole file, refused before a byte is read when it is over the input
// limit (by the same rule that dispatch applies). The file is read into memory, never
// mapped: another process may cut a picture short while we decode it, and a mapping
// would then die of SIGBUS; a file that changes while it is read is refused.
platform::MappedFile openFile(const std::string& path, const Limits& limits) {
    try {
        return platform::MappedFile(path, limits.maxInputBytes, platform::MappedFile::Reading::Copy);
    } catch (const platform::FileError& error) {
        const std::string reason =
            error.systemError() != 0 ? std::strerror(error.systemError()) : std::string(error.what());
        switch (error.kind()) {
        case platform::FileError::Kind::TooLarge:
            fail("", "the file is over the limit of " + std::to_string(limits.maxInputBytes) + " bytes",
                 kErrorTooLarge);
        case platform::FileError::Kind::NotRegular:
        case platform::FileError::Kind::Read:
        case platform::FileError::Kind::Changed:
        case platform::FileError::Kind::Open:
        case platform::FileError::Kind::Write: // a read throws none
            break;
        }
        fail("", reason, kErrorFileOpen);
    }
}

// The one contract for the row entry points: rows handed over, or CTextException.
template <typename Work> void guardedRows(Work work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
        fail("decoder", "out of memory", kErrorNoMemory);
    } catch (const std::length_error&) {
        fail("decoder", "out of memory", kErrorNoMemory);
    }
}

} // namespace

void decodeFileRows(const std::string& path, const Limits& limits, RowSink& sink) {
    guardedRows([&] {
        const Format byName = formatFromPath(path);
        const platform::MappedFile file = openFile(path, limits);
        const std::span<const uint8_t> bytes = file.bytes();
        SinkOutput out(sink);
        dispatch(byName != Format::Unknown ? byName : sniff(bytes), bytes, limits, out);
    });
}

void decodeBytesRows(std::span<const uint8_t> bytes, const Limits& limits, RowSink& sink) {
    guardedRows([&] {
        SinkOutput out(sink);
        dispatch(sniff(bytes), bytes, limits, out);
    });
}

uint32_t countFilePages(const std::string& path, const Limits& limits) {
    uint32_t pages = 1;
    guardedRows([&] {
        const Format byName = formatFromPath(path);
        const platform::MappedFile file = openFile(path, limits);
        if (byName == Format::Unknown && sniff(file.bytes()) == Format::Tiff) {
            pages = tiffPages(file.bytes(), limits);
        }
    });
    return pages;
}

void decodeFilePages(const std::string& path, const Limits& limits, PageSink& sink, unsigned threads) {
    guardedRows([&] {
        const Format byName = formatFromPath(path);
        const platform::MappedFile file = openFile(path, limits);
        const std::span<const uint8_t> bytes = file.bytes();
        const Format format = byName != Format::Unknown ? byName : sniff(bytes);
        if (format == Format::Tiff) {
            decodeTiffPages(bytes, limits, sink, std::max(1u, threads));
            return;
        }
        // The size is the decoder's to find: the sink checks it when the page begins.
        SinkOutput out(sink.page(0));
        dispatch(format, bytes, limits, out);
    });
}

Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits) {
    return decodeBytes(bytes, limits, nullptr);
}

Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener) {
    return guarded(listener, [&] { return decodePicture(sniff(bytes), bytes, limits, listener); });
}

Picture decodeBytes(std::span<const uint8_t> bytes, Format format, const Limits& limits,
                    RowListener* listener) {
    return guarded(listener, [&] { return decodePicture(format, bytes, limits, listener); });
}

Picture decodeFile(const std::string& path, const Limits& limits) {
    return decodeFile(path, limits, nullptr);
}

Picture decodeFile(const std::string& path, const Limits& limits, RowListener* listener) {
    return guarded(listener, [&] {
        // The name decides before the content: a metafile path is never sniffed.
        const Format byName = formatFromPath(path);
        const platform::MappedFile file = openFile(path, limits);
        const std::span<const uint8_t> bytes = file.bytes();
        const Format format = byName != Format::Unknown ? byName : sniff(bytes);
        return decodePicture(format, bytes, limits, listener);
    });
}

} // namespace decoder
