// SPDX-License-Identifier: GPL-2.0-or-later
// The entry points: the path rule, the file's bytes, the input-size rule, the choice
// of decoder, and the one contract every decode is held to.

#include "checks.h"
#include "formats.h"

#include <decoder/decoder.h>
#include <platform/mapped_file.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace decoder {

namespace {

Picture dispatch(Format format, std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener) {
    const SharedScope scope(limits.sharedBudget);
    // Every decoder, ours or a library's, sees only input within the caller's limit.
    checkInputSize("decoder", bytes.size(), limits);
    switch (format) {
    case Format::Bmp:
        return decodeBmp(bytes, limits, listener);
    case Format::Tga:
        return decodeTga(bytes, limits);
    case Format::Gif:
        return decodeGif(bytes, limits);
    case Format::Tiff:
        return decodeTiff(bytes, limits, listener);
    case Format::Pict:
        return decodePict(bytes, limits);
    case Format::Jpeg:
        return decodeJpeg(bytes, limits, listener);
    case Format::Png:
        return decodePng(bytes, limits, listener);
    case Format::Eps:
        return decodeEps(bytes, limits, listener);
    case Format::Pcx:
        return decodePcx(bytes, limits);
    case Format::Pgm:
        return decodePgm(bytes, limits);
    case Format::Wmf:
        return decodeWmf(bytes, limits);
    case Format::Emf:
        return decodeEmf(bytes, limits);
    case Format::Unknown:
        break;
    }
    fail("", "not a picture in a format this program reads", kErrorUnknownFormat);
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
            break;
        }
        fail("", reason, kErrorFileOpen);
    }
}

// Hands rows to sink: a band at a time where the decoder can, else the whole picture.
void dispatchRows(Format format, std::span<const uint8_t> bytes, const Limits& limits, RowSink& sink) {
    const SharedScope scope(limits.sharedBudget);
    checkInputSize("decoder", bytes.size(), limits);
    switch (format) {
    case Format::Png:
        decodePngRows(bytes, limits, sink);
        return;
    case Format::Jpeg:
        decodeJpegRows(bytes, limits, sink);
        return;
    case Format::Tiff:
        decodeTiffRows(bytes, limits, sink);
        return;
    default:
        break;
    }
    Picture picture = dispatch(format, bytes, limits, nullptr);
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() !=
            static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4) {
        fail("decoder", "decoder returned an inconsistent picture");
    }
    sink.begin(picture.width, picture.height);
    sink.rows(0, picture.height, picture.pixels.data(), picture.rowBytes());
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
        dispatchRows(byName != Format::Unknown ? byName : sniff(bytes), bytes, limits, sink);
    });
}

void decodeBytesRows(std::span<const uint8_t> bytes, const Limits& limits, RowSink& sink) {
    guardedRows([&] { dispatchRows(sniff(bytes), bytes, limits, sink); });
}

Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits) {
    return decodeBytes(bytes, limits, nullptr);
}

Picture decodeBytes(std::span<const uint8_t> bytes, const Limits& limits, RowListener* listener) {
    return guarded(listener, [&] { return dispatch(sniff(bytes), bytes, limits, listener); });
}

Picture decodeBytes(std::span<const uint8_t> bytes, Format format, const Limits& limits,
                    RowListener* listener) {
    return guarded(listener, [&] { return dispatch(format, bytes, limits, listener); });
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
        return dispatch(format, bytes, limits, listener);
    });
}

} // namespace decoder
