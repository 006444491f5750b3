// SPDX-License-Identifier: GPL-2.0-or-later
// Truevision Targa: colour-mapped, true-colour and grey, raw or run-length
// encoded (image types 1, 2, 3, 9, 10, 11), 8, 15, 16, 24 and 32 bits per pixel,
// any of the four row and column orders.
#include "byte_reader.h"
#include "checks.h"
#include "formats.h"
#include "pixel.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace decoder {

namespace {

constexpr const char* kTga = "tga";

// One stored true-colour value of 15, 16, 24 or 32 bits.
Bgra readColour(const uint8_t* s, unsigned bits) {
    Bgra c;
    switch (bits) {
    case 15:
    case 16: {
        // A RRRRR GGGGG BBBBB, little-endian; each five-bit value c becomes 8*c.
        const unsigned v = s[0] | (unsigned{s[1]} << 8);
        c.blue = static_cast<uint8_t>(8 * (v & 0x1F));
        c.green = static_cast<uint8_t>(8 * ((v >> 5) & 0x1F));
        c.red = static_cast<uint8_t>(8 * ((v >> 10) & 0x1F));
        break;
    }
    case 24:
        c = {s[0], s[1], s[2], 255};
        break;
    case 32:
        c = {s[0], s[1], s[2], s[3]};
        break;
    default:
        break;
    }
    return c;
}

struct Header {
    uint8_t idLength, colourMapType, imageType;
    uint16_t mapFirst, mapLength;
    uint8_t mapEntryBits;
    uint16_t width, height;
    uint8_t pixelBits, descriptor;

    unsigned kind() const { return imageType & 7u; } // 1 mapped, 2 true colour, 3 grey
    bool runLength() const { return imageType >= 9; }
    size_t pixelBytes() const { return (pixelBits + 7u) / 8u; }
};

Header readHeader(ByteReader& in) {
    Header h{};
    h.idLength = in.u8();
    h.colourMapType = in.u8();
    h.imageType = in.u8();
    h.mapFirst = in.u16le();
    h.mapLength = in.u16le();
    h.mapEntryBits = in.u8();
    in.skip(4); // x and y origin
    h.width = in.u16le();
    h.height = in.u16le();
    h.pixelBits = in.u8();
    h.descriptor = in.u8();
    return h;
}

// Allow-lists of the header fields, before anything is read on their word.
void validate(const Header& h) {
    const unsigned kind = h.kind();
    if (!(h.imageType == 1 || h.imageType == 2 || h.imageType == 3 || h.imageType == 9 || h.imageType == 10 ||
          h.imageType == 11)) {
        fail(kTga, "image type not supported", kErrorUnsupported);
    }
    if (h.colourMapType > 1) {
        fail(kTga, "colour map type not 0 or 1");
    }
    const bool depthOk =
        (kind == 1 && h.pixelBits == 8) ||
        (kind == 2 && (h.pixelBits == 15 || h.pixelBits == 16 || h.pixelBits == 24 || h.pixelBits == 32)) ||
        (kind == 3 && (h.pixelBits == 8 || h.pixelBits == 16));
    if (!depthOk) {
        fail(kTga, "pixel depth not allowed for the image type");
    }
    if (kind == 1 && h.colourMapType != 1) {
        fail(kTga, "colour-mapped picture without a colour map");
    }
    if (h.colourMapType == 1 &&
        !(h.mapEntryBits == 15 || h.mapEntryBits == 16 || h.mapEntryBits == 24 || h.mapEntryBits == 32)) {
        fail(kTga, "colour map entry size not allowed");
    }
    if (h.width == 0 || h.height == 0) {
        fail(kTga, "width or height zero");
    }
}

// The colour map, read past in any case; kept only for colour-mapped pictures, since
// the other types carry a map that nothing uses.
std::vector<Bgra> readColourMap(ByteReader& in, const Header& h) {
    std::vector<Bgra> map;
    if (h.colourMapType != 1) {
        return map;
    }
    const size_t entryBytes = (h.mapEntryBits + 7u) / 8u;
    const auto data = in.bytes(size_t{h.mapLength} * entryBytes);
    if (h.kind() == 1) {
        map.reserve(h.mapLength);
        for (size_t i = 0; i < h.mapLength; ++i) {
            map.push_back(readColour(&data[i * entryBytes], h.mapEntryBits));
        }
    }
    return map;
}

// Turns stored pixels into colours and puts them where the descriptor's row and
// column order says, in the order the file stores them.
class PixelWriter {
  public:
    PixelWriter(const Header& h, const std::vector<Bgra>& map, Picture& picture)
        : m_h(h), m_map(map), m_picture(picture), m_count(size_t{h.width} * h.height) {}

    size_t left() const { return m_count - m_done; }

    Bgra colourOf(const uint8_t* s) const {
        if (m_h.kind() == 1) {
            const unsigned index = s[0];
            // Indices run from the map's first entry; one outside the map fails.
            if (index < m_h.mapFirst || index - m_h.mapFirst >= m_map.size()) {
                fail(kTga, "colour index out of range");
            }
            return m_map[index - m_h.mapFirst];
        }
        if (m_h.kind() == 3) {
            return {s[0], s[0], s[0], m_h.pixelBytes() == 2 ? s[1] : uint8_t{255}};
        }
        return readColour(s, m_h.pixelBits);
    }

    void store(Bgra c) {
        const size_t i = m_done / m_h.width;
        const size_t j = m_done % m_h.width;
        const size_t y = (m_h.descriptor & 0x20) != 0 ? i : m_h.height - 1 - i;
        const size_t x = (m_h.descriptor & 0x10) != 0 ? m_h.width - 1 - j : j;
        putPixel(m_picture.row(static_cast<int32_t>(y)) + 4 * x, c);
        ++m_done;
    }

  private:
    const Header& m_h;
    const std::vector<Bgra>& m_map;
    Picture& m_picture;
    size_t m_count;
    size_t m_done = 0; // pixels stored so far, in file order
};

void readRaw(ByteReader& in, const Header& h, PixelWriter& out) {
    const size_t pixelBytes = h.pixelBytes();
    for (size_t row = 0; row < h.height; ++row) {
        const auto data = in.bytes(size_t{h.width} * pixelBytes);
        for (size_t x = 0; x < h.width; ++x) {
            out.store(out.colourOf(&data[x * pixelBytes]));
        }
    }
}

// Packets may run on from one row to the next, as older writers emit them, but a
// packet that would pass the last pixel is cut there.
void readRunLength(ByteReader& in, const Header& h, PixelWriter& out) {
    const size_t pixelBytes = h.pixelBytes();
    while (out.left() > 0) {
        const uint8_t packet = in.u8();
        const size_t count = std::min<size_t>((packet & 0x7Fu) + 1u, out.left());
        if (packet & 0x80) {
            const Bgra c = out.colourOf(in.bytes(pixelBytes).data());
            for (size_t i = 0; i < count; ++i) {
                out.store(c);
            }
        } else {
            const auto data = in.bytes(((packet & 0x7Fu) + 1u) * pixelBytes);
            for (size_t i = 0; i < count; ++i) {
                out.store(out.colourOf(&data[i * pixelBytes]));
            }
        }
    }
}

} // namespace

// TGA has no magic number: the header fields must all hold allowed values (colour map
// type, image type, colour map entry size, pixel depth).
bool tgaFieldsAllowed(Bytes b) {
    const auto oneOf = [](uint8_t value, std::initializer_list<uint8_t> allowed) {
        return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
    };
    return b.size() > 16 && b[1] <= 1 && oneOf(b[2], {0, 1, 2, 3, 9, 10, 11}) &&
           oneOf(b[7], {0, 8, 15, 16, 24, 32}) && oneOf(b[16], {8, 15, 16, 24, 32});
}

void decodeTga(Bytes bytes, const Limits& limits, RowOutput& output) {
    ByteReader in(bytes, kTga);
    const Header h = readHeader(in);
    validate(h);
    in.skip(h.idLength);
    const std::vector<Bgra> map = readColourMap(in, h);

    checkLimits(h.width, h.height, limits);
    const size_t pixelBytes = h.pixelBytes();
    const size_t pixelCount = size_t{h.width} * h.height;
    // Refuse before allocating when the file cannot hold what it declares: raw data
    // needs every pixel, and one run packet covers at most 128 pixels.
    const size_t needed =
        h.runLength() ? (pixelCount + 127) / 128 * (1 + pixelBytes) : pixelCount * pixelBytes;
    if (needed > in.remaining()) {
        in.truncated();
    }
    Picture picture = Picture::allocate(h.width, h.height, limits);
    PixelWriter out(h, map, picture);
    if (h.runLength()) {
        readRunLength(in, h, out);
    } else {
        readRaw(in, h, out);
    }
    output.whole(std::move(picture));
}

} // namespace decoder
