// SPDX-License-Identifier: GPL-2.0-or-later
// Windows and OS/2 bitmaps: 1, 4, 8 bits with a colour table (RLE4 and RLE8 too),
// 16 and 32 bits with or without bit fields, 24 bits; rows bottom-up or top-down.
#include "byte_reader.h"
#include "checks.h"
#include "formats.h"
#include "pixel.h"
#include "row_reporter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

namespace decoder {

namespace {

constexpr const char* kBmp = "bmp";

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// One channel of a bit-field pixel: where it sits and how wide it is.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int width = 0;

    static Channel from(uint32_t mask) {
        Channel c;
        c.mask = mask;
        if (mask != 0) {
            c.shift = std::countr_zero(mask);
            c.width = std::popcount(mask);
            // Holes in a mask would make the value meaningless.
            if ((mask >> c.shift) != (uint32_t{0xFFFFFFFF} >> (32 - c.width))) {
                fail(kBmp, "bit field mask not contiguous");
            }
        }
        return c;
    }
    uint32_t raw(uint32_t pixel) const { return (pixel & mask) >> shift; }
    // Scaled to `bits` bits: wider fields keep their top bits, narrower ones are stretched.
    uint32_t scaled(uint32_t pixel, int bits) const {
        if (width == 0) {
            return 0;
        }
        const uint32_t v = raw(pixel);
        if (width >= bits) {
            return v >> (width - bits);
        }
        return v * ((1u << bits) - 1) / ((1u << width) - 1);
    }
};

struct Header {
    int64_t width = 0;
    int64_t height = 0; // absolute value
    bool topDown = false;
    uint32_t bitCount = 0;
    uint32_t compression = kRgb;
    uint32_t coloursUsed = 0;
    bool core = false;               // OS/2 core header: 3-byte colour table entries
    std::array<uint32_t, 4> masks{}; // red, green, blue, alpha
    bool hasMasks = false;
    size_t tableStart = 0;
};

Header readHeader(ByteReader& in) {
    Header h;
    in.seek(14);
    const uint32_t headerSize = in.u32le();
    if (headerSize == 12) {
        h.core = true;
        h.width = in.u16le();
        h.height = in.u16le();
        const uint16_t planes = in.u16le();
        h.bitCount = in.u16le();
        if (planes != 1) {
            fail(kBmp, "planes not 1");
        }
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
               headerSize == 124) {
        h.width = in.i32le();
        const int32_t height = in.i32le();
        // A negative height means top-down rows; INT_MIN has no positive int32 twin,
        // so the magnitude is taken in 64 bits.
        h.topDown = height < 0;
        h.height = height < 0 ? -int64_t{height} : int64_t{height};
        const uint16_t planes = in.u16le();
        h.bitCount = in.u16le();
        h.compression = in.u32le();
        in.skip(12); // image size, resolution
        h.coloursUsed = in.u32le();
        in.skip(4); // colours important
        if (planes != 1) {
            fail(kBmp, "planes not 1");
        }
        if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
            h.hasMasks = true;
            // Version 2+ headers carry the masks inside; the plain info header puts
            // them right after itself.
            h.masks[0] = in.u32le();
            h.masks[1] = in.u32le();
            h.masks[2] = in.u32le();
            if (headerSize >= 56 || h.compression == kAlphaBitFields) {
                h.masks[3] = in.u32le();
            }
        }
    } else {
        fail(kBmp, "unsupported header size", kErrorUnsupported);
    }
    h.tableStart = std::max<size_t>(in.position(), 14 + size_t{headerSize});
    return h;
}

void validate(const Header& h) {
    switch (h.bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        break;
    case 16:
    case 32:
        if (h.core) {
            fail(kBmp, "bit count not allowed in an os/2 bitmap");
        }
        break;
    default:
        fail(kBmp, "bit count not 1, 4, 8, 16, 24 or 32");
    }
    const bool ok = (h.compression == kRgb) || (h.compression == kRle8 && h.bitCount == 8) ||
                    (h.compression == kRle4 && h.bitCount == 4) ||
                    ((h.compression == kBitFields || h.compression == kAlphaBitFields) &&
                     (h.bitCount == 16 || h.bitCount == 32));
    if (!ok) {
        fail(kBmp, "compression not supported for this bit count", kErrorUnsupported);
    }
    if (h.bitCount <= 8 && h.coloursUsed > (1u << h.bitCount)) {
        fail(kBmp, "more colours than the bit count allows");
    }
    if (h.bitCount == 16 && h.hasMasks && ((h.masks[0] | h.masks[1] | h.masks[2] | h.masks[3]) >> 16) != 0) {
        fail(kBmp, "bit field mask wider than 16 bits");
    }
    if (h.width <= 0 || h.height <= 0) {
        fail(kBmp, "width or height not positive");
    }
}

class Palette {
  public:
    void add(Bgra c) { m_colours.push_back(c); }
    size_t size() const { return m_colours.size(); }
    const Bgra& operator[](uint32_t index) const {
        // The rule for every indexed format of ours: an index past the table fails.
        if (index >= m_colours.size()) {
            fail(kBmp, "palette index out of range");
        }
        return m_colours[index];
    }

  private:
    std::vector<Bgra> m_colours;
};

// The four channels of a 16- or 32-bit pixel: the file's bit fields, or the defaults
// (5-5-5 for 16 bits, 8-8-8 for 32) when it has none.
struct Channels {
    Channel red, green, blue, alpha;

    explicit Channels(const Header& h)
        : red(Channel::from(h.hasMasks ? h.masks[0] : (h.bitCount == 16 ? 0x7C00 : 0xFF0000))),
          green(Channel::from(h.hasMasks ? h.masks[1] : (h.bitCount == 16 ? 0x03E0 : 0xFF00))),
          blue(Channel::from(h.hasMasks ? h.masks[2] : (h.bitCount == 16 ? 0x001F : 0xFF))),
          alpha(Channel::from(h.hasMasks ? h.masks[3] : 0)) {}
};

// One stored row of width pixels into picture pixels.
void convertRow(std::span<const uint8_t> row, const Header& h, const Palette& palette, const Channels& c,
                uint8_t* out) {
    const size_t width = static_cast<size_t>(h.width);
    for (size_t x = 0; x < width; ++x, out += 4) {
        switch (h.bitCount) {
        case 1:
            putPixel(out, palette[(row[x / 8] >> (7 - x % 8)) & 1]);
            break;
        case 4:
            putPixel(out, palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F]);
            break;
        case 8:
            putPixel(out, palette[row[x]]);
            break;
        case 16: {
            const uint32_t v = row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
            // Every channel keeps five bits and becomes 8*c: white reads as 248.
            out[0] = static_cast<uint8_t>(8 * c.blue.scaled(v, 5));
            out[1] = static_cast<uint8_t>(8 * c.green.scaled(v, 5));
            out[2] = static_cast<uint8_t>(8 * c.red.scaled(v, 5));
            out[3] = c.alpha.width ? static_cast<uint8_t>(c.alpha.scaled(v, 8)) : 255;
            break;
        }
        case 24:
            out[0] = row[3 * x];
            out[1] = row[3 * x + 1];
            out[2] = row[3 * x + 2];
            out[3] = 255;
            break;
        case 32: {
            const uint8_t* s = &row[4 * x];
            if (!h.hasMasks) {
                // The stored bytes as they are.
                std::copy_n(s, 4, out);
            } else {
                const uint32_t v =
                    s[0] | (uint32_t{s[1]} << 8) | (uint32_t{s[2]} << 16) | (uint32_t{s[3]} << 24);
                out[0] = static_cast<uint8_t>(c.blue.scaled(v, 8));
                out[1] = static_cast<uint8_t>(c.green.scaled(v, 8));
                out[2] = static_cast<uint8_t>(c.red.scaled(v, 8));
                out[3] = c.alpha.width ? static_cast<uint8_t>(c.alpha.scaled(v, 8)) : 255;
            }
            break;
        }
        default:
            break;
        }
    }
}

// Bytes of one stored row: the pixels' bits, padded to a multiple of 4 bytes.
size_t rowBits(const Header& h) {
    return checkedMul(static_cast<size_t>(h.width), h.bitCount, kBmp);
}
size_t strideOf(const Header& h) {
    return checkedMul(checkedAdd(rowBits(h), 31, kBmp) / 32, 4, kBmp);
}

// Uncompressed rows. They are stored from the data offset at a fixed stride, so each
// picture row is read from wherever the file keeps it: the top row first, whichever
// way up the file is, so that each row can be reported when it is done.
void decodeRows(ByteReader& in, const Header& h, const Palette& palette, Picture& picture,
                const RowReporter& reporter) {
    const size_t bits = rowBits(h);
    const size_t stride = strideOf(h);
    const Channels channels(h);
    const size_t start = in.position();
    for (int32_t y = 0; y < picture.height; ++y) {
        const auto i = static_cast<size_t>(h.topDown ? y : h.height - 1 - y); // the row's place in the file
        in.seek(start + i * stride);
        // The last stored row's padding may be missing in real files; the pixels may not.
        const auto row = in.bytes(std::min(stride, in.remaining()));
        if (row.size() < (bits + 7) / 8) {
            in.truncated();
        }
        convertRow(row, h, palette, channels, picture.row(y));
        reporter.rowsDone(y + 1);
    }
}

// RLE8 and RLE4. Pixels that the data skips (delta, early end of line or bitmap)
// keep colour 0 of the table, as a zeroed bitmap would show them.
void decodeRle(ByteReader& in, const Header& h, const Palette& palette, Picture& picture) {
    const bool four = h.compression == kRle4;
    int64_t x = 0;
    int64_t line = 0; // counts from the first row stored
    auto set = [&](uint32_t index) {
        // Runs stop at the row end: pixels past it are dropped, never written.
        if (x < h.width && line < h.height) {
            const int32_t y = static_cast<int32_t>(h.topDown ? line : h.height - 1 - line);
            putPixel(picture.row(y) + 4 * x, palette[index]);
        }
        ++x;
    };
    while (line < h.height) {
        const uint8_t count = in.u8();
        const uint8_t value = in.u8();
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i) {
                set(four ? ((i % 2 == 0) ? value >> 4 : value & 0x0F) : value);
            }
        } else if (value == 0) { // end of line
            x = 0;
            ++line;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta: right and up (in stored order)
            x += in.u8();
            line += in.u8();
        } else { // absolute run of `value` pixels, padded to a 16-bit boundary
            const size_t bytes = four ? (size_t{value} + 1) / 2 : value;
            const auto data = in.bytes(bytes);
            for (unsigned i = 0; i < value; ++i) {
                set(four ? ((i % 2 == 0) ? data[i / 2] >> 4 : data[i / 2] & 0x0F) : data[i]);
            }
            if (bytes % 2 == 1) {
                in.skip(1);
            }
        }
    }
}

// The colour table of a bitmap of up to 8 bits; empty for deeper ones.
Palette readPalette(Bytes bytes, const Header& h, uint32_t dataOffset) {
    Palette palette;
    if (h.bitCount > 8) {
        return palette;
    }
    const size_t entrySize = h.core ? 3 : 4;
    const size_t declared = h.coloursUsed ? h.coloursUsed : (size_t{1} << h.bitCount);
    // Some writers store fewer entries than declared; the table then ends at the pixels.
    const size_t entries = std::min(declared, (dataOffset - h.tableStart) / entrySize);
    ByteReader table(bytes.subspan(h.tableStart, entries * entrySize), kBmp);
    for (size_t i = 0; i < entries; ++i) {
        const auto e = table.bytes(entrySize);
        palette.add({e[0], e[1], e[2], 255});
    }
    if (entries == 0) {
        fail(kBmp, "no colour table");
    }
    return palette;
}

} // namespace

void decodeBmp(Bytes bytes, const Limits& limits, RowOutput& output) {
    ByteReader in(bytes, kBmp);
    if (in.u8() != 'B' || in.u8() != 'M') {
        fail(kBmp, "not a bitmap");
    }
    in.skip(8); // file size, reserved
    const uint32_t dataOffset = in.u32le();
    const Header h = readHeader(in);
    validate(h);
    // The offset comes from the file: it may point back into the header or past the end.
    if (dataOffset < h.tableStart || dataOffset > bytes.size()) {
        fail(kBmp, "pixel data offset outside the file");
    }

    const Palette palette = readPalette(bytes, h, dataOffset);
    checkLimits(h.width, h.height, limits);
    in.seek(dataOffset);
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if (!rle) {
        // Refuse before allocating when the file cannot hold the pixels it declares.
        if (checkedMul(strideOf(h), static_cast<size_t>(h.height - 1), kBmp) + (rowBits(h) + 7) / 8 >
            in.remaining()) {
            in.truncated();
        }
    } else {
        // Run-length data could pass over the whole picture with a few deltas or end it
        // at once, so that a kilobyte would buy 16384 x 16384 pixels of colour 0. Writers
        // end every row with an end of line (two bytes): a file with less than that for
        // its rows is refused before the picture is allocated.
        checkDataFor(kBmp, h.width, h.height, in.remaining(),
                     checkedMul(static_cast<size_t>(h.height), 2, kBmp));
        // A run draws at most 255 pixels for its two bytes (and a literal run two pixels a
        // byte); deltas and ends of line draw nothing: past what the data can draw the
        // picture is only colour 0, and 80 bytes must not buy gigabytes of it.
        checkFillable(kBmp, h.width, h.height, static_cast<uint64_t>(in.remaining()) * 128,
                      "its " + std::to_string(in.remaining()) + " bytes of run-length data");
    }
    // Run-length data starts from a picture filled with colour 0; 24- and 32-bit rows
    // write every pixel themselves; the other depths keep starting from white.
    Picture picture = rle || h.bitCount == 24 || h.bitCount == 32
                          ? Picture::allocateUnfilled(h.width, h.height, limits)
                          : Picture::allocate(h.width, h.height, limits);
    if (rle) {
        const Bgra background = palette[0];
        for (size_t i = 0; i < picture.pixels.size(); i += 4) {
            putPixel(&picture.pixels[i], background);
        }
        decodeRle(in, h, palette, picture);
    } else {
        const RowReporter reporter(output.listener(), picture);
        decodeRows(in, h, palette, picture, reporter);
    }
    output.whole(std::move(picture));
}

} // namespace decoder
