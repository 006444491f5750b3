// SPDX-License-Identifier: GPL-2.0-or-later
// ZSoft PCX: 1 bit in 1 to 4 planes (2 to 16 colours), 4 bits packed, 8 bits with
// the 256-colour table at the end of the file, 24 bits as three 8-bit planes.
#include "byte_reader.h"
#include "checks.h"
#include "formats.h"
#include "pixel.h"

#include <array>
#include <vector>

namespace decoder {

namespace {

constexpr const char* kPcx = "pcx";
constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteSize = 769; // marker 0x0C and 256 RGB entries

// The run-length data as one stream of bytes. A run may carry on into the next
// scan line (some writers do that); the caller asks only for the bytes it needs.
class RleStream {
  public:
    RleStream(ByteReader& in, bool compressed) : m_in(in), m_compressed(compressed) {}

    uint8_t next() {
        if (!m_compressed) {
            return m_in.u8();
        }
        // A run of length zero is legal and holds nothing: read on to the next code.
        while (m_pending == 0) {
            const uint8_t b = m_in.u8();
            if ((b & 0xC0) != 0xC0) {
                return b;
            }
            m_pending = b & 0x3F;
            m_value = m_in.u8();
        }
        --m_pending;
        return m_value;
    }

  private:
    ByteReader& m_in;
    bool m_compressed;
    unsigned m_pending = 0;
    uint8_t m_value = 0;
};

struct Header {
    uint8_t encoding = 0;
    uint8_t bits = 0;
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;
    size_t width = 0;
    size_t height = 0;
    std::span<const uint8_t> palette16; // the header's 16 RGB entries
};

Header readHeader(ByteReader& in) {
    Header h;
    if (in.u8() != 0x0A) {
        fail(kPcx, "not a pcx file");
    }
    in.skip(1); // version
    h.encoding = in.u8();
    h.bits = in.u8();
    const uint16_t xMin = in.u16le();
    const uint16_t yMin = in.u16le();
    const uint16_t xMax = in.u16le();
    const uint16_t yMax = in.u16le();
    in.skip(4); // resolution
    h.palette16 = in.bytes(48);
    in.skip(1); // reserved
    h.planes = in.u8();
    h.bytesPerLine = in.u16le();
    in.seek(kHeaderSize);

    if (h.encoding > 1) {
        fail(kPcx, "encoding not 0 or 1");
    }
    const uint8_t bits = h.bits;
    const uint8_t planes = h.planes;
    const bool layoutOk = (bits == 1 && planes >= 1 && planes <= 4) || (bits == 4 && planes == 1) ||
                          (bits == 8 && (planes == 1 || planes == 3 || planes == 4));
    if (!layoutOk) {
        fail(kPcx, "bits and planes not supported", kErrorUnsupported);
    }
    if (xMax < xMin || yMax < yMin) {
        fail(kPcx, "window ends before it starts");
    }
    h.width = size_t{xMax} - xMin + 1;
    h.height = size_t{yMax} - yMin + 1;
    return h;
}

using Palette = std::array<Bgra, 256>;

// The colour table: black and white for one plane of one bit, the header's sixteen
// entries up to 4 bits, the trailing 256 entries for 8 bits (which then end the pixel
// data: dataEnd moves before them). Every index that the bit depth can form has an
// entry, so none can fall outside.
Palette readPalette(Bytes bytes, const Header& h, size_t& dataEnd) {
    Palette palette{};
    const auto rgb = [](const uint8_t* p) { return Bgra{p[2], p[1], p[0], 255}; };
    if (h.bits == 1 && h.planes == 1) {
        palette[0] = kBlack;
        palette[1] = kWhite;
    } else if (h.bits * h.planes <= 4) {
        for (size_t i = 0; i < 16; ++i) {
            palette[i] = rgb(&h.palette16[3 * i]);
        }
    } else if (h.planes == 1) {
        if (bytes.size() < kHeaderSize + kPaletteSize || bytes[bytes.size() - kPaletteSize] != 0x0C) {
            fail(kPcx, "256-colour table missing");
        }
        dataEnd = bytes.size() - kPaletteSize;
        for (size_t i = 0; i < 256; ++i) {
            palette[i] = rgb(&bytes[dataEnd + 1 + 3 * i]);
        }
    }
    return palette;
}

// One decoded scan line (all planes) into picture pixels.
void convertLine(const std::vector<uint8_t>& line, const Header& h, const Palette& palette, uint8_t* out) {
    const size_t bytesPerLine = h.bytesPerLine;
    for (size_t x = 0; x < h.width; ++x, out += 4) {
        if (h.bits == 8 && h.planes >= 3) {
            out[0] = line[2 * bytesPerLine + x];
            out[1] = line[bytesPerLine + x];
            out[2] = line[x];
            out[3] = h.planes == 4 ? line[3 * bytesPerLine + x] : 255;
            continue;
        }
        unsigned index = 0;
        if (h.bits == 8) {
            index = line[x];
        } else if (h.bits == 4) {
            index = (line[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
        } else {
            // One bit per plane; plane 0 gives the lowest bit of the index.
            for (size_t p = 0; p < h.planes; ++p) {
                index |= ((line[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1u) << p;
            }
        }
        putPixel(out, palette[index]);
    }
}

} // namespace

// The PCX manufacturer byte alone is weak; byte 2 is the encoding, 1 for run-length.
bool pcxRunLength(Bytes b) {
    return b.size() >= 3 && b[2] == 0x01;
}

void decodePcx(Bytes bytes, const Limits& limits, RowOutput& output) {
    ByteReader in(bytes, kPcx);
    const Header h = readHeader(in);
    checkLimits(static_cast<int64_t>(h.width), static_cast<int64_t>(h.height), limits);
    if (h.bytesPerLine < (h.width * h.bits + 7) / 8) {
        fail(kPcx, "bytes per line too small for the width");
    }
    size_t dataEnd = bytes.size();
    const Palette palette = readPalette(bytes, h, dataEnd);

    const size_t lineBytes = checkedMul(h.bytesPerLine, h.planes, kPcx);
    const size_t total = checkedMul(lineBytes, h.height, kPcx);
    ByteReader data(bytes.subspan(kHeaderSize, dataEnd - kHeaderSize), kPcx);
    // Refuse before allocating when the file cannot hold what it declares: a two-byte
    // run gives at most 63 bytes.
    if ((h.encoding == 1 ? (total + 62) / 63 * 2 : total) > data.remaining()) {
        data.truncated();
    }
    Picture picture =
        Picture::allocate(static_cast<int64_t>(h.width), static_cast<int64_t>(h.height), limits);

    RleStream stream(data, h.encoding == 1);
    std::vector<uint8_t> line(lineBytes);
    for (size_t y = 0; y < h.height; ++y) {
        for (auto& b : line) {
            b = stream.next();
        }
        convertLine(line, h, palette, picture.row(static_cast<int32_t>(y)));
    }
    output.whole(std::move(picture));
}

} // namespace decoder
