// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_util.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace fixtures {

// Returns the offset of the chunk's length field; the type is 4 bytes further on and the data 8.
// The walk starts after the 8-byte signature.
size_t findPngChunk(const Bytes& png, const char* type) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) {
            return at;
        }
        const uint8_t* length = png.data() + at;
        // Twelve bytes are length, type and CRC, and the big-endian length counts only the data.
        // IHDR has 13 data bytes, so the next chunk is at 8 + 12 + 13 = 33.
        at += 12 +
              ((size_t{length[0]} << 24) | (size_t{length[1]} << 16) | (size_t{length[2]} << 8) | length[3]);
    }
    throw std::runtime_error("no chunk");
}

// Neither x nor y is checked; both must lie inside the picture.
std::array<uint8_t, 4> pixelAt(const decoder::Picture& picture, int x, int y) {
    const uint8_t* p = picture.row(y) + static_cast<size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A prefix may either throw CTextException or give a picture of full size. The result is empty if
// all prefixes keep to that, otherwise it describes the first that does not. The complete input is
// not tried.
std::string truncationSweep(const Bytes& bytes, decoder::Format format, int32_t width, int32_t height) {
    for (size_t length = 0; length < bytes.size(); ++length) {
        // A copy of exactly this length, so a read past the end is an ASan error.
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            const decoder::Picture picture = decodeAs(format, prefix);
            if (picture.width != width || picture.height != height ||
                picture.pixels.size() != static_cast<size_t>(width) * height * 4) {
                return "prefix " + std::to_string(length) + ": have " + std::to_string(picture.width) + "x" +
                       std::to_string(picture.height) + ", want " + std::to_string(width) + "x" +
                       std::to_string(height);
            }
        } catch (const CTextException&) {
        } catch (const std::exception& e) {
            return "prefix " + std::to_string(length) + ": threw " + e.what();
        }
    }
    return {};
}

std::string captureStderr(const std::function<void()>& body) {
    // Text buffered earlier must leave before descriptor 2 is redirected, or it would be captured
    // as the body's own.
    std::fflush(stderr);
    char path[] = "/tmp/stderr-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) {
        throw std::runtime_error("cannot make a temporary file");
    }
    const int saved = dup(2);
    dup2(file, 2);
    try {
        body();
    } catch (...) {
        // The real stderr has to be restored before rethrowing, or later test output would vanish
        // into the deleted file.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(file);
        unlink(path);
        throw;
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 shared this file's offset, which now stands after the captured text; reading
    // without the rewind would return nothing.
    lseek(file, 0, SEEK_SET);
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(file, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(file);
    unlink(path);
    return text;
}

void expectLimitsOfA40x30Picture(const Bytes& bytes, decoder::Format format) {
    using decoder::Limits;
    struct Row {
        const char* name;
        Limits limits;
    };
    // Each row puts one limit just below the picture and leaves the others ample; 40 * 30 = 1200
    // pixels, hence 1199.
    const std::vector<Row> rows = {
        {"width", Limits{39, 1000, 1u << 20, 1u << 20}},
        {"height", Limits{1000, 29, 1u << 20, 1u << 20}},
        {"pixels", Limits{1000, 1000, 1199, 1u << 20}},
        {"input bytes", Limits{1000, 1000, 1u << 20, bytes.size() - 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)decodeAs(format, bytes, row.limits);
            ADD_FAILURE() << "have a picture, want CTextException";
        } catch (const CTextException& e) {
            EXPECT_EQ(e.code(), decoder::kErrorTooLarge) << e.message();
        }
    }
    // Limits exactly equal to the picture must pass, so a check that refuses equality fails here.
    EXPECT_NO_THROW((void)decodeAs(format, bytes, Limits{40, 30, 1200, bytes.size()}));
}

} // namespace fixtures
