// SPDX-License-Identifier: GPL-2.0-or-later
// Portable grey map: P2 (plain, decimal samples) and P5 (raw, one or two bytes
// per sample, most significant first), maxval 1 to 65535, comments in the header.
#include "byte_reader.h"
#include "checks.h"
#include "formats.h"

#include <string>

namespace decoder {

namespace {

constexpr const char* kPgm = "pgm";

bool isSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and '#' comments (which run to the end of the line).
void skipSpace(ByteReader& in) {
    while (!in.atEnd()) {
        const uint8_t c = in.at(in.position());
        if (c == '#') {
            while (!in.atEnd() && in.at(in.position()) != '\n' && in.at(in.position()) != '\r') {
                in.skip(1);
            }
        } else if (isSpace(c)) {
            in.skip(1);
        } else {
            return;
        }
    }
}

// A decimal number; refuses values above `max` before they can overflow.
uint32_t readNumber(ByteReader& in, uint32_t max, const char* what) {
    skipSpace(in);
    const uint8_t first = in.u8();
    if (first < '0' || first > '9') {
        fail(kPgm, std::string(what) + " is not a number");
    }
    uint64_t value = first - '0';
    while (!in.atEnd()) {
        const uint8_t c = in.at(in.position());
        if (c < '0' || c > '9') {
            break;
        }
        in.skip(1);
        value = value * 10 + (c - '0');
        if (value > max) {
            fail(kPgm, std::string(what) + " too large");
        }
    }
    if (value > max) {
        fail(kPgm, std::string(what) + " too large");
    }
    return static_cast<uint32_t>(value);
}

} // namespace

void decodePgm(Bytes bytes, const Limits& limits, RowOutput& output) {
    ByteReader in(bytes, kPgm);
    if (in.u8() != 'P') {
        fail(kPgm, "not a grey map");
    }
    const uint8_t kind = in.u8();
    if (kind != '2' && kind != '5') {
        fail(kPgm, "not P2 or P5", kErrorUnsupported);
    }
    const uint32_t width = readNumber(in, 0x7FFFFFFF, "width");
    const uint32_t height = readNumber(in, 0x7FFFFFFF, "height");
    const uint32_t maxval = readNumber(in, 65535, "maxval");
    if (maxval == 0) {
        fail(kPgm, "maxval is 0");
    }
    if (width == 0 || height == 0) {
        fail(kPgm, "width or height zero");
    }
    checkLimits(width, height, limits);
    const size_t pixels = checkedMul(width, height, kPgm);
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    if (kind == '5') {
        // Exactly one white-space character separates the header from the samples.
        if (!isSpace(in.u8())) {
            fail(kPgm, "no white space after maxval");
        }
        if (checkedMul(pixels, sampleBytes, kPgm) > in.remaining()) {
            in.truncated();
        }
    } else if (pixels - 1 > in.remaining() / 2) {
        // Plain samples need a digit and a separator each: refuse before allocating.
        in.truncated();
    }
    Picture picture = Picture::allocate(width, height, limits);

    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = picture.row(static_cast<int32_t>(y));
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            uint32_t sample = 0;
            if (kind == '2') {
                sample = readNumber(in, 65535, "sample");
            } else if (sampleBytes == 2) {
                sample = in.u16be();
            } else {
                sample = in.u8();
            }
            if (sample > maxval) {
                fail(kPgm, "sample above maxval");
            }
            const auto grey = static_cast<uint8_t>(sample * 255 / maxval);
            out[0] = out[1] = out[2] = grey;
            out[3] = 255;
        }
    }
    output.whole(std::move(picture));
}

} // namespace decoder
