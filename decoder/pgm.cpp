// SPDX-License-Identifier: GPL-2.0-or-later
// Portable grey map: P2 (plain, decimal samples) and P5 (raw, one or two bytes
// per sample, most significant first), maxval 1 to 65535, comments in the header.
#include "byte_reader.h"
#include "checks.h"
#include "deep_grey_formats.h"
#include "formats.h"

#include <algorithm>
#include <string>
#include <vector>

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

// The header up to the samples, checked: the kind ('2' or '5'), the size held to the
// limits, maxval, and the data's least length before anything of the picture's size exists.
struct PgmHeader {
    uint8_t kind = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxval = 0;
    size_t sampleBytes = 1;
};

PgmHeader readHeader(ByteReader& in, const Limits& limits) {
    if (in.u8() != 'P') {
        fail(kPgm, "not a grey map");
    }
    PgmHeader h;
    h.kind = in.u8();
    if (h.kind != '2' && h.kind != '5') {
        fail(kPgm, "not P2 or P5", kErrorUnsupported);
    }
    h.width = readNumber(in, 0x7FFFFFFF, "width");
    h.height = readNumber(in, 0x7FFFFFFF, "height");
    h.maxval = readNumber(in, 65535, "maxval");
    if (h.maxval == 0) {
        fail(kPgm, "maxval is 0");
    }
    if (h.width == 0 || h.height == 0) {
        fail(kPgm, "width or height zero");
    }
    checkLimits(h.width, h.height, limits);
    const size_t pixels = checkedMul(h.width, h.height, kPgm);
    h.sampleBytes = h.maxval > 255 ? 2 : 1;
    if (h.kind == '5') {
        // Exactly one white-space character separates the header from the samples.
        if (!isSpace(in.u8())) {
            fail(kPgm, "no white space after maxval");
        }
        if (checkedMul(pixels, h.sampleBytes, kPgm) > in.remaining()) {
            in.truncated();
        }
    } else if (pixels - 1 > in.remaining() / 2) {
        // Plain samples need a digit and a separator each: refuse before allocating.
        in.truncated();
    }
    return h;
}

// The next sample, checked against maxval.
uint32_t readSample(ByteReader& in, const PgmHeader& h) {
    uint32_t sample = 0;
    if (h.kind == '2') {
        sample = readNumber(in, 65535, "sample");
    } else if (h.sampleBytes == 2) {
        sample = in.u16be();
    } else {
        sample = in.u8();
    }
    if (sample > h.maxval) {
        fail(kPgm, "sample above maxval");
    }
    return sample;
}

} // namespace

void decodePgm(Bytes bytes, const Limits& limits, RowOutput& output) {
    ByteReader in(bytes, kPgm);
    const PgmHeader h = readHeader(in, limits);
    Picture picture = Picture::allocate(h.width, h.height, limits);

    for (uint32_t y = 0; y < h.height; ++y) {
        uint8_t* out = picture.row(static_cast<int32_t>(y));
        for (uint32_t x = 0; x < h.width; ++x, out += 4) {
            const auto grey = static_cast<uint8_t>(readSample(in, h) * 255 / h.maxval);
            out[0] = out[1] = out[2] = grey;
            out[3] = 255;
        }
    }
    output.whole(std::move(picture));
}

// A grey map of more than 255 levels at its own depth, a band of rows at a time.
bool pgmDeepGrey(Bytes bytes, const Limits& limits, DeepGreySink& sink) {
    ByteReader in(bytes, kPgm);
    const PgmHeader h = readHeader(in, limits);
    if (h.maxval <= 255) {
        return false;
    }
    const auto width = static_cast<int32_t>(h.width);
    const auto height = static_cast<int32_t>(h.height);
    const int32_t step = deepBandRows(width, height);
    std::vector<uint16_t> band(static_cast<size_t>(step) * h.width);
    sink.begin(width, height, h.maxval + 1);
    for (int32_t first = 0; first < height; first += step) {
        const int32_t count = std::min(step, height - first);
        const size_t samples = static_cast<size_t>(count) * h.width;
        for (size_t i = 0; i < samples; ++i) {
            band[i] = static_cast<uint16_t>(readSample(in, h));
        }
        sink.rows(first, count, band.data());
    }
    return true;
}

} // namespace decoder
